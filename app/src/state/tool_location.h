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

// ffmpeg and ffprobe are found beside the executable and in the resource
// folder, never in the working folder; without a pair there, the bare names
// (found through PATH when a tool runs).
struct ToolSearch {
    std::optional<fs::path> executable_dir;
    std::optional<fs::path> resource_dir;
};

// The folders searched, in order.
std::vector<fs::path> tool_search_folders(const ToolSearch& search);

// The whole search; it always finds a pair (the bare names last).
Result<ToolPaths> locate_tools(const ToolSearch& search);
Result<ToolPaths> locate_tools();

}
