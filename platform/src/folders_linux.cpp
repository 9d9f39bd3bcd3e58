/*
 * Works out where the program keeps its data, cache, settings and temporary files, and where its
 * shipped resources lie. User folders come from the environment, with the account's home folder as
 * the base of the defaults; resources are looked for from the executable's own location unless a
 * variable names another place. The temporary and scratch folders are also created here and
 * checked for type, owner and mode before their path is returned.
 */
#include <platform/folders.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlane::platform {

// A variable set to the empty string counts as unset.
static std::optional<std::string> environment_value(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

fs::path home_dir()
{
    if (auto home = environment_value("HOME"))
        return *home;
    // The entry lives in storage of the C library; the returned path is a copy of it.
    if (auto* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

// With HOME=/home/u and no XDG_CACHE_HOME, the cache folder becomes /home/u/.cache.
static fs::path xdg_dir(const char* variable, const char* fallback)
{
    // Relative XDG values are invalid by the base-directory rules and are ignored.
    if (auto value = environment_value(variable); value && fs::path(*value).is_absolute())
        return *value;
    return home_dir() / fallback;
}

fs::path data_home() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
fs::path cache_home() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }
fs::path config_home() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

Result<fs::path> app_data_dir()
{
    auto base = data_home();
    if (base.empty())
        return Error("unknown path");
    return base / app_identifier;
}

static fs::path temp_dir_path() { return cache_home() / app_identifier / "tmp"; }

// Each missing folder of `path` is made with `mode`, as the base-directory
// rules ask of the folders they name; existing ones are left as they are.
static void make_folders(const fs::path& path, mode_t mode)
{
    // For /a/b the loop skips the root, then makes /a and /a/b. Results of mkdir are not looked
    // at, since existing folders fail with EEXIST; the caller finds out with stat whether the last
    // one is there.
    fs::path made;
    for (auto& part : path) {
        made /= part;
        if (made == made.root_path())
            continue;
        ::mkdir(made.c_str(), mode);
    }
}

Result<fs::path> ensure_temp_dir()
{
    auto folder = temp_dir_path();
    make_folders(folder, 0700);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return Error(fmt::format("Failed to create {}: {}", folder.string(), std::strerror(errno)));
    if (!S_ISDIR(info.st_mode))
        return Error(fmt::format("Refusing temp folder {}: it is not a folder", folder.string()));
    if (info.st_uid != ::getuid())
        return Error(fmt::format("Refusing temp folder {}: it belongs to another user", folder.string()));
    // An existing folder keeps its old mode through mkdir, so 0755, say, is narrowed to 0700 here.
    if ((info.st_mode & 0777) != 0700)
        ::chmod(folder.c_str(), 0700);
    return folder;
}

fs::path temp_dir()
{
    // A folder that cannot be made is reported by the callers that use it.
    (void)ensure_temp_dir();
    return temp_dir_path();
}

std::optional<fs::path> executable_path()
{
    std::error_code error;
    // The kernel's link names the running binary whatever the working directory or argv[0] is.
    auto path = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    return path;
}

std::optional<fs::path> executable_dir()
{
    auto path = executable_path();
    if (!path || !path->has_parent_path())
        return std::nullopt;
    return path->parent_path();
}

#ifndef VORLANE_INSTALLED_DATA_RELATIVE
// Relative to the program's folder: /usr/lib/vorlaneai leads to /usr/share/vorlaneai.
#    define VORLANE_INSTALLED_DATA_RELATIVE "../../share/vorlaneai"
#endif

// The error_code overload does not throw; a path that cannot be examined counts as no folder.
static bool is_folder(const fs::path& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

std::optional<fs::path> program_data_dir()
{
    auto dir = executable_dir();
    if (!dir)
        return std::nullopt;
    // A build tree or an unpacked install keeps everything beside the program.
    if (is_folder(*dir / "resources"))
        return dir;
    // An installed prefix keeps the program in lib/vorlaneai and its data in share/vorlaneai.
    auto installed = (*dir / VORLANE_INSTALLED_DATA_RELATIVE).lexically_normal();
    if (is_folder(installed))
        return installed;
    // Neither layout was found: the program's folder is returned all the same, so a result does
    // not prove that resources exist in it.
    return dir;
}

std::optional<fs::path> shipped_resource_dir()
{
    if (auto data = program_data_dir())
        return *data / "resources";
    return std::nullopt;
}

fs::path resource_dir()
{
    // Surrounding blanks are dropped, and a value of blanks counts as unset.
    if (auto value = environment_value("VORLANE_RESOURCE_INSTALL_DIR")) {
        // For " /opt/r " the first kept index is 1 and the last is 6, which gives a length of 6:
        // "/opt/r".
        auto first = value->find_first_not_of(" \t\r\n");
        if (first != std::string::npos)
            return value->substr(first, value->find_last_not_of(" \t\r\n") - first + 1);
    }
    if (auto shipped = shipped_resource_dir())
        return *shipped;
    return "resources";
}

// Makes one level only, so the parent must exist; the exception is a folder directly under the
// temp folder, which is made first.
Result<fs::path> ensure_private_scratch_dir(const fs::path& path)
{
    if (path.parent_path() == temp_dir_path()) {
        if (auto temp = ensure_temp_dir(); temp.is_error())
            return Error(temp.error().message);
    }
    // An existing entry is accepted for now, and the checks below decide. They use lstat, which
    // describes a link itself and not its target.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return Error(fmt::format("Failed to create {}: {}", path.string(), std::strerror(errno)));
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return Error(fmt::format("Failed to inspect {}: {}", path.string(), std::strerror(errno)));
    if (S_ISLNK(info.st_mode))
        return Error(fmt::format("Refusing scratch folder {}: it is a symbolic link", path.string()));
    if (!S_ISDIR(info.st_mode))
        return Error(fmt::format("Refusing scratch folder {}: it is not a folder", path.string()));
    if (info.st_uid != ::getuid())
        return Error(fmt::format("Refusing scratch folder {}: it belongs to another user", path.string()));
    if ((info.st_mode & 0777) != 0700)
        ::chmod(path.c_str(), 0700);
    return path;
}

}
