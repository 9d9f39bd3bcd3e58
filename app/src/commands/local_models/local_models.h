#pragma once

#include <commands/command.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::local_models {

// The base folder with each non-empty "/"-separated segment of `relative`
// appended in turn (backslashes are not separators here).
std::filesystem::path join_slash_path(const std::filesystem::path& base, std::string_view relative);

// The required files (as written) that do not exist under `slot_dir`, in order.
std::vector<std::string> missing_model_files(const std::filesystem::path& slot_dir, const std::vector<std::string>& required);

// What the model folders under `root_dir` hold: {root, exists, ready, readyCount, total, slots}.
Json probe_root(std::string_view root_dir);

std::span<const CommandEntry> commands();

}
