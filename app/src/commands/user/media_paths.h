#pragma once

#include <base/json.h>
#include <base/result.h>
#include <commands/command.h>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The media storage root and the media folders under it.
namespace vorlane {

namespace fs = std::filesystem;

// The media folders that may lie under a root; only these join the asset scope.
std::span<const std::string_view> media_storage_folders();

// <app data>/media-storage.json, or none when the data folder is unavailable.
std::optional<fs::path> media_storage_config_path(const AppHandle& app);

// The application data folder, else <temp>/vorlaneai-media.
fs::path default_media_storage_root(const AppHandle& app);

// The custom root of <app data>/media-storage.json (key "root", trimmed), or none.
// Reading is lenient: anything unreadable means no custom root.
std::optional<fs::path> custom_media_storage_root(const AppHandle& app);

// The custom root when set, else the default root (the application data folder).
// Never fails (the default root has a fallback of its own).
Result<fs::path> current_media_storage_root(const AppHandle& app);

// [custom (when set), default (unless equal)]: where files saved under an
// earlier root are looked for.
Result<std::vector<fs::path>> media_storage_roots(const AppHandle& app);

// The named subfolder of the media root, created; falls back to the default
// root when the custom one is unusable, emitting "media-storage-fallback" at
// most once a minute. Failure: "无法创建媒体目录：{path}" when there is nothing
// to fall back to, "无法创建媒体目录 {path}：{error}" when the fallback fails.
Result<fs::path> ensure_media_storage_dir(const AppHandle& app, const std::string& name);
// The same under `root`, the current root as media_storage_roots() gave it
// first (for callers that need the roots too: the setting is read once).
Result<fs::path> ensure_media_storage_dir(const AppHandle& app, const std::string& name, const fs::path& root);

// Admits the media folders under a media root (and all they hold) to the
// asset scope; the root itself and anything else in it stay outside. Never
// fails: a refusal is logged.
void allow_media_storage_asset_scope(const AppHandle& app, const fs::path& root);

// A folder that may serve as a media root: not the filesystem root, not a
// system folder (after resolving links). The text is the refusal message.
Result<void> check_media_root_is_user_folder(const fs::path& root);

// {success: true, root, defaultRoot, isCustom}
Json media_storage_root_info(const AppHandle& app);

// <temp>/one-sentence-native-raster-bridge and <temp>/one-sentence-pixi (paths only).
fs::path native_raster_bridge_temp_dir();
fs::path pixi_temp_dir();

// Replaces the wall clock (Unix milliseconds) of the fallback notice; null
// restores the real clock. For tests.
void set_media_storage_clock_for_testing(int64_t (*clock)());

}
