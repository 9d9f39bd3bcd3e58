/*
 * Creates, stores and uses an Ed25519 signing key in minisign's file formats. generate makes a new
 * key and load reads back the layout that save writes; the other methods turn the key into a
 * public key file, its one-line setting form, and signatures. Both generate and load call
 * sodium_init before other libsodium functions. The key id goes into the secret key file, the
 * public key file and each signature, so a verifier can tell whether key and signature belong
 * together.
 */
#include <packages/signing_key.h>

#include <base/files.h>
#include <base/strings.h>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <sodium.h>
#include <sstream>
#include <vector>

namespace vorlane {

namespace {

std::string base64(const uint8_t* data, size_t size)
{
    std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    // The encoded length from libsodium counts the closing null byte, so 158 bytes give a 213-byte
    // buffer and a 212-character string.
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string base64(std::string_view text) { return base64(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }

// The layout of a minisign secret key, after its Base64 line is decoded.
constexpr size_t algorithm_size = 2, salt_size = 32, limit_size = 8, id_size = 8, secret_size = 64, checksum_size = 32;
// 3 * 2 + 32 + 2 * 8 = 54 bytes come before the key id: three two-byte algorithm marks, the salt
// and two limits.
constexpr size_t key_offset = 3 * algorithm_size + salt_size + 2 * limit_size;
// 54 + 8 + 64 + 32 = 158 bytes, the one length load accepts.
constexpr size_t secret_key_size = key_offset + id_size + secret_size + checksum_size;

// Hashes the mark Ed, the key id and the secret key, 74 bytes in all, into the 32 bytes the caller
// provides at out. save and load share it so that both cover the same bytes.
void key_checksum(const std::array<uint8_t, 8>& key_id, const std::array<uint8_t, 64>& secret, uint8_t* out)
{
    std::vector<uint8_t> input { 'E', 'd' };
    input.insert(input.end(), key_id.begin(), key_id.end());
    input.insert(input.end(), secret.begin(), secret.end());
    crypto_generichash(out, checksum_size, input.data(), input.size(), nullptr, 0);
}

// The bytes 01 02 03 04 05 06 07 08 come out as 0807060504030201.
std::string hex_id(const std::array<uint8_t, 8>& key_id)
{
    std::string text;
    // minisign writes the id as a little-endian number.
    for (size_t index = key_id.size(); index-- > 0;)
        text += fmt::format("{:02X}", key_id[index]);
    return text;
}

}

SigningKey SigningKey::generate()
{
    // sodium_init returns 1 when it has already run, so only a negative value is a failure. There
    // is no Result to carry it, so the process aborts.
    if (sodium_init() < 0)
        std::abort();
    SigningKey key;
    crypto_sign_keypair(key.m_public.data(), key.m_secret.data());
    randombytes_buf(key.m_key_id.data(), key.m_key_id.size());
    return key;
}

Result<SigningKey> SigningKey::load(const std::filesystem::path& file)
{
    if (sodium_init() < 0)
        return Error("libsodium could not be initialised");
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        return Error(fmt::format("cannot read the signing key {}", file.string()));
    std::stringstream text;
    text << stream.rdbuf();
    auto lines = split(text.str(), '\n');
    // Only the second line is used; the comment line above it is not checked. A file with fewer
    // lines gives an empty string, which decodes to length 0 and is refused below.
    std::string line = lines.size() >= 2 ? trim(lines[1]) : std::string();
    std::vector<uint8_t> raw(line.size());
    size_t length = 0;
    // The length test comes before both memcmp calls, which may read raw only once it is known to
    // hold 158 bytes.
    if (sodium_base642bin(raw.data(), raw.size(), line.data(), line.size(), " \t\r", &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0
        || length != secret_key_size || std::memcmp(raw.data(), "Ed", 2) != 0 || std::memcmp(raw.data() + 4, "B2", 2) != 0)
        return Error(fmt::format("{} is not a signing key", file.string()));
    // Bytes 2 and 3 name the key derivation, and zero means the secret is stored unencrypted. They
    // are tested before the checksum, so that a protected key gets this message and not the one
    // for damage.
    if (raw[2] != 0 || raw[3] != 0)
        return Error(fmt::format("the signing key {} is protected by a password; the build needs a copy without one", file.string()));
    SigningKey key;
    std::memcpy(key.m_key_id.data(), raw.data() + key_offset, id_size);
    std::memcpy(key.m_secret.data(), raw.data() + key_offset + id_size, secret_size);
    uint8_t checksum[checksum_size];
    key_checksum(key.m_key_id, key.m_secret, checksum);
    if (std::memcmp(checksum, raw.data() + key_offset + id_size + secret_size, checksum_size) != 0)
        return Error(fmt::format("the signing key {} is damaged (checksum mismatch)", file.string()));
    // The file has no separate public key field; libsodium takes it from the second half of the
    // 64-byte secret key.
    crypto_sign_ed25519_sk_to_pk(key.m_public.data(), key.m_secret.data());
    return key;
}

Result<void> SigningKey::save(const std::filesystem::path& file) const
{
    // The zeros matter: bytes 2 and 3, the salt and the limits are not written below, and load
    // requires the derivation mark to be zero.
    std::vector<uint8_t> raw(secret_key_size, 0);
    std::memcpy(raw.data(), "Ed", 2);
    std::memcpy(raw.data() + 4, "B2", 2);
    std::memcpy(raw.data() + key_offset, m_key_id.data(), id_size);
    std::memcpy(raw.data() + key_offset + id_size, m_secret.data(), secret_size);
    key_checksum(m_key_id, m_secret, raw.data() + key_offset + id_size + secret_size);
    auto text = "untrusted comment: minisign encrypted secret key\n" + base64(raw.data(), raw.size()) + "\n";
    sodium_memzero(raw.data(), raw.size());
    return write_file_atomically(file, text, 0600);
}

std::string SigningKey::public_key_file() const
{
    std::vector<uint8_t> raw { 'E', 'd' };
    raw.insert(raw.end(), m_key_id.begin(), m_key_id.end());
    raw.insert(raw.end(), m_public.begin(), m_public.end());
    return "untrusted comment: minisign public key " + hex_id(m_key_id) + "\n" + base64(raw.data(), raw.size()) + "\n";
}

// Encodes the whole two-line file once more, giving a single line that parse_update_public_key
// unwraps.
std::string SigningKey::public_key_setting() const { return base64(public_key_file()); }

// trusted_comment must be a single line, since parse_signature accepts exactly four lines, and
// must not end in a space, which lines_of strips before the global signature is checked.
std::string SigningKey::sign(std::string_view data, std::string_view trusted_comment, bool legacy) const
{
    uint8_t signature[crypto_sign_BYTES];
    auto bytes = reinterpret_cast<const uint8_t*>(data.data());
    if (legacy) {
        crypto_sign_detached(signature, nullptr, bytes, data.size(), m_secret.data());
    } else {
        // The signature covers a 64-byte BLAKE2b digest, so a verifier can hash a large file in
        // pieces.
        uint8_t digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, bytes, data.size(), nullptr, 0);
        crypto_sign_detached(signature, nullptr, digest, sizeof digest, m_secret.data());
    }
    // The mark tells the verifier what was signed: Ed for the data itself, ED for its digest. With
    // the id and the signature the line holds 2 + 8 + 64 = 74 bytes.
    std::vector<uint8_t> line { 'E', static_cast<uint8_t>(legacy ? 'd' : 'D') };
    line.insert(line.end(), m_key_id.begin(), m_key_id.end());
    line.insert(line.end(), signature, signature + sizeof signature);
    // The global signature binds the trusted comment to the signature.
    std::vector<uint8_t> global_input(signature, signature + sizeof signature);
    global_input.insert(global_input.end(), trusted_comment.begin(), trusted_comment.end());
    uint8_t global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, global_input.data(), global_input.size(), m_secret.data());
    return "untrusted comment: signature from minisign secret key\n" + base64(line.data(), line.size()) + "\ntrusted comment: "
        + std::string(trusted_comment) + "\n" + base64(global, sizeof global) + "\n";
}

}
