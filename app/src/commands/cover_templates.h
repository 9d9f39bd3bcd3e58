#pragma once

#include <commands/command.h>
#include <span>

// The covers a user designed, kept as templates of the local library, one
// set per signed-in account.
namespace vorlane {

std::span<const CommandEntry> cover_template_commands();

}
