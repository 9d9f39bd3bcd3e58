#include "startup.h"

#include <algorithm>
#include <base/files.h>
#include <base/log.h>
#include <curl/curl.h>
#include <base/strings.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <platform/folders.h>
#include <sstream>
#include <state/tool_location.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlane {

#ifndef VORLANE_BUILT_IN_API_BASE_URL
#    define VORLANE_BUILT_IN_API_BASE_URL "http://127.0.0.1:8787"
#endif
const char* const built_in_api_base_url = VORLANE_BUILT_IN_API_BASE_URL;

static constexpr const char* log_target = "vorlaneai";

std::optional<std::string> environment_variable(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !is_valid_utf8(value))
        return std::nullopt;
    return std::string(value);
}

static bool is_name_character(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

// Parses the value part of one line; none when it cannot be parsed.
static std::optional<std::string> parse_env_value(std::string_view text)
{
    auto rest = trim(text);
    if (rest.empty())
        return std::string();
    char quote = rest.front();
    if (quote == '\'' || quote == '"') {
        std::string value;
        size_t i = 1;
        for (; i < rest.size(); ++i) {
            char c = rest[i];
            if (c == quote)
                break;
            if (quote == '"' && c == '\\' && i + 1 < rest.size()) {
                char next = rest[++i];
                switch (next) {
                case 'n':
                    value += '\n';
                    break;
                case 't':
                    value += '\t';
                    break;
                case 'r':
                    value += '\r';
                    break;
                default:
                    value += next;
                }
                continue;
            }
            value += c;
        }
        if (i >= rest.size())
            return std::nullopt; // unterminated quote
        auto after = trim(std::string_view(rest).substr(i + 1));
        if (!after.empty() && after.front() != '#')
            return std::nullopt;
        return value;
    }
    // Unquoted: a " #" starts a comment; inner white space ends nothing.
    std::string value;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '#' && i > 0 && (rest[i - 1] == ' ' || rest[i - 1] == '\t'))
            break;
        value += rest[i];
    }
    return trim(value);
}

bool is_env_file_key(std::string_view name)
{
    // The configuration this program reads, and nothing else: a variable the
    // loader or a runtime of a child reads (LD_*, NODE_OPTIONS, PYTHONPATH,
    // PATH, ...) would run a file's own code in every tool the program starts,
    // and a test seam (the opener, the update key) is no setting of a user's.
    static constexpr std::string_view keys[] = {
        "API_BASE_URL",
        "ADMIN_API_KEY",
        "VITE_ADMIN_API_KEY",
        "VORLANE_RESOURCE_MANIFEST_URL",
        "VORLANE_RESOURCE_INSTALL_DIR",
        "PYTHON_CMD",
        "LOG_FILTER",
        "VORLANE_VIDEO_BROWSER_HEADLESS",
        "VORLANE_DOUYIN_HEADLESS",
        "VORLANE_FORCE_HIDDEN_BROWSER",
    };
    return std::find(std::begin(keys), std::end(keys), name) != std::end(keys);
}

// The text of a .env file, read only when it is a regular file in its own
// name (not a link, which could hand over a file the folder's owner never
// wrote, nor a pipe, which would hold the start for ever), owned by this
// user or by root, and not writable by everyone: the parent of a program
// unpacked under /tmp is /tmp, where any other user can leave a `.env`.
static Result<std::string> read_env_file(const fs::path& file)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return Error(errno == ELOOP ? "it is a symbolic link" : os_error_text(errno));
    struct stat info {};
    auto refusal = [&]() -> std::optional<std::string> {
        if (::fstat(fd, &info) != 0)
            return os_error_text(errno);
        if (!S_ISREG(info.st_mode))
            return std::string(S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a regular file");
        if (info.st_uid != ::geteuid() && info.st_uid != 0)
            return std::string("it belongs to another user");
        if (info.st_mode & S_IWOTH)
            return std::string("every user may write it");
        return std::nullopt;
    }();
    if (refusal) {
        ::close(fd);
        return Error(*refusal);
    }
    std::string text;
    char buffer[8192];
    while (true) {
        auto count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            text.append(buffer, static_cast<size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            auto failure = os_error_text(errno);
            ::close(fd);
            return Error(failure);
        }
        break;
    }
    ::close(fd);
    return text;
}

Result<void> load_env_file(const fs::path& file)
{
    auto content = read_env_file(file);
    if (content.is_error()) {
        log::warn(log_target, "[vorlaneai] Not reading {}: {}", file.string(), content.error().message);
        return Error("failed to read " + file.string());
    }
    std::string line;
    std::istringstream lines(content.value());
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        auto text = trim(line);
        if (text.empty() || text.front() == '#')
            continue;
        std::string_view view(text);
        if (view.starts_with("export ") || view.starts_with("export\t"))
            view = trim(view.substr(7)), text = std::string(view), view = text;
        auto equals = view.find('=');
        if (equals == std::string_view::npos)
            return Error("invalid line in " + file.string());
        auto name = trim(view.substr(0, equals));
        if (name.empty() || !std::all_of(name.begin(), name.end(), is_name_character))
            return Error("invalid line in " + file.string());
        auto value = parse_env_value(view.substr(equals + 1));
        if (!value)
            return Error("invalid line in " + file.string());
        if (!is_env_file_key(name)) {
            log::warn(log_target, "[vorlaneai] {}: {} is not a setting of the program; passed over", file.string(), name);
            continue;
        }
        if (!std::getenv(name.c_str()))
            ::setenv(name.c_str(), value->c_str(), 0);
    }
    return {};
}

std::optional<fs::path> find_env_file_upwards(const fs::path& start)
{
    auto folder = start;
    while (true) {
        std::error_code error;
        auto candidate = folder / ".env";
        auto status = fs::status(candidate, error);
        if (error && error != std::errc::no_such_file_or_directory)
            return std::nullopt;
        if (!error && fs::is_regular_file(status))
            return candidate;
        if (!folder.has_parent_path() || folder.parent_path() == folder)
            return std::nullopt;
        folder = folder.parent_path();
    }
}

void load_env_files(const std::optional<fs::path>& working_dir, const std::optional<fs::path>& executable_dir)
{
    // Only the program's own folders hold its settings: the executable's
    // folder and the one above it. The working folder (a downloads folder, a
    // project someone sent) and the folders above it are anybody's.
    std::vector<fs::path> program_folders;
    if (executable_dir) {
        program_folders.push_back(*executable_dir);
        if (executable_dir->has_parent_path() && executable_dir->parent_path() != *executable_dir)
            program_folders.push_back(executable_dir->parent_path());
    }
    auto is_program_folder = [&](const fs::path& folder) {
        return std::find(program_folders.begin(), program_folders.end(), folder) != program_folders.end();
    };
    if (working_dir) {
        if (auto file = find_env_file_upwards(*working_dir)) {
            if (is_program_folder(file->parent_path()))
                (void)load_env_file(*file);
            else
                log::warn(log_target, "[vorlaneai] Passing over {}: only the .env beside the program and the one in the folder above it are read",
                    file->string());
        }
    }
    if (environment_variable("API_BASE_URL"))
        return;
    for (auto& folder : program_folders) {
        std::error_code error;
        auto file = folder / ".env";
        if (!fs::exists(fs::symlink_status(file, error)))
            continue;
        (void)load_env_file(file);
        if (environment_variable("API_BASE_URL"))
            return;
    }
}

std::string normalize_api_base_url(std::string_view text)
{
    auto url = trim(text);
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    for (std::string_view suffix : { "/api/admin", "/api" }) {
        if (ends_with_ignore_case(url, suffix)) {
            url.resize(url.size() - suffix.size());
            break;
        }
    }
    return url;
}

namespace {

struct ServerAddress {
    std::string scheme;
    std::string host;
    std::string port;
    std::string path;
};

std::optional<ServerAddress> server_address(std::string_view text)
{
    std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(normalize_api_base_url(text)).c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    auto part = [&](CURLUPart which, unsigned flags = 0) -> std::optional<std::string> {
        char* value = nullptr;
        if (curl_url_get(url.get(), which, &value, flags) != CURLUE_OK || !value)
            return std::nullopt;
        std::string out(value);
        curl_free(value);
        return out;
    };
    for (auto which : { CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_QUERY, CURLUPART_FRAGMENT })
        if (part(which))
            return std::nullopt;
    auto scheme = part(CURLUPART_SCHEME);
    auto host = part(CURLUPART_HOST);
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port)
        return std::nullopt;
    ServerAddress address { to_lower_ascii(*scheme), to_lower_ascii(*host), *port, part(CURLUPART_PATH).value_or("") };
    if (address.scheme != "http" && address.scheme != "https")
        return std::nullopt;
    if (address.host == "localhost" || address.host == "127.0.0.1" || address.host == "[::1]")
        address.host = "loopback";
    while (!address.path.empty() && address.path.back() == '/')
        address.path.pop_back();
    return address;
}

}

bool is_api_server_url(std::string_view candidate, std::string_view api_base)
{
    auto wanted = server_address(api_base);
    auto given = server_address(candidate);
    return wanted && given && wanted->scheme == given->scheme && wanted->host == given->host && wanted->port == given->port
        && to_lower_ascii(wanted->path) == to_lower_ascii(given->path);
}

std::optional<std::string> resolve_admin_api_key()
{
    auto key = environment_variable("ADMIN_API_KEY");
    if (!key)
        key = environment_variable("VITE_ADMIN_API_KEY");
    if (!key)
        return std::nullopt;
    auto trimmed = trim(*key);
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

Result<std::unique_ptr<AppState>> build_app_state()
{
    auto state = std::make_unique<AppState>();
    state->temp_dir = platform::temp_dir() / "vorlane-temp";
    auto tools = TRY(locate_tools());
    state->ffmpeg_path = tools.ffmpeg;
    state->ffprobe_path = tools.ffprobe;
    auto configured = environment_variable("API_BASE_URL");
    state->api_base_url = normalize_api_base_url(configured ? *configured : built_in_api_base_url);
    if (!state->api_base_url.empty())
        log::info(log_target, "[vorlaneai] API_BASE_URL resolved to: {}", state->api_base_url);
    else
        log::warn(log_target, "[vorlaneai] API_BASE_URL not configured. Create a .env file with API_BASE_URL in the app directory.");
    state->admin_api_key = resolve_admin_api_key();
    return state;
}

Result<std::unique_ptr<AppState>> prepare_startup()
{
    // LOG_FILTER and LOG_STYLE are read before any .env file can set them.
    log::init_from_environment();
    std::error_code error;
    auto cwd = fs::current_path(error);
    load_env_files(error ? std::nullopt : std::optional<fs::path>(cwd), platform::executable_dir());
    return build_app_state();
}

}
