/*
 * Splits the converter into functions that only transform data and two handlers that run tools.
 * One handler resolves an input, has ffprobe report on it and reduces the report to a flat reply.
 * The other checks the request, claims an output name, builds an argument list, runs ffmpeg into
 * the claim's partial path and commits that file once the run has produced something. Checks come
 * before the claim, and the claim before ffmpeg, because the argument list needs the partial path.
 * No state is kept between calls.
 */
#include "video_converter.h"

#include <algorithm>
#include <base/log.h>
#include <base/strings.h>
#include <commands/user/command_utils.h>
#include <commands/user/output_files.h>
#include <commands/user/json_helpers.h>
#include <commands/user/media_tools.h>
#include <fmt/format.h>
#include <state/app_state.h>
#include <tasks/task_database.h>

namespace vorlane {

static constexpr std::string_view log_target = "vorlaneai::commands::video_converter";

static constexpr std::string_view video_formats[] = { "mp4", "mov", "mkv", "webm", "avi", "gif" };

// Gives 0 for a missing key and for a value that is not an integer, including a number written as
// a string. An unsigned value above INT64_MAX is capped there, since a plain cast would turn it
// negative.
static int64_t integer_field(const Json& object, std::string_view key)
{
    auto* value = json_member(object, key);
    if (!value || !value->is_number_integer())
        return 0;
    if (value->is_number_unsigned())
        return static_cast<int64_t>(std::min<uint64_t>(value->get<uint64_t>(), INT64_MAX));
    return value->get<int64_t>();
}

VideoProbeInfo video_probe_info(const Json& report)
{
    VideoProbeInfo info;
    std::string audio_codec;
    if (auto* streams = json_member(report, "streams"); streams && streams->is_array()) {
        for (auto& stream : *streams) {
            auto type = json_get_string_or(stream, "codec_type", "");
            // A video stream that reports width 0 does not end the search, so a later one can
            // still supply the size and codec. Once a nonzero width is stored, further video
            // streams are ignored.
            if (type == "video" && info.width == 0) {
                info.width = integer_field(stream, "width");
                info.height = integer_field(stream, "height");
                info.video_codec = json_get_string_or(stream, "codec_name", "");
            } else if (type == "audio" && audio_codec.empty()) {
                audio_codec = json_get_string_or(stream, "codec_name", "");
            }
        }
    }
    info.duration_ms = report_duration_ms(report);
    info.size_bytes = report_size_bytes(report);
    // Sound is recognised by its codec name, so an audio stream without a codec_name leaves this
    // false.
    info.has_audio = !audio_codec.empty();
    return info;
}

// One preset expressed on three encoder scales. On each of them a lower number means better
// quality and a larger file.
struct QualityValues {
    std::string_view h264_crf;
    std::string_view vp8_crf;
    std::string_view mpeg4_q;
};

// Anything other than the exact words "high" and "low" gets the medium values, so a misspelt
// preset converts instead of failing.
static QualityValues quality_values(const std::string& quality)
{
    if (quality == "high")
        return { "18", "8", "2" };
    if (quality == "low")
        return { "28", "16", "6" };
    return { "23", "12", "4" };
}

std::vector<std::string> video_conversion_arguments(const fs::path& input, const fs::path& output, const VideoConversion& conversion)
{
    auto& format = conversion.format;
    bool gif = format == "gif";
    std::vector<std::string> arguments { "-y", "-i", input.string() };

    std::vector<std::string> filters;
    if (conversion.width) {
        // Both bounds are even, so clearing the lowest bit afterwards cannot leave the range: 1081
        // becomes 1080, and 5 is first raised to 16.
        auto width = std::clamp<int64_t>(*conversion.width, 16, 7680);
        // The H.264, VP8 and MPEG-4 encoders refuse an odd width; "-2" keeps
        // the height even as well.
        if (!gif)
            width &= ~int64_t(1);
        filters.push_back(fmt::format("scale={}:{}", width, gif ? "-1" : "-2"));
    }
    // A GIF gets its rate as a filter, 15 when none is given, so its filter list is never empty. A
    // width of 480 gives "scale=480:-1,fps=15". Other formats use "-r", and without a requested
    // rate that option is left out.
    if (gif)
        filters.push_back(fmt::format("fps={}", conversion.fps.value_or(15)));
    if (!filters.empty())
        arguments.insert(arguments.end(), { "-vf", fmt::format("{}", fmt::join(filters, ",")) });
    if (!gif && conversion.fps)
        arguments.insert(arguments.end(), { "-r", std::to_string(*conversion.fps) });

    bool audio = conversion.keep_audio && !gif;
    auto quality = quality_values(conversion.quality);
    auto add = [&](std::initializer_list<std::string_view> more) {
        for (auto item : more)
            arguments.emplace_back(item);
    };
    if (gif) {
        add({ "-map", "0:v:0", "-an", "-loop", "0" });
    } else {
        add({ "-map", "0:v:0" });
        // "0:a?" takes the first audio stream when there is one, so a source
        // without sound converts as well.
        if (audio)
            add({ "-map", "0:a?" });
        if (format == "webm") {
            // For libvpx, "-crf" sets the quality aimed at while "-b:v" acts as the ceiling on the
            // bitrate.
            add({ "-c:v", "libvpx", "-b:v", "2M", "-crf", quality.vp8_crf });
            audio ? add({ "-c:a", "libvorbis", "-q:a", "5" }) : add({ "-an" });
        } else if (format == "avi") {
            add({ "-c:v", "mpeg4", "-q:v", quality.mpeg4_q });
            audio ? add({ "-c:a", "mp3", "-b:a", "192k" }) : add({ "-an" });
        } else {
            // MP4, MOV and MKV all end here, as would any unknown name, so the caller has to check
            // the format first. yuv420p is the pixel format that players support most widely.
            add({ "-c:v", "libx264", "-preset", "medium", "-threads", "1", "-crf", quality.h264_crf, "-pix_fmt", "yuv420p" });
            audio ? add({ "-c:a", "aac", "-b:a", "192k" }) : add({ "-an" });
            if (format == "mp4")
                add({ "-movflags", "+faststart" });
        }
    }
    // The output has to come last, because ffmpeg applies output options to the file named after
    // them. No "-f" is passed, so the container follows from the extension of this path.
    arguments.push_back(output.string());
    return arguments;
}

static Result<Json> probe_video_info(AppHandle& app, const CommandArgs& args)
{
    auto input = TRY(resolve_probed_input(app, args, "video-converter-inputs"));
    auto report = TRY(probe_media_report(app.state->ffprobe_path, input.path, { "启动 ffprobe 失败：", "读取视频信息失败：", "无法解析该文件", "解析视频信息失败：" }));
    auto info = video_probe_info(report);
    auto reply = probe_reply(path_to_slash_string(input.path), to_valid_utf8(input.extension));
    reply["videoCodec"] = info.video_codec;
    reply["width"] = info.width;
    reply["height"] = info.height;
    reply["durationMs"] = info.duration_ms;
    reply["sizeBytes"] = info.size_bytes;
    reply["hasAudio"] = info.has_audio;
    return reply;
}

static Result<Json> convert_video_format(AppHandle& app, const CommandArgs& args)
{
    auto given = TRY(media_export_arguments(args));
    VideoConversion conversion;
    conversion.width = TRY(args.optional_integer("width"));
    conversion.fps = TRY(args.optional_integer("fps"));
    conversion.quality = TRY(args.optional_text("quality")).value_or("medium");
    conversion.keep_audio = TRY(args.flag("keepAudio"));

    auto input = TRY(resolve_existing_media_input(app, given.input, "video-converter-inputs"));
    // Lower-casing lets "MP4" pass the list below, while the error message still quotes the format
    // as it was given.
    conversion.format = to_lower_ascii(given.format);
    if (std::find(std::begin(video_formats), std::end(video_formats), conversion.format) == std::end(video_formats))
        return Error("不支持的目标格式：" + given.format);
    auto folder = TRY(media_output_folder(given.output_dir, input, BlankFolderText::NamesFolder));
    auto stem = to_valid_utf8(input.stem().string());
    if (stem.empty())
        stem = "video";
    auto claimed = StagedOutput::claim_named(folder, stem + "-" + conversion.format, conversion.format);
    if (claimed.is_error())
        return Error("转换失败：" + claimed.error().message);
    auto output = claimed.release_value();

    // An error from the run itself is reported as a failure to start. A nonzero exit status is not
    // an error here and is handled further down with ffmpeg's own output.
    auto command = hidden_command(app.state->ffmpeg_path);
    command.arguments = video_conversion_arguments(input, output.partial_path(), conversion);
    auto run = run_child_to_end(std::move(command));
    if (run.is_error())
        return Error("启动 ffmpeg 失败：" + run.error().message);
    // On failure file_size returns the largest possible value, which would pass the "size > 0"
    // test alone, so the error code is tested as well.
    std::error_code error;
    auto size = fs::file_size(output.partial_path(), error);
    // An empty file is a run that wrote nothing.
    if (run.value().status == 0 && !error && size > 0) {
        if (auto committed = output.commit(); committed.is_error())
            return Error("转换失败：" + committed.error().message);
        log::info(log_target, "[video-converter] {} -> {}", input.string(), output.path().string());
        auto text = path_to_slash_string(output.path());
        Json reply = Json::object();
        reply["success"] = true;
        reply["filePath"] = text;
        reply["outputPath"] = text;
        reply["sizeBytes"] = size;
        return reply;
    }
    // ffmpeg writes its log to stderr, so that text is preferred, and stdout is used just when
    // stderr is blank.
    auto detail = lenient_trimmed_text(run.value().stderr_bytes);
    if (detail.empty())
        detail = lenient_trimmed_text(run.value().stdout_bytes);
    return Error("转换失败：" + trim_unicode_whitespace(summarize_ffmpeg_error(detail, RepeatedLines::Collapse)));
}

static constexpr CommandEntry video_converter_table[] = {
    // {inputPath} -> {success, filePath, format, videoCodec, width, height, durationMs, sizeBytes, hasAudio}
    { "probe_video_info", CommandKind::Async, probe_video_info },
    // {inputPath, outputFormat, outputDir?, width?, fps?, quality?, keepAudio} -> {success, filePath, outputPath, sizeBytes}
    { "convert_video_format", CommandKind::Async, convert_video_format },
};

std::span<const CommandEntry> video_converter_commands() { return video_converter_table; }

}
