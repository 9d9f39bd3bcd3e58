#pragma once

#include "command.h"
#include <span>

namespace vorlane {

// Resource packages and the application's own update.
std::span<const CommandEntry> resource_update_commands();

}
