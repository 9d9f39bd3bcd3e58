#pragma once

#include <base/json.h>
#include <base/result.h>
#include <filesystem>
#include <optional>
#include <shell/facilities.h>
#include <string>

// Argument helpers shared by the facility files.
namespace vorlane::shell::facility {

// A text argument, or the error text "missing or invalid `{key}`".
Result<std::string> text_arg(const Json& args, const char* key);
std::optional<std::string> optional_text_arg(const Json& args, const char* key);
// A flag inside `args.options` (false when absent).
bool option_flag(const Json& args, const char* key);
// An absolute local path from the page ("file://" URLs accepted).
Result<std::filesystem::path> path_arg(const Json& args, const char* key);

// Runs a body that answers with a JSON value or an error text.
void answer(const ReplyPtr& reply, Result<Json> outcome);

void add_file_system_facility(std::map<std::string, FacilityHandler>& facilities);
void add_path_facility(std::map<std::string, FacilityHandler>& facilities);
void add_opener_facility(std::map<std::string, FacilityHandler>& facilities);
void add_dialog_facility(std::map<std::string, FacilityHandler>& facilities);

}
