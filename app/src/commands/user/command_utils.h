#pragma once

// Running the application's tools (ffmpeg, ffprobe, Python and Node.js scripts,
// packaged native tools) as child processes, and the small helpers around them.
//
// How to run a tool:
//
//     auto command = hidden_command(app.state->ffmpeg_path);
//     command.arguments = { "-nostdin", "-i", input, "-y", output };
//     auto run = TRY(run_cancellable_child(app, std::move(command), task_id));
//     if (run.status != 0)
//         return Error(format_ffmpeg_failure("Audio extraction", app.state->ffmpeg_path, run.stderr_bytes));
//
// Every child starts with null stdin, its stdout and stderr captured through
// pipes, and in a process group of its own: stopping a run (cancel, pause or
// removal of its task row, or a time-out) kills the whole group, so a tool that
// started a browser or a second ffmpeg leaves nothing behind.
//
// Threads: the runners block their caller until the child ends and must not run
// on the main (event-loop) thread; async command bodies call them directly (they
// run on the async runtime's pool). Each run owns two reader threads, one per
// pipe, joined before the runner returns. Nothing is shared between runs.

#include <base/json.h>
#include <base/result.h>
#include <chrono>
#include <commands/command.h>
#include <commands/user/tool_lookup.h>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <platform/process.h>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Child processes and runners
// ---------------------------------------------------------------------------

// A child-process command: program, arguments, environment additions, working
// folder. The runners overwrite its stream settings.
using ChildCommand = platform::ProcessOptions;

// A command for `program` (a path, or a bare name found through PATH) with null
// stdin and captured stdout/stderr; the caller adds arguments, environment and
// working folder. Never fails; a program that cannot start fails in the runner.
ChildCommand hidden_command(const fs::path& program);

// One finished run. `status` is the exit code (128 + signal number for a child
// ended by a signal); the runners never judge it: a non-zero code is no error.
// The output members hold the raw bytes the child wrote, within the bounds
// of platform::stdout_bounds and stderr_bounds: of a larger output the head
// and the tail are kept, with a line between them that says how many bytes
// were dropped (also counted here).
struct ToolRunOutput {
    uint32_t status = 0;
    std::string stdout_bytes;
    std::string stderr_bytes;
    uint64_t stdout_dropped = 0;
    uint64_t stderr_dropped = 0;
};

// The poll interval of every runner (also the cancellation latency).
inline constexpr std::chrono::milliseconds child_poll_interval { 120 };
// The fixed time-out of run_cancellable_child_with_timeout.
inline constexpr std::chrono::seconds cancellable_child_timeout { 900 };

// Stops the child, every process of its group and every descendant that
// moved to a group of its own, then reaps the child. Never fails.
void kill_process_tree(platform::Subprocess& child);

// True when the task's status is "canceled" or "paused", and when no row has
// that id (a deleted task stops its tool). False without a task id and when the
// task database cannot be read. Opens a fresh connection per call.
bool is_task_canceled_or_paused(const AppHandle& app, const std::optional<std::string>& task_id);

// Runs the child to its end; stops it when its task is stopped (checked before
// the start and every 120 ms). Failures: "Task canceled",
// "Failed to start child process: {error}".
Result<ToolRunOutput> run_cancellable_child(const AppHandle& app, ChildCommand command, const std::optional<std::string>& task_id);

// As run_cancellable_child, and stops the child after 900 s with
// "{label} timed out after 900 seconds. {stderr, else stdout, trimmed}".
Result<ToolRunOutput> run_cancellable_child_with_timeout(const AppHandle& app, ChildCommand command,
    const std::optional<std::string>& task_id, const std::string& label);
// The same with a time-out of the caller's choice (whole seconds in the message).
Result<ToolRunOutput> run_cancellable_child_with_timeout(const AppHandle& app, ChildCommand command,
    const std::optional<std::string>& task_id, const std::string& label, std::chrono::milliseconds timeout);

// Appends `arguments`, runs the child without a task and stops its process
// group at `timeout`: "Video text extraction timed out after {seconds} seconds. {stderr}"
// (the wording is the same for every tool that uses this runner).
Result<ToolRunOutput> run_child_with_timeout(ChildCommand command, const std::vector<std::string>& arguments,
    std::chrono::duration<double> timeout);

// One run of run_child_until: the output, and whether the time-out stopped it.
struct TimedToolRun {
    ToolRunOutput output;
    bool timed_out = false;
};
// Runs the child without a task and stops its whole process group once
// `timeout` has passed; the caller words the outcome. The error is the
// system's text for a program that cannot start.
Result<TimedToolRun> run_child_until(ChildCommand command, std::chrono::duration<double> timeout);

// Every run ends: a run whose work is not known in advance is stopped after
// this ceiling, a probe after `probe_timeout`, a run over media after
// media_work_timeout of its length.
inline constexpr std::chrono::seconds default_child_timeout { 6 * 3600 };
inline constexpr std::chrono::seconds probe_timeout { 120 };
// Two minutes plus twenty times the media's length (a software encode at a
// twentieth of real time on a slow machine), at most the ceiling.
std::chrono::seconds media_work_timeout(double media_seconds);

// Runs the child to its end with output captured and no cancellation (the
// plain "run and wait" of probes and short conversions), stopping its tree
// at the time-out: "{program} was stopped after {seconds} seconds without
// finishing". The error is otherwise the system's text for a program that
// cannot start.
Result<ToolRunOutput> run_child_to_end(ChildCommand command, std::chrono::seconds timeout = default_child_timeout);
// As run_child_to_end, but stdout is handed to `on_output` piece by piece as it
// arrives (on the calling thread) instead of being kept, for tools whose
// output is too large to hold whole; `stdout_bytes` of the result stays empty.
Result<ToolRunOutput> run_child_streaming_output(ChildCommand command, const std::function<void(std::string_view)>& on_output);
// Runs the child to its end with its output discarded; the exit code.
Result<uint32_t> run_child_for_status(ChildCommand command);

// ---------------------------------------------------------------------------
// Tool results printed on stdout
// ---------------------------------------------------------------------------

// The JSON object tools print (snake_case keys). `success`, `text` and
// `segments` (an array) are required; the others may be missing or null.
struct VideoTextExtractResult {
    bool success = false;
    std::string text;
    std::vector<Json> segments;
    std::optional<std::string> error;
    std::optional<std::string> video_path;
    std::optional<std::string> audio_path;

    Json to_json() const;
    static std::optional<VideoTextExtractResult> from_json(const Json& value);
};

// The whole trimmed text as one result object, else the text from the first
// `{"success"` to its end (trailing white space allowed); none otherwise.
std::optional<VideoTextExtractResult> parse_success_json_output(std::string_view text);

inline constexpr std::string_view result_start_marker = "__RESULT_START__";
inline constexpr std::string_view result_end_marker = "__RESULT_END__";
// The trimmed text between the first "__RESULT_START__" and the first
// "__RESULT_END__" after it; none when either marker is missing.
std::optional<std::string> extract_marked_result(std::string_view text);
// The marked text parsed as one JSON value; none when missing or not JSON.
std::optional<Json> parse_marked_json_result(std::string_view text);

// Decodes bytes as UTF-8 (invalid sequences become U+FFFD) and trims the ends.
std::string lenient_trimmed_text(std::string_view bytes);

// ---------------------------------------------------------------------------
// ffmpeg and ffprobe
// ---------------------------------------------------------------------------

// The one emitter of `one-sentence-export-progress` {stage, frame,
// totalFrames, fps, remainingSec, percent}: totalFrames 0 is sent as 1,
// percent is frame / totalFrames × 100 (at most 100), and a rate or remaining
// time that is not finite is sent as null. A failure to emit is ignored.
void emit_export_progress(const AppHandle& app, const std::string& stage, uint64_t frame, uint64_t total_frames, double fps,
    double remaining_seconds);
Json export_progress_event(const std::string& stage, uint64_t frame, uint64_t total_frames, double fps, double remaining_seconds);

// Emits the same event for a position of `output_seconds` in a run of
// `total_seconds` at `speed` times real time (frame rates <= 0 count as 30).
void report_export_progress(const AppHandle& app, const std::string& stage, double output_seconds, double total_seconds,
    double speed, double frame_rate);
// The payload report_export_progress sends.
Json export_progress_payload(const std::string& stage, double output_seconds, double total_seconds, double speed, double frame_rate);

// Runs ffmpeg (whose arguments already hold `-progress pipe:1 -nostats`),
// turning its key=value lines into export-progress events at most every 66 ms
// and once more at the end with the full duration. `stdout_bytes` of the
// result holds the lines that were not progress keys. Stops the process group
// when the task is stopped ("Task canceled"); no time-out. Start failure:
// "Failed to start ffmpeg ({stage}): {error}".
Result<ToolRunOutput> run_ffmpeg_cancellable(const AppHandle& app, ChildCommand command, double total_seconds,
    const std::string& stage, double frame_rate, const std::optional<std::string>& task_id);

// One reading of ffmpeg's `-progress` stream: the output time reached and the
// speed factor (0 while ffmpeg prints "N/A"); `finished` once, when the stream
// has ended (after the run, or after it was stopped).
struct FfmpegProgress {
    double output_seconds = 0;
    double speed = 0;
    bool finished = false;
};
using FfmpegProgressHandler = std::function<void(const FfmpegProgress&)>;
// The same runner with the readings handed to `on_progress` (on a reader
// thread of the run, after every key=value line) instead of being sent as
// export progress. Start failure: "Failed to start ffmpeg: {error}".
Result<ToolRunOutput> run_ffmpeg_with_progress(const AppHandle& app, ChildCommand command, const std::optional<std::string>& task_id,
    const FfmpegProgressHandler& on_progress);

// Duration by ffprobe, at least 1.0 s; 12.0 when ffprobe prints no number.
// Failures: "Failed to run FFprobe: {error}", format_ffmpeg_failure("FFprobe", …).
Result<double> probe_media_duration(const fs::path& ffprobe, const fs::path& file);
// The duration by ffprobe as measured (no lower bound); fails when ffprobe
// cannot run, exits unsuccessfully or prints no number.
Result<double> measure_media_duration(const fs::path& ffprobe, const fs::path& file);
// True when ffprobe ran, exited 0 and printed the index of an audio stream.
bool has_audio_stream(const fs::path& ffprobe, const fs::path& file);
// Checks a finished export: readable, not empty, and ffprobe reads its duration.
Result<void> verify_export_duration(const fs::path& ffprobe, const fs::path& file, const std::string& label);

// "{what}失败\nFFmpeg: {tool}\n{lines}": the error lines of stderr (else every
// non-banner line), the last 16 of them.
std::string format_ffmpeg_failure(const std::string& what, const fs::path& tool_path, std::string_view stderr_bytes);
// True for ffmpeg's banner lines (blank, version, build, configuration, libav*, libsw*, libpostproc).
bool is_ffmpeg_banner_line(std::string_view line);
// The lines of `text` that are not banner lines, untrimmed.
std::vector<std::string> drop_ffmpeg_banner_lines(std::string_view text);
// True when the line names a failure (error, failed, invalid, corrupt, …).
bool classify_ffmpeg_error(std::string_view line);

// ---------------------------------------------------------------------------
// Path, time and file helpers
// ---------------------------------------------------------------------------

// The path as text (invalid UTF-8 replaced), every "\" turned into "/".
std::string path_to_slash_string(const fs::path& path);
// "file://" + the slash form of the path ("/a/b" -> "file:///a/b"; "C:\a" -> "file:///C:/a"); no percent-encoding.
std::string path_to_file_url(const fs::path& path);
// The last component as text, or the whole path when it has none.
std::string file_name_or_path(const fs::path& path);
// Copies `source` to "{stem}.{extension}", else "{stem}-2.{extension}", … in
// `folder` (the stem as given): under a partial name first, named once whole,
// never replacing a file; a failed copy leaves nothing. The error is the
// system's text.
Result<fs::path> copy_to_unique_output_path(const fs::path& source, const fs::path& folder, std::string_view stem, std::string_view extension);
// Unix milliseconds of the wall clock; 0 before 1970.
uint64_t now_millis_or_zero();
// <app data>/douyin-browser-profile (not created). Failure: "Failed to get app data dir: {error}".
Result<fs::path> douyin_browser_profile_dir(const AppHandle& app);
// A lower-case audio extension without dot ("wav", "mp3", "m4a", "aac", "webm", "ogg"), else `fallback`.
std::string normalize_audio_extension(std::string_view file_name, std::string_view mime_hint, std::string_view fallback);
// Saves base64 (a data URL is accepted) as <media root>/<subfolder>/{prefix}-{uuid}.{extension}.
Result<fs::path> save_base64_media_file(const AppHandle& app, std::string_view data, const std::string& subfolder,
    const std::string& prefix, const std::string& extension);

// ---------------------------------------------------------------------------
// Tool scripts and the Python runtime
// ---------------------------------------------------------------------------

// Tool files are found by the shared lookup of tool_lookup.h (resource
// folder, executable folder, then a recognised source tree only).
//
// The first existing candidate of the script: the resources' scripts/, the
// executable's scripts/, the executable's folder, then the source tree's
// scripts/ and .tmp/release-resources/scripts/; or none.
std::optional<fs::path> resolve_script_path(const AppHandle& app, const std::string& script_name);
std::optional<fs::path> resolve_script_path_in(const ToolSearchRoots& roots, const std::string& script_name);

// A ready command for the tool: its packaged native executable (native-tools/
// of the resources, then of the executable's folder, then the source tree's
// resources/native-tools/ and scripts/dist/) when one exists, else its script
// run by the packaged Python runtime (extra root's, then PYTHON_CMD, then the
// executable's and the resources' cover-engine, then the resources'), else by
// `python3 -B` from PATH; a Python command
// carries PYTHONIOENCODING=utf-8 and PYTHONNOUSERSITE=1. The caller adds its
// arguments (after the script) and whatever else its tool needs.
// Failure: "Tool {tool} not found – neither native executable nor script ({script}) is available."
Result<ChildCommand> python_runtime_command(const AppHandle& app, const std::string& tool_name, const std::string& script_name,
    const std::optional<fs::path>& extra_root);
Result<ChildCommand> python_runtime_command_in(const ToolSearchRoots& roots, const std::string& tool_name,
    const std::string& script_name, const std::optional<fs::path>& extra_root);
// The Python command that runs a script the caller has already found, with the
// runtime and settings python_runtime_command would choose.
ChildCommand python_script_command(const ToolSearchRoots& roots, const fs::path& script, const std::optional<fs::path>& extra_root);

}
