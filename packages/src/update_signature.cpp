/*
 * Checks minisign signatures over data in memory or in a file, and reads the trusted comment
 * inside them. Signature text first goes through parse_signature; check then compares the key ids,
 * verifies the data's signature and last the global one over the comment. Callers need an
 * UpdatePublicKey, and parse_update_public_key, which makes one, is also where this code
 * initialises libsodium. Failures come back as an Error, and the parsed comment is handed out only
 * after its signature holds.
 */
#include <packages/update_signature.h>

#include <base/strings.h>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <optional>
#include <sodium.h>
#include <vector>

namespace vorlane {

namespace {

// An empty text decodes to an empty string, not nullopt, so callers also test the size or the
// first bytes.
std::optional<std::string> base64_decode(std::string_view text)
{
    std::string trimmed = trim(text);
    // Decoded bytes never outnumber the characters, so the text's own length is room enough: 100
    // characters ending in one = give 74 bytes.
    std::string out(trimmed.size(), '\0');
    size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), trimmed.data(), trimmed.size(), " \t\r\n", &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

// The lines of a key or signature file without their line ends.
std::vector<std::string> lines_of(std::string_view text)
{
    std::vector<std::string> lines;
    for (auto& line : split(text, '\n')) {
        std::string clean = line;
        // Windows line ends leave a carriage return here. Trailing spaces go too, so the trusted
        // comment is verified without them.
        while (!clean.empty() && (clean.back() == '\r' || clean.back() == ' '))
            clean.pop_back();
        lines.push_back(clean);
    }
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

struct Signature {
    // True when the signature covers the BLAKE2b digest of the data, false when it covers the data
    // itself.
    bool prehashed = false;
    std::array<uint8_t, 8> key_id {};
    std::array<uint8_t, 64> signature {};
    std::string trusted_comment;
    // Covers the 64 signature bytes followed by the comment's text, without its "trusted comment:
    // " prefix.
    std::array<uint8_t, 64> global_signature {};
};

Result<Signature> parse_signature(std::string_view text)
{
    std::string body(text);
    // The text may be the signature file itself or Base64 of the whole file; its opening words
    // decide which.
    if (trim(body).rfind("untrusted comment:", 0) != 0) {
        auto decoded = base64_decode(body);
        if (!decoded || decoded->rfind("untrusted comment:", 0) != 0)
            return Error("the signature is not in the expected format");
        body = *decoded;
    }
    auto lines = lines_of(trim(body));
    if (lines.size() != 4 || lines[2].rfind("trusted comment: ", 0) != 0)
        return Error("the signature is not in the expected format");
    auto raw = base64_decode(lines[1]);
    // 2 bytes of algorithm, 8 of key id and 64 of signature make 74. The exact size keeps the
    // copies below within bounds.
    if (!raw || raw->size() != 2 + 8 + 64)
        return Error("the signature is not in the expected format");
    Signature signature;
    // ED and Ed differ only in case but stand for different signed messages, so the comparison
    // must be exact.
    if (raw->compare(0, 2, "ED") == 0)
        signature.prehashed = true;
    else if (raw->compare(0, 2, "Ed") != 0)
        return Error("unsupported signature algorithm");
    std::memcpy(signature.key_id.data(), raw->data() + 2, 8);
    std::memcpy(signature.signature.data(), raw->data() + 10, 64);
    signature.trusted_comment = lines[2].substr(std::strlen("trusted comment: "));
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64)
        return Error("the signature is not in the expected format");
    std::memcpy(signature.global_signature.data(), global->data(), 64);
    return signature;
}

// The global signature covers the data's signature and the trusted comment:
// once it holds, the comment is the key holder's.
Result<void> check_trusted_comment(const Signature& signature, const UpdatePublicKey& key)
{
    if (signature.key_id != key.key_id)
        return Error("the signature was made with a different key");
    std::vector<uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
        return Error("signature verification failed: the trusted comment does not match");
    return {};
}

// message must be what was signed: the digest for a prehashed signature, the raw data otherwise.
// The caller chooses by signature.prehashed.
Result<void> check(const Signature& signature, const uint8_t* message, size_t size, const UpdatePublicKey& key)
{
    // Compared first, so that a mix-up of keys is reported as such and not as a failed
    // verification.
    if (signature.key_id != key.key_id)
        return Error("the signature was made with a different key");
    if (crypto_sign_verify_detached(signature.signature.data(), message, size, key.key.data()) != 0)
        return Error("signature verification failed");
    return check_trusted_comment(signature, key);
}

}

// Proves only that the key holder wrote the comment for this signature. The data is not looked at,
// so it still needs verify_signature or verify_file_signature.
Result<std::string> verified_trusted_comment(std::string_view signature_text, const UpdatePublicKey& key)
{
    auto signature = TRY(parse_signature(signature_text));
    TRY(check_trusted_comment(signature, key));
    return signature.trusted_comment;
}

// Fields are separated by tabs and split at their first colon: in "a:1", tab, "b:x:y" the name b
// gives "x:y". The first match wins, and a field without a colon is passed over.
std::optional<std::string> trusted_comment_field(std::string_view comment, std::string_view name)
{
    for (auto& field : split(comment, '\t')) {
        auto colon = field.find(':');
        if (colon != std::string::npos && std::string_view(field).substr(0, colon) == name)
            return field.substr(colon + 1);
    }
    return std::nullopt;
}

Result<UpdatePublicKey> parse_update_public_key(std::string_view text)
{
    if (sodium_init() < 0)
        return Error("libsodium could not be initialised");
    std::string candidate = trim(text);
    if (candidate.empty())
        return Error("no update public key is configured");
    // The configured form: Base64 of the whole key file.
    if (auto decoded = base64_decode(candidate); decoded && decoded->rfind("untrusted comment:", 0) == 0)
        candidate = *decoded;
    auto lines = lines_of(trim(candidate));
    // The key is taken from the last line, so a bare key line works as well as the two-line file.
    std::string key_line = lines.empty() ? std::string() : lines.back();
    auto raw = base64_decode(key_line);
    // 2 bytes of algorithm, 8 of key id and 32 of public key make 42.
    if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
        return Error("the update public key is not a valid key");
    UpdatePublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

Result<void> verify_signature(std::string_view data, std::string_view signature_text, const UpdatePublicKey& key)
{
    auto signature = TRY(parse_signature(signature_text));
    if (!signature.prehashed)
        return check(signature, reinterpret_cast<const uint8_t*>(data.data()), data.size(), key);
    // BLAKE2b mixes the output length into the hash, so the digest must have the same 64 bytes as
    // in SigningKey::sign; a shorter one would not be its prefix.
    std::array<uint8_t, crypto_generichash_BYTES_MAX> digest {};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const uint8_t*>(data.data()), data.size(), nullptr, 0);
    return check(signature, digest.data(), digest.size(), key);
}

Result<void> verify_file_signature(const std::filesystem::path& file, std::string_view signature_text, const UpdatePublicKey& key)
{
    auto signature = TRY(parse_signature(signature_text));
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return Error(fmt::format("cannot open {}", file.string()));
    if (!signature.prehashed) {
        // This form signs the data itself, and crypto_sign_verify_detached takes the message in
        // one piece, so the whole file is held in memory.
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return check(signature, reinterpret_cast<const uint8_t*>(data.data()), data.size(), key);
    }
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> buffer(64 * 1024);
    // A short last read sets the fail state, yet its bytes count: 100 KiB arrives as 65536 and
    // then 36864 bytes. gcount tells how many to hash, and is 0 for an empty file.
    while (in) {
        in.read(buffer.data(), std::streamsize(buffer.size()));
        if (in.gcount() > 0)
            crypto_generichash_update(&state, reinterpret_cast<const uint8_t*>(buffer.data()), size_t(in.gcount()));
    }
    // The loop ends on end of file and on a read error alike. bad() separates them, so that a
    // partly read file is reported as unreadable and not as wrongly signed.
    if (in.bad())
        return Error(fmt::format("cannot read {}", file.string()));
    std::array<uint8_t, crypto_generichash_BYTES_MAX> digest {};
    crypto_generichash_final(&state, digest.data(), digest.size());
    return check(signature, digest.data(), digest.size(), key);
}

}
