/*
 * Answers commands that probe a media file's audio track, cut one time range out of it, or find
 * and export short sound effects, with ffprobe and ffmpeg doing the media work as child processes.
 * Both export commands check the arguments, probe the track for its duration, settle the time
 * ranges, and pass each range to one shared export step that writes a staged file and commits it
 * only after checks. Each committed export is then copied into the app's generated-audio folder as
 * a preview, and the JSON reply names both paths. The effect search needs a fixed order: silences
 * and speech ranges first, then a search plan, then the level envelope the plan calls for, and
 * last the trimming of segments to the silences.
 */
#include "audio_extractor.h"

#include <algorithm>
#include <base/log.h>
#include <base/strings.h>
#include <cmath>
#include <commands/user/command_utils.h>
#include <commands/user/output_files.h>
#include <commands/user/json_helpers.h>
#include <commands/user/library_support.h>
#include <commands/user/media_paths.h>
#include <fmt/format.h>
#include <limits>
#include <state/app_state.h>
#include <tasks/task_database.h>

namespace vorlane {

static constexpr std::string_view log_target = "vorlaneai::commands::audio_extractor";

// A recognition result of a long talk has some tens of thousands of words;
// anything far beyond that is no transcript of one file.
static constexpr size_t max_speech_items = 200'000;

// ---------------------------------------------------------------------------
// Shared operations
// ---------------------------------------------------------------------------

AudioTrackInfo audio_track_info(const Json& report)
{
    AudioTrackInfo info;
    // The first audio stream alone decides the codec, which matches the "0:a:0" stream that the
    // export step maps. A report without a streams array leaves the codec empty.
    if (auto* streams = json_member(report, "streams"); streams && streams->is_array()) {
        for (auto& stream : *streams) {
            auto* type = json_member(stream, "codec_type");
            if (!type || !type->is_string() || type->get_ref<const std::string&>() != "audio")
                continue;
            if (auto* codec = json_member(stream, "codec_name"); codec && codec->is_string())
                info.audio_codec = codec->get<std::string>();
            // Stops at the first audio stream even when it has no codec name, so a later track is
            // not reported in place of the one that would be exported.
            break;
        }
    }
    info.duration_ms = report_duration_ms(report);
    info.size_bytes = report_size_bytes(report);
    // Presence is derived from the codec name, so a file whose first audio stream has no readable
    // name counts as having no audio, and both export commands refuse it.
    info.has_audio = !info.audio_codec.empty();
    return info;
}

Result<AudioTrackInfo> probe_audio_track(const fs::path& ffprobe, const fs::path& file)
{
    auto report = TRY(probe_media_report(ffprobe, file, { "启动 ffprobe 失败：", "读取音频信息失败：", "", "解析音频信息失败：" }));
    return audio_track_info(report);
}

struct AudioFormatRow {
    AudioOutputFormat format;
    std::string_view name;
};
// Searched in both directions: from the caller's text to the format, and from the format to the
// file extension. The names must therefore be lower case and usable as extensions. A new format
// needs a row here and a case in audio_codec_arguments.
static constexpr AudioFormatRow audio_formats[] = {
    { AudioOutputFormat::Mp3, "mp3" },
    { AudioOutputFormat::Wav, "wav" },
    { AudioOutputFormat::M4a, "m4a" },
    { AudioOutputFormat::Aac, "aac" },
    { AudioOutputFormat::Flac, "flac" },
};

Result<AudioOutputFormat> parse_audio_output_format(std::string_view text)
{
    // Trimming and lower-casing come before the lookup, so " MP3 " matches "mp3". The error text
    // shows the normalized form, not what the caller typed.
    auto normalized = to_lower_ascii(trim_unicode_whitespace(text));
    for (auto& row : audio_formats)
        if (row.name == normalized)
            return row.format;
    return Error("不支持的音频格式：" + normalized);
}

std::string_view audio_format_extension(AudioOutputFormat format)
{
    for (auto& row : audio_formats)
        if (row.format == format)
            return row.name;
    // Reached only for a value that has no row in the table.
    return "mp3";
}

// Returns the encoder options alone; the caller places them between the input options and the
// output path. The kind matters for WAV only.
std::vector<std::string> audio_codec_arguments(AudioOutputFormat format, AudioExportKind kind)
{
    switch (format) {
    case AudioOutputFormat::Mp3:
        return { "-c:a", "libmp3lame", "-q:a", "2" };
    case AudioOutputFormat::Wav:
        // Effect clips are all brought to 44.1 kHz stereo, so a set of them shares one layout. A
        // WAV segment gets no rate or channel option, so a 48 kHz mono source is not forced to
        // another layout here.
        if (kind == AudioExportKind::Effect)
            return { "-c:a", "pcm_s16le", "-ar", "44100", "-ac", "2" };
        return { "-c:a", "pcm_s16le" };
    case AudioOutputFormat::M4a:
    // Both formats use the same AAC encoder at 192 kbit/s; they differ in the extension of the
    // output file.
    case AudioOutputFormat::Aac:
        return { "-c:a", "aac", "-b:a", "192k" };
    case AudioOutputFormat::Flac:
        return { "-c:a", "flac" };
    }
    return {};
}

Result<fs::path> ensure_generated_audio_dir(const AppHandle& app)
{
    auto folder = TRY(ensure_media_storage_dir(app, "generated-audio"));
    std::error_code error;
    // A folder that already exists is no error here, so this can run before every export.
    fs::create_directories(folder, error);
    if (error)
        return Error("创建音频目录失败：" + error.message());
    return folder;
}

// ---------------------------------------------------------------------------
// Steps both commands take
// ---------------------------------------------------------------------------

// The stem of the input's file name, or `fallback` when it has none or it is not UTF-8.
static std::string input_stem(const fs::path& input, std::string_view fallback)
{
    auto stem = input.stem().string();
    if (stem.empty() || !is_valid_utf8(stem))
        return std::string(fallback);
    return stem;
}

// Error prefixes that let each command word its own failures. The first is used when the ffmpeg
// run itself returns an error, the second for a non-zero exit, an empty output or a failed commit.
// The views must outlive the export call, which the string literals passed by the callers do.
struct ExportWording {
    std::string_view cannot_start;
    std::string_view failed;
};

// Cuts [start, start + length) of the input's first audio stream into the
// output's partial file, and gives it its name once it is whole and not
// empty. A failed run leaves nothing.
static Result<void> export_audio_range(const AppState& state, const fs::path& input, double start, double length, AudioOutputFormat format,
    AudioExportKind kind, StagedOutput& output, const ExportWording& wording)
{
    auto command = hidden_command(state.ffmpeg_path);
    // Because -ss follows -i, ffmpeg decodes from the beginning and discards everything before the
    // start instead of jumping to it. The -t value is a length, not an end time: a range from 12.5
    // to 14 becomes "-ss 12.500 -t 1.500". The -y option lets ffmpeg write over an existing
    // partial file without asking.
    command.arguments = { "-y", "-i", input.string(), "-vn", "-map", "0:a:0", "-ss", fmt::format("{:.3f}", start), "-t", fmt::format("{:.3f}", length) };
    auto codec = audio_codec_arguments(format, kind);
    // ffmpeg applies options to the next file named on the command line, so the codec options must
    // go in before the output path.
    command.arguments.insert(command.arguments.end(), codec.begin(), codec.end());
    command.arguments.push_back(output.partial_path().string());
    // The time limit is based on start plus length because the part before the start is decoded as
    // well: a 5 second cut at 600 seconds is budgeted as 605 seconds of media.
    auto run = run_child_to_end(std::move(command), media_work_timeout(start + length));
    if (run.is_error())
        return Error(std::string(wording.cannot_start) + run.error().message);
    if (run.value().status != 0)
        return Error(std::string(wording.failed) + trim_unicode_whitespace(summarize_ffmpeg_error(to_valid_utf8(run.value().stderr_bytes))));
    // A run that wrote nothing (no file at all, or an empty one) made no result.
    std::error_code error;
    auto size = fs::file_size(output.partial_path(), error);
    // A missing file is let through to the next check, which reports it as an empty output. Other
    // errors mean the size could not be read and get their own message.
    if (error && error != std::errc::no_such_file_or_directory)
        return Error("读取输出文件失败：" + error.message());
    // Both halves are needed: for a missing file file_size sets the error and returns the largest
    // value, not zero.
    if (error || size == 0)
        return Error(std::string(wording.failed) + "输出文件为空");
    if (auto committed = output.commit(); committed.is_error())
        return Error(std::string(wording.failed) + committed.error().message);
    return {};
}

// Reply text has to be valid UTF-8, while a file path may hold other bytes. For such a path the
// returned text can differ from the real name.
static std::string path_text(const fs::path& path) { return to_valid_utf8(path.string()); }

// ---------------------------------------------------------------------------
// probe_video_audio_info, extract_video_audio_segment
// ---------------------------------------------------------------------------

static Result<Json> probe_video_audio_info(AppHandle& app, const CommandArgs& args)
{
    auto input = TRY(resolve_probed_input(app, args, "video-audio-extractor-inputs"));
    // A file without audio is not an error here: the reply carries hasAudio as false, whereas the
    // export commands stop with a message.
    auto track = TRY(probe_audio_track(app.state->ffprobe_path, input.path));
    // An extension that is not valid UTF-8 is reported as an empty string.
    auto reply = probe_reply(path_to_file_url(input.path), is_valid_utf8(input.extension) ? input.extension : std::string());
    reply["durationMs"] = track.duration_ms;
    reply["sizeBytes"] = track.size_bytes;
    reply["audioCodec"] = track.audio_codec;
    reply["hasAudio"] = track.has_audio;
    return reply;
}

// Exports one range chosen by the caller. Bounds outside the track are pulled into it rather than
// refused, and only a range that ends up too short is an error.
static Result<Json> extract_video_audio_segment(AppHandle& app, const CommandArgs& args)
{
    auto given = TRY(media_export_arguments(args));
    auto start_seconds = TRY(args.number("startSeconds"));
    auto end_seconds = TRY(args.number("endSeconds"));

    auto input = TRY(resolve_existing_media_input(app, given.input, "video-audio-extractor-inputs"));
    auto track = TRY(probe_audio_track(app.state->ffprobe_path, input));
    if (!track.has_audio)
        return Error("该视频没有可提取的音频轨道");
    // Seconds are used from here on. A track of unknown length that is reported as 0 ms gives a
    // total of 0, and the range check below then rejects it.
    double total = std::max(static_cast<double>(track.duration_ms) / 1000.0, 0.0);
    double start = std::min(std::max(start_seconds, 0.0), total);
    // An end of zero or less means the end of the track. For a 10 second track, start -2 and end 0
    // give 0 to 10, while start 12 and end 15 both become 10 and are rejected as too short.
    double end = end_seconds > 0 ? std::min(end_seconds, total) : total;
    if (start >= end || end - start < 0.05)
        return Error("裁切区间过短，请调整开始和结束时间");
    auto format = TRY(parse_audio_output_format(given.format));
    auto extension = audio_format_extension(format);
    auto folder = TRY(media_output_folder(given.output_dir, input, BlankFolderText::MeansNone));

    // The name is claimed before ffmpeg runs, so the export has a partial file to write to. An
    // input "talk.mp4" asks for the name "talk-audio" plus the chosen extension.
    auto claimed = StagedOutput::claim_named(folder, input_stem(input, "video") + "-audio", extension);
    if (claimed.is_error())
        return Error("导出音频失败：" + claimed.error().message);
    auto output = claimed.release_value();
    TRY(export_audio_range(*app.state, input, start, end - start, format, AudioExportKind::Segment, output, { "启动 ffmpeg 失败：", "导出音频失败：" }));
    std::error_code error;
    auto size = fs::file_size(output.path(), error);

    auto preview_folder = TRY(ensure_generated_audio_dir(app));
    // Taken from the output path and not from the input, so the preview follows the name the
    // export really got: "talk-audio" leads to "talk-audio-preview".
    auto exported_stem = input_stem(output.path(), "video-audio");
    auto preview = copy_to_unique_output_path(output.path(), preview_folder, exported_stem + "-preview", extension);
    if (preview.is_error())
        return Error("创建试听文件失败：" + preview.error().message);
    log::info(log_target, "[audio-extractor] 导出 {:.3f}s -> {:.3f}s：{}", start, end, output.path().string());

    Json reply = Json::object();
    reply["success"] = true;
    reply["filePath"] = path_text(output.path());
    reply["audioUrl"] = path_text(preview.value());
    reply["outputPath"] = path_text(output.path());
    reply["previewPath"] = path_text(preview.value());
    // This is the length of the clamped range, not a measurement of the written file: 2.5 to 4.0
    // gives 1500.
    reply["durationMs"] = saturating_milliseconds(end - start);
    reply["sizeBytes"] = size;
    return reply;
}

// ---------------------------------------------------------------------------
// extract_audio_effect_segments
// ---------------------------------------------------------------------------

Result<EffectSearchSettings> effect_search_settings(const CommandArgs& args)
{
    EffectSearchSettings settings;
    // A missing key takes the fallback, while an argument that fails to parse ends the whole
    // function with its error.
    auto number = [&](std::string_view key, double fallback) -> Result<double> { return TRY(args.optional_number(key)).value_or(fallback); };
    settings.min_effect = std::clamp(TRY(number("minEffectSeconds", 0.12)), 0.02, 10.0);
    // The order of these lines matters, because std::clamp needs a lower bound no greater than the
    // upper one. The minimum is at most 10, so it fits under 60 here, and the target below can
    // then be clamped between the two. A minimum of 2 with the other two left out raises the
    // maximum from 0.9 to 2 and the target from 0.38 to 2.
    settings.max_effect = std::clamp(TRY(number("maxEffectSeconds", 0.9)), settings.min_effect, 60.0);
    settings.padding = std::clamp(TRY(number("paddingSeconds", 0.0)), 0.0, 1.0);
    settings.target = std::clamp(TRY(number("targetEffectSeconds", 0.38)), settings.min_effect, settings.max_effect);
    // A missing value means 16; 0 is raised to 1 and 200 is lowered to 80. This also bounds how
    // many ffmpeg exports one command is meant to start.
    settings.segment_limit = std::min<uint64_t>(std::max<uint64_t>(TRY(args.optional_unsigned_integer("maxSegments")).value_or(16), 1), 80);
    settings.speech_guard = std::clamp(TRY(number("speechGuardSeconds", 0.05)), 0.0, 0.5);
    settings.min_gap = std::clamp(TRY(number("minGapSeconds", 0.25)), 0.03, 5.0);
    settings.min_silence = std::clamp(TRY(number("minSilenceSeconds", 0.01)), 0.01, 3.0);
    settings.noise_db = std::clamp(TRY(number("noiseDb", -40.0)), -70.0, -10.0);
    return settings;
}

static Result<Json> speech_argument(const CommandArgs& args)
{
    auto value = TRY(args.optional_json("speechSegments"));
    // A missing argument and an empty array mean the same to the caller of this function: no
    // speech input was given.
    if (!value)
        return Json::array();
    if (!value->is_array())
        return args.invalid("speechSegments", fmt::format("invalid type: {}, expected a sequence", describe_json_value(*value)));
    if (value->size() > max_speech_items)
        return args.invalid("speechSegments", fmt::format("at most {} speech items can be searched at once", max_speech_items));
    return std::move(*value);
}

// ffmpeg's silence detector over the input.
static Result<std::vector<TimeRange>> effect_silences(const AppState& state, const fs::path& input, const EffectSearchSettings& settings,
    double total)
{
    // The duration is written with three decimals, and the settings keep it at 0.01 or more, so it
    // cannot round to zero. The default appears as "d=0.010".
    auto filter = fmt::format("silencedetect=n={}dB:d={:.3f}", shortest_decimal_text(settings.noise_db), settings.min_silence);
    auto command = hidden_command(state.ffmpeg_path);
    // The null output discards the decoded audio, since only the log is wanted. The detector
    // writes its findings to stderr at the info level, so the log level must not be lowered here
    // as it is for the waveform run.
    command.arguments = { "-hide_banner", "-i", input.string(), "-af", filter, "-f", "null", "-" };
    auto run = run_child_to_end(std::move(command));
    if (run.is_error())
        return Error("启动 ffmpeg 静音检测失败：" + run.error().message);
    auto report = to_valid_utf8(run.value().stderr_bytes);
    // A run that fails after it printed silences (a damaged tail) still tells
    // where the silences are.
    if (run.value().status != 0 && report.find("silence_") == std::string::npos)
        return Error("音效检测失败：" + trim_unicode_whitespace(summarize_ffmpeg_error(report)));
    return parse_silence_report(report, total);
}

// The input decoded to 16 kHz mono floats, folded into its level envelope as
// it arrives.
static Result<LevelEnvelope> effect_envelope(const AppState& state, const fs::path& input, size_t step)
{
    LevelEnvelope envelope(step);
    auto command = hidden_command(state.ffmpeg_path);
    // With the log level at error, stderr holds just the text wanted for a failure message, while
    // the samples go to stdout. At 16000 samples of 4 bytes a second, an hour of audio is about
    // 230 MB, which is why it is folded in as it arrives and not collected first.
    command.arguments = { "-hide_banner", "-loglevel", "error", "-i", input.string(), "-vn", "-ac", "1", "-ar", "16000", "-f", "f32le", "pipe:1" };
    auto run = run_child_streaming_output(std::move(command), [&](std::string_view bytes) { envelope.feed(bytes); });
    if (run.is_error())
        return Error("启动 ffmpeg 波形分析失败：" + run.error().message);
    // Unlike the silence run, a failed decode is not used in part: the envelope built so far is
    // dropped.
    if (run.value().status != 0)
        return Error("读取音频波形失败：" + trim_unicode_whitespace(summarize_ffmpeg_error(to_valid_utf8(run.value().stderr_bytes))));
    return envelope;
}

// Builds the reply for a search with results and for one without. Finding nothing is still a
// success, with a message that depends on whether the speech gaps were searched. The speech count
// is that of the collected ranges, not of the items the caller sent.
static Json effect_reply(const Json& segments, const EffectSearchPlan& plan, size_t speech_range_count)
{
    Json reply = Json::object();
    reply["success"] = true;
    reply["segments"] = segments;
    if (segments.empty())
        reply["message"] = plan.used_asr_gaps ? "ASR 空隙里未检测到符合条件的短促音效片段，可手动缩小区间或放宽时长范围"
                                              : "未检测到符合条件的短促音效片段，可放宽时长范围或调整静音阈值";
    reply["usedAsrGaps"] = plan.used_asr_gaps;
    reply["asrSearchMode"] = plan.mode;
    reply["speechRangeCount"] = speech_range_count;
    reply["gapRangeCount"] = plan.ranges.size();
    reply["gapTotalSeconds"] = total_range_seconds(plan.ranges);
    return reply;
}

// Finds short effects and exports each as its own file with a preview. The arguments are parsed
// before any child process starts, and the format before the slow analysis runs, so a bad request
// fails early.
static Result<Json> extract_audio_effect_segments(AppHandle& app, const CommandArgs& args)
{
    auto given = TRY(media_export_arguments(args));
    auto settings = TRY(effect_search_settings(args));
    auto speech_items = TRY(speech_argument(args));

    auto input = TRY(resolve_existing_media_input(app, given.input, "audio-effect-extractor-inputs"));
    auto track = TRY(probe_audio_track(app.state->ffprobe_path, input));
    if (!track.has_audio)
        return Error("当前文件没有可提取的音频轨道");
    double total = std::max(static_cast<double>(track.duration_ms) / 1000.0, 0.0);
    auto format = TRY(parse_audio_output_format(given.format));
    auto extension = audio_format_extension(format);

    // Used twice below: as the fallback source of segments when no level peak fits, and to tighten
    // whatever segments were found.
    auto silences = TRY(effect_silences(*app.state, input, settings, total));
    // The plan depends on the speech input alone, so it is made before the
    // waveform run and only the envelope it needs is built.
    bool has_speech_input = !speech_items.empty();
    auto speech = collect_speech_ranges(speech_items, total);
    // The flag comes from the raw items and not from the collected ranges, so the plan can tell
    // "no speech given" from "speech given, but no range came out of it".
    auto plan = plan_effect_search(speech, has_speech_input, total, settings);
    auto envelope = TRY(effect_envelope(*app.state, input, plan.used_asr_gaps ? 80 : 160));

    std::vector<EffectSegment> segments;
    if (plan.used_asr_gaps) {
        // Only the planned ranges are searched in this mode. If they hold nothing, the result
        // stays empty; there is no fallback to the whole track.
        segments = search_ranges_for_effects(envelope.frames(), envelope.sample_count(), plan.ranges, total, settings);
    } else {
        // Without speech gaps the peaks of the whole track are tried, and a peak that yields no
        // segment is skipped. Only if none is left are segments made from the silences.
        for (auto& peak : global_level_peaks(envelope.frames(), envelope.sample_count(), total, settings))
            if (auto segment = peak_to_segment(peak, total, settings))
                segments.push_back(*segment);
        if (segments.empty())
            segments = island_segments(silences, total, settings);
    }
    segments = tighten_to_silences(segments, silences, settings);
    // Returns before any folder is prepared or name claimed, so a search without results writes no
    // output files.
    if (segments.empty())
        return effect_reply(Json::array(), plan, speech.size());

    auto folder = TRY(media_output_folder(given.output_dir, input, BlankFolderText::MeansNone));
    auto preview_folder = TRY(ensure_generated_audio_dir(app));
    auto stem = input_stem(input, "audio");
    Json exported = Json::array();
    for (size_t index = 0; index < segments.size(); ++index) {
        auto& segment = segments[index];
        // Numbers start at 1 and are padded to two digits so that the files sort in order: the
        // first effect of "talk.mp4" is "talk-音效-01". The same number is sent as the item's index.
        auto name = fmt::format("{}-音效-{:02}", stem, index + 1);
        auto claimed = StagedOutput::claim_named(folder, name, extension);
        if (claimed.is_error())
            return Error("导出片段失败：" + claimed.error().message);
        auto output = claimed.release_value();
        // Each segment gets its own ffmpeg run, and the first failure ends the command with an
        // error instead of a shorter list.
        TRY(export_audio_range(*app.state, input, segment.start, segment.end - segment.start, format, AudioExportKind::Effect, output,
            { "启动 ffmpeg 导出片段失败：", "导出片段失败：" }));
        auto preview = copy_to_unique_output_path(output.path(), preview_folder, name + "-preview", extension);
        if (preview.is_error())
            return Error("创建音效试听文件失败：" + preview.error().message);
        std::error_code error;
        auto size = fs::file_size(output.path(), error);
        Json item = Json::object();
        item["index"] = index + 1;
        item["startSeconds"] = segment.start;
        item["endSeconds"] = segment.end;
        item["durationMs"] = saturating_milliseconds(segment.end - segment.start);
        item["peakSeconds"] = segment.peak_time;
        item["score"] = segment.score;
        item["filePath"] = path_text(output.path());
        item["outputPath"] = path_text(output.path());
        item["audioUrl"] = path_text(preview.value());
        // On an error file_size returns the largest value of its type, so 0 is sent in its place.
        item["sizeBytes"] = error ? 0 : size;
        exported.push_back(std::move(item));
    }
    log::info(log_target, "[audio-effects] {} 个音效片段（{}）：{}", exported.size(), plan.mode, input.string());
    return effect_reply(exported, plan, speech.size());
}

static constexpr CommandEntry audio_extractor_table[] = {
    // {inputPath} -> {success, filePath, format, durationMs, sizeBytes, audioCodec, hasAudio}
    { "probe_video_audio_info", CommandKind::Async, probe_video_audio_info },
    // {inputPath, outputFormat, outputDir?, startSeconds, endSeconds}
    //   -> {success, filePath, audioUrl, outputPath, previewPath, durationMs, sizeBytes}
    { "extract_video_audio_segment", CommandKind::Async, extract_video_audio_segment },
    // {inputPath, outputFormat, outputDir?, noiseDb?, minSilenceSeconds?, minEffectSeconds?, maxEffectSeconds?,
    //  paddingSeconds?, targetEffectSeconds?, maxSegments?, speechSegments?, speechGuardSeconds?, minGapSeconds?}
    //   -> {success, segments, message?, usedAsrGaps, asrSearchMode, speechRangeCount, gapRangeCount, gapTotalSeconds}
    { "extract_audio_effect_segments", CommandKind::Async, extract_audio_effect_segments },
};

// The span refers to the static table above, so it stays valid for the life of the program.
std::span<const CommandEntry> audio_extractor_commands() { return audio_extractor_table; }

}
