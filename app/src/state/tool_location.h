#pragma once

#include <base/result.h>
#include <filesystem>
#include <optional>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace vorlane {

namespace fs = std::filesystem;

struct ToolPaths {
    fs::path ffmpeg;
    fs::path ffprobe;
};

// The names the tools have on this platform.
inline constexpr const char* ffmpeg_program_name = "ffmpeg";
inline constexpr const char* ffprobe_program_name = "ffprobe";

// Both tools of one folder, or none when either is missing there.
std::optional<ToolPaths> find_tools_in_dir(const fs::path& folder);

// Runs `<program> -version` with output discarded; true when it exits with 0.
// A hung tool is stopped after `timeout` and counts as false.
bool probe_tool_version(const std::string& program, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// ffmpeg and ffprobe are found by the rule of commands/user/tool_lookup.h:
// the executable's folders and the resource folder first, the working folder
// only when it is the project's source tree.
struct ToolSearch {
    std::optional<fs::path> executable_dir;
    // Reads the working directory; an error ends the search as a failure.
    std::optional<fs::path> working_dir;
    std::optional<fs::path> resource_dir;
};

// The folders searched, in order, for the given executable and working folders.
std::vector<fs::path> tool_search_folders(const ToolSearch& search);

// The whole search; the error text is "failed to get current directory".
Result<ToolPaths> locate_tools(const ToolSearch& search);
Result<ToolPaths> locate_tools();

}
