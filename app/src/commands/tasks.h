#pragma once

#include <commands/command.h>
#include <span>

// The twelve task_* commands of the task registry. They run on the async
// runtime's worker threads, each on a connection of its own, and announce
// every change with a task:// event after their writes.
namespace vorlane {

std::span<const CommandEntry> task_commands();

}
