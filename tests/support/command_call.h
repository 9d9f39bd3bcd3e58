#pragma once

#include <base/json.h>
#include <commands/command.h>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vorlane::testing {

// Runs one command body of a module table in this process, as the dispatcher
// would on its pool.
inline Result<Json> call_module_command(std::span<const CommandEntry> table, AppHandle& app, std::string_view name, const Json& args)
{
    for (auto& entry : table) {
        if (entry.name == name)
            return entry.body(app, CommandArgs(std::string(name), shell::Payload(args)));
    }
    throw std::invalid_argument("no command " + std::string(name));
}

// The failure text of a result, or a marker when it succeeded.
inline std::string failure_text(const Result<Json>& result)
{
    return result.is_error() ? result.error().message : "<success: " + result.value().dump() + ">";
}

}
