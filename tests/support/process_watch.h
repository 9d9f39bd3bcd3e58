#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// Looking for processes a test expects to be gone: leftovers of a run, of a
// killed program, of a kill trial.
namespace vorlane::testing {

// A /proc file of a process that may end while it is read: plain reads,
// whatever was read until then (a stream would throw on the failed read).
std::string read_proc(pid_t pid, const char* file);

// True while the process exists and is not a zombie.
bool process_alive(pid_t pid);

// Waits for every process to end. The limit only stops a test whose fault
// would otherwise hang it; it is far beyond what a passing run needs.
bool wait_until_gone(const std::vector<pid_t>& pids, std::chrono::seconds limit = std::chrono::seconds(60));

// The guardians (see platform/process.h) watching the process `program`.
std::vector<pid_t> guardians_of(pid_t program);

// The live processes whose environment holds `entry` ("NAME=value") exactly:
// with a home of its own per trial, what is left of a trial's program.
std::vector<pid_t> processes_with_environment(std::string_view entry);

// A shell script that starts two grandchildren that ignore SIGTERM and keep
// no pipe of the script's open: one stays in the script's group, the other
// starts a session of its own (as a browser started by a script does). Both
// write their pids into `folder`; once both are written the script runs `then`.
std::string stubborn_tree_script(const std::string& folder, const std::string& then);
// The two pids, once written (0 for one never written).
std::vector<pid_t> stubborn_tree_pids(const std::string& folder);

// Reads a pid a script wrote to a file, waiting for the script to write it;
// 0 when it never does.
pid_t wait_for_pid_file(const std::string& path);

}
