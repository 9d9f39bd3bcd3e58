/*
 * Finds ffmpeg and ffprobe by walking an ordered folder list and taking the first folder that
 * holds both. When none does, locate_tools returns the bare program names at once and leaves two
 * version probes running on a detached thread. A search that finds no pair is therefore still a
 * success, and a tool that cannot start shows up only when it is run.
 */
#include "tool_location.h"

#include <algorithm>
#include <commands/user/tool_lookup.h>
#include <platform/folders.h>
#include <platform/process.h>
#include <thread>

namespace vorlane {

std::optional<ToolPaths> find_tools_in_dir(const fs::path& folder)
{
    auto ffmpeg = folder / ffmpeg_program_name;
    auto ffprobe = folder / ffprobe_program_name;
    // With an error_code, a folder that cannot be read counts as a miss instead of throwing.
    std::error_code error;
    // "Exists" means the file system can report on it; a folder of that name passes too.
    if (fs::exists(ffmpeg, error) && fs::exists(ffprobe, error))
        return ToolPaths { ffmpeg, ffprobe };
    return std::nullopt;
}

bool probe_tool_version(const std::string& program, std::chrono::milliseconds timeout)
{
    platform::ProcessOptions options;
    options.program = program;
    options.arguments = { "-version" };
    options.standard_input = platform::StandardInput::Inherit;
    options.standard_output = platform::OutputMode::Discard;
    options.standard_error = platform::OutputMode::Discard;
    auto process = platform::Subprocess::spawn(options);
    if (process.is_error())
        return false;
    auto status = process.value().wait_for(timeout);
    // No status means the time ran out; the tool's child processes are stopped along with it.
    if (!status) {
        process.value().kill_tree();
        return false;
    }
    return status->success();
}

static std::vector<fs::path> executable_folders(const fs::path& e)
{
    // The order is the precedence: a pair directly beside the executable wins over one in
    // native-tools.
    return { e, e / "native-tools", e / "resources" / "native-tools", e / ".." / "resources" / "native-tools", e / ".." / "Resources" / "native-tools" };
}

// The executable's folders, then the resource folder's native-tools when it
// lies elsewhere (VORLANE_RESOURCE_INSTALL_DIR).
static std::vector<fs::path> program_folders(const ToolSearch& search)
{
    std::vector<fs::path> folders;
    if (search.executable_dir)
        folders = executable_folders(*search.executable_dir);
    if (search.resource_dir) {
        auto tools = *search.resource_dir / "native-tools";
        // Paths are compared as written, without resolving "..", so one folder may still be listed
        // twice; that only repeats a failed look.
        if (std::find(folders.begin(), folders.end(), tools) == folders.end())
            folders.push_back(tools);
    }
    return folders;
}

std::vector<fs::path> tool_search_folders(const ToolSearch& search) { return program_folders(search); }

Result<ToolPaths> locate_tools(const ToolSearch& search)
{
    for (auto& folder : program_folders(search)) {
        if (auto found = find_tools_in_dir(folder))
            return *found;
    }
    // Both probes run; their answers decide nothing, the bare names are used
    // either way, so start-up does not wait for them.
    std::thread([] {
        // The thread outlives this call, so it captures nothing and uses only constants.
        probe_tool_version(ffmpeg_program_name);
        probe_tool_version(ffprobe_program_name);
    }).detach();
    return ToolPaths { ffmpeg_program_name, ffprobe_program_name };
}

Result<ToolPaths> locate_tools()
{
    ToolSearch search;
    search.executable_dir = platform::executable_dir();
    search.resource_dir = ToolSearchRoots::current().resource_dir;
    return locate_tools(search);
}

}
