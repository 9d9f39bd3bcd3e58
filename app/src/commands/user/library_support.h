#pragma once

#include <base/json.h>
#include <base/result.h>
#include <base/sqlite.h>
#include <commands/command.h>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Small helpers that the local library's commands share: the clock, JSON
// fields with fallbacks, file URLs, column reads, media references and safe
// file names. None keeps state; all are safe from any thread.
namespace vorlane::library {

namespace fs = std::filesystem;

int64_t now_millis();
// The wall clock in Unix milliseconds, 0 when it reads a time before 1970.
uint64_t now_millis_or_zero();

// A random version-4 UUID, hyphenated lower case, and as 32 hex digits.
std::string uuid_v4();
std::string uuid_v4_hex();

// JSON fields of an object; a value that is not an object, a missing key or
// another type gives the fallback.
std::string json_get_string(const Json& value, std::string_view key); // trimmed string, else ""
std::string json_get_string_or(const Json& value, std::string_view key, std::string_view fallback);
bool json_get_bool(const Json& value, std::string_view key);
double json_get_f64_or(const Json& value, std::string_view key, double fallback);
int64_t json_get_u64_or(const Json& value, std::string_view key, int64_t fallback);

// "file://" + the absolute path ("/a/b" -> "file:///a/b"); no percent coding.
std::string path_to_file_url(const fs::path& path);
std::string path_to_slash_string(const fs::path& path);

// Unicode white space trimmed from both ends (ASCII and the common wide blanks).
std::string trim_unicode(std::string_view text);
// Number of Unicode scalar values of a UTF-8 text.
size_t utf8_length(std::string_view text);

// Parses JSON text; none when it is not valid JSON.
std::optional<Json> parse_json(std::string_view text);
// Compact JSON text of a value (invalid UTF-8 replaced).
std::string to_json_text(const Json& value);

// Column reads of the current row; none for NULL.
std::optional<std::string> column_text(const sqlite::Statement& statement, int index);
std::optional<int64_t> column_int(const sqlite::Statement& statement, int index);
std::optional<double> column_real(const sqlite::Statement& statement, int index);

// A local media reference (plain path, file:// or asset URL, or a path under
// one of the media folders) resolved to an existing file or folder; none when
// nothing on disk matches.
std::optional<fs::path> resolve_local_media_path(const AppHandle& app, std::string_view reference);

// A local reference as above, else an http(s) URL (also inside pasted share
// text) fetched into the media folder `subfolder` as remote-<hash>.<extension>
// and checked by its leading bytes. Blocking: call it from an async command.
Result<fs::path> resolve_media_to_local_file(const AppHandle& app, std::string_view reference, const std::string& subfolder,
    std::string_view default_extension);

// Whether the leading bytes look like a file of that extension.
bool looks_like_media_file(std::string_view extension, std::string_view bytes);

// The lower-case audio extension for a file name and MIME hint, or the fallback.
std::string normalize_audio_extension(std::string_view file_name, std::string_view mime_hint, std::string_view fallback);

// Writes a base64 payload (a data-URL head is dropped) to
// <media folder>/<prefix>-<uuid>.<extension>.
Result<fs::path> save_base64_media_file(const AppHandle& app, std::string_view data, const std::string& subfolder,
    std::string_view prefix, std::string_view extension);

// A text made safe as one file-name component: only letters, digits, "-",
// "_" and "." survive, everything else becomes "_", leading dots are dropped
// and the result is capped at 80 bytes; empty input gives `fallback`.
std::string sanitize_file_component(std::string_view text, std::string_view fallback);

// Copies `source` into `folder` as <stem>.<extension>, or <stem>-2.<extension>,
// <stem>-3... when that name is taken; never replaces an existing file, also
// when two copies race for one name.
Result<fs::path> copy_to_unique_file(const fs::path& source, const fs::path& folder, std::string_view stem, std::string_view extension);

// True when `path`, after canonicalisation, lies inside `folder` (also canonical).
bool is_inside_folder(const fs::path& path, const fs::path& folder);

}
