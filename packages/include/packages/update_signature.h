#pragma once

#include <array>
#include <base/result.h>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Detached Ed25519 signatures in the minisign format, checked with libsodium.
// Used for the application's update packages and the resource manifest.
namespace vorlane {

struct UpdatePublicKey {
    std::array<uint8_t, 8> key_id {};
    std::array<uint8_t, 32> key {};
};

// Accepts the Base64 text of a whole public-key file (the form the
// configuration holds), the key file's text itself, or only its key line.
Result<UpdatePublicKey> parse_update_public_key(std::string_view text);

// `signature` is the text of a .minisig file or the Base64 of that text.
// Legacy ("Ed") signatures cover the bytes, prehashed ("ED") ones their
// BLAKE2b-512 digest; the trusted comment's global signature is checked too.
Result<void> verify_signature(std::string_view data, std::string_view signature, const UpdatePublicKey& key);
// The same for a file, streamed for prehashed signatures.
Result<void> verify_file_signature(const std::filesystem::path& file, std::string_view signature, const UpdatePublicKey& key);

// The signature's trusted comment once its global signature holds, before
// the signed data is at hand (it names what was signed: see AppUpdater).
Result<std::string> verified_trusted_comment(std::string_view signature, const UpdatePublicKey& key);
// The value of one "name:value" field of a trusted comment (fields are
// separated by tabs, as in "timestamp:1700000000\tfile:a.zip"), or none.
std::optional<std::string> trusted_comment_field(std::string_view comment, std::string_view name);

}
