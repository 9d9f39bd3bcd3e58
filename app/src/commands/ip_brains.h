#pragma once

#include <commands/command.h>
#include <span>

// Benchmark creators ("IP brains") that the copy-extraction view studies, and
// the records of their videos.
namespace vorlane {

std::span<const CommandEntry> ip_brain_commands();

}
