#pragma once

#include <base/result.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <state/app_state.h>

namespace vorlane {

namespace fs = std::filesystem;

// The built-in server URL used when API_BASE_URL is not set at all.
extern const char* const built_in_api_base_url;

// A variable counts as set only when it exists and holds valid UTF-8.
std::optional<std::string> environment_variable(const char* name);

// Whether a .env file may set `name`: the program's own configuration
// (server, keys, resource folder and manifest, Python, log filter, the video
// text extractor's browser flags), never what the loader or a child's runtime
// reads, nor a test seam.
bool is_env_file_key(std::string_view name);

// Loads one .env file into the environment without overriding anything that
// is already set, taking only the names of is_env_file_key (the others are
// logged and passed over). Fails, with a log line, when the file cannot be
// read or is not a regular file of this user's or root's that not everyone
// may write (a link, a pipe, a folder are refused without waiting); a line
// that cannot be parsed ends the loading, keeping the entries before it.
Result<void> load_env_file(const fs::path& file);

// The first regular `.env` file in `start` or above it.
std::optional<fs::path> find_env_file_upwards(const fs::path& start);

// The .env files of start-up: the first one found from the working folder
// upwards is read only when it lies in the executable's folder or the one
// above it (any other is logged as passed over); then, while API_BASE_URL is
// not set, the executable's folder's and its parent's, in that order, until
// one sets it.
void load_env_files(const std::optional<fs::path>& working_dir, const std::optional<fs::path>& executable_dir);

std::string normalize_api_base_url(std::string_view text);

// Whether `candidate` names the API server `api_base` (an already normalised
// base): both parsed as URLs and compared by scheme, host, port and path after
// normalize_api_base_url, letters of scheme and host in any case, the default
// port of the scheme written or not, and the loopback names (localhost,
// 127.0.0.1, [::1]) counting as one host. Anything that does not parse, or
// that carries a user, a query or a fragment, is no match.
bool is_api_server_url(std::string_view candidate, std::string_view api_base);

// ADMIN_API_KEY, else VITE_ADMIN_API_KEY (only when the first is not set at
// all), trimmed; empty counts as none.
std::optional<std::string> resolve_admin_api_key();

// Builds AppState from the environment: scratch folder, tools, base URL, key.
Result<std::unique_ptr<AppState>> build_app_state();

// Logging, .env files and AppState: everything of start-up before the shell.
Result<std::unique_ptr<AppState>> prepare_startup();

}
