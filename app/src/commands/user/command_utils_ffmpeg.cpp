// ffmpeg and ffprobe runs: the progress-reporting ffmpeg runner, the ffprobe
// queries and the wording of ffmpeg failures.

#include "command_utils.h"

#include <base/log.h>
#include <base/strings.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fmt/format.h>
#include <thread>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlane {

Json export_progress_event(const std::string& stage, uint64_t frame, uint64_t total_frames, double fps, double remaining_seconds)
{
    // Keeps the division below from being 0 / 0. Frame 150 of 600 gives 25 percent; frame 700 of
    // 600 gives 100, though the frame number itself is sent uncapped.
    uint64_t total = std::max<uint64_t>(total_frames, 1);
    double percent = std::min(static_cast<double>(frame) / static_cast<double>(total) * 100.0, 100.0);
    // JSON has no notation for infinity or NaN, so such values go out as null.
    auto finite = [](double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); };
    Json payload = Json::object();
    payload["stage"] = stage;
    payload["frame"] = frame;
    payload["totalFrames"] = total;
    payload["fps"] = finite(fps);
    payload["remainingSec"] = finite(remaining_seconds);
    payload["percent"] = percent;
    return payload;
}

void emit_export_progress(const AppHandle& app, const std::string& stage, uint64_t frame, uint64_t total_frames, double fps,
    double remaining_seconds)
{
    try {
        app.emit("one-sentence-export-progress", export_progress_event(stage, frame, total_frames, fps, remaining_seconds));
    } catch (...) {
    }
}

// Converts a position in seconds into frames. For 2.5 s of 10 s at 30 frames per second and speed
// 2: total 300, ratio 0.25, frame 75, fps 2 * 30 = 60, remaining 7.5 / 2 = 3.75 s.
Json export_progress_payload(const std::string& stage, double output_seconds, double total_seconds, double speed, double frame_rate)
{
    // The floor of 0.1 s keeps a zero or negative length from becoming a zero divisor below.
    double duration = std::max(total_seconds, 0.1);
    double rate = frame_rate > 0 ? frame_rate : 30.0;
    double frames = std::ceil(duration * rate);
    // The bound is 2 to the 64th; converting a double that large to uint64_t is undefined, so it
    // saturates instead.
    uint64_t total = frames >= 1.8446744073709552e19 ? UINT64_MAX : static_cast<uint64_t>(std::max(frames, 1.0));
    total = std::max<uint64_t>(total, 1);
    // Positions before the start count as 0 and those past the end as 1, so the frame stays
    // between 0 and the total.
    double ratio = std::min(1.0, std::max(0.0, output_seconds / duration));
    if (std::isnan(ratio))
        ratio = 0;
    auto frame = std::min<uint64_t>(static_cast<uint64_t>(std::llround(ratio * static_cast<double>(total))), total);
    double fps = std::max(speed, 0.0) * rate;
    // At a speed near zero the division would give an absurdly long estimate, so 0 is sent. A
    // remaining time of 0 can therefore also mean that the speed is not known yet.
    double remaining = speed > 0.05 ? std::max(duration - output_seconds, 0.0) / speed : 0.0;
    return export_progress_event(stage, frame, total, fps, remaining);
}

void report_export_progress(const AppHandle& app, const std::string& stage, double output_seconds, double total_seconds,
    double speed, double frame_rate)
{
    // run_ffmpeg_cancellable calls this on a reader thread, where an escaping exception would end
    // the program.
    try {
        app.emit("one-sentence-export-progress", export_progress_payload(stage, output_seconds, total_seconds, speed, frame_rate));
    } catch (...) {
    }
}

namespace {

// The whole text must be a number: "N/A" gives 0, and so does "1.5x", which is why the caller
// strips the "x" first. Values out of double's range give 0 as well.
double parse_number_or_zero(const std::string& text)
{
    if (text.empty())
        return 0;
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE || std::isnan(value))
        return 0;
    return value;
}

// Reads ffmpeg's `-progress` stream line by line, handing every reading to
// `on_progress` and a last one, marked finished, when the stream ends.
std::string read_ffmpeg_progress(int fd, const FfmpegProgressHandler& on_progress)
{
    std::string collected;
    std::string pending;
    FfmpegProgress progress;
    auto handle_line = [&](const std::string& line) {
        auto equals = line.find('=');
        if (equals == std::string::npos) {
            // The line still carries its line break, so the collected text keeps its original
            // layout.
            collected += line;
            return;
        }
        auto key = trim(std::string_view(line).substr(0, equals));
        auto value = trim(std::string_view(line).substr(equals + 1));
        // ffmpeg gives both keys in microseconds, despite the name of the first: 2500000 is 2.5 s.
        if (key == "out_time_ms" || key == "out_time_us") {
            progress.output_seconds = parse_number_or_zero(value) / 1'000'000.0;
        } else if (key == "speed") {
            // ffmpeg prints the speed as "1.25x"; without its suffix it parses as 1.25.
            while (!value.empty() && value.back() == 'x')
                value.pop_back();
            progress.speed = parse_number_or_zero(value);
        }
        // Called for keys that are not read here too; `progress` then repeats the last known
        // position and speed.
        on_progress(progress);
    };
    char buffer[8192];
    while (true) {
        auto count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        // A read can end inside a line, so the rest waits here for the next one: "out_time_us=25"
        // followed by "00000" and a line break is handled once, as 2500000. Handling the halves
        // separately would report a wrong position.
        pending.append(buffer, static_cast<size_t>(count));
        size_t start = 0;
        while (true) {
            auto newline = pending.find('\n', start);
            if (newline == std::string::npos)
                break;
            handle_line(pending.substr(start, newline + 1 - start));
            start = newline + 1;
        }
        pending.erase(0, start);
    }
    // The stream may end without a final line break; what is left still counts as a line.
    if (!pending.empty())
        handle_line(pending);
    ::close(fd);
    // Sent once however the stream ended, be it success, failure or a kill, so it does not by
    // itself mean that ffmpeg succeeded.
    progress.finished = true;
    on_progress(progress);
    return collected;
}

// Same mapping as exit_code_of in command_utils.cpp, which is local to that file; keep the two
// alike so that `status` means the same from every runner.
uint32_t exit_code(const platform::ExitStatus& status)
{
    return status.exited ? static_cast<uint32_t>(status.code) : static_cast<uint32_t>(128 + status.signal);
}

}

// The one ffmpeg runner that reads `-progress` lines; `what` names the run in
// the start failure ("Failed to start ffmpeg{what}: {error}").
static Result<ToolRunOutput> run_reading_progress(const AppHandle& app, ChildCommand command, const std::optional<std::string>& task_id,
    const FfmpegProgressHandler& on_progress, std::string_view what)
{
    command.standard_input = platform::StandardInput::Null;
    command.standard_output = platform::OutputMode::Capture;
    command.standard_error = platform::OutputMode::Capture;
    auto spawned = platform::Subprocess::spawn(command);
    if (spawned.is_error())
        return Error(fmt::format("Failed to start ffmpeg{}: {}", what, spawned.error().message));
    auto child = spawned.release_value();
    int out_fd = child.take_stdout_fd();
    int err_fd = child.take_stderr_fd();
    // No reader thread owns the descriptors yet, so a failure here has to close the other one
    // itself.
    if (out_fd < 0) {
        if (err_fd >= 0)
            ::close(err_fd);
        return Error("Failed to capture ffmpeg stdout");
    }
    if (err_fd < 0) {
        ::close(out_fd);
        return Error("Failed to capture ffmpeg stderr");
    }
    // Each string is written by one reader thread and read here after join(), so no lock is
    // needed. Both must outlive the threads.
    std::string stderr_bytes;
    std::string stdout_bytes;
    std::thread err_reader([&] { stderr_bytes = platform::read_capped_and_close(err_fd, platform::stderr_bounds).bytes; });
    // `on_progress` runs on this thread, not on the caller's. It must not throw, and if it blocks,
    // join() below waits with it.
    std::thread out_reader([&] { stdout_bytes = read_ffmpeg_progress(out_fd, on_progress); });
    // Each return after this point has to call this first, since destroying a running std::thread
    // ends the program.
    auto join = [&] {
        out_reader.join();
        err_reader.join();
    };
    while (true) {
        // Checked on each round before the exit, so a task that was already stopped when ffmpeg
        // started ends on the first pass.
        if (is_task_canceled_or_paused(app, task_id)) {
            // The whole group: an ffmpeg that started helpers leaves none behind.
            kill_process_tree(child);
            // After the kill, since the readers stop when the pipes close. The handler still gets
            // its finished reading before the error is returned.
            join();
            return Error("Task canceled");
        }
        auto status = child.try_wait();
        // Sleeps for up to one poll interval but wakes early when ffmpeg exits, so a finished run
        // is not held back by the polling.
        if (!status)
            status = child.wait_for(child_poll_interval);
        if (status) {
            join();
            ToolRunOutput output;
            output.status = exit_code(*status);
            output.stdout_bytes = std::move(stdout_bytes);
            output.stderr_bytes = std::move(stderr_bytes);
            return output;
        }
    }
}

Result<ToolRunOutput> run_ffmpeg_cancellable(const AppHandle& app, ChildCommand command, double total_seconds,
    const std::string& stage, double frame_rate, const std::optional<std::string>& task_id)
{
    using clock = std::chrono::steady_clock;
    // Starting the clock now holds the first event back for 66 ms. Once the run has started, the
    // reader thread alone touches this variable.
    auto last_report = clock::now();
    auto report = [&](const FfmpegProgress& progress) {
        if (progress.finished) {
            // Reports the full length as the position: for a 10 s run, frame 300 of 300 at 30
            // frames per second, 100 percent and 0 s remaining. The speed floor of 1 avoids a rate
            // of 0 when ffmpeg gave none. A failed or stopped run sends this too, so success must
            // be read from the result.
            report_export_progress(app, stage, total_seconds, total_seconds, std::max(progress.speed, 1.0), frame_rate);
            return;
        }
        auto now = clock::now();
        // ffmpeg prints a block of many keys per update and the handler runs for each line; this
        // limit keeps it to about 15 events a second.
        if (now - last_report >= std::chrono::milliseconds(66)) {
            report_export_progress(app, stage, progress.output_seconds, total_seconds, progress.speed, frame_rate);
            last_report = now;
        }
    };
    return run_reading_progress(app, std::move(command), task_id, report, fmt::format(" ({})", stage));
}

Result<ToolRunOutput> run_ffmpeg_with_progress(const AppHandle& app, ChildCommand command, const std::optional<std::string>& task_id,
    const FfmpegProgressHandler& on_progress)
{
    // The handler gets each reading unthrottled, so a costly one has to limit itself.
    return run_reading_progress(app, std::move(command), task_id, on_progress, "");
}

static ChildCommand duration_probe(const fs::path& ffprobe, const fs::path& file)
{
    auto command = hidden_command(ffprobe);
    // These output options drop the section wrapper and the key, leaving a bare number such as
    // "12.480000" to parse.
    command.arguments = { "-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1", file.string() };
    return command;
}

// The number ffprobe prints for the duration; none when it prints no plain number.
static Result<std::optional<double>> read_probed_duration(const fs::path& ffprobe, const fs::path& file)
{
    auto run = run_child_to_end(duration_probe(ffprobe, file), probe_timeout);
    if (run.is_error())
        return Error("Failed to run FFprobe: " + run.error().message);
    if (run.value().status != 0)
        return Error(format_ffmpeg_failure("FFprobe", ffprobe, run.value().stderr_bytes));
    auto text = lenient_trimmed_text(run.value().stdout_bytes);
    // ffprobe ran well but knows no duration. This is an empty value rather than an error, so each
    // caller can choose between a default and a failure.
    if (text.empty())
        return std::optional<double>();
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // Only a plain decimal number counts ("N/A", "inf" and "nan" do not).
    bool plain = text.find_first_not_of("0123456789.+-eE") == std::string::npos;
    // Three tests, each catching what the others let through: the character set refuses "inf" and
    // hexadecimal, which strtod accepts; the end pointer refuses "1-2", where parsing stops early;
    // the finite test refuses "1e999", which overflows.
    if (!plain || end != text.c_str() + text.size() || !std::isfinite(value))
        return std::optional<double>();
    return std::optional<double>(value);
}

Result<double> probe_media_duration(const fs::path& ffprobe, const fs::path& file)
{
    auto value = TRY(read_probed_duration(ffprobe, file));
    // For callers that need some usable length: no number gives 12.0, and 0.4 is raised to 1.0.
    // Failures to run ffprobe still come back as errors.
    if (!value)
        return 12.0;
    return std::max(*value, 1.0);
}

Result<double> measure_media_duration(const fs::path& ffprobe, const fs::path& file)
{
    auto value = TRY(read_probed_duration(ffprobe, file));
    // Zero passes as a measured length; a missing or negative one is an error.
    if (!value || *value < 0)
        return Error("FFprobe printed no duration for " + file.string());
    return *value;
}

bool has_audio_stream(const fs::path& ffprobe, const fs::path& file)
{
    auto command = hidden_command(ffprobe);
    command.arguments = { "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=index", "-of", "csv=p=0", file.string() };
    auto run = run_child_to_end(std::move(command), probe_timeout);
    // With these arguments ffprobe prints the stream's index or nothing, so any output means a
    // stream exists. A failed probe also gives false, which thus covers "could not tell".
    return run.has_value() && run.value().status == 0 && !run.value().stdout_bytes.empty();
}

Result<void> verify_export_duration(const fs::path& ffprobe, const fs::path& file, const std::string& label)
{
    struct stat metadata {};
    // The cheap checks come first: a missing or empty file gets its own message without starting
    // ffprobe.
    if (::stat(file.c_str(), &metadata) != 0)
        return Error(fmt::format("{} output is not readable: {} ({})", label, file.string(), std::strerror(errno)));
    auto size = metadata.st_size;
    if (size == 0)
        return Error(fmt::format("{} output is empty: {}", label, file.string()));
    auto run = run_child_to_end(duration_probe(ffprobe, file), probe_timeout);
    if (run.is_error())
        return Error(fmt::format("Failed to validate {} output with ffprobe: {}", label, run.error().message));
    // The exit status alone decides; the printed duration is not parsed here.
    if (run.value().status == 0)
        return {};
    auto detail = lenient_trimmed_text(run.value().stderr_bytes);
    if (detail.empty())
        detail = lenient_trimmed_text(run.value().stdout_bytes);
    // The technical detail goes to the process's stderr after redaction, while the returned error
    // holds a general message for the user.
    auto diagnostic = log::redact(fmt::format("[one-sentence-export] {} 输出校验失败\n{}\n", label, detail));
    std::fputs(diagnostic.c_str(), stderr);
    return Error("导出结果校验失败（文件可能不完整），请重试；若持续失败请联系客服。");
}

bool is_ffmpeg_banner_line(std::string_view line)
{
    // ffmpeg indents its build and library lines, so the prefixes are compared after trimming.
    // They are case-sensitive; "libav" covers libavutil and libavcodec, "libsw" covers libswscale
    // and libswresample.
    auto trimmed = trim(line);
    if (trimmed.empty())
        return true;
    for (std::string_view prefix : { "ffmpeg version", "built with", "configuration:", "libav", "libsw", "libpostproc" }) {
        if (std::string_view(trimmed).starts_with(prefix))
            return true;
    }
    return false;
}

// Lines as text: split at "\n", a trailing "\r" dropped, no empty last line.
static std::vector<std::string> text_lines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // Stopping at the size keeps a final line break from adding an empty line, while blank lines
    // in the middle stay: "a\r\n\nb" gives "a", "" and "b".
    while (start < text.size()) {
        auto newline = text.find('\n', start);
        auto end = newline == std::string_view::npos ? text.size() : newline;
        auto line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.emplace_back(line);
        if (newline == std::string_view::npos)
            break;
        start = newline + 1;
    }
    return lines;
}

std::vector<std::string> drop_ffmpeg_banner_lines(std::string_view text)
{
    std::vector<std::string> kept;
    for (auto& line : text_lines(text)) {
        if (!is_ffmpeg_banner_line(line))
            kept.push_back(line);
    }
    return kept;
}

bool classify_ffmpeg_error(std::string_view line)
{
    // Lower-casing makes the match ignore case. Words match anywhere in the line, so "Decoder"
    // counts through "decode".
    auto lower = to_lower_ascii(line);
    for (std::string_view word : { "error", "failed", "invalid", "corrupt", "moov atom", "decode", "conversion failed" }) {
        if (lower.find(word) != std::string::npos)
            return true;
    }
    return false;
}

std::string format_ffmpeg_failure(const std::string& what, const fs::path& tool_path, std::string_view stderr_bytes)
{
    auto kept = drop_ffmpeg_banner_lines(to_valid_utf8(stderr_bytes));
    std::vector<std::string> errors;
    for (auto& line : kept) {
        if (classify_ffmpeg_error(line))
            errors.push_back(line);
    }
    // When no line names a failure the whole non-banner text is used, so the message still carries
    // what ffmpeg said.
    auto& chosen = errors.empty() ? kept : errors;
    // Keeps the end, where ffmpeg usually states the final cause: of 20 lines, the first 4 are
    // skipped and indexes 4 to 19 remain.
    size_t first = chosen.size() > 16 ? chosen.size() - 16 : 0;
    std::string lines;
    for (size_t i = first; i < chosen.size(); ++i) {
        if (i > first)
            lines += "\n";
        lines += chosen[i];
    }
    return fmt::format("{}失败\nFFmpeg: {}\n{}", what, tool_path.string(), lines);
}

}
