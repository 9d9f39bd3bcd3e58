#pragma once

#include <base/json.h>
#include <base/result.h>
#include <optional>
#include <string>
#include <string_view>

// The protected envelope of locally stored secrets:
//   {"algorithm": "windows-dpapi", "data": <Base64 of the sealed blob>, "encrypted": true, "version": 1}
// The blob comes from the platform's per-user secret store; the envelope keeps
// its historical algorithm name so that stored files stay one format.
namespace vorlane {

// Seals bytes for the current user; failure "Failed to encrypt local config with Windows DPAPI".
Result<std::string> dpapi_encrypt(std::string_view bytes);
// Opens a blob of dpapi_encrypt; failure "Failed to decrypt local config with Windows DPAPI".
Result<std::string> dpapi_decrypt(std::string_view blob);

// The envelope of a sealed blob as the file text: pretty-printed with two
// spaces, keys in ascending order, no final newline.
std::string envelope_text(std::string_view blob);

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64_encode(std::string_view bytes);
// Strict decoding: the standard alphabet with canonical padding only; the
// error is a description of the first fault.
Result<std::string> base64_decode(std::string_view text);

// None when `bytes` is valid UTF-8, else a description of the first invalid sequence.
std::optional<std::string> utf8_fault(std::string_view bytes);

}
