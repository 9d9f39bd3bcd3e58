/*
 * Declares the fixed list of command names and kinds that the dispatcher routes by.
 */
#pragma once

#include "command.h"
#include <array>

namespace vorlane {

struct CommandTableRow {
    std::string_view name;
    CommandKind kind;
    int subsystem;
};

inline constexpr size_t command_count = 246;

const std::array<CommandTableRow, command_count>& command_table();

}
