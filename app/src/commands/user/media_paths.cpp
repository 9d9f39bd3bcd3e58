#include "media_paths.h"

#include <base/log.h>
#include <platform/folders.h>
#include <shell/asset_scope.h>

namespace vorlane {

// The media-root rules (custom root, fallback event) come with the media
// storage commands; until then the default root is the only one.
std::optional<fs::path> custom_media_storage_root(const AppHandle&) { return std::nullopt; }

Result<fs::path> current_media_storage_root(const AppHandle& app) { return app.app_data_dir(); }

Result<std::vector<fs::path>> media_storage_roots(const AppHandle& app)
{
    auto root = TRY(current_media_storage_root(app));
    return std::vector<fs::path> { root, root };
}

Result<fs::path> ensure_media_storage_dir(const AppHandle& app, const std::string& name)
{
    auto root = TRY(current_media_storage_root(app));
    auto folder = root / name;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return Error("无法创建媒体目录：" + folder.string());
    return folder;
}

void allow_media_storage_asset_scope(const AppHandle& app, const fs::path& folder)
{
    if (!app.asset_scope)
        return;
    if (auto allowed = app.asset_scope->allow_directory(folder); allowed.is_error())
        log::warn("vorlaneai::commands::media_storage", "[vorlaneai] allow asset scope for {} failed: {}", folder.string(), allowed.error().message);
}

fs::path native_raster_bridge_temp_dir() { return platform::temp_dir() / "one-sentence-native-raster-bridge"; }

fs::path pixi_temp_dir() { return platform::temp_dir() / "one-sentence-pixi"; }

}
