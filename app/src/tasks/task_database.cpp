#include "task_database.h"

#include <filesystem>

namespace vorlane {

Result<sqlite::Database> open_task_database(const AppHandle& app)
{
    auto data_dir = app.app_data_dir();
    if (data_dir.is_error())
        return Error("Failed to get app data dir: " + data_dir.error().message);
    std::error_code error;
    std::filesystem::create_directories(data_dir.value(), error);
    if (error)
        return Error("Failed to create app data dir: " + error.message());
    auto opened = sqlite::Database::open(data_dir.value() / "database.db");
    if (opened.is_error())
        return Error("Failed to open task database: " + opened.error().message);
    auto database = opened.release_value();
    if (auto foreign = database.execute("PRAGMA foreign_keys = ON"); foreign.is_error())
        return Error("Failed to enable foreign keys: " + foreign.error().message);
    TRY(init_task_schema(database));
    return database;
}

Result<void> init_task_schema(sqlite::Database& database)
{
    // The task tables themselves are added with the task registry.
    return {};
}

}
