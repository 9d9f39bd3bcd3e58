#include "update_signing.h"

#include <cstring>
#include <sodium.h>
#include <vector>

namespace vorlane::testing {

namespace {

std::string base64(const unsigned char* data, size_t size)
{
    std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string base64(const std::string& text) { return base64(reinterpret_cast<const unsigned char*>(text.data()), text.size()); }

}

TestSigningKey::TestSigningKey()
{
    if (sodium_init() < 0)
        std::abort();
    crypto_sign_keypair(m_public, m_secret);
    randombytes_buf(m_key_id, sizeof m_key_id);
}

std::string TestSigningKey::public_key_setting() const
{
    std::vector<unsigned char> raw { 'E', 'd' };
    raw.insert(raw.end(), m_key_id, m_key_id + 8);
    raw.insert(raw.end(), m_public, m_public + 32);
    std::string file = "untrusted comment: test public key\n" + base64(raw.data(), raw.size()) + "\n";
    return base64(file);
}

std::string TestSigningKey::sign(const std::string& data, bool legacy, const std::string& trusted_comment) const
{
    unsigned char signature[64];
    if (legacy) {
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), m_secret);
    } else {
        unsigned char digest[64];
        crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
        crypto_sign_detached(signature, nullptr, digest, sizeof digest, m_secret);
    }
    std::vector<unsigned char> line { 'E', legacy ? (unsigned char)'d' : (unsigned char)'D' };
    line.insert(line.end(), m_key_id, m_key_id + 8);
    line.insert(line.end(), signature, signature + 64);
    const std::string& trusted = trusted_comment;
    std::vector<unsigned char> global_input(signature, signature + 64);
    global_input.insert(global_input.end(), trusted.begin(), trusted.end());
    unsigned char global[64];
    crypto_sign_detached(global, nullptr, global_input.data(), global_input.size(), m_secret);
    return "untrusted comment: signature from test key\n" + base64(line.data(), line.size()) + "\ntrusted comment: " + trusted + "\n" + base64(global, 64) + "\n";
}

}
