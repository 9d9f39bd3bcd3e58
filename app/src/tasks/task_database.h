#pragma once

#include <base/result.h>
#include <base/sqlite.h>
#include <commands/command.h>

namespace vorlane {

// Opens <app data>/database.db with foreign keys on and its schema applied.
// The caller owns the connection.
Result<sqlite::Database> open_task_database(const AppHandle& app);

// Creates the task tables and indexes where they do not exist yet.
Result<void> init_task_schema(sqlite::Database& database);

}
