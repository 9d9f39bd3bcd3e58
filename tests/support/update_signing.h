#pragma once

#include <packages/signing_key.h>
#include <string>

namespace vorlane::testing {

// A throw-away signing key of the update channel.
class TestSigningKey {
public:
    // Base64 of the public-key file, the form the configuration holds.
    std::string public_key_setting() const { return m_key.public_key_setting(); }
    // The text of a .minisig file; prehashed (BLAKE2b-512) unless `legacy`.
    std::string sign(const std::string& data, bool legacy = false, const std::string& trusted_comment = "timestamp:1700000000\tfile:package") const
    {
        return m_key.sign(data, trusted_comment, legacy);
    }
    // An application update's signature: the trusted comment names the
    // package file and its version.
    std::string sign_update(const std::string& data, const std::string& version, const std::string& file, bool legacy = false) const
    {
        return sign(data, legacy, "timestamp:1700000000\tfile:" + file + "\tversion:" + version);
    }

private:
    SigningKey m_key = SigningKey::generate();
};

}
