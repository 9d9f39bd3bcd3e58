#pragma once

#include <string>

namespace vorlane::testing {

// A throw-away signing key of the update channel and signatures in the
// minisign text form, made with libsodium.
class TestSigningKey {
public:
    TestSigningKey();

    // Base64 of the public-key file, the form the configuration holds.
    std::string public_key_setting() const;
    // The text of a .minisig file; prehashed (BLAKE2b-512) unless `legacy`.
    std::string sign(const std::string& data, bool legacy = false) const;

private:
    unsigned char m_public[32];
    unsigned char m_secret[64];
    unsigned char m_key_id[8];
};

}
