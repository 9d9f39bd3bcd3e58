/*
 * Lends out a fixed command table as a read-only view.
 */
#pragma once

#include <commands/command.h>

namespace vorlane {

std::span<const CommandEntry> inline_commands();

}
