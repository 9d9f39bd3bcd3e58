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
    std::string sign(const std::string& data, bool legacy = false, const std::string& trusted_comment = "timestamp:1700000000\tfile:package") const;
    // An application update's signature: the trusted comment names the
    // package file and its version.
    std::string sign_update(const std::string& data, const std::string& version, const std::string& file, bool legacy = false) const
    {
        return sign(data, legacy, "timestamp:1700000000\tfile:" + file + "\tversion:" + version);
    }

private:
    unsigned char m_public[32];
    unsigned char m_secret[64];
    unsigned char m_key_id[8];
};

}
