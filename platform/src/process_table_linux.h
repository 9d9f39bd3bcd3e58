#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <sys/types.h>
#include <vector>

// What /proc says about the processes of this machine, read without
// following anything a process could forge (only stat and environ, both
// written by the kernel). Safe on any thread; nothing is cached.
namespace vorlane::platform::proc {

struct Entry {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    char state = '?';
    uint64_t start_ticks = 0; // clock ticks since boot
    bool zombie() const { return state == 'Z' || state == 'X'; }
};

std::optional<Entry> read_entry(pid_t pid);
std::vector<Entry> read_table();

// True when the process's environment holds `name=value` (with `prefix`,
// `name=` followed by a value that begins with `value`). False when it
// cannot be read (another user's, or gone).
bool environment_has(pid_t pid, std::string_view name, std::string_view value, bool prefix);

// Still the process that was read (not a reused pid) and not a zombie.
bool still_running(const Entry& entry);

// SIGNAL to the process and, when it leads a group, to that group.
void signal_with_group(const Entry& entry, int signal);

}
