#pragma once

#include <base/json.h>
#include <base/result.h>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The current user's registry. Here it is one small JSON document,
// $XDG_CONFIG_HOME/VorlaneAI/registry.json, holding keys under their full
// names and typed values:
//
//   {"HKEY_CURRENT_USER\\Software\\VorlaneAI": {"InstallPath": {"type": "REG_SZ", "value": "/home/u/vorlane"}}}
//
// `value` is the data as text (NUL characters included) or a number. Writes
// go through a new file renamed over the old one under an advisory lock, so
// other keys and values survive and a reader never sees half a document.
namespace vorlane::platform {

struct RegistryValue {
    std::string type; // "REG_SZ", "REG_EXPAND_SZ", "REG_MULTI_SZ", "REG_DWORD", ...
    Json data;        // a string or a number as stored
};

std::filesystem::path user_registry_path();

// The value `name` of `key` (below HKEY_CURRENT_USER, e.g. "Software\\VorlaneAI"),
// or none when the file, the key or the value is missing, or when the file is
// not a document of this form.
std::optional<RegistryValue> read_user_registry_value(std::string_view key, std::string_view name);

// Creates the key when needed and sets `name` to `text` as REG_SZ, keeping
// everything else. Fails with the system's error text.
Result<void> write_user_registry_text(std::string_view key, std::string_view name, std::string_view text);

}
