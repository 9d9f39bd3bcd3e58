#pragma once

#include <commands/command.h>
#include <span>

namespace vorlane {

// Account commands (sign-in, registration, guest accounts, binding, password
// change, reachability) and the two relay commands with fixed path lists.
std::span<const CommandEntry> auth_commands();

}
