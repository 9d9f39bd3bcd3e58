/*
 * Starts a script as a child process and turns its stdout into progress events and leftover text
 * while the script is still running. One thread reads each pipe to its end; the calling thread
 * loops over cancellation, exit, total time and silence, in that order. The stdout reader shares
 * two atomics with that loop, the time of the last line and the next frame. The collected texts
 * are plain strings, so they may be touched only after both readers are joined.
 */
#include "vezozevudav_script.h"

#include <base/json.h>
#include <base/strings.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <fmt/format.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace vorlane {

namespace {

// A function-local static is built on first use, so the lock exists even if another static
// initialiser asks for the limits.
std::mutex& limits_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::optional<RenderScriptLimits>& limits_override()
{
    static std::optional<RenderScriptLimits> limits;
    return limits;
}

// A script that writes without end must not grow this process without end:
// the collected outputs keep at most their last 4 MiB.
constexpr size_t kept_output_bytes = 4u << 20;

// Cuts only past 8 MiB and then back to 4 MiB, so a long output is not shifted on every append.
// Between calls the text may hold up to twice the limit, which is why the readers trim once more
// before returning.
void keep_tail(std::string& text)
{
    if (text.size() > kept_output_bytes * 2)
        text.erase(0, text.size() - kept_output_bytes);
}

std::string read_tail_and_close(int fd)
{
    std::string data;
    char buffer[8192];
    while (true) {
        auto count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        // Zero is the end of the pipe; a read error other than an interrupted call ends the loop
        // too, and what was gathered so far is still returned.
        if (count <= 0)
            break;
        data.append(buffer, static_cast<size_t>(count));
        keep_tail(data);
    }
    ::close(fd);
    if (data.size() > kept_output_bytes)
        data.erase(0, data.size() - kept_output_bytes);
    return data;
}

double json_number_or_zero(const Json& object, const char* key)
{
    auto found = object.find(key);
    return found != object.end() && found->is_number() ? found->get<double>() : 0.0;
}

// A script killed by signal 9 gives 137, so a death by signal never looks like exit code 0.
uint32_t exit_code_of(const platform::ExitStatus& status)
{
    return status.exited ? static_cast<uint32_t>(status.code) : static_cast<uint32_t>(128 + status.signal);
}

uint64_t whole_seconds(std::chrono::milliseconds duration) { return static_cast<uint64_t>(std::max<int64_t>(duration.count(), 0) / 1000); }

}

RenderScriptLimits render_script_limits()
{
    std::lock_guard lock(limits_mutex());
    if (limits_override())
        return *limits_override();
    RenderScriptLimits limits;
    if (const char* configured = std::getenv("VORLANE_RENDER_STALL_SECONDS")) {
        double seconds = 0;
        std::string_view text(configured);
        auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        // The whole text must be a number: "90" gives 90000 ms, while "90s", "0" and "86400" leave
        // the default. The comparisons also turn away "nan" and "inf", which from_chars accepts.
        if (code == std::errc() && end == text.data() + text.size() && seconds > 0 && seconds < 86400)
            limits.stall = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    }
    return limits;
}

void set_render_script_limits_for_testing(std::optional<RenderScriptLimits> limits)
{
    std::lock_guard lock(limits_mutex());
    limits_override() = limits;
}

std::optional<Json> render_progress_payload(std::string_view line)
{
    auto text = trim(line);
    // A cheap test that spares ordinary log lines the JSON parse.
    if (!text.starts_with('{'))
        return std::nullopt;
    auto parsed = parse_bounded_json(text);
    if (parsed.is_error() || !parsed.value().is_object())
        return std::nullopt;
    auto payload = parsed.release_value();
    auto type = payload.find("type");
    if (type == payload.end() || !type->is_string() || type->get<std::string>() != "render-progress")
        return std::nullopt;
    double frame = json_number_or_zero(payload, "frame");
    double total = json_number_or_zero(payload, "totalFrames");
    // Frame 30 of 120 gives 25; a frame beyond the total stays at 100. Without a positive total
    // there is no division.
    double percent = total > 0 ? std::clamp(frame / total * 100.0, 0.0, 100.0) : 0.0;
    if (std::isnan(percent))
        percent = 0;
    payload["percent"] = percent;
    payload["stage"] = "html-render";
    payload.erase("type");
    return payload;
}

uint64_t progress_next_frame(const Json& payload)
{
    double next = json_number_or_zero(payload, "nextFrame");
    // Written as a negation so that NaN fails as well. A missing nextFrame reads as 0 and falls
    // back: frame 41 gives 42.
    if (!(next >= 1))
        next = json_number_or_zero(payload, "frame") + 1;
    // The upper bound keeps the cast within the integer's range, since converting a larger double
    // could be undefined. Zero means no usable frame.
    if (!(next >= 1) || next > 1e15)
        return 0;
    return static_cast<uint64_t>(next);
}

std::string read_render_script_output(int fd, const AppHandle& app, std::atomic<uint64_t>& last_output, std::atomic<uint64_t>& next_frame)
{
    std::string collected;
    std::string pending;
    auto handle_line = [&](std::string_view line) {
        // Stored for every line, progress or not, so ordinary log output also holds off the stall
        // check.
        last_output.store(now_millis_or_zero());
        if (auto payload = render_progress_payload(line)) {
            next_frame.store(progress_next_frame(*payload));
            try {
                // This runs on the reader thread, where an escaping exception would terminate the
                // process; a lost event must not end the render.
                app.emit("one-sentence-export-progress", std::move(*payload));
            } catch (...) {
            }
            return;
        }
        collected.append(line);
        keep_tail(collected);
    };
    char buffer[8192];
    while (true) {
        auto count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(count));
        size_t start = 0;
        while (true) {
            auto newline = pending.find('\n', start);
            if (newline == std::string::npos)
                break;
            // The view points into the pending text, so that text may be erased only after all its
            // full lines are handled. A chunk "a\nb" passes on "a\n" and keeps "b" for the next
            // read.
            handle_line(std::string_view(pending).substr(start, newline + 1 - start));
            start = newline + 1;
        }
        pending.erase(0, start);
        // A line without end is kept as text once it outgrows any progress record.
        if (pending.size() > kept_output_bytes) {
            collected.append(pending);
            keep_tail(collected);
            pending.clear();
        }
    }
    // The last line may lack its line end and still be a progress record.
    if (!pending.empty())
        handle_line(pending);
    ::close(fd);
    if (collected.size() > kept_output_bytes)
        collected.erase(0, collected.size() - kept_output_bytes);
    return collected;
}

Result<ToolRunOutput> run_render_script(const AppHandle& app, ChildCommand command, const std::optional<std::string>& task_id,
    StallWatchdog watchdog, uint64_t* next_frame)
{
    auto limits = render_script_limits();
    std::atomic<uint64_t> last_output { 0 };
    std::atomic<uint64_t> reported_frame { 0 };
    command.standard_input = platform::StandardInput::Null;
    command.standard_output = platform::OutputMode::Capture;
    command.standard_error = platform::OutputMode::Capture;
    auto spawned = platform::Subprocess::spawn(command);
    if (spawned.is_error())
        return Error("Failed to start render script: " + spawned.error().message);
    auto child = spawned.release_value();
    // From here the descriptors belong to this function, and later to the readers, which close
    // them. Each early return below therefore closes the one it did get.
    int out_fd = child.take_stdout_fd();
    int err_fd = child.take_stderr_fd();
    if (out_fd < 0) {
        if (err_fd >= 0)
            ::close(err_fd);
        kill_process_tree(child);
        return Error("Failed to capture render script stdout");
    }
    if (err_fd < 0) {
        ::close(out_fd);
        kill_process_tree(child);
        return Error("Failed to capture render script stderr");
    }
    std::string stdout_text;
    std::string stderr_bytes;
    std::thread out_reader([&] { stdout_text = read_render_script_output(out_fd, app, last_output, reported_frame); });
    std::thread err_reader([&] { stderr_bytes = read_tail_and_close(err_fd); });
    // The kill must come before the joins, because the readers wait for the pipes to close. The
    // frame is read after them so that lines still in the pipe count.
    auto stop = [&](std::string message) -> Result<ToolRunOutput> {
        // The tree, not only the script: its browser and ffmpeg must not outlive it.
        kill_process_tree(child);
        out_reader.join();
        err_reader.join();
        if (next_frame)
            *next_frame = reported_frame.load();
        return Error(std::move(message));
    };
    auto started = std::chrono::steady_clock::now();
    while (true) {
        if (is_task_canceled_or_paused(app, task_id))
            return stop("Task canceled");
        // Tested before the time limits, so a script that has already finished is reported by its
        // exit code even when its time has just run out.
        if (auto status = child.try_wait()) {
            out_reader.join();
            err_reader.join();
            if (next_frame)
                *next_frame = reported_frame.load();
            ToolRunOutput output;
            output.status = exit_code_of(*status);
            output.stdout_bytes = std::move(stdout_text);
            output.stderr_bytes = std::move(stderr_bytes);
            return output;
        }
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        if (elapsed >= limits.total)
            return stop(fmt::format("Preview HTML render timed out after {} secs", whole_seconds(limits.total)));
        if (watchdog == StallWatchdog::On) {
            uint64_t last = last_output.load();
            uint64_t now = now_millis_or_zero();
            // Before the first line the stored time is 0 and only the total limit applies. The
            // wall clock can step backwards, and the guard keeps the unsigned difference from
            // wrapping into a huge silence.
            if (last != 0 && (now > last ? now - last : 0) >= static_cast<uint64_t>(limits.stall.count()))
                return stop(fmt::format("Export render stalled: no progress output for {} secs", whole_seconds(limits.stall)));
        }
        // Waiting on the child rather than sleeping: an exit ends the wait at once.
        if (child.wait_for(limits.poll))
            continue;
    }
}

}
