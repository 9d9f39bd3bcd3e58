#pragma once

#include <base/result.h>
#include <base/sqlite.h>
#include <commands/command.h>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Picture-in-picture materials (the user's images and clips, copied into
// <app data>/pip-materials), their folder tree and their bindings to story
// segments.
namespace vorlane {

// Every folder below `folder_id` once, in the order found, the folder itself
// left out; a parent link that loops back is not followed again.
// Failures: "Failed to query child folders: {error}", "Failed to read child folders: {error}".
Result<std::vector<std::string>> collect_descendant_folder_ids(sqlite::Database& database, const std::string& folder_id);

// Whether an id may name a file or folder: not empty, not "." or "..",
// without a path separator or NUL.
bool is_safe_path_component(std::string_view id);

std::span<const CommandEntry> pip_material_commands();

}
