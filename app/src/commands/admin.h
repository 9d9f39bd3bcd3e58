#pragma once

#include <commands/command.h>
#include <cstdint>
#include <span>
#include <string>

namespace vorlane {

// Administration commands: administrator sign-in, the user list, role changes
// and the permission queries on the remembered administrator role.
std::span<const CommandEntry> admin_commands();

// Seconds since the Unix epoch as local time, "%Y-%m-%d %H:%M:%S"; "-" when
// the date lies outside the years -262143 to 262142.
std::string format_local_timestamp(int64_t seconds);

}
