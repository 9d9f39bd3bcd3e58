#include "setup.h"

#include <base/log.h>
#include <filesystem>
#include <fmt/format.h>

namespace vorlane {

Result<void> setup_app_dirs(AppHandle& app, shell::Shell* shell)
{
    auto data_dir = TRY(app.app_data_dir());
    log::info("vorlaneai", "[vorlaneai] App data dir: {}", nlohmann::json(data_dir.string()).dump());
    std::error_code error;
    std::filesystem::create_directories(data_dir, error);
    if (error)
        return Error(error.message());
    return {};
}

}
