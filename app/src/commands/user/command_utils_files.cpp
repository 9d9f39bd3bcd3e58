// Path, time and file helpers, and where tool scripts and the Python runtime live.

#include "command_utils.h"

#include <algorithm>
#include <base/strings.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <commands/user/media_paths.h>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <platform/folders.h>
#include <sodium.h>
#include <tasks/task_database.h>
#include <unistd.h>

namespace vorlane {

std::string path_to_slash_string(const fs::path& path)
{
    auto text = to_valid_utf8(path.string());
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

std::string path_to_file_url(const fs::path& path)
{
    auto text = path_to_slash_string(path);
    // An absolute POSIX path already starts with its own "/".
    if (text.starts_with("/"))
        return "file://" + text;
    return "file:///" + text;
}

std::string file_name_or_path(const fs::path& path)
{
    auto name = path.filename();
    if (name.empty())
        return to_valid_utf8(path.string());
    return to_valid_utf8(name.string());
}

bool claim_new_file(const fs::path& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

Result<fs::path> unique_output_path(const fs::path& folder, std::string_view stem, std::string_view extension)
{
    for (uint64_t counter = 1;; ++counter) {
        auto name = counter == 1 ? fmt::format("{}.{}", stem, extension) : fmt::format("{}-{}.{}", stem, counter, extension);
        auto target = folder / name;
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return target;
        }
        if (errno != EEXIST)
            return Error(std::strerror(errno));
    }
}

Result<fs::path> copy_to_unique_output_path(const fs::path& source, const fs::path& folder, std::string_view stem, std::string_view extension)
{
    auto target = TRY(unique_output_path(folder, stem, extension));
    std::error_code error;
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
    if (error) {
        std::error_code ignored;
        fs::remove(target, ignored);
        return Error(error.message());
    }
    return target;
}

uint64_t now_millis_or_zero()
{
    using namespace std::chrono;
    auto millis = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return millis > 0 ? static_cast<uint64_t>(millis) : 0;
}

Result<fs::path> douyin_browser_profile_dir(const AppHandle& app)
{
    auto data_dir = app.app_data_dir();
    if (data_dir.is_error())
        return Error("Failed to get app data dir: " + data_dir.error().message);
    return data_dir.value() / "douyin-browser-profile";
}

std::string normalize_audio_extension(std::string_view file_name, std::string_view mime_hint, std::string_view fallback)
{
    std::string extension;
    bool has_extension = false;
    auto last_component = file_name.substr(std::min(file_name.size(), file_name.find_last_of("/\\") + 1));
    // A leading dot starts a hidden name, not an extension.
    if (auto dot = last_component.rfind('.'); dot != std::string_view::npos && dot > 0) {
        extension = to_lower_ascii(last_component.substr(dot + 1));
        has_extension = true;
    }
    if (!has_extension) {
        auto hint = to_lower_ascii(mime_hint);
        auto has = [&](std::string_view word) { return hint.find(word) != std::string::npos; };
        if (has("mpeg") || has("mp3"))
            extension = "mp3";
        else if (has("webm"))
            extension = "webm";
        else if (has("ogg"))
            extension = "ogg";
        else if (has("aac"))
            extension = "aac";
        else if (has("mp4") || has("m4a"))
            extension = "m4a";
        else
            extension = std::string(fallback);
    }
    for (std::string_view allowed : { "wav", "mp3", "m4a", "aac", "webm", "ogg" }) {
        if (extension == allowed)
            return extension;
    }
    return std::string(fallback);
}

Result<fs::path> save_base64_media_file(const AppHandle& app, std::string_view data, const std::string& subfolder,
    const std::string& prefix, const std::string& extension)
{
    if (auto comma = data.find(','); comma != std::string_view::npos)
        data = data.substr(comma + 1);
    auto payload = trim(data);
    if (payload.empty())
        return Error("Base64 media data is empty");
    std::string bytes(payload.size() / 4 * 3 + 3, '\0');
    size_t decoded = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), payload.data(), payload.size(), nullptr,
            &decoded, &end, sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != payload.data() + payload.size())
        return Error("Failed to decode base64 media: Invalid padding or symbol");
    bytes.resize(decoded);

    auto folder = TRY(ensure_media_storage_dir(app, subfolder));
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return Error("Failed to create media output dir: " + error.message());
    auto path = folder / (prefix + "-" + new_uuid_v4() + "." + extension);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file)
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file)
        return Error("Failed to save base64 media: " + std::string(std::strerror(errno)));
    return path;
}

// ---------------------------------------------------------------------------

static bool path_exists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

fs::path find_project_root_from(const fs::path& start)
{
    if (start.filename() == "src-shell")
        return start.has_parent_path() ? start.parent_path() : start;
    auto folder = start;
    while (true) {
        if (path_exists(folder / "resources" / "cover-engine") || path_exists(folder / "shell.conf.json")
            || (path_exists(folder / "package.json") && path_exists(folder / "src-shell" / "shell.conf.json")))
            return folder;
        if (!folder.has_parent_path() || folder.parent_path() == folder)
            return start;
        folder = folder.parent_path();
    }
}

fs::path find_project_root()
{
    std::error_code error;
    auto current = fs::current_path(error);
    if (error)
        current = ".";
    return find_project_root_from(current);
}

ToolSearchRoots ToolSearchRoots::current()
{
    ToolSearchRoots roots;
    roots.project_root = find_project_root();
    roots.executable_dir = platform::executable_dir();
    if (roots.executable_dir || std::getenv("VORLANE_RESOURCE_INSTALL_DIR"))
        roots.resource_dir = platform::resource_dir();
    return roots;
}

std::optional<fs::path> resolve_script_path_in(const ToolSearchRoots& roots, const std::string& script_name)
{
    std::vector<fs::path> candidates = {
        roots.project_root / "scripts" / script_name,
        roots.project_root / ".tmp" / "release-resources" / "scripts" / script_name,
    };
    if (roots.executable_dir)
        candidates.push_back(*roots.executable_dir / "scripts" / script_name);
    if (roots.resource_dir)
        candidates.push_back(*roots.resource_dir / "scripts" / script_name);
    if (roots.executable_dir)
        candidates.push_back(*roots.executable_dir / script_name);
    for (auto& candidate : candidates) {
        if (path_exists(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> resolve_script_path(const AppHandle&, const std::string& script_name)
{
    return resolve_script_path_in(ToolSearchRoots::current(), script_name);
}

Result<ChildCommand> python_runtime_command_in(const ToolSearchRoots& roots, const std::string& tool_name,
    const std::string& script_name, const std::optional<fs::path>& extra_root)
{
    // Native tools carry no extension on this platform.
    std::vector<fs::path> natives = {
        roots.project_root / "resources" / "native-tools" / tool_name,
        roots.project_root / "scripts" / "dist" / tool_name,
    };
    if (roots.executable_dir)
        natives.push_back(*roots.executable_dir / "native-tools" / tool_name);
    if (roots.resource_dir)
        natives.push_back(*roots.resource_dir / "native-tools" / tool_name);
    for (auto& native : natives) {
        if (path_exists(native))
            return hidden_command(native);
    }

    auto script = resolve_script_path_in(roots, script_name);
    if (!script)
        return Error("Tool " + tool_name + ".exe not found \u2013 neither native executable nor script (" + script_name
            + ") is available.");
    return python_script_command(roots, *script, extra_root);
}

ChildCommand python_script_command(const ToolSearchRoots& roots, const fs::path& script, const std::optional<fs::path>& extra_root)
{
    auto runtime_in = [](const fs::path& folder) { return folder / "python-runtime" / "bin" / "python3"; };
    std::optional<fs::path> runtime;
    bool launcher = false;
    if (extra_root && path_exists(runtime_in(*extra_root)))
        runtime = runtime_in(*extra_root);
    if (!runtime) {
        if (auto* configured = std::getenv("PYTHON_CMD"); configured && *trim(configured).c_str()) {
            runtime = fs::path(trim(configured));
            launcher = true;
        }
    }
    if (!runtime && roots.executable_dir && path_exists(runtime_in(*roots.executable_dir / "cover-engine")))
        runtime = runtime_in(*roots.executable_dir / "cover-engine");
    if (!runtime && roots.resource_dir && path_exists(runtime_in(*roots.resource_dir / "cover-engine")))
        runtime = runtime_in(*roots.resource_dir / "cover-engine");
    if (!runtime && roots.resource_dir && path_exists(runtime_in(*roots.resource_dir)))
        runtime = runtime_in(*roots.resource_dir);
    if (!runtime) {
        runtime = fs::path("python3");
        launcher = true;
    }
    auto command = hidden_command(*runtime);
    // A launcher from PATH may write byte-code next to the scripts; -B stops that.
    if (launcher)
        command.arguments.push_back("-B");
    command.arguments.push_back(script.string());
    // The usual Python settings of every tool; a caller may replace them.
    command.environment["PYTHONIOENCODING"] = "utf-8";
    command.environment["PYTHONNOUSERSITE"] = "1";
    return command;
}

Result<ChildCommand> python_runtime_command(const AppHandle&, const std::string& tool_name, const std::string& script_name,
    const std::optional<fs::path>& extra_root)
{
    return python_runtime_command_in(ToolSearchRoots::current(), tool_name, script_name, extra_root);
}

}
