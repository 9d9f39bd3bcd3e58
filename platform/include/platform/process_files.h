#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// Reading what /proc says of other processes, which may end at any moment:
// a process that is gone, or ends while its file is read, reads as absent
// (or as what was read until then), never as an error.
namespace vorlane::platform {

// /proc/<pid>/<name> read whole, at most `limit` bytes (these files report
// a size of 0); none when it cannot be opened.
std::optional<std::string> read_process_file(pid_t pid, std::string_view name, size_t limit = 8u << 20);

// The processes /proc lists at this moment.
std::vector<pid_t> listed_process_ids();

}
