#pragma once

#include <base/result.h>
#include <filesystem>
#include <string>
#include <string_view>

// The per-user secret store: data sealed here opens only for the same user on
// the same machine. Sealing is authenticated encryption (XChaCha20-Poly1305)
// under a 32-byte key kept outside the data folder, in
// $XDG_CONFIG_HOME/VorlaneAI/secret.key (mode 0600, folder 0700, created on
// first use). Thread-safe; the key is read from disk on every call, so a test
// that moves XDG_CONFIG_HOME gets another user's store.
//
//   auto blob = TRY(platform::seal_secret(text));    // opaque bytes, store them as you like
//   auto text = TRY(platform::open_secret(blob));    // fails for another user's blob
//
// The failure texts are the store's own; callers put their own text in front
// of users and drop these.
namespace vorlane::platform {

// Encrypts `plaintext` (any bytes) for the current user. The blob is
// 24 bytes of nonce followed by the ciphertext and its 16-byte tag.
Result<std::string> seal_secret(std::string_view plaintext);

// Decrypts a blob of seal_secret. Fails when the blob was sealed under
// another key, was changed, is truncated, or no key exists yet (a missing key
// is never created here).
Result<std::string> open_secret(std::string_view blob);

// Where the key lives (nothing is created).
std::filesystem::path secret_key_path();

}
