#pragma once

#include <base/json.h>
#include <base/result.h>
#include <base/sqlite.h>
#include <commands/command.h>
#include <span>

// The personal wrong-word library ("个人错词库"): pairs of a misrecognised text
// and its correction in `text_corrections`, starting with the built-in pairs.
namespace vorlane {

// Writes the built-in corrections that are missing (by id or by wrong text);
// never changes an existing row. Failure: "初始化内置错词失败: {error}".
Result<void> seed_builtin_text_corrections(sqlite::Database& database);

// The current row of a query selecting id, wrongText, correctText, source,
// enabled, hitCount, createdAt, updatedAt, as a TextCorrection.
Result<Json> text_correction_row_to_json(const sqlite::Statement& row);

std::span<const CommandEntry> text_correction_commands();

}
