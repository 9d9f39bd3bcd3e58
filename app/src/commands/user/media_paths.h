#pragma once

#include <base/result.h>
#include <commands/command.h>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The media storage root and the media folders under it.
namespace vorlane {

namespace fs = std::filesystem;

// The custom root of <app data>/media-storage.json (key "root", trimmed), or none.
std::optional<fs::path> custom_media_storage_root(const AppHandle& app);

// The custom root when set, else the default root (the application data folder).
Result<fs::path> current_media_storage_root(const AppHandle& app);

// [current, default]: where files saved under an earlier root are looked for.
Result<std::vector<fs::path>> media_storage_roots(const AppHandle& app);

// The named subfolder of the media root, created; falls back to the default
// root when the custom one is unusable. Failure: "无法创建媒体目录：{path}".
Result<fs::path> ensure_media_storage_dir(const AppHandle& app, const std::string& name);

// Admits a folder and everything below it to the asset scope; never fails.
void allow_media_storage_asset_scope(const AppHandle& app, const fs::path& folder);

// <temp>/one-sentence-native-raster-bridge and <temp>/one-sentence-pixi (paths only).
fs::path native_raster_bridge_temp_dir();
fs::path pixi_temp_dir();

}
