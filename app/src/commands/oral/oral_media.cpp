// The media side of the oral pipeline: ffprobe probes, ffmpeg's silence
// detector, the pause plan and the cut through a filter script.

#include "oral_pipeline.h"

#include <algorithm>
#include <base/strings.h>
#include <cerrno>
#include <charconv>
#include <commands/user/command_utils.h>
#include <commands/user/library_support.h>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <platform/folders.h>
#include <state/app_state.h>
#include <system_error>
#include <unistd.h>

namespace vorlane {

// Creates the file or empties an existing one, then writes until the whole text is out. After a
// failure a partial file can remain, so callers write to places they clean up themselves.
Result<void> write_whole_text_file(const fs::path& path, std::string_view text)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return Error(std::strerror(errno));
    size_t written = 0;
    while (written < text.size()) {
        // One write may take fewer bytes than it was offered, so the loop goes on from the count
        // reached so far.
        auto count = ::write(fd, text.data() + written, text.size() - written);
        if (count < 0) {
            // A signal interrupted the call before it wrote anything, so the same bytes are
            // offered again.
            if (errno == EINTR)
                continue;
            // The message is taken before close, which may change errno.
            auto message = std::string(std::strerror(errno));
            ::close(fd);
            return Error(message);
        }
        written += static_cast<size_t>(count);
    }
    // Some file systems report a failed write only on close, so its result counts as well.
    if (::close(fd) != 0)
        return Error(std::strerror(errno));
    return {};
}

// The private scratch folder has to be in place before the subfolder is made in it. A subfolder
// that already exists is no error.
Result<fs::path> oral_working_folder(const AppHandle& app)
{
    auto scratch = platform::ensure_private_scratch_dir(app.state->temp_dir);
    if (scratch.is_error())
        return Error("创建临时目录失败：" + scratch.error().message);
    auto folder = scratch.value() / "oral-pipeline";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return Error("创建临时目录失败：" + error.message());
    return folder;
}

// The options reduce ffprobe's output to the bare number, for example 12.345000, so the whole
// output is read as one value.
Result<double> probe_video_duration_seconds(const fs::path& ffprobe, const fs::path& media)
{
    auto command = hidden_command(ffprobe);
    command.arguments = { "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", plain_media_path(media).string() };
    auto run = run_child_to_end(std::move(command), probe_timeout);
    if (run.is_error())
        return Error("无法读取视频时长：" + run.error().message);
    if (run.value().status != 0) {
        auto message = lenient_trimmed_text(run.value().stderr_bytes);
        // A silent failure still tells the user what went wrong.
        if (message.empty())
            message = fmt::format("无法读取视频时长：ffprobe 退出码 {}", run.value().status);
        return Error(message);
    }
    auto text = lenient_trimmed_text(run.value().stdout_bytes);
    if (text.empty())
        return Error("视频时长格式无效：cannot parse float from empty string");
    double value = 0;
    // from_chars does not accept a leading plus sign, so it is skipped.
    auto begin = text.data() + (text.starts_with('+') ? 1 : 0);
    auto [end, failure] = std::from_chars(begin, text.data() + text.size(), value);
    // The number must fill the whole text. An answer such as N/A, or a number with something after
    // it, is an error and not a wrong duration.
    if (failure != std::errc() || end != text.data() + text.size())
        return Error("视频时长格式无效：invalid float literal");
    return value;
}

// ffprobe prints one index for each audio stream, so any output means there is sound. A probe that
// ran but failed counts as no audio; one that could not be run is an error.
Result<bool> probe_video_has_audio(const fs::path& ffprobe, const fs::path& media)
{
    auto command = hidden_command(ffprobe);
    command.arguments = { "-v", "error", "-select_streams", "a", "-show_entries", "stream=index", "-of", "csv=p=0", plain_media_path(media).string() };
    auto run = run_child_to_end(std::move(command), probe_timeout);
    if (run.is_error())
        return Error("无法检测音轨：" + run.error().message);
    if (run.value().status != 0)
        return false;
    return !lenient_trimmed_text(run.value().stdout_bytes).empty();
}

// A threshold of -32.5 and a length of 0.25 give silencedetect=noise=-32.5dB:d=0.25.
std::string silence_filter_text(double threshold_db, double min_seconds)
{
    return fmt::format("silencedetect=noise={}dB:d={}", shortest_decimal_text(threshold_db), shortest_decimal_text(min_seconds));
}

Result<std::vector<TimeRange>> detect_silence_ranges(const fs::path& ffmpeg, const fs::path& media, double threshold_db,
    double min_seconds, double duration)
{
    auto command = hidden_command(ffmpeg);
    // The null output throws the decoded media away. The filter reports what it finds in ffmpeg's
    // log on stderr, which is why that stream is parsed.
    command.arguments = { "-nostdin", "-i", plain_media_path(media).string(), "-af", silence_filter_text(threshold_db, min_seconds), "-f", "null", "-" };
    auto run = run_child_to_end(std::move(command), media_work_timeout(duration));
    if (run.is_error())
        return Error("静音检测启动失败：" + run.error().message);
    return parse_silence_report(to_valid_utf8(run.value().stderr_bytes), duration);
}

// Shows what would be taken out of each silence, with the pause kept at both of its ends. A
// silence at 2–4 with a pause of 0.3 gives 2.3–3.7.
std::vector<TimeRange> breath_ranges(const std::vector<TimeRange>& silences, const OralPipelineOptions& options)
{
    std::vector<TimeRange> ranges;
    double minimum = std::max(options.min_silence_seconds, 0.1);
    double pause = std::max(options.keep_pause_seconds, 0.0);
    for (auto [s, e] : silences) {
        if (e - s < minimum)
            continue;
        double a = std::min(s + pause, e);
        // Keeps the end from falling before the start. With a pause of 1.2 on the silence 2–4,
        // both become 3.2 and nothing is listed.
        double b = std::max(e - pause, a);
        if (b - a > 0.05)
            ranges.push_back({ a, b });
    }
    return ranges;
}

// The counterpart of breath_ranges: it lists what stays. For 10 s with a silence at 2–4 and a
// pause of 0.3, it keeps 0–2.3 and 3.7–10.
PauseCutPlan pause_cut_plan(const std::vector<TimeRange>& silences, const OralPipelineOptions& options, double duration)
{
    PauseCutPlan plan;
    for (auto [s, e] : silences)
        plan.removed_silence_count += e - s >= options.min_silence_seconds;
    // The kept list stays empty when no silence counts, so callers must look at the count before
    // cutting by it.
    if (silences.empty() || plan.removed_silence_count == 0)
        return plan;
    double minimum = std::max(options.min_silence_seconds, 0.1);
    double pause = std::max(options.keep_pause_seconds, 0.0);
    double cursor = 0;
    for (auto [s, e] : silences) {
        // Skips empty silences, those starting before the cursor, which would make pieces overlap,
        // and those that are too short.
        if (s >= e || cursor > s || e - s < minimum)
            continue;
        double keep_end = std::min(s + pause, e);
        if (keep_end - cursor > 0.05)
            plan.kept.push_back({ cursor, keep_end });
        // The cursor never moves back before the end of the last kept piece. A pause of 1.2 on the
        // silence 2–4 ends one piece at 3.2 and starts the next there, so nothing plays twice.
        cursor = std::max(cursor, std::max(e - pause, keep_end));
    }
    if (duration - cursor > 0.05)
        plan.kept.push_back({ cursor, duration });
    return plan;
}

// Builds one trim chain per range and one concat over them all. The labels [vout] and [aout] are
// the ones cut_video_by_ranges maps, so they must change together.
std::string oral_filter_script(const std::vector<TimeRange>& ranges, bool has_audio)
{
    std::string script;
    std::string labels;
    for (size_t i = 0; i < ranges.size(); ++i) {
        auto& [start, end] = ranges[i];
        // Resetting the timestamps makes each piece start at 0, as the concat filter expects of
        // its inputs.
        script += fmt::format("[0:v]trim=start={:.3f}:end={:.3f},setpts=PTS-STARTPTS[v{}];", start, end, i);
        // concat takes its inputs segment by segment, so with audio the labels must run
        // [v0][a0][v1][a1] and not all video first.
        labels += fmt::format("[v{}]", i);
        if (has_audio) {
            script += fmt::format("[0:a]atrim=start={:.3f}:end={:.3f},asetpts=PTS-STARTPTS[a{}];", start, end, i);
            labels += fmt::format("[a{}]", i);
        }
    }
    script += labels;
    script += has_audio ? fmt::format("concat=n={}:v=1:a=1[vout][aout]", ranges.size()) : fmt::format("concat=n={}:v=1:a=0[vout]", ranges.size());
    return script;
}

// Re-encodes the ranges into one file. An output of that name is overwritten, so callers pass a
// name of their own.
Result<void> cut_video_by_ranges(const fs::path& ffmpeg, const fs::path& input, const fs::path& output,
    const std::vector<TimeRange>& ranges, bool has_audio, const fs::path& working_folder)
{
    if (ranges.empty())
        return Error("处理后没有可保留的视频内容");
    std::error_code error;
    fs::create_directories(working_folder, error);
    if (error)
        return Error("创建临时目录失败：" + error.message());
    auto script = working_folder / ("oral-filter-" + library::uuid_v4_hex() + ".txt");
    // The script lives exactly as long as the run that reads it.
    struct ScriptFile {
        fs::path path;
        ~ScriptFile()
        {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } script_file { script };
    // The guard already exists here, so a script that was only partly written is removed as well.
    if (auto written = write_whole_text_file(script, oral_filter_script(ranges, has_audio)); written.is_error())
        return Error("写入剪辑脚本失败：" + written.error().message);

    auto command = hidden_command(ffmpeg);
    // Reading the filter from a file keeps a cut with many ranges clear of the system's limit on
    // command line length.
    command.arguments = { "-nostdin", "-y", "-i", plain_media_path(input).string(), "-filter_complex_script", script.string(), "-map", "[vout]" };
    if (has_audio)
        command.arguments.insert(command.arguments.end(), { "-map", "[aout]" });
    command.arguments.insert(command.arguments.end(), { "-c:v", "libx264", "-crf", "18", "-preset", "medium", "-pix_fmt", "yuv420p" });
    if (has_audio)
        command.arguments.insert(command.arguments.end(), { "-c:a", "aac", "-b:a", "128k" });
    // The faststart flag puts the MP4 index at the front, so playback can begin before the whole
    // file is loaded.
    command.arguments.insert(command.arguments.end(), { "-movflags", "+faststart", plain_media_path(output).string() });
    // The cut reads up to the end of its last range.
    double last_end = 0;
    for (auto& [start, end] : ranges)
        last_end = std::max(last_end, end);
    auto run = run_child_to_end(std::move(command), media_work_timeout(last_end));
    if (run.is_error())
        return Error("视频精剪启动失败：" + run.error().message);
    // Only the tail of the log is shown, because ffmpeg reports the reason for a failure near the
    // end.
    if (run.value().status != 0)
        return Error("视频精剪失败：" + last_characters(to_valid_utf8(run.value().stderr_bytes), 1200));
    // A zero exit status is not enough: an output that is missing or empty is a failure too.
    auto size = fs::file_size(output, error);
    if (error || size == 0)
        return Error("视频精剪失败：输出文件为空");
    return {};
}

}
