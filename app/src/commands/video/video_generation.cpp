/*
 * Builds and reshapes media by running ffmpeg for five page commands: burning subtitles into a
 * video, cutting lip-sync audio, joining clips, levelling driving audio, and putting a finished
 * soundtrack under a video. A command reads its arguments, probes its inputs, composes an ffmpeg
 * argument list and runs it, then answers with a JSON object of paths and durations. Outputs made
 * of one file are written to a staged partial path, probed or measured there and only then
 * committed, so a failed run returns before the final name is taken. The audio splitter instead
 * fills a folder that it keeps once the last chunk is written. Errors leave early through TRY, and
 * the table at the end connects command names to handlers.
 */
#include "video_generation.h"

#include <commands/oral/cutting.h>
#include <commands/oral/oral_pipeline.h>
#include "subtitle_ass.h"
#include "video_media.h"
#include <algorithm>
#include <base/log.h>
#include <base/strings.h>
#include <cmath>
#include <commands/one_sentence_native_text/font_face.h>
#include <commands/one_sentence_native_text/font_files.h>
#include <commands/user/filter_helpers.h>
#include <commands/user/json_helpers.h>
#include <commands/user/library_support.h>
#include <commands/user/output_files.h>
#include <commands/user/scratch_use.h>
#include <fmt/format.h>
#include <map>
#include <platform/fonts.h>
#include <state/app_state.h>

namespace vorlane {

using namespace video_media;

static constexpr std::string_view log_target = "vorlaneai::commands::video_generation";
// More chunks or clips than this are no lip-sync job.
static constexpr size_t max_chunks = 1000;
// Bounds the ffmpeg inputs of one merge: the re-encoding path opens one -i for each clip and
// writes filter lines for each.
static constexpr size_t max_merge_inputs = 500;

static std::string decimal(double value) { return fmt::format("{:.6f}", value); }
// Used for the times reported to the page, 1.23456 becoming 1.235. Cutting itself uses the
// unrounded seconds, so rounding does not shift a chunk's edge.
static double rounded_millis(double seconds) { return std::round(seconds * 1000) / 1000; }

// ---------------------------------------------------------------------------
// Subtitle video
// ---------------------------------------------------------------------------

// The fonts of the subtitle styles as libass finds them: a family name read
// from the file that stands for the template's font, and, for a file that the
// system's font configuration does not know, a link to it in a folder of the
// job's own that libass is pointed at.
class SubtitleFonts {
public:
    // Only stores the path. The folder is created in resolve() when a font first needs a link, so
    // a job that uses system fonts leaves none behind.
    explicit SubtitleFonts(fs::path folder)
        : m_folder(std::move(folder))
    {
    }

    // Answers from the cache when the same name and file were asked for before, so a font shared
    // by several styles is read, parsed and linked once.
    std::string family_of(const subtitle_ass::TextStyle& style)
    {
        // The newline keeps the two parts apart: without it, name "ab" with file "c" and name "a"
        // with file "bc" would share a key.
        auto key = style.font_name + '\n' + style.font_file.value_or("");
        if (auto found = m_families.find(key); found != m_families.end())
            return found->second;
        // Must run before the emplace: resolve() numbers its link by the current cache size. The
        // first font is number 0, and since each new key then adds an entry, the next one gets
        // another number.
        auto family = resolve(style);
        m_families.emplace(key, family);
        return family;
    }

    // The folder of linked fonts, when any was needed.
    std::optional<fs::path> private_folder() const { return m_linked ? std::optional(m_folder) : std::nullopt; }

private:
    // Tries the style's own file, then a file found by the font's name. When no file is found,
    // read or parsed, or the face has no family name, the style's name goes back unchanged and
    // libass looks it up itself; a missing font therefore does not fail the job.
    std::string resolve(const subtitle_ass::TextStyle& style)
    {
        std::optional<fs::path> file;
        if (style.font_file)
            file = resolve_windows_font_file(*style.font_file);
        if (!file)
            file = resolve_windows_font_file(style.font_name);
        if (!file)
            return style.font_name;
        // The limit passed is 256 << 20, that is 268,435,456 bytes.
        auto bytes = native_text::read_font_file(*file, 256ull << 20);
        auto* read = std::get_if<std::shared_ptr<const std::vector<uint8_t>>>(&bytes);
        if (!read)
            return style.font_name;
        auto face = native_text::FontFace::parse(*read);
        if (face.is_error() || face.value()->family_name().empty())
            return style.font_name;
        // A system font is found by its family name alone; other files need a link in the job's
        // folder. The target is made absolute because a relative symlink would be looked up from
        // the link's folder, not from the working directory. If linking fails, the family name is
        // still returned and m_linked is left as it was.
        if (!platform::is_system_font_path(*file)) {
            std::error_code error;
            fs::create_directories(m_folder, error);
            auto link = m_folder / fmt::format("font-{}{}", m_families.size(), file->extension().string());
            fs::create_symlink(fs::absolute(*file, error), link, error);
            if (!error)
                m_linked = true;
        }
        return face.value()->family_name();
    }

    fs::path m_folder;
    // Set once a link really exists; until then private_folder() gives nothing and the ass filter
    // gets no fontsdir.
    bool m_linked = false;
    // Maps font name plus file to the resolved family, fallback names included. Its size also
    // numbers the links.
    std::map<std::string, std::string> m_families;
};

// Chooses the cues and optional music, writes an ASS file into a scratch folder, then burns it
// into the picture in one ffmpeg run whose filter graph also handles the sound. The answer's
// syncMode tells whether the timing came from the page or was estimated here.
static Result<Json> generate_subtitle_video_local(AppHandle& app, const CommandArgs& args)
{
    auto video_reference = TRY(args.text("videoUrl"));
    auto text = TRY(args.optional_text("text")).value_or("");
    auto subtitle_template = TRY(args.optional_json("subtitleTemplate")).value_or(Json::object());
    auto settings = TRY(args.optional_json("subtitleSettings")).value_or(Json::object());
    auto segments = TRY(args.optional_json("subtitleSegments")).value_or(Json());
    auto add_bgm = TRY(optional_flag_argument(args, "addBgm"));
    auto bgm_reference = trim(TRY(args.optional_text("bgmFile")).value_or(""));
    // Volumes are percentages: music defaults to 30 and the video's own sound to 100.
    auto bgm_volume = TRY(args.optional_number("bgmVolume")).value_or(30);
    auto original_volume = TRY(args.optional_number("originalVolume")).value_or(100);
    auto task_id = TRY(task_id_argument(args));

    auto video = TRY(input_file(app, video_reference, "Video", "subtitle-video-source", "mp4", max_remote_media_bytes));
    auto info = TRY(probe_media(app.state->ffprobe_path, video));
    if (!info.has_video || info.width == 0 || info.height == 0)
        return Error("视频没有可用的画面：" + video_reference);
    // Written as a negated comparison so that NaN is refused as well as zero and negative values.
    // The duration is needed below for the cues, the trimming of the music and the time limit.
    if (!(info.duration > 0))
        return Error("无法读取视频时长：" + video_reference);

    auto look = subtitle_ass::read_subtitle_look(subtitle_template, settings);
    // The line width depends on both the look and the frame size, so the video has to be probed
    // before cues can be made.
    auto max_units = subtitle_ass::max_line_units(look, info.width, info.height);
    auto cues = subtitle_ass::provided_cues(segments, info.duration, max_units);
    std::string sync_mode = "provided";
    // Segments from the page win. Only when they yield no cue is the plain text spread over the
    // video's length by estimate.
    if (cues.empty()) {
        cues = subtitle_ass::estimated_cues(text, info.duration, max_units);
        sync_mode = "estimated";
    }
    // A title alone is enough to go on: an enabled, non-blank title makes a video even with no
    // cues or with the body hidden. Without one, there must be cues and a visible body.
    bool has_title = look.title.enabled && !trim(look.title.source_title).empty();
    if ((cues.empty() || !look.body_visible) && !has_title)
        return Error("字幕文本为空，无法生成字幕视频");

    std::optional<fs::path> music;
    // Music needs both the flag and a non-blank file; the flag alone gives a video without music
    // and no error. A file without an audio track is refused here, before ffmpeg is given a graph
    // that reads [1:a].
    if (add_bgm && !bgm_reference.empty()) {
        music = TRY(input_file(app, bgm_reference, "Background music", "subtitle-video-bgm", "mp3", max_remote_media_bytes));
        if (!TRY(probe_media(app.state->ffprobe_path, *music)).has_audio)
            return Error("背景音乐没有音轨：" + bgm_reference);
    }

    ScratchUse scratch_use(app.state->temp_dir);
    auto work = TRY(ScratchFolder::create(TRY(work_folder(app)), "subtitle-video"));
    SubtitleFonts fonts(work.path() / "fonts");
    // Fonts are resolved through this callback while the document is built, so private_folder()
    // may be asked only afterwards; earlier it would not yet know of any link.
    auto document = subtitle_ass::ass_document(look, cues, info.width, info.height, info.duration,
        [&](const subtitle_ass::TextStyle& style) { return fonts.family_of(style); });
    auto ass_file = work.path() / "subtitles.ass";
    if (auto written = write_whole_text_file(ass_file, document); written.is_error())
        return Error("Failed to write subtitle file: " + written.error().message);

    auto output = TRY(StagedOutput::claim(TRY(media_folder(app, "generated-videos")), fmt::format("subtitle-video-{}", library::now_millis()), "mp4"));
    // The order of inputs is fixed: the video is 0 and the music 1, as the labels [0:v], [0:a] and
    // [1:a] below expect. The loop option stands before the music's -i because it applies to the
    // next input.
    std::vector<std::string> arguments = { "-i", video.string() };
    if (music)
        arguments.insert(arguments.end(), { "-stream_loop", "-1", "-i", music->string() });

    // The path sits in single quotes inside the filter graph, where characters such as colons have
    // a meaning of their own, hence the escaping. The fonts folder is treated the same way.
    auto graph = fmt::format("[0:v]ass=filename='{}'", escape_filter_path(ass_file));
    if (auto private_fonts = fonts.private_folder())
        graph += fmt::format(":fontsdir='{}'", escape_filter_path(*private_fonts));
    graph += "[v]";
    auto original_gain = volume_percent_to_gain(original_volume);
    // The sound takes one of four ways: music, mixed with the original if there is one; the
    // original at a changed volume; the original copied; or no audio stream. At most one of
    // copy_audio and audio_label is set, and with neither the output is silent.
    bool copy_audio = false;
    std::optional<std::string> audio_label;
    if (music) {
        // The music loops without end, so atrim must stop it at the video's length: a 20 s track
        // under a 50 s video plays twice and then for 10 s. Resetting the timestamps makes it
        // start at zero.
        auto music_chain = fmt::format("[1:a]volume={},atrim=0:{},asetpts=PTS-STARTPTS", decimal(volume_percent_to_gain(bgm_volume)), decimal(info.duration));
        if (info.has_audio) {
            // The original is the first input, so duration=first ends the mix with it. normalize=0
            // stops amix from scaling its inputs down by their number, which would undo the two
            // volumes set just before.
            graph += fmt::format(";[0:a]volume={}[original];{}[music];[original][music]amix=inputs=2:duration=first:dropout_transition=0:normalize=0[a]",
                decimal(original_gain), music_chain);
        } else {
            graph += ";" + music_chain + "[a]";
        }
        audio_label = "[a]";
    } else if (info.has_audio && original_gain != 1.0) {
        // A gain other than exactly 1.0 changes samples, so the sound must be filtered and
        // encoded; at 1.0 the next branch copies the track without loss.
        graph += fmt::format(";[0:a]volume={}[a]", decimal(original_gain));
        audio_label = "[a]";
    } else if (info.has_audio) {
        copy_audio = true;
    }
    // Once -map is used, ffmpeg takes only mapped streams, so an audio stream appears only if one
    // of the branches below maps it.
    arguments.insert(arguments.end(), { "-filter_complex", graph, "-map", "[v]" });
    if (audio_label)
        arguments.insert(arguments.end(), { "-map", *audio_label, "-c:a", "aac", "-b:a", "192k" });
    else if (copy_audio)
        arguments.insert(arguments.end(), { "-map", "0:a:0", "-c:a", "copy" });
    // yuv420p is the pixel format players widely accept, and faststart moves the index to the
    // front so playback can begin before the whole file has arrived. The output path comes last
    // because options apply to the file that follows them.
    arguments.insert(arguments.end(),
        { "-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-y", output.partial_path().string() });

    log::info(log_target, "[subtitle-video] {} 条字幕（{}），{}x{}，{:.3f}s，背景音乐：{}", cues.size(), sync_mode, info.width, info.height, info.duration,
        music ? "是" : "否");
    TRY(run_ffmpeg(app, std::move(arguments), task_id, "字幕视频生成", encode_timeout(info.duration)));
    // The partial file is probed before the commit, so a run that ended without usable picture or
    // length does not reach the final path.
    auto result = TRY(probe_media(app.state->ffprobe_path, output.partial_path()));
    if (!result.has_video || !(result.duration > 0))
        return Error("字幕视频生成失败：输出文件不完整");
    if (auto committed = output.commit(); committed.is_error())
        return Error("Failed to save subtitle video: " + committed.error().message);
    return Json { { "success", true }, { "filePath", to_valid_utf8(output.path().string()) }, { "videoUrl", path_to_file_url(output.path()) },
        { "syncMode", sync_mode } };
}

// ---------------------------------------------------------------------------
// Lip-sync audio chunks
// ---------------------------------------------------------------------------

// The source audio: the local path when given, else the URL (local or
// remote), else the base64 audio written into the job's folder.
static Result<fs::path> lipsync_source(const AppHandle& app, const CommandArgs& args, const fs::path& work)
{
    // Blank values count as not given, so a path of spaces falls through to the URL and then to
    // the base64 text. The first non-blank source decides: if it fails, the error is returned and
    // the others are not tried.
    auto file_path = trim(TRY(args.optional_text("audioFilePath")).value_or(""));
    if (!file_path.empty())
        return local_input_file(app, file_path, "Audio file");
    auto url = trim(TRY(args.optional_text("audioUrl")).value_or(""));
    if (!url.empty())
        return input_file(app, url, "Audio file", "lipsync-audio-source", "wav", max_remote_media_bytes);
    auto base64 = trim(TRY(args.optional_text("audioBase64")).value_or(""));
    if (base64.empty())
        return Error("缺少需要切分的音频");
    auto bytes = decode_base64_payload(base64);
    if (bytes.is_error() || bytes.value().empty())
        return Error("音频数据无法解码");
    // In "data:audio/mpeg;base64,..." the first delimiter is at 15, so 10 characters from position
    // 5 give "audio/mpeg". With no delimiter the count is huge and substr stops at the end of the
    // text. Plain base64 gives an empty type.
    auto mime = base64.starts_with("data:") ? base64.substr(5, base64.find_first_of(";,") - 5) : std::string();
    auto source = work / ("source." + normalize_audio_extension("", mime, "wav"));
    if (auto written = write_whole_text_file(source, bytes.value()); written.is_error())
        return Error("Failed to write audio file: " + written.error().message);
    return source;
}

// The cut points inside (0, duration): the given ones when the page sent
// any, else every `segment_seconds`; none gives one chunk.
static Result<std::vector<double>> lipsync_cut_points(const CommandArgs& args, double duration)
{
    auto given = TRY(args.optional_json("cutPoints"));
    std::vector<double> points;
    bool has_given = false;
    if (given && given->is_array()) {
        for (auto& value : *given) {
            if (!value.is_number())
                continue;
            // Set before the range check: for a 10 s file, the points [0, 99] are both dropped,
            // yet they still count as given and yield one chunk rather than falling back to
            // segmentSeconds. An empty array, or one without numbers, does fall back.
            has_given = true;
            auto point = value.get<double>();
            if (std::isfinite(point) && point > 0 && point < duration)
                points.push_back(point);
        }
    }
    if (!has_given) {
        auto length = TRY(args.optional_number("segmentSeconds")).value_or(0);
        // Checking the quotient first bounds the loop below: a tiny length would otherwise add
        // points almost without end. For 9.02 s in steps of 3, the points are 3 and 6; 9 is not
        // below 8.97, so the last chunk runs from 6 to 9.02.
        if (std::isfinite(length) && length > 0) {
            if (duration / length > max_chunks)
                return Error(fmt::format("音频切片过多：每段 {} 秒会切出 {} 段以上", length, max_chunks));
            // A sliver of a few milliseconds at the end is no chunk of its own.
            for (double point = length; point < duration - 0.05; point += length)
                points.push_back(point);
        }
    }
    std::sort(points.begin(), points.end());
    // Sorting comes first because unique compares only neighbours and the difference b - a must
    // not be negative. The points 5, 2 and 2.0004 become 2 and 5, which avoids a chunk of under a
    // millisecond.
    points.erase(std::unique(points.begin(), points.end(), [](double a, double b) { return b - a < 0.001; }), points.end());
    // n points make n + 1 chunks, so at most 999 points pass.
    if (points.size() + 1 > max_chunks)
        return Error(fmt::format("音频切片过多：最多 {} 段", max_chunks));
    return points;
}

// Finds the source, works out the cut points and writes one WAV file per chunk. Chunks follow each
// other without gap or overlap, because each starts at the point where the previous one ends.
static Result<Json> split_lipsync_audio_local(AppHandle& app, const CommandArgs& args)
{
    ScratchUse scratch_use(app.state->temp_dir);
    // Created before the source is fetched, since base64 audio is written into it, and held to the
    // end of the function because the ffmpeg runs below may read from it.
    auto work = TRY(ScratchFolder::create(TRY(work_folder(app)), "lipsync-split"));
    auto source = TRY(lipsync_source(app, args, work.path()));
    auto info = TRY(probe_media(app.state->ffprobe_path, source));
    if (!info.has_audio)
        return Error("音频文件没有音轨");
    auto duration = TRY(measure_media_duration(app.state->ffprobe_path, source));
    if (!(duration > 0))
        return Error("音频时长为 0，无法切分");
    auto points = TRY(lipsync_cut_points(args, duration));

    auto chunks_folder = TRY(ScratchFolder::create(TRY(media_folder(app, "generated-audio/lipsync-chunks")), "split"));
    Json chunks = Json::array();
    for (size_t i = 0; i <= points.size(); ++i) {
        // Points are only the inner edges; 0 and the duration close the two ends. Points 3 and 6
        // in 9.02 s give 0 to 3, 3 to 6 and 6 to 9.02, and no points give the whole file as one
        // chunk.
        double start = i == 0 ? 0 : points[i - 1];
        double end = i == points.size() ? duration : points[i];
        auto file = chunks_folder.path() / fmt::format("lipsync-audio-part-{}.wav", i + 1);
        // Standing before -i, -ss and -t limit what is read from the source. The chunk is decoded
        // to 16-bit PCM, so its edges are not tied to the frames of a compressed format.
        TRY(run_ffmpeg(app, { "-ss", decimal(start), "-t", decimal(end - start), "-i", source.string(), "-map", "0:a:0", "-vn", "-c:a", "pcm_s16le", "-f", "wav", "-y", file.string() },
            std::nullopt, "音频切片", encode_timeout(end - start)));
        std::error_code error;
        auto size = fs::file_size(file, error);
        // Indexes count from 1, like the file names. A size that can't be read is reported as 0
        // and does not fail the split.
        Json chunk = { { "index", i + 1 }, { "filePath", to_valid_utf8(file.string()) }, { "start", rounded_millis(start) },
            { "duration", rounded_millis(end - start) }, { "fileSize", error ? 0 : size } };
        chunks.push_back(std::move(chunk));
    }
    // Reached only when all chunks were written; an error in the loop returns before it.
    chunks_folder.keep();
    log::info(log_target, "[lipsync] {:.3f}s 音频切为 {} 段", duration, chunks.size());
    // A braced list is evaluated from left to right, so the message reads the number of chunks
    // before the array is moved out below. Keep that order.
    return Json { { "success", true }, { "message", fmt::format("音频已切分为 {} 段", chunks.size()) }, { "duration", rounded_millis(duration) },
        { "chunks", std::move(chunks) } };
}

// ---------------------------------------------------------------------------
// Merging generated clips
// ---------------------------------------------------------------------------

static bool same_streams(const std::vector<MediaInfo>& infos)
{
    // The first clip is the measure for the rest. It also meets itself and passes, so a single
    // clip gives true; an empty list skips the loop and front() is not touched.
    for (auto& info : infos) {
        auto& first = infos.front();
        if (info.video_codec != first.video_codec || info.width != first.width || info.height != first.height || info.has_audio != first.has_audio
            || info.audio_codec != first.audio_codec)
            return false;
    }
    return true;
}

// Clips of other sizes are fitted into the first one's frame; a clip without
// sound gets silence of its length, so picture and sound stay together.
static std::string merge_filter_script(const std::vector<MediaInfo>& infos)
{
    // Clearing the lowest bit makes the size even, as yuv420p encoding needs: 1081 becomes 1080.
    // The caller refuses sizes below 2, so the result can't be 0.
    auto width = infos.front().width & ~1u, height = infos.front().height & ~1u;
    bool any_audio = std::any_of(infos.begin(), infos.end(), [](auto& info) { return info.has_audio; });
    std::string script, inputs;
    for (size_t i = 0; i < infos.size(); ++i) {
        // The clip is scaled to fit and then centred with bars: a 1080x1080 clip in a 1920x1080
        // frame keeps its size and gets (1920 - 1080) / 2 = 420 pixels on each side. Size, pixel
        // shape and format are made equal because concat requires matching inputs.
        script += fmt::format("[{0}:v]scale={1}:{2}:force_original_aspect_ratio=decrease,pad={1}:{2}:(ow-iw)/2:(oh-ih)/2,setsar=1,format=yuv420p[v{0}];\n", i,
            width, height);
        inputs += fmt::format("[v{}]", i);
        // concat wants the same streams from every clip, so as soon as one has sound, all need an
        // audio label. Real tracks are brought to one rate and layout; anullsrc produces endless
        // silence, which atrim cuts to the clip's length.
        if (any_audio) {
            if (infos[i].has_audio)
                script += fmt::format("[{0}:a]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo[a{0}];\n", i);
            else
                script += fmt::format("anullsrc=r=48000:cl=stereo,atrim=0:{1},aformat=sample_fmts=fltp[a{0}];\n", i, decimal(infos[i].duration));
            inputs += fmt::format("[a{}]", i);
        }
    }
    // Labels must alternate clip by clip. Two clips with sound end in
    // "[v0][a0][v1][a1]concat=n=2:v=1:a=1[v][a]"; with no sound at all, the [a] labels are left
    // out and a is 0.
    script += fmt::format("{}concat=n={}:v=1:a={}[v]{}\n", inputs, infos.size(), any_audio ? 1 : 0, any_audio ? "[a]" : "");
    return script;
}

// Joins the clips in the order given. It first tries to copy the streams through a concat list and
// falls back to encoding with the script of merge_filter_script(); both ways write to the same
// partial path.
static Result<Json> merge_digital_human_video_segments_local(AppHandle& app, const CommandArgs& args)
{
    auto references = TRY(args.text_list("videoFilePaths"));
    if (references.empty())
        return Error("没有需要合并的视频片段");
    if (references.size() > max_merge_inputs)
        return Error(fmt::format("视频片段过多：最多合并 {} 段", max_merge_inputs));
    std::vector<fs::path> clips;
    std::vector<MediaInfo> infos;
    for (auto& reference : references) {
        clips.push_back(TRY(local_input_file(app, reference, "Video segment")));
        infos.push_back(TRY(probe_media(app.state->ffprobe_path, clips.back())));
        // A side of 1 would become 0 when the frame size is rounded down to an even number, so 2
        // is the least accepted.
        if (!infos.back().has_video || infos.back().width < 2 || infos.back().height < 2)
            return Error("视频片段没有可用的画面：" + reference);
    }
    double total = 0;
    for (auto& info : infos)
        total += info.duration;

    ScratchUse scratch_use(app.state->temp_dir);
    auto work = TRY(ScratchFolder::create(TRY(work_folder(app)), "merge"));
    auto output = TRY(StagedOutput::claim(TRY(media_folder(app, "generated-videos")), fmt::format("digital-human-merged-{}", library::now_millis()), "mp4"));
    // The concat list holds one entry per line, so a path with a line break would split its entry.
    // Such clips go straight to the encoding path, which passes them as arguments.
    bool listable = std::none_of(clips.begin(), clips.end(), [](auto& clip) { return clip.string().find_first_of("\r\n") != std::string::npos; });
    bool copied = false;
    // Clips of one generator share their streams' form: joined without
    // re-encoding. Anything else, or a copy that ffmpeg refuses, is encoded.
    if (listable && same_streams(infos)) {
        auto list = work.path() / "clips.txt";
        if (auto written = write_whole_text_file(list, concat_list_text(clips)); written.is_error())
            return Error("Failed to write concat list: " + written.error().message);
        // The result is kept rather than passed to TRY, because a failed copy is logged and then
        // encoded. The option -safe 0 lets the concat demuxer accept absolute paths.
        auto run = run_ffmpeg(app, { "-f", "concat", "-safe", "0", "-i", list.string(), "-map", "0", "-c", "copy", "-movflags", "+faststart", "-y", output.partial_path().string() },
            std::nullopt, "视频合并", encode_timeout(total));
        if (run.is_error())
            log::info(log_target, "[merge] 直接拼接失败，改为重新编码：{}", log_safe(run.error().message));
        copied = run.has_value();
    }
    // Also runs after a failed copy; -y then overwrites whatever that attempt left at the partial
    // path.
    if (!copied) {
        // The graph goes through a file because it grows by up to two lines per clip, which with
        // 500 clips would make a very long command line.
        auto script = work.path() / "merge.filter";
        if (auto written = write_whole_text_file(script, merge_filter_script(infos)); written.is_error())
            return Error("Failed to write filter script: " + written.error().message);
        std::vector<std::string> arguments;
        for (auto& clip : clips)
            arguments.insert(arguments.end(), { "-i", clip.string() });
        // Must agree with the same test in merge_filter_script(): the script defines [a] only when
        // some clip has sound, and mapping a missing label makes ffmpeg fail.
        bool any_audio = std::any_of(infos.begin(), infos.end(), [](auto& info) { return info.has_audio; });
        arguments.insert(arguments.end(), { "-filter_complex_script", script.string(), "-map", "[v]" });
        if (any_audio)
            arguments.insert(arguments.end(), { "-map", "[a]", "-c:a", "aac", "-b:a", "192k" });
        arguments.insert(arguments.end(),
            { "-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-y", output.partial_path().string() });
        TRY(run_ffmpeg(app, std::move(arguments), std::nullopt, "视频合并", encode_timeout(total)));
    }
    auto merged = TRY(probe_media(app.state->ffprobe_path, output.partial_path()));
    if (!merged.has_video || !(merged.duration > 0))
        return Error("视频合并失败：输出文件不完整");
    if (auto committed = output.commit(); committed.is_error())
        return Error("Failed to save merged video: " + committed.error().message);
    log::info(log_target, "[merge] {} 段合并为 {:.3f}s（{}）", clips.size(), merged.duration, copied ? "直接拼接" : "重新编码");
    return Json { { "success", true }, { "message", fmt::format("已合并 {} 段视频", clips.size()) }, { "filePath", to_valid_utf8(output.path().string()) },
        { "videoUrl", path_to_file_url(output.path()) }, { "duration", rounded_millis(merged.duration) } };
}

// ---------------------------------------------------------------------------
// Driving audio and the finished video
// ---------------------------------------------------------------------------

static constexpr double target_loudness = -16;
// These targets use the units of ffmpeg's loudnorm filter: loudness in LUFS, true peak in dBTP and
// range in LU.
static constexpr double target_true_peak = -1.5;
static constexpr double target_range = 11;

// The measurement ffmpeg's loudness filter prints at the end of its first
// pass: the last JSON object of its output.
static std::optional<Json> loudness_measurement(std::string_view output)
{
    // Takes the last opening brace and the first closing one after it, which works because the
    // printed object is flat; a nested object would be cut short.
    auto open = output.rfind('{');
    if (open == std::string_view::npos)
        return std::nullopt;
    auto close = output.find('}', open);
    if (close == std::string_view::npos)
        return std::nullopt;
    auto parsed = parse_peer_json(output.substr(open, close - open + 1), 2);
    if (!parsed.value || !parsed.value->is_object())
        return std::nullopt;
    // The values are strings and go unchanged into the second pass's filter, so each must be a
    // complete, finite number. "-inf", as printed for silence, fails the finite test, and "12x"
    // fails the end test. Empty text needs its own check, because strtod reads it as 0 with
    // nothing left over.
    for (auto key : { "input_i", "input_tp", "input_lra", "input_thresh", "target_offset" }) {
        auto text = json_get_string(*parsed.value, key);
        char* end = nullptr;
        auto value = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !std::isfinite(value))
            return std::nullopt;
    }
    return parsed.value;
}

// Runs loudnorm twice: the first pass only measures, the second writes a 48 kHz mono 16-bit WAV
// file using those measurements.
static Result<Json> prepare_digital_human_driving_audio_local(AppHandle& app, const CommandArgs& args)
{
    auto reference = TRY(args.text("audioPath"));
    auto source = TRY(input_file(app, reference, "Audio file", "driving-audio-source", "wav", max_remote_media_bytes));
    auto info = TRY(probe_media(app.state->ffprobe_path, source));
    if (!info.has_audio)
        return Error("音频文件没有音轨：" + reference);

    // Speech is measured and normalised as mono at the output's rate, so the
    // measurement is of the signal that is written.
    auto base = fmt::format("aresample=48000,aformat=sample_fmts=fltp:channel_layouts=mono,loudnorm=I={}:TP={}:LRA={}", target_loudness, target_true_peak,
        target_range);
    // The measurement is printed at log level info on stderr, so -v info is needed for
    // loudness_measurement() to find it. The null output discards the audio of this pass.
    auto measured = TRY(run_ffmpeg(app, { "-i", source.string(), "-map", "0:a:0", "-v", "info", "-af", base + ":print_format=json", "-f", "null", "-" }, std::nullopt,
        "驱动音频处理", encode_timeout(info.duration)));
    auto measurement = loudness_measurement(measured.stderr_bytes);
    // Silence has no loudness to measure; it is only resampled.
    auto filter = base;
    // With the whole file's values known, loudnorm can apply one constant gain instead of
    // adjusting as it goes. Speech measured at -23 with a peak of -10 is raised by 7 to reach -16;
    // its peak lands at -3, still under the -1.5 limit.
    if (measurement) {
        filter += fmt::format(":measured_I={}:measured_TP={}:measured_LRA={}:measured_thresh={}:offset={}:linear=true", json_get_string(*measurement, "input_i"),
            json_get_string(*measurement, "input_tp"), json_get_string(*measurement, "input_lra"), json_get_string(*measurement, "input_thresh"),
            json_get_string(*measurement, "target_offset"));
    }
    // loudnorm may deliver its result at 192 kHz, so the rate is brought back to 48000 after it.
    filter += ",aresample=48000";

    auto output = TRY(StagedOutput::claim(TRY(media_folder(app, "generated-audio/digital-human-driving")), fmt::format("driving-audio-{}", library::now_millis()), "wav"));
    TRY(run_ffmpeg(app, { "-i", source.string(), "-map", "0:a:0", "-vn", "-af", filter, "-ar", "48000", "-ac", "1", "-c:a", "pcm_s16le", "-f", "wav", "-y", output.partial_path().string() },
        std::nullopt, "驱动音频处理", encode_timeout(info.duration)));
    // Measured on the written file, not taken from the source, so the reported duration is that of
    // the audio the page receives.
    auto duration = TRY(measure_media_duration(app.state->ffprobe_path, output.partial_path()));
    if (auto committed = output.commit(); committed.is_error())
        return Error("Failed to save driving audio: " + committed.error().message);

    Json loudness = { { "targetI", target_loudness }, { "targetTruePeak", target_true_peak }, { "targetLra", target_range },
        { "normalization", measurement ? "linear" : "none" } };
    // The input values are added only when there was a measurement. loudness_measurement() has
    // already checked these strings, so strtod needs no error test here.
    if (measurement) {
        loudness["inputI"] = std::strtod(json_get_string(*measurement, "input_i").c_str(), nullptr);
        loudness["inputTruePeak"] = std::strtod(json_get_string(*measurement, "input_tp").c_str(), nullptr);
    }
    return Json { { "success", true }, { "filePath", to_valid_utf8(output.path().string()) }, { "audioUrl", path_to_file_url(output.path()) },
        { "duration", rounded_millis(duration) },
        { "details", { { "sourcePath", to_valid_utf8(source.string()) }, { "sampleRate", 48000 }, { "channels", 1 }, { "sampleFormat", "s16" }, { "loudness", loudness } } } };
}

// Puts the given audio under the video in place of the video's own sound. The picture is copied
// unless upscaling or enhancing is asked for, since filters need decoded frames and thus a new
// encoding.
static Result<Json> finalize_digital_human_high_quality_video_local(AppHandle& app, const CommandArgs& args)
{
    auto video_reference = TRY(args.text("videoPath"));
    auto audio_reference = TRY(args.text("audioPath"));
    auto upscale = TRY(optional_flag_argument(args, "upscale"));
    auto enhance = TRY(optional_flag_argument(args, "enhance"));
    auto video = TRY(local_input_file(app, video_reference, "Video"));
    auto audio = TRY(input_file(app, audio_reference, "Audio file", "driving-audio-source", "wav", max_remote_media_bytes));
    auto video_info = TRY(probe_media(app.state->ffprobe_path, video));
    if (!video_info.has_video || video_info.width == 0 || video_info.height == 0)
        return Error("视频没有可用的画面：" + video_reference);
    auto audio_info = TRY(probe_media(app.state->ffprobe_path, audio));
    if (!audio_info.has_audio)
        return Error("音频文件没有音轨：" + audio_reference);

    // Picture comes from input 0 and sound from input 1; the video's own audio is not mapped and
    // so is dropped.
    std::vector<std::string> arguments = { "-i", video.string(), "-i", audio.string(), "-map", "0:v:0", "-map", "1:a:0" };
    uint32_t width = video_info.width, height = video_info.height;
    if (!upscale && !enhance) {
        // Only the sound changes: the picture keeps every byte of its stream.
        arguments.insert(arguments.end(), { "-c:v", "copy" });
    } else {
        std::vector<std::string> filters;
        if (upscale) {
            // A portrait (or square) frame goes to 1080 x 1920, a landscape one to 1920 x 1080.
            bool landscape = video_info.width > video_info.height;
            // 1280x720 goes to 1920x1080 and 720x1280 to 1080x1920. A square 720x720 counts as
            // portrait: it is scaled to 1080x1080 and gets bars of (1920 - 1080) / 2 = 420 pixels
            // above and below.
            width = landscape ? 1920 : 1080;
            height = landscape ? 1080 : 1920;
            filters.push_back(fmt::format("scale={0}:{1}:force_original_aspect_ratio=decrease:force_divisible_by=2:flags=lanczos,pad={0}:{1}:(ow-iw)/2:(oh-ih)/2:color=black,setsar=1",
                width, height));
        }
        // Added after the scaling, so sharpening works on the final pixels. unsharp acts on
        // brightness only, as its second amount, for colour, is 0.0.
        if (enhance)
            filters.push_back("unsharp=5:5:0.8:5:5:0.0,eq=contrast=1.04:saturation=1.12");
        // Joined with commas into one chain. It can't be empty in this branch, because at least
        // one of the two flags is set.
        std::string chain;
        for (auto& filter : filters)
            chain += (chain.empty() ? "" : ",") + filter;
        arguments.insert(arguments.end(), { "-vf", chain, "-c:v", "libx264", "-preset", "medium", "-crf", "18", "-pix_fmt", "yuv420p" });
    }

    auto output = TRY(StagedOutput::claim(TRY(media_folder(app, "generated-videos/digital-human-high-quality")),
        fmt::format("digital-human-hq-{}", library::now_millis()), "mp4"));
    arguments.insert(arguments.end(), { "-c:a", "aac", "-b:a", "192k", "-ar", "48000", "-movflags", "+faststart", "-y", output.partial_path().string() });
    // The time limit follows the longer input, as no option here ends the output at the shorter
    // stream.
    TRY(run_ffmpeg(app, std::move(arguments), std::nullopt, "高清成片封装", encode_timeout(std::max(video_info.duration, audio_info.duration))));
    auto result = TRY(probe_media(app.state->ffprobe_path, output.partial_path()));
    // Sound is required here as well as picture, since replacing the sound is the purpose of the
    // run.
    if (!result.has_video || !result.has_audio || !(result.duration > 0))
        return Error("高清成片封装失败：输出文件不完整");
    if (auto committed = output.commit(); committed.is_error())
        return Error("Failed to save finished video: " + committed.error().message);
    // Width and height come from probing the result, so they are right for a copied picture as
    // well as a scaled one.
    return Json { { "success", true }, { "filePath", to_valid_utf8(output.path().string()) }, { "videoUrl", path_to_file_url(output.path()) },
        { "duration", rounded_millis(result.duration) },
        { "details",
            { { "upscale", upscale }, { "enhance", enhance }, { "videoStream", upscale || enhance ? "encoded" : "copied" }, { "width", result.width },
                { "height", result.height }, { "audioPath", to_valid_utf8(audio.string()) } } } };
}

// Pairs the name the page calls with its handler. The comment above each entry gives the arguments
// and the answer, and has to change together with the handler.
static constexpr CommandEntry video_generation_table[] = {
    // {videoUrl, text, subtitleTemplate, subtitleSettings, subtitleSegments, addBgm, bgmFile, bgmVolume, originalVolume, taskId}
    //   -> {success, filePath, videoUrl, syncMode: "provided" | "estimated"}
    { "generate_subtitle_video_local", CommandKind::Async, generate_subtitle_video_local },
    // {audioFilePath, audioUrl, audioBase64, segmentSeconds, cutPoints} -> {success, message, duration, chunks: [{index, filePath, start, duration, fileSize}]}
    { "split_lipsync_audio_local", CommandKind::Async, split_lipsync_audio_local },
    // {videoFilePaths} -> {success, message, filePath, videoUrl, duration}
    { "merge_digital_human_video_segments_local", CommandKind::Async, merge_digital_human_video_segments_local },
    // {audioPath} -> {success, filePath, audioUrl, duration, details}
    { "prepare_digital_human_driving_audio_local", CommandKind::Async, prepare_digital_human_driving_audio_local },
    // {videoPath, audioPath, upscale, enhance} -> {success, filePath, videoUrl, duration, details}
    { "finalize_digital_human_high_quality_video_local", CommandKind::Async, finalize_digital_human_high_quality_video_local },
};

// The span refers to a static table, so it stays valid for the whole run of the program.
std::span<const CommandEntry> video_generation_commands() { return video_generation_table; }

}
