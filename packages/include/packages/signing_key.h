#pragma once

#include <array>
#include <base/result.h>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// A signing key of the update channel: Ed25519 with libsodium, kept in the
// minisign secret-key format without a password, and detached signatures in
// the minisign text form that update_signature.h checks. The build signs its
// resource packages with one (vorlane-sign); the tests make throw-away ones.
namespace vorlane {

class SigningKey {
public:
    // A fresh key with a random key id.
    static SigningKey generate();
    // Reads a secret-key file; a password-protected key is refused.
    static Result<SigningKey> load(const std::filesystem::path& file);
    // Writes the secret-key file (mode 0600, replacing an earlier one whole).
    Result<void> save(const std::filesystem::path& file) const;

    // The text of the public-key file.
    std::string public_key_file() const;
    // Base64 of the public-key file, the form the configuration holds.
    std::string public_key_setting() const;
    // The text of a .minisig file: prehashed (BLAKE2b-512) unless `legacy`.
    std::string sign(std::string_view data, std::string_view trusted_comment, bool legacy = false) const;

private:
    SigningKey() = default;
    std::array<uint8_t, 32> m_public {};
    std::array<uint8_t, 64> m_secret {};
    std::array<uint8_t, 8> m_key_id {};
};

}
