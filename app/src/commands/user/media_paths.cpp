#include "media_paths.h"

#include <atomic>
#include <base/log.h>
#include <base/strings.h>
#include <chrono>
#include <fmt/format.h>
#include <fcntl.h>
#include <platform/folders.h>
#include <shell/asset_scope.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlane {

static constexpr std::string_view log_target = "vorlaneai::commands::media_storage";

static constexpr std::string_view folders[] = {
    "generated-videos",
    "generated-covers",
    "generated-audio",
    "generated-voice-clone",
    "generated-oral-video",
    "local-bgm",
    "my-voices",
    "my-avatars",
    "my-avatars-posters",
};

std::span<const std::string_view> media_storage_folders() { return folders; }

std::optional<fs::path> media_storage_config_path(const AppHandle& app)
{
    auto data = app.app_data_dir();
    if (data.is_error())
        return std::nullopt;
    return data.value() / "media-storage.json";
}

fs::path default_media_storage_root(const AppHandle& app)
{
    auto data = app.app_data_dir();
    if (data.is_error())
        return platform::temp_dir() / "vorlaneai-media";
    return data.value();
}

// Far more than any root the setting can hold; a bigger file is not one of ours.
static constexpr size_t media_storage_config_limit = 1u << 20;

std::optional<fs::path> custom_media_storage_root(const AppHandle& app)
{
    auto config = media_storage_config_path(app);
    if (!config)
        return std::nullopt;
    // Read on every use of the media folders (another window may change it),
    // so without a stream's set-up; a file this program wrote is a line long.
    int fd = ::open(config->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    ssize_t count = 0;
    while ((count = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() <= media_storage_config_limit)
        text.append(buffer, static_cast<size_t>(count));
    ::close(fd);
    if (count < 0 || text.size() > media_storage_config_limit)
        return std::nullopt;
    auto parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    auto root = parsed.find("root");
    if (root == parsed.end() || !root->is_string())
        return std::nullopt;
    auto trimmed = trim(root->get<std::string>());
    if (trimmed.empty())
        return std::nullopt;
    return fs::path(trimmed);
}

Result<fs::path> current_media_storage_root(const AppHandle& app)
{
    if (auto custom = custom_media_storage_root(app))
        return *custom;
    return default_media_storage_root(app);
}

Result<std::vector<fs::path>> media_storage_roots(const AppHandle& app)
{
    std::vector<fs::path> roots;
    auto fallback = default_media_storage_root(app);
    if (auto custom = custom_media_storage_root(app)) {
        roots.push_back(*custom);
        if (*custom == fallback)
            return roots;
    }
    roots.push_back(fallback);
    return roots;
}

static int64_t system_clock_millis()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return millis < 0 ? 0 : millis;
}

static std::atomic<int64_t (*)()> wall_clock { nullptr };
static std::atomic<int64_t> last_fallback_notice { 0 };

void set_media_storage_clock_for_testing(int64_t (*clock)()) { wall_clock.store(clock); }

static int64_t now_millis()
{
    auto clock = wall_clock.load();
    return clock ? clock() : system_clock_millis();
}

static constexpr int64_t fallback_notice_interval_ms = 60'000;

Result<fs::path> ensure_media_storage_dir(const AppHandle& app, const std::string& name)
{
    return ensure_media_storage_dir(app, name, TRY(current_media_storage_root(app)));
}

static bool is_usable_folder(const fs::path& folder)
{
    struct stat info {};
    // A folder that exists but cannot be written to (a read-only mount, a
    // folder whose rights were taken away) is as unusable as a missing drive.
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

Result<fs::path> ensure_media_storage_dir(const AppHandle& app, const std::string& name, const fs::path& root)
{
    auto wanted = root / name;
    if (is_usable_folder(wanted))
        return wanted;
    std::error_code error;
    fs::create_directories(wanted, error);
    if (!error && is_usable_folder(wanted))
        return wanted;

    auto fallback_root = default_media_storage_root(app);
    auto fallback = fallback_root / name;
    if (fallback == wanted)
        return Error("无法创建媒体目录：" + wanted.string());
    log::warn(log_target, "[vorlaneai] media root {} is not writable, falling back to {}", wanted.string(), fallback.string());

    // One atomic load and store, no compare-and-swap: two fallbacks at the same
    // moment may both notify, which is harmless.
    auto now = now_millis();
    auto last = last_fallback_notice.load();
    auto elapsed = now > last ? now - last : 0;
    if (last == 0 || elapsed >= fallback_notice_interval_ms) {
        last_fallback_notice.store(now);
        app.emit("media-storage-fallback", Json { { "fallbackRoot", to_valid_utf8(fallback_root.string()) } });
    }

    error.clear();
    fs::create_directories(fallback, error);
    if (error)
        return Error(fmt::format("无法创建媒体目录 {}：{}", fallback.string(), error.message()));
    return fallback;
}

// A folder name as a scope pattern: wildcard characters in it match only
// one character, like the scope's own folder grants.
static std::string literal_glob(const std::string& text)
{
    std::string pattern;
    for (char c : text)
        pattern += (c == '*' || c == '?' || c == '[') ? '?' : c;
    return pattern;
}

void allow_media_storage_asset_scope(const AppHandle& app, const fs::path& root)
{
    if (!app.asset_scope)
        return;
    std::error_code error;
    // Links are resolved once here: a media folder that links elsewhere is
    // admitted at its target only when that is a folder of the user, and
    // anything reached through a link created later is refused by the scope's
    // own check of the real path.
    auto base = fs::weakly_canonical(root, error);
    if (error || !base.is_absolute()) {
        log::warn(log_target, "[vorlaneai] allow asset scope for {} failed: {}", root.string(), error ? error.message() : "not an absolute path");
        return;
    }
    for (auto folder : folders) {
        auto path = base / folder;
        if (fs::is_symlink(fs::symlink_status(path, error))) {
            if (auto checked = check_media_root_is_user_folder(path); checked.is_error()) {
                log::warn(log_target, "[vorlaneai] allow asset scope for {} failed: {}", path.string(), checked.error().message);
                continue;
            }
            // The page names files by the link's path; the scope then checks
            // where they really are.
            app.asset_scope->add_pattern(literal_glob(path.string()) + "/**");
        }
        if (auto allowed = app.asset_scope->allow_directory(path); allowed.is_error())
            log::warn(log_target, "[vorlaneai] allow asset scope for {} failed: {}", path.string(), allowed.error().message);
    }
}

Result<void> check_media_root_is_user_folder(const fs::path& root)
{
    std::error_code error;
    auto real = fs::weakly_canonical(root, error);
    if (error)
        real = root.lexically_normal();
    auto text = real.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    auto refused = [&] { return Error(fmt::format("不能使用系统目录作为存储位置：{}", root.string())); };

    // Folders that only hold other people's folders or mount points.
    static constexpr std::string_view shared_tops[] = { "/", "/home", "/media", "/mnt", "/tmp", "/var/tmp", "/run/media", "/opt", "/srv" };
    for (auto top : shared_tops) {
        if (text == top)
            return refused();
    }
    // Folders of the system and everything below them.
    static constexpr std::string_view system_trees[] = { "/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/libx32",
        "/proc", "/sbin", "/sys", "/usr", "/var", "/run" };
    // Removable drives are mounted here; temporary space is the user's.
    static constexpr std::string_view user_trees[] = { "/run/media/", "/var/tmp/" };
    for (auto tree : user_trees) {
        if (text.starts_with(tree))
            return {};
    }
    for (auto tree : system_trees) {
        if (text == tree || text.starts_with(std::string(tree) + "/"))
            return refused();
    }
    return {};
}

Json media_storage_root_info(const AppHandle& app)
{
    auto custom = custom_media_storage_root(app);
    auto fallback = default_media_storage_root(app);
    auto root = custom ? *custom : fallback;
    return Json {
        { "success", true },
        { "root", to_valid_utf8(root.string()) },
        { "defaultRoot", to_valid_utf8(fallback.string()) },
        { "isCustom", custom.has_value() },
    };
}

fs::path native_raster_bridge_temp_dir() { return platform::temp_dir() / "one-sentence-native-raster-bridge"; }

fs::path pixi_temp_dir() { return platform::temp_dir() / "one-sentence-pixi"; }

}
