#pragma once

#include <base/result.h>
#include <base/sqlite.h>
#include <commands/command.h>
#include <filesystem>
#include <span>
#include <string_view>

// The local library: one SQLite file, <app data>/database/vorlane.db, opened
// afresh by every command that uses it. Any thread may open it; a connection
// stays on the thread that opened it.
namespace vorlane {

// <app data>/database/vorlane.db (nothing is created).
Result<std::filesystem::path> local_database_path(const AppHandle& app);

// Finds or creates the file, brings the schema up to date (creation script,
// then every migration) and hands back a fresh connection owned by the caller.
Result<sqlite::Database> open_local_database(const AppHandle& app);

// The statements of the creation script in their order, and the migrations in
// theirs. Exposed so that tests and tools can see what a database must hold.
std::span<const std::string_view> local_database_creation_script();
std::span<const std::string_view> local_database_migrations();

}
