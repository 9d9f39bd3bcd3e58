#pragma once

#include <atomic>
#include <base/result.h>
#include <chrono>
#include <commands/command.h>
#include <commands/user/command_utils.h>
#include <cstdint>
#include <optional>
#include <string>

// The runner of the render framework's Node.js scripts. A script prints its
// progress as one JSON object a line ({"type":"render-progress", "frame",
// "totalFrames", …}); the runner turns those lines into
// `one-sentence-export-progress` events (stage "html-render") as they come and
// keeps every other line. It stops the script's whole process tree when the
// task row is canceled or paused, after the overall time limit, and (when the
// stall watchdog is on) when the script printed nothing for the stall window
// after its first line.
//
// Threads: the caller's poll loop plus one reader per pipe, joined before the
// runner returns. The shared values are the time of the last stdout line and
// the next frame of the last progress record.
namespace vorlane {

struct RenderScriptLimits {
    std::chrono::milliseconds total { 900'000 };
    std::chrono::milliseconds stall { 120'000 };
    std::chrono::milliseconds poll { 150 };
};

// The limits in force. The stall window is a setting, VORLANE_RENDER_STALL_SECONDS
// (seconds without a progress line after which a render counts as stalled;
// 120 by default): a slow machine may need more, a test less. Unit tests set
// all three through the setter.
RenderScriptLimits render_script_limits();
void set_render_script_limits_for_testing(std::optional<RenderScriptLimits> limits);

enum class StallWatchdog {
    Off,
    On,
};

// Runs the prepared command (program, arguments, working folder) with null
// stdin and both outputs captured. The result's stdout holds the lines that
// were not progress records, each with its line end. A non-zero exit is no
// failure here. Failures: "Failed to start render script: {error}",
// "Failed to capture render script stdout", "Failed to capture render script
// stderr", "Task canceled", "Preview HTML render timed out after {s} secs",
// "Export render stalled: no progress output for {s} secs". When `next_frame`
// is given it receives, also on a failure, the first frame (from 1) that the
// script's last progress record had not done yet: its `nextFrame`, else
// `frame` + 1; 0 when the script reported no progress.
Result<ToolRunOutput> run_render_script(const AppHandle& app, ChildCommand command, const std::optional<std::string>& task_id,
    StallWatchdog watchdog, uint64_t* next_frame = nullptr);

// Reads a script's stdout to its end (and closes it): stores the wall-clock
// time of every line in `last_output` and the next frame of every progress
// record in `next_frame`, emits progress records, returns the other lines.
std::string read_render_script_output(int fd, const AppHandle& app, std::atomic<uint64_t>& last_output, std::atomic<uint64_t>& next_frame);

// The first frame not done yet that a progress payload names (see above).
uint64_t progress_next_frame(const Json& payload);

// The event payload of one stdout line when it is a progress record: the
// script's object with `percent` computed (frame / totalFrames × 100 within
// 0..100; 0 without frames), `stage` "html-render" and no `type`.
std::optional<Json> render_progress_payload(std::string_view line);

}
