#pragma once

#include <commands/command.h>
#include <span>

// The twelve task_* commands of the task registry. They run on the calling
// thread (clearing and the event list on the async runtime's worker threads),
// each on a connection of its own, and announce every change with a task://
// event after their writes.
namespace vorlane {

std::span<const CommandEntry> task_commands();

// The statement with which task_update_status changes a task.
extern const char* const task_update_statement;

}
