/*
 * Starts external tools, drains what they print, waits for their end and turns printed results
 * into values. The runners that keep a child's whole output go through run_polled, which spawns
 * it, empties both pipes on threads and reports how the run ended as a RunOutcome; the public
 * wrappers then word that outcome as an error or hand the output on. The streaming and status-only
 * runners spawn and wait by themselves. A non-zero exit code is passed through as data, so callers
 * must check it. The parsers at the end take plain text and share no state with the runners.
 */
#include "command_utils.h"

#include <base/strings.h>
#include <fmt/format.h>
#include <tasks/task_database.h>
#include <cerrno>
#include <cmath>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace vorlane {

ChildCommand hidden_command(const fs::path& program)
{
    ChildCommand command;
    command.program = program.string();
    command.standard_input = platform::StandardInput::Null;
    command.standard_output = platform::OutputMode::Capture;
    command.standard_error = platform::OutputMode::Capture;
    return command;
}

void kill_process_tree(platform::Subprocess& child) { child.kill_tree(); }

bool is_task_canceled_or_paused(const AppHandle& app, const std::optional<std::string>& task_id)
{
    if (!task_id)
        return false;
    // A failed read counts as "not stopped", so a passing database error does not kill a tool in
    // the middle of its work. A successful read that finds no row counts as stopped.
    auto task = load_task_by_id(app, *task_id);
    if (task.is_error())
        return false;
    if (!task.value())
        return true;
    auto& status = task.value()->status;
    return status == "canceled" || status == "paused";
}

std::string lenient_trimmed_text(std::string_view bytes) { return trim_unicode_whitespace(to_valid_utf8(bytes)); }

namespace {

// Follows the shell convention: a child killed by signal 9 yields 128 + 9 = 137, while a normal
// exit keeps its own code.
uint32_t exit_code_of(const platform::ExitStatus& status)
{
    if (status.exited)
        return static_cast<uint32_t>(status.code);
    return static_cast<uint32_t>(128 + status.signal);
}

// run_polled and the streaming runner take both pipe ends after the start, so the streams must be
// captured whatever the caller had set.
void capture_streams(ChildCommand& command)
{
    command.standard_input = platform::StandardInput::Null;
    command.standard_output = platform::OutputMode::Capture;
    command.standard_error = platform::OutputMode::Capture;
}

// Drains one pipe on a thread of its own, within bounds; join() hands back
// what was kept.
class PipeReader {
public:
    PipeReader(int fd, platform::CaptureBounds bounds)
        : m_thread([this, fd, bounds] { m_output = platform::read_capped_and_close(fd, bounds); })
    {
    }
    // The thread holds this reader's address and writes into m_output, so the object must stay
    // where it was built. Deleting the copy also keeps the compiler from adding a move.
    PipeReader(const PipeReader&) = delete;
    // Destroying a std::thread that is still joinable ends the whole program, so an early return
    // or an exception must wait for the pipe to finish here.
    ~PipeReader()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    platform::CapturedOutput join()
    {
        // The check lets the destructor run after an explicit join(). The output is moved out, so
        // a second call would not give it again.
        if (m_thread.joinable())
            m_thread.join();
        return std::move(m_output);
    }

private:
    // Must stay declared before m_thread: members are built in this order, and the thread may
    // write here as soon as it starts.
    platform::CapturedOutput m_output;
    std::thread m_thread;
};

// Both pipes of a child, drained side by side.
struct ChildOutput {
    // Both readers start before anyone waits for the child. Were the pipes read one after the
    // other, a child filling the second would block on its write and the first would not end.
    explicit ChildOutput(platform::Subprocess& child)
        : out(child.take_stdout_fd(), platform::stdout_bounds)
        , err(child.take_stderr_fd(), platform::stderr_bounds)
    {
    }
    void collect(ToolRunOutput& output)
    {
        auto standard_output = out.join();
        auto standard_error = err.join();
        output.stdout_bytes = std::move(standard_output.bytes);
        output.stdout_dropped = standard_output.dropped;
        output.stderr_bytes = std::move(standard_error.bytes);
        output.stderr_dropped = standard_error.dropped;
    }
    PipeReader out;
    PipeReader err;
};

enum class RunEnd {
    Exited,
    Canceled,
    TimedOut,
};

struct RunOutcome {
    RunEnd end = RunEnd::Exited;
    ToolRunOutput output;
};

// The shared poll loop: checks the task (when `app` is given), the child's
// exit and the time-out, then waits up to one poll interval for the exit.
Result<RunOutcome> run_polled(const AppHandle* app, ChildCommand command, const std::optional<std::string>& task_id,
    std::optional<std::chrono::duration<double>> timeout)
{
    capture_streams(command);
    if (app && is_task_canceled_or_paused(*app, task_id))
        return Error("Task canceled");
    auto spawned = platform::Subprocess::spawn(command);
    if (spawned.is_error())
        return Error("Failed to start child process: " + spawned.error().message);
    auto child = spawned.release_value();
    ChildOutput pipes(child);
    // The limit counts from after the spawn, so the time taken to start the process is not charged
    // to it.
    auto started = std::chrono::steady_clock::now();

    // Collecting joins both readers, which end when the last holder of each pipe has closed it.
    // That is why the stop paths kill the tree before they call this. They pass an empty
    // ExitStatus, so after a stop `end` tells what happened and `status` does not.
    auto finish = [&](RunEnd end, const platform::ExitStatus& status) {
        RunOutcome outcome;
        outcome.end = end;
        outcome.output.status = exit_code_of(status);
        pipes.collect(outcome.output);
        return outcome;
    };

    // The order decides ties: a stopped task wins over an exit found by try_wait, and an exit wins
    // over the time-out, so a child that finishes just as its limit passes still counts as
    // finished.
    while (true) {
        if (app && is_task_canceled_or_paused(*app, task_id)) {
            kill_process_tree(child);
            return finish(RunEnd::Canceled, {});
        }
        if (auto status = child.try_wait())
            return finish(RunEnd::Exited, *status);
        auto wait = child_poll_interval;
        if (timeout) {
            auto elapsed = std::chrono::steady_clock::now() - started;
            if (elapsed >= *timeout) {
                kill_process_tree(child);
                return finish(RunEnd::TimedOut, {});
            }
            // Shortens the last wait so the limit is not overshot by a whole interval: with 50 ms
            // left the wait is 50 ms, not 120. Rounding up turns 0.4 ms into 1 ms, where cutting
            // it to 0 would make the loop spin.
            auto remaining = std::chrono::ceil<std::chrono::milliseconds>(*timeout - elapsed);
            wait = std::min(wait, std::max(remaining, std::chrono::milliseconds(1)));
        }
        if (auto status = child.wait_for(wait))
            return finish(RunEnd::Exited, *status);
    }
}

// For messages: the fraction is cut off, so 1500 ms reads as 1. Negative values and NaN give 0,
// since converting them to an unsigned integer is undefined.
uint64_t whole_seconds(std::chrono::duration<double> timeout)
{
    auto seconds = timeout.count();
    return seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
}

}

Result<ToolRunOutput> run_cancellable_child(const AppHandle& app, ChildCommand command, const std::optional<std::string>& task_id)
{
    // Without a time-out the run ends by the child's exit or by its task being stopped, so
    // TimedOut needs no case here.
    auto outcome = TRY(run_polled(&app, std::move(command), task_id, std::nullopt));
    if (outcome.end == RunEnd::Canceled)
        return Error("Task canceled");
    return std::move(outcome.output);
}

Result<ToolRunOutput> run_cancellable_child_with_timeout(const AppHandle& app, ChildCommand command,
    const std::optional<std::string>& task_id, const std::string& label)
{
    return run_cancellable_child_with_timeout(app, std::move(command), task_id, label, cancellable_child_timeout);
}

Result<ToolRunOutput> run_cancellable_child_with_timeout(const AppHandle& app, ChildCommand command,
    const std::optional<std::string>& task_id, const std::string& label, std::chrono::milliseconds timeout)
{
    auto outcome = TRY(run_polled(&app, std::move(command), task_id, std::chrono::duration<double>(timeout)));
    if (outcome.end == RunEnd::Canceled)
        return Error("Task canceled");
    if (outcome.end == RunEnd::TimedOut) {
        // The output gathered before the kill often tells where the tool hung; stdout is used when
        // stderr holds nothing but white space.
        auto detail = lenient_trimmed_text(outcome.output.stderr_bytes);
        if (detail.empty())
            detail = lenient_trimmed_text(outcome.output.stdout_bytes);
        return Error(fmt::format("{} timed out after {} seconds. {}", label, whole_seconds(timeout), detail));
    }
    return std::move(outcome.output);
}

Result<ToolRunOutput> run_child_with_timeout(ChildCommand command, const std::vector<std::string>& arguments,
    std::chrono::duration<double> timeout)
{
    command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
    // With no app the loop skips the task check, so Canceled cannot come back and the time-out is
    // the one stop to handle.
    auto outcome = TRY(run_polled(nullptr, std::move(command), std::nullopt, timeout));
    if (outcome.end == RunEnd::TimedOut)
        return Error(fmt::format("Video text extraction timed out after {} seconds. {}", whole_seconds(timeout),
            lenient_trimmed_text(outcome.output.stderr_bytes)));
    return std::move(outcome.output);
}

// A run without a task whose start failure is the system's text alone.
static Result<RunOutcome> run_untasked(ChildCommand command, std::chrono::duration<double> timeout)
{
    auto outcome = run_polled(nullptr, std::move(command), std::nullopt, timeout);
    if (outcome.is_error()) {
        auto message = outcome.release_error().message;
        // Must match the text run_polled puts before the spawn error, letter for letter; if that
        // wording changes, the prefix stays in the message.
        constexpr std::string_view prefix = "Failed to start child process: ";
        if (message.starts_with(prefix))
            message.erase(0, prefix.size());
        return Error(message);
    }
    return outcome;
}

Result<TimedToolRun> run_child_until(ChildCommand command, std::chrono::duration<double> timeout)
{
    auto outcome = TRY(run_untasked(std::move(command), timeout));
    auto& run = outcome;
    // A time-out is a success here: what the child wrote before the kill is returned with the flag
    // set. Test the flag before reading `status`.
    return TimedToolRun { std::move(run.output), run.end == RunEnd::TimedOut };
}

std::chrono::seconds media_work_timeout(double media_seconds)
{
    // An unknown length (NaN or infinite) or a negative one counts as 0 and gets the base of 120
    // s. A 60 s clip gets 120 + 20 * 60 = 1320 s; from 1074 s of media on, the ceiling of 21600 s
    // applies. Capping before the cast also keeps the number within the integer's range.
    double seconds = std::isfinite(media_seconds) ? std::max(media_seconds, 0.0) : 0.0;
    double limit = std::min(120.0 + 20.0 * seconds, static_cast<double>(default_child_timeout.count()));
    return std::chrono::seconds(static_cast<int64_t>(limit));
}

Result<ToolRunOutput> run_child_to_end(ChildCommand command, std::chrono::seconds timeout)
{
    // Taken before the command is moved into the run, since the time-out message needs it
    // afterwards.
    auto program = fs::path(command.program).filename().string();
    auto outcome = TRY(run_untasked(std::move(command), std::chrono::duration<double>(timeout)));
    if (outcome.end == RunEnd::TimedOut)
        return Error(fmt::format("{} was stopped after {} seconds without finishing", program, timeout.count()));
    return std::move(outcome.output);
}

Result<ToolRunOutput> run_child_streaming_output(ChildCommand command, const std::function<void(std::string_view)>& on_output)
{
    capture_streams(command);
    auto child = TRY(platform::Subprocess::spawn(command));
    // Stderr is drained on its own thread while this one reads stdout, so a chatty child cannot
    // block on a full stderr pipe.
    PipeReader err(child.take_stderr_fd(), platform::stderr_bounds);
    // Closes the descriptor on each way out, including an exception from `on_output`. Being
    // declared after `err`, it closes before that reader's destructor waits.
    struct Pipe {
        int fd;
        ~Pipe() { ::close(fd); }
    } out { child.take_stdout_fd() };
    std::vector<char> buffer(1 << 16);
    while (true) {
        // The pipe ends with the child's tree; the child's exit is looked at
        // between reads, since its end is what ends a helper it left holding
        // the pipe.
        pollfd watched { out.fd, POLLIN, 0 };
        int ready = ::poll(&watched, 1, static_cast<int>(child_poll_interval.count()));
        if (ready < 0 && errno != EINTR)
            break;
        // Nothing to read within the interval, or a signal broke the wait. The status try_wait
        // finds is not kept; wait() after the loop supplies it.
        if (ready <= 0) {
            child.try_wait();
            continue;
        }
        auto count = ::read(out.fd, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        // The view points into the reused buffer and is valid during this call alone. Pieces end
        // wherever a read ended, so a line or a multi-byte character may be split across two
        // calls.
        on_output(std::string_view(buffer.data(), static_cast<size_t>(count)));
    }
    // The end of stdout is not the end of the child, which may have closed it early, so the exit
    // is still waited for, without a limit.
    auto status = child.wait();
    ToolRunOutput output;
    output.status = exit_code_of(status);
    auto standard_error = err.join();
    output.stderr_bytes = std::move(standard_error.bytes);
    output.stderr_dropped = standard_error.dropped;
    return output;
}

Result<uint32_t> run_child_for_status(ChildCommand command)
{
    command.standard_input = platform::StandardInput::Null;
    // With nothing captured there is no pipe to fill up, so a plain wait() needs no reader
    // threads.
    command.standard_output = platform::OutputMode::Discard;
    command.standard_error = platform::OutputMode::Discard;
    auto child = TRY(platform::Subprocess::spawn(command));
    return exit_code_of(child.wait());
}

// ---------------------------------------------------------------------------

Json VideoTextExtractResult::to_json() const
{
    Json out = Json::object();
    out["success"] = success;
    out["text"] = text;
    out["segments"] = Json(segments);
    // Absent values are written as null, which from_json reads back as absent, so a result
    // survives the round trip.
    out["error"] = error ? Json(*error) : Json(nullptr);
    out["video_path"] = video_path ? Json(*video_path) : Json(nullptr);
    out["audio_path"] = audio_path ? Json(*audio_path) : Json(nullptr);
    return out;
}

std::optional<VideoTextExtractResult> VideoTextExtractResult::from_json(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    auto success = value.find("success");
    auto text = value.find("text");
    auto segments = value.find("segments");
    if (success == value.end() || !success->is_boolean() || text == value.end() || !text->is_string() || segments == value.end()
        || !segments->is_array())
        return std::nullopt;
    VideoTextExtractResult result;
    result.success = success->get<bool>();
    result.text = text->get<std::string>();
    for (auto& segment : *segments)
        result.segments.push_back(segment);
    // Missing and null both leave the target empty and succeed; a value of another type rejects
    // the whole object.
    auto optional_text = [&](const char* key, std::optional<std::string>& target) -> bool {
        auto found = value.find(key);
        if (found == value.end() || found->is_null())
            return true;
        if (!found->is_string())
            return false;
        target = found->get<std::string>();
        return true;
    };
    if (!optional_text("error", result.error) || !optional_text("video_path", result.video_path)
        || !optional_text("audio_path", result.audio_path))
        return std::nullopt;
    return result;
}

static std::optional<VideoTextExtractResult> parse_result_object(std::string_view text)
{
    // The last argument turns off exceptions, so bad JSON comes back as a discarded value.
    // Anything but white space after the object makes the parse fail.
    auto parsed = Json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return VideoTextExtractResult::from_json(parsed);
}

std::optional<VideoTextExtractResult> parse_success_json_output(std::string_view text)
{
    if (auto whole = parse_result_object(trim_unicode_whitespace(text)))
        return whole;
    // Covers tools that log before their result: in "loading model", a line break and the object,
    // the whole text fails to parse and the search finds the object at offset 14. The match is
    // literal, so "success" must be the first key with no space after the brace.
    auto start = text.find("{\"success\"");
    if (start == std::string_view::npos)
        return std::nullopt;
    return parse_result_object(text.substr(start));
}

std::optional<std::string> extract_marked_result(std::string_view text)
{
    auto start = text.find(result_start_marker);
    if (start == std::string_view::npos)
        return std::nullopt;
    auto body = start + result_start_marker.size();
    // Searching from behind the start marker skips an end marker printed earlier, and keeps the
    // length below from going negative.
    auto end = text.find(result_end_marker, body);
    if (end == std::string_view::npos)
        return std::nullopt;
    return trim(text.substr(body, end - body));
}

std::optional<Json> parse_marked_json_result(std::string_view text)
{
    auto marked = extract_marked_result(text);
    if (!marked)
        return std::nullopt;
    // Any kind of JSON value is accepted, not just an object. Empty text between the markers is
    // not JSON and gives none.
    auto parsed = Json::parse(*marked, nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

}
