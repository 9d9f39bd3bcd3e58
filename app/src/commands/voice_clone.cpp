/*
 * Cleans up and joins cloned speech with ffmpeg, and runs the Python script that makes it.
 * Trimming decodes the first moments of a clip to samples, measures their loudness to find a burst
 * followed by silence, and re-encodes the clip from the end of that burst. Merging puts each
 * segment through the same detection and cut inside a temporary folder, then joins the pieces by
 * crossfade, with plain concatenation to fall back on. Cloning hands the text over in a temporary
 * file and reads a JSON result from the script's output, or judges by the output file when none
 * can be read.
 */
#include "voice_clone.h"

#include "download.h"
#include "media.h"
#include <base/files.h>
#include <commands/user/command_utils.h>
#include <commands/user/scratch_use.h>
#include <commands/user/media_resolve.h>
#include <base/log.h>
#include <base/strings.h>
#include <cmath>
#include <commands/user/json_helpers.h>
#include <commands/user/media_paths.h>
#include <cstring>
#include <fstream>
#include <fmt/format.h>
#include <platform/folders.h>
#include <state/app_state.h>

namespace vorlane {

namespace fs = std::filesystem;

static constexpr std::string_view log_target = "vorlaneai::commands::voice_clone";
// Used both as an -af value and as the last stage of the merge graph, so it has to stay a plain
// filter chain without stream labels.
static constexpr const char* denoise_filter = "highpass=f=70,afftdn=nf=-28";
static constexpr double loud = 0.035;
static constexpr double quiet = 0.008;

// Root mean square of `count` samples from `begin`. The range is not checked here, so callers must
// keep begin + count within the vector.
static double rms(const std::vector<float>& samples, size_t begin, size_t count)
{
    // An empty range would divide by zero below; silence is the answer for it.
    if (count == 0)
        return 0;
    double sum = 0;
    for (size_t i = begin; i < begin + count; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / static_cast<double>(count));
}

// Covers the first 480 samples, 30 ms at the 16 kHz that decode_head delivers. A shorter clip is
// measured whole, and an empty one gives 0.
double start_loudness(const std::vector<float>& samples) { return rms(samples, 0, std::min<size_t>(480, samples.size())); }

// Returns the seconds to cut from the start, or 0 when there is no burst followed by a clear
// pause. The sample counts assume 16 kHz mono. Since at least 8 loud frames must come before the
// pause and the search ends at frame 35, a result other than 0 lies between 0.08 and 0.35.
double detect_head_artifact(const std::vector<float>& samples)
{
    if (samples.empty() || start_loudness(samples) < loud)
        return 0;
    // Only the first 600 ms matter. The frames are 16 ms long and start every 10 ms, so a full
    // window gives 59 of them, and frame n begins at n * 0.01 seconds.
    size_t window = std::min<size_t>(samples.size(), 9600);
    std::vector<double> frames;
    for (size_t start = 0; start + 256 <= window; start += 160)
        frames.push_back(rms(samples, start, 256));
    // n is the candidate cut: frames before it are the burst, and the 15 from it on must be
    // silent. The smallest n that fits wins, so the cut falls where the pause begins.
    for (size_t n = 1; n <= 35; ++n) {
        // Too few frames are left to prove a pause, and a larger n would have fewer still. A clip
        // needs at least 24 frames, about a quarter of a second, before a cut is possible.
        if (n + 15 >= frames.size())
            return 0;
        bool silent = true;
        for (size_t k = n; k < n + 15; ++k)
            silent = silent && frames[k] < quiet;
        if (!silent)
            continue;
        // The burst must have been loud for 8 frames or more, so a short click is not cut. With
        // silence from n = 12 and 9 loud frames before it the result is 0.12; with 5 it is 0, and
        // later pauses are not tried.
        size_t loud_frames = 0;
        for (size_t k = 0; k < n; ++k)
            loud_frames += frames[k] > loud;
        return loud_frames >= 8 ? static_cast<double>(n) * 0.01 : 0;
    }
    return 0;
}

// The first six non-empty stderr lines, trimmed and joined by spaces.
static std::string stderr_detail(std::string_view bytes)
{
    std::vector<std::string> lines;
    for (auto& line : split(to_valid_utf8(bytes), '\n')) {
        auto trimmed = trim(line);
        if (!trimmed.empty())
            lines.push_back(trimmed);
        if (lines.size() == 6)
            break;
    }
    // The text returned is never empty, which lets the merge take an empty detail to mean that
    // ffmpeg itself did not fail.
    if (lines.empty())
        return "无 stderr 输出";
    std::string out;
    for (auto& line : lines)
        out += (out.empty() ? "" : " ") + line;
    return out;
}

// A relative name with a colon in it, such as "a:b.wav", would be read by ffmpeg as a protocol;
// the "file:" prefix makes it a path. Absolute paths need no prefix.
static std::string ffmpeg_input(const fs::path& path)
{
    auto text = path.string();
    return text.starts_with("/") ? text : "file:" + text;
}

// Decodes the start of the input to the mono 16 kHz floats that the loudness checks expect,
// through ffmpeg's standard output and without a temporary file.
static Result<std::vector<float>> decode_head(const AppHandle& app, const fs::path& input)
{
    auto command = hidden_command(app.state->ffmpeg_path);
    // Standing before -i, -t limits how much input is read. 1.2 seconds give up to 19200 samples,
    // more than the 9600 that detection looks at.
    command.arguments = { "-nostdin", "-hide_banner", "-loglevel", "error", "-t", "1.200", "-i", ffmpeg_input(input), "-ac", "1", "-ar", "16000",
        "-f", "s16le", "-" };
    auto run = run_child_to_end(std::move(command));
    if (run.is_error())
        return Error("无法启动 ffmpeg 解码音频：" + run.error().message);
    if (run.value().status != 0)
        return Error(fmt::format("解码音频失败（{}）：{}", app.state->ffmpeg_path.string(), stderr_detail(run.value().stderr_bytes)));
    auto& bytes = run.value().stdout_bytes;
    // Two bytes make one sample; an odd byte at the end is dropped, and empty output gives an
    // empty vector, which detection answers with 0.
    std::vector<float> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        // The bytes are little-endian. Going through unsigned char keeps a low byte of 0x80 or
        // more from spreading its sign over the high one. Bytes 00 80 give -32768, hence -1.0.
        auto value = static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * i]))
            | static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
        samples[i] = static_cast<float>(value) / 32768.0f;
    }
    return samples;
}

// Tells a file with sound in it from a missing or nearly empty one: it must be over 1024 bytes,
// and a size that cannot be read counts as too small.
static bool larger_than_minimum(const fs::path& path)
{
    std::error_code error;
    auto size = fs::file_size(path, error);
    return !error && size > 1024;
}

// Writes the input to `output` as FLAC, less the first `cut` seconds and denoised on request. With
// neither to do it still re-encodes, and the merge relies on that to bring its pieces into one
// format.
static Result<void> trim_step(const AppHandle& app, const fs::path& input, const fs::path& output, double cut, bool denoise)
{
    auto command = hidden_command(app.state->ffmpeg_path);
    command.arguments = { "-nostdin", "-hide_banner", "-loglevel", "error", "-y" };
    // The seek must come before -i to apply to the input. A cut under 20 ms is left out
    // altogether.
    if (cut >= 0.02) {
        command.arguments.push_back("-ss");
        command.arguments.push_back(fmt::format("{:.3f}", cut));
    }
    command.arguments.push_back("-i");
    command.arguments.push_back(ffmpeg_input(input));
    if (denoise) {
        command.arguments.push_back("-af");
        command.arguments.push_back(denoise_filter);
    }
    for (const char* argument : { "-c:a", "flac" })
        command.arguments.push_back(argument);
    command.arguments.push_back(output.string());
    auto run = run_child_to_end(std::move(command));
    if (run.is_error())
        return Error("无法启动 ffmpeg 处理音频：" + run.error().message);
    if (run.value().status != 0)
        return Error(fmt::format("处理音频失败（{}）：{}", app.state->ffmpeg_path.string(), stderr_detail(run.value().stderr_bytes)));
    // ffmpeg can exit with 0 and still write no sound, for instance when the seek lies beyond the
    // end of the clip, so the file is checked as well.
    if (!larger_than_minimum(output))
        return Error("音频处理结果为空");
    return {};
}

static Result<fs::path> output_folder(const AppHandle& app)
{
    auto folder = ensure_media_storage_dir(app, "generated-voice-clone");
    if (folder.is_error())
        return Error("无法创建输出目录：" + folder.error().message);
    std::error_code error;
    fs::create_directories(folder.value(), error);
    if (error)
        return Error("无法创建输出目录：" + error.message());
    return folder.value();
}

// Writes a new file and leaves the source as it is. The reply names the new file in filePath and
// audioUrl, and the source in sourceAudioPath.
static Result<Json> trim_voice_clone_head_local(AppHandle& app, const CommandArgs& args)
{
    auto audio_path = TRY(args.text("audioPath"));
    auto denoise_given = TRY(args.optional_flag("denoise"));
    // Denoising is on unless the caller turns it off.
    bool denoise = denoise_given.value_or(true);
    auto input = resolve_local_media_path(app, audio_path);
    if (!input)
        return Error("找不到要处理的本地音频：" + audio_path);
    // Has to come before decode_head, which makes ffmpeg open the path.
    TRY(refuse_special_file(*input));
    auto samples = TRY(decode_head(app, *input));
    double cut = detect_head_artifact(samples);
    auto source_url = path_to_file_url(*input);
    // With nothing to cut and no denoising wanted, the source itself is the answer and no file is
    // written. With denoising on, a new file is made even for a cut of 0, and trimmed is then
    // false.
    if (!denoise && cut < 0.02)
        return Json { { "success", true }, { "trimmed", false }, { "trimSec", 0 }, { "filePath", source_url }, { "audioUrl", source_url },
            { "sourceAudioPath", source_url } };
    auto folder = TRY(output_folder(app));
    auto output = folder / fmt::format("voice-clone-head-{}.flac", random_uuid_simple());
    TRY(trim_step(app, *input, output, cut, denoise));
    log::info(log_target, "[Voice Clone Trim] 本地裁掉开头产物 {}ms（源 {}）", std::llround(cut * 1000), input->string());
    auto url = path_to_file_url(output);
    return Json { { "success", true }, { "trimmed", cut >= 0.02 }, { "trimSec", cut }, { "denoised", denoise }, { "filePath", url },
        { "audioUrl", url }, { "sourceAudioPath", source_url } };
}

// Fetches one remote piece into `target` with the audio download client.
static Result<void> fetch_piece(const std::string& link, const fs::path& target)
{
    // The outcome is read in order: a transport error first, since without one the status is taken
    // to be present and is dereferenced unchecked, then the HTTP status, the write and read
    // errors, and the size.
    auto download = stream_download(audio_download_request(link), target, 1ull << 30);
    if (download.transport_error)
        return Error(fmt::format("下载分段音频失败：{}（{}）", *download.transport_error, link));
    if (*download.status < 200 || *download.status > 299)
        return Error(fmt::format("下载分段音频失败：HTTP {}（{}）", http::status_line(*download.status), link));
    if (download.write_error)
        return Error("保存分段音频失败：" + *download.write_error);
    if (download.read_error)
        return Error("读取分段音频失败：" + *download.read_error);
    if (download.bytes < 1024)
        return Error(fmt::format("分段音频内容过小（{} 字节），可能已过期或下载失败", download.bytes));
    return {};
}

// Holds one of four endings: ffmpeg did not start (start_error says why), it failed (detail holds
// its messages), it exited with 0 but left too small a file (ok false, detail empty), or it
// succeeded (ok true).
struct JoinOutcome {
    bool started = true;
    std::string start_error;
    bool ok = false;
    std::string detail;
};

// Runs one filter graph over the pieces. The graph must name its result [out], and its input
// numbers follow the order of `pieces`.
static JoinOutcome join_step(const AppHandle& app, const std::vector<fs::path>& pieces, const std::string& graph, const fs::path& output)
{
    auto command = hidden_command(app.state->ffmpeg_path);
    // -y matters here: the second attempt of a merge writes to the same path, where a failed
    // crossfade may have left a file.
    command.arguments = { "-nostdin", "-hide_banner", "-loglevel", "error", "-y" };
    for (auto& piece : pieces) {
        command.arguments.push_back("-i");
        command.arguments.push_back(ffmpeg_input(piece));
    }
    for (auto argument : { "-filter_complex", graph.c_str(), "-map", "[out]", "-c:a", "flac" })
        command.arguments.push_back(argument);
    command.arguments.push_back(output.string());
    auto run = run_child_to_end(std::move(command));
    JoinOutcome outcome;
    if (run.is_error()) {
        outcome.started = false;
        outcome.start_error = run.error().message;
        return outcome;
    }
    if (run.value().status != 0) {
        outcome.detail = stderr_detail(run.value().stderr_bytes);
        return outcome;
    }
    outcome.ok = larger_than_minimum(output);
    return outcome;
}

// Deletes the merge work folder whatever the outcome.
struct WorkFolder {
    fs::path path;
    ~WorkFolder()
    {
        // The overload taking an error code does not throw on a failed delete, which matters in a
        // destructor.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Segments may be local paths or links. Each is brought into the work folder, trimmed to a FLAC
// piece, and the pieces are then joined in the order given.
static Result<Json> merge_voice_clone_segments_local(AppHandle& app, const CommandArgs& args)
{
    auto entries = TRY(args.text_list("segmentUrls"));
    auto head_trim_ms = TRY(args.optional_unsigned_integer("headTrimMs"));
    auto crossfade_ms = TRY(args.optional_unsigned_integer("crossfadeMs"));
    bool denoise = TRY(args.optional_flag("denoise")).value_or(true);
    std::vector<std::string> segments;
    // Blank entries are dropped before numbering, so file names, graph labels and segmentCount go
    // by the segments that remain.
    for (auto& entry : entries)
        if (auto trimmed = trim(entry); !trimmed.empty())
            segments.push_back(trimmed);
    if (segments.empty())
        return Error("没有可合并的分段音频");
    // Milliseconds to seconds, with 80 ms and 60 ms as defaults. An explicit 0 is kept, and for
    // the crossfade it selects plain concatenation.
    double head_trim = head_trim_ms ? static_cast<double>(*head_trim_ms) / 1000.0 : 0.08;
    double crossfade = crossfade_ms ? static_cast<double>(*crossfade_ms) / 1000.0 : 0.06;

    // Declared before `work` so that it is destroyed after it: the work folder is deleted while
    // this object still exists.
    ScratchUse scratch_use(app.state->temp_dir);
    auto scratch = platform::ensure_private_scratch_dir(app.state->temp_dir);
    if (scratch.is_error())
        return Error("无法创建合并临时目录：" + scratch.error().message);
    WorkFolder work { scratch.value() / ("voice-clone-merge-" + random_uuid_simple()) };
    std::error_code error;
    fs::create_directories(work.path, error);
    if (error)
        return Error("无法创建合并临时目录：" + error.message());

    std::vector<fs::path> pieces;
    Json cuts = Json::array();
    for (size_t i = 0; i < segments.size(); ++i) {
        auto source = work.path / fmt::format("seg-{:02}.src", i);
        auto trimmed_piece = work.path / fmt::format("seg-{:02}.flac", i);
        // What does not resolve to a local file is taken for a link and downloaded.
        if (auto local = resolve_local_media_path(app, segments[i])) {
            TRY(refuse_special_file(*local));
            fs::copy_file(*local, source, fs::copy_options::overwrite_existing, error);
            if (error)
                return Error(fmt::format("读取本地分段音频失败（{}）：{}", local->string(), error.message()));
        } else {
            TRY(fetch_piece(segments[i], source));
        }
        auto samples = TRY(decode_head(app, source));
        double cut = detect_head_artifact(samples);
        // No burst was recognised. If the piece starts loud anyway, the fixed head trim is
        // applied, held to half a second: the default cuts 0.08 and a headTrimMs of 900 cuts 0.5.
        // A quiet start is left alone.
        if (cut <= 0)
            cut = start_loudness(samples) >= loud ? std::clamp(head_trim, 0.0, 0.5) : 0;
        // Denoising is off here because it is applied once, to the joined sound, by `post`.
        TRY(trim_step(app, source, trimmed_piece, cut, false));
        cuts.push_back(std::llround(cut * 1000));
        pieces.push_back(trimmed_piece);
    }

    // The result goes to the storage folder, since the work folder is deleted on return.
    auto folder = TRY(output_folder(app));
    auto output = folder / fmt::format("voice-clone-merged-{}.flac", random_uuid_simple());
    // anull passes sound through unchanged, so both graphs can end in a filter that carries the
    // [out] label.
    std::string post = denoise ? denoise_filter : "anull";
    std::string inputs;
    // Sets each piece's timestamps to start at zero. Two pieces give
    // "[0:a]asetpts=PTS-STARTPTS[s0];[1:a]asetpts=PTS-STARTPTS[s1]".
    for (size_t i = 0; i < pieces.size(); ++i)
        inputs += fmt::format("{}[{}:a]asetpts=PTS-STARTPTS[s{}]", i ? ";" : "", i, i);

    // Stays empty until a join has succeeded, which is what leads to the concatenation below.
    std::string mode;
    if (pieces.size() >= 2 && crossfade > 0) {
        std::string graph = inputs;
        std::string previous = "[s0]";
        // Chains the pieces in pairs: [s0] and [s1] become [cf1], then [cf1] and [s2] become
        // [cf2]. Each join overlaps its two sides, so three pieces at 0.06 come out 0.12 seconds
        // shorter than their sum.
        for (size_t j = 1; j < pieces.size(); ++j) {
            auto next = fmt::format("[cf{}]", j);
            graph += fmt::format(";{}[s{}]acrossfade=d={:.3f}:c1=tri:c2=tri{}", previous, j, crossfade, next);
            previous = next;
        }
        graph += fmt::format(";{}{}[out]", previous, post);
        auto joined = join_step(app, pieces, graph, output);
        // The fallback needs the same program, so a failure to start ends the merge here.
        if (!joined.started)
            return Error("无法启动 ffmpeg 拼接音频：" + joined.start_error);
        if (joined.ok)
            mode = "crossfade";
        else
            log::warn(log_target, "[Voice Clone Merge] 交叉淡化拼接失败，退回直接串接");
    }
    // Reached with a single piece, with a crossfade of 0, or after a failed crossfade.
    if (mode.empty()) {
        std::string labels;
        for (size_t i = 0; i < pieces.size(); ++i)
            labels += fmt::format("[s{}]", i);
        auto graph = fmt::format("{};{}concat=n={}:v=0:a=1[joined];[joined]{}[out]", inputs, labels, pieces.size(), post);
        auto joined = join_step(app, pieces, graph, output);
        if (!joined.started)
            return Error("无法启动 ffmpeg 拼接音频：" + joined.start_error);
        // The order counts: ok is false after an ffmpeg failure too, and only the detail tells
        // that from an output that is too small.
        if (!joined.detail.empty())
            return Error(fmt::format("拼接音频失败（{}）：{}", app.state->ffmpeg_path.string(), joined.detail));
        if (!joined.ok)
            return Error("拼接结果为空（可能某段音频损坏或时长为 0）");
        mode = "concat";
    }
    log::info(log_target, "[Voice Clone Merge] 本地合并完成：{} 段 / {} / 输出 {}", pieces.size(), mode, output.string());
    auto url = path_to_file_url(output);
    // headTrimMs lists the cut chosen for each segment, while crossfadeMs repeats the requested
    // length even when mode is "concat".
    return Json { { "success", true }, { "filePath", url }, { "audioUrl", url }, { "segmentCount", pieces.size() }, { "mode", mode },
        { "headTrimMs", cuts }, { "crossfadeMs", std::llround(crossfade * 1000) }, { "denoise", denoise } };
}

// ---------------------------------------------------------------------------
// Cloning with the clone tool
// ---------------------------------------------------------------------------

Json VoiceCloneResult::to_json() const
{
    // Tests for presence and not for value, so a file_size of 0 is written as 0 and only an absent
    // field becomes null.
    auto optional = [](const auto& value) { return value ? Json(*value) : Json(nullptr); };
    return Json { { "success", success }, { "output_path", optional(output_path) }, { "file_size", optional(file_size) }, { "text", optional(text) },
        { "error", optional(error) } };
}

// Only a boolean success is required. Other fields may be missing or null, but one of the wrong
// type rejects the whole object.
std::optional<VoiceCloneResult> VoiceCloneResult::from_json(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    auto success = value.find("success");
    if (success == value.end() || !success->is_boolean())
        return std::nullopt;
    VoiceCloneResult result;
    result.success = success->get<bool>();
    // Returns false only for a value of the wrong type; a missing or null one leaves the target
    // unset and counts as fine.
    auto read_text = [&](const char* key, std::optional<std::string>& target) {
        auto found = value.find(key);
        if (found == value.end() || found->is_null())
            return true;
        if (!found->is_string())
            return false;
        target = found->get<std::string>();
        return true;
    };
    if (!read_text("output_path", result.output_path) || !read_text("text", result.text) || !read_text("error", result.error))
        return std::nullopt;
    // Accepts whole numbers from 0 up, whether stored as signed or unsigned; a negative number or
    // a fraction is refused.
    if (auto size = value.find("file_size"); size != value.end() && !size->is_null()) {
        if (size->is_number_unsigned())
            result.file_size = size->get<uint64_t>();
        else if (size->is_number_integer() && size->get<int64_t>() >= 0)
            result.file_size = static_cast<uint64_t>(size->get<int64_t>());
        else
            return std::nullopt;
    }
    return result;
}

// Takes everything from the first "{" to the last "}", so plain log lines around the object do no
// harm. Without such a pair it returns nothing and leaves read_error untouched; text that is found
// but unusable also sets read_error.
std::optional<VoiceCloneResult> parse_voice_clone_output(std::string_view output, std::string* read_error)
{
    auto first = output.find('{');
    auto last = output.rfind('}');
    if (first == std::string_view::npos || last == std::string_view::npos || last < first)
        return std::nullopt;
    auto parsed = parse_peer_json(output.substr(first, last - first + 1));
    if (!parsed.value) {
        if (read_error)
            *read_error = parsed.error;
        return std::nullopt;
    }
    auto result = VoiceCloneResult::from_json(*parsed.value);
    if (!result && read_error)
        *read_error = "the output is not a voice clone result";
    return result;
}

std::optional<fs::path> find_voice_clone_script()
{
    // Only the resource folder the application installed: a script in (or
    // above) the working folder is never run.
    return find_tool_file(ToolSearchRoots::current(), {
        { ToolRoot::Resources, "scripts/voice_clone.py" },
        { ToolRoot::Resources, "voice_clone.py" },
        { ToolRoot::Resources, "resources/scripts/voice_clone.py" },
    });
}

// Runs the script once and returns its result object, or builds one from the output file if the
// printed text holds none.
static Result<Json> voice_clone(AppHandle& app, const CommandArgs& args)
{
    auto prompt_audio = TRY(args.text("promptAudioPath"));
    auto text = TRY(args.text("text"));
    auto output_path = TRY(args.text("outputPath"));
    fs::path prompt(prompt_audio);
    fs::path output(output_path);
    std::error_code error;
    if (!fs::exists(prompt, error))
        return Error("参考音频不存在: " + file_name_or_path(prompt));
    TRY(refuse_special_file(prompt));
    TRY(refuse_special_file(output));
    // The trimmed text serves only this test; the script receives the text as it was given.
    if (lenient_trimmed_text(text).empty())
        return Error("文本不能为空");
    // This must precede the text file, which is written beside the output. A bare name such as
    // "a.wav" has no parent to create.
    if (output.has_parent_path()) {
        fs::create_directories(output.parent_path(), error);
        if (error)
            return Error("Failed to create output directory: " + error.message());
    }
    log::info(log_target, "🎤 开始声音克隆");
    log::info(log_target, "参考音频: {}", prompt.string());
    log::info(log_target, "文本长度: {}", text.size());
    log::info(log_target, "输出路径: {}", output.string());

    auto script = find_voice_clone_script();
    if (!script)
        return Error("声音克隆脚本不存在: voice_clone.py");
    log::info(log_target, "📂 声音克隆脚本路径: {}", script->string());

    // A text file of its own per run: two clones to one output never read
    // each other's text.
    auto text_file = fs::path(output.string() + "." + random_uuid_simple() + ".text.tmp");
    {
        std::ofstream stream(text_file, std::ios::binary | std::ios::trunc);
        stream << text;
        // Closing flushes the last bytes, so a full disk shows in the stream's state before it is
        // tested.
        stream.close();
        if (!stream) {
            // Saved at once, because removing the file may overwrite errno.
            auto reason = std::string(std::strerror(errno));
            fs::remove(text_file, error);
            return Error("Failed to write text temp file: " + reason);
        }
    }

    auto command = python_script_command(ToolSearchRoots::current(), *script, std::nullopt);
    for (auto& argument : { std::string("--prompt"), prompt.string(), std::string("--text_file"), text_file.string(), std::string("--output"), output.string() })
        command.arguments.push_back(argument);
    // Makes Python write its output as UTF-8, which is how it is read below.
    command.environment["PYTHONIOENCODING"] = "utf-8";
    log::info(log_target, "🚀 执行声音克隆脚本");
    auto run = run_child_to_end(std::move(command));
    // Done before the outcome is looked at, so the failure returns below leave no text file
    // behind.
    fs::remove(text_file, error);
    if (run.is_error()) {
        log::info(log_target, "❌ 执行命令失败: {}", run.error().message);
        return Error("执行声音克隆命令失败: " + run.error().message);
    }
    if (run.value().status != 0) {
        auto stderr_text = to_valid_utf8(run.value().stderr_bytes);
        log::info(log_target, "❌ 脚本执行失败: {}", stderr_text);
        return Error("声音克隆失败: " + stderr_text);
    }
    auto stdout_text = to_valid_utf8(run.value().stdout_bytes);
    log::info(log_target, "📤 脚本输出: {}", stdout_text);
    std::string read_error;
    // The script's answer is passed on with its own success and error fields, and the output file
    // is not checked in this case.
    if (auto result = parse_voice_clone_output(stdout_text, &read_error)) {
        log::info(log_target, "✅ 声音克隆成功");
        return result->to_json();
    }
    if (!read_error.empty())
        log::info(log_target, "⚠️ JSON解析失败: {}, 尝试手动检查输出", read_error);
    // The script exited with 0 but printed no usable result, so the presence of the output file
    // decides.
    if (!fs::exists(output, error))
        return Error("声音克隆完成但未生成输出文件");
    auto size = fs::file_size(output, error);
    // On failure file_size returns the largest possible value; 0 is reported in its place and the
    // clone still counts as done.
    if (error)
        size = 0;
    log::info(log_target, "✅ 输出文件存在，大小: {} 字节", size);
    VoiceCloneResult result;
    result.success = true;
    result.output_path = output.string();
    result.file_size = size;
    result.text = text;
    return result.to_json();
}

static constexpr CommandEntry commands[] = {
    // voice_clone {promptAudioPath, text, outputPath} -> {success, output_path, file_size, text, error}
    { "voice_clone", CommandKind::Async, voice_clone },
    // trim_voice_clone_head_local {audioPath, denoise?} -> {success, trimmed, trimSec, denoised, filePath, audioUrl, sourceAudioPath}
    { "trim_voice_clone_head_local", CommandKind::Async, trim_voice_clone_head_local },
    // merge_voice_clone_segments_local {segmentUrls, headTrimMs?, crossfadeMs?, denoise?} -> {success, filePath, audioUrl, segmentCount, mode, headTrimMs, crossfadeMs, denoise}
    { "merge_voice_clone_segments_local", CommandKind::Async, merge_voice_clone_segments_local },
};

// The span points into a static table, so it stays valid for the life of the process.
std::span<const CommandEntry> voice_clone_commands() { return commands; }

}
