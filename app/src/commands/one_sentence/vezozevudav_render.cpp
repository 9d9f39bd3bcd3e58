#include "vezozevudav_render.h"

#include "one_sentence_media_overlay.h"
#include "one_sentence_pixi.h"
#include "vezozevudav.h"
#include "vezozevudav_audio.h"
#include "vezozevudav_script.h"

#include <base/strings.h>
#include <cmath>
#include <commands/user/command_utils.h>
#include <commands/user/library_support.h>
#include <commands/user/media_paths.h>
#include <commands/user/media_tools.h>
#include <fmt/format.h>
#include <commands/user/output_files.h>
#include <commands/user/scratch_use.h>
#include <commands/user/unfinished_files.h>
#include <platform/folders.h>
#include <platform/process.h>
#include <state/app_state.h>

namespace vorlane {

ExportTempFiles::~ExportTempFiles()
{
    for (auto& file : m_files) {
        std::error_code ignored;
        fs::remove(file, ignored);
    }
}

void ExportTempFiles::add(const fs::path& path)
{
    if (path == m_keep)
        return;
    if (std::find(m_files.begin(), m_files.end(), path) == m_files.end())
        m_files.push_back(path);
}

static std::optional<Json> read_json_file(const fs::path& path)
{
    auto bytes = read_file_bytes(path);
    if (bytes.is_error())
        return std::nullopt;
    auto parsed = parse_bounded_json(bytes.value());
    if (parsed.is_error())
        return std::nullopt;
    return parsed.release_value();
}

std::optional<double> composition_duration(const fs::path& project)
{
    auto composition = read_json_file(project / "composition.json");
    if (!composition)
        return std::nullopt;
    return json_number(*composition, "duration");
}

std::string synthesized_background_colour(const std::optional<std::string>& background)
{
    constexpr std::string_view fallback = "0x020617";
    std::string text = background ? trim(*background) : std::string("#020617");
    std::string_view rest(text);
    if (rest.starts_with('#'))
        rest.remove_prefix(1);
    else if (rest.starts_with("0x") || rest.starts_with("0X"))
        rest.remove_prefix(2);
    else
        return std::string(fallback);
    std::string digits;
    for (char c : rest)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits.push_back(c);
    if (digits.size() == 3)
        return fmt::format("0x{0}{0}{1}{1}{2}{2}", digits[0], digits[1], digits[2]);
    if (digits.size() == 6 || digits.size() == 8)
        return "0x" + digits.substr(0, 6);
    return std::string(fallback);
}

static const Json* json_pointer(const Json& value, std::initializer_list<const char*> keys)
{
    const Json* current = &value;
    for (auto key : keys) {
        if (!current->is_object())
            return nullptr;
        auto found = current->find(key);
        if (found == current->end())
            return nullptr;
        current = &*found;
    }
    return current;
}

// The configuration's number, else the canvas's, else the default; negative
// counts as 0, then whole and within the bounds.
static int64_t canvas_dimension(const Json& config, const Json& composition, const char* key, int64_t fallback, int64_t low, int64_t high)
{
    double value = static_cast<double>(fallback);
    if (auto own = json_number(config, key))
        value = *own;
    else if (auto* canvas = json_pointer(composition, { "canvas", key }); canvas && canvas->is_number())
        value = canvas->get<double>();
    if (!(value > 0))
        value = 0;
    value = std::trunc(std::min(value, 1e9));
    return std::clamp(static_cast<int64_t>(value), low, high);
}

static std::pair<int64_t, int64_t> synthesized_size(const Json& composition, const Json& render_config)
{
    return { canvas_dimension(render_config, composition, "width", 1920, 16, 7680), canvas_dimension(render_config, composition, "height", 1080, 16, 4320) };
}

std::vector<std::string> synthesized_base_arguments(const Json& composition, const Json& render_config, const fs::path& base)
{
    auto [width, height] = synthesized_size(composition, render_config);
    double rate = 30;
    if (auto number = json_number(render_config, "frameRate")) {
        rate = *number;
    } else if (render_config.is_object() && render_config.contains("frameRate") && render_config["frameRate"].is_string()) {
        auto text = trim(render_config["frameRate"].get<std::string>());
        char* end = nullptr;
        double parsed = std::strtod(text.c_str(), &end);
        rate = !text.empty() && end == text.c_str() + text.size() && std::isfinite(parsed) ? parsed : 30;
    }
    rate = std::clamp(rate, 1.0, 240.0);
    double duration = std::max(json_number(composition, "duration").value_or(0.5), 0.5);
    std::optional<std::string> background;
    if (auto* value = json_pointer(composition, { "canvas", "background" }); value && value->is_string())
        background = value->get<std::string>();
    return { "-y", "-f", "lavfi", "-i", fmt::format("color=c={}:s={}x{}:r={}", synthesized_background_colour(background), width, height, three_decimals(rate)),
        "-t", three_decimals(duration), "-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p", "-movflags", "+faststart",
        plain_media_path(base).string() };
}

std::string text_frame_rate(const fs::path& frames_dir)
{
    auto manifest = read_json_file(frames_dir / "manifest.json");
    if (!manifest)
        return "12";
    return three_decimals(std::clamp(json_number(*manifest, "fps").value_or(12), 1.0, 60.0));
}

namespace {

using OverlayStream = one_sentence_pixi::OverlayStreamClaim*;

std::string lossy_trimmed(std::string_view bytes) { return trim(to_valid_utf8(bytes)); }

// What one render writes and reads.
struct RenderPlan {
    fs::path project;
    fs::path output;      // the final output
    fs::path work;        // the folder of the output
    fs::path scratch;     // the render's own folder in the scratch folder, for the steps between
    std::string run_id;
    fs::path staged;      // the last step's result (a partial name beside the output), renamed over it
    std::optional<std::string> task_id;

    fs::path intermediate(std::string_view step) const { return scratch / fmt::format("one-sentence-preview-{}.{}.mp4", run_id, step); }
};

// The frame rate the render script draws at: the render configuration's,
// 30 without one, within 1..240.
double scene_frame_rate(const fs::path& project)
{
    auto config = read_json_file(project / "render-config.json").value_or(Json::object());
    return std::clamp(json_number(config, "frameRate").value_or(30), 1.0, 240.0);
}

// The stall record a render script printed before it gave up ({"type":
// "render-stall", frame, reason}), when there is one.
std::optional<std::pair<uint64_t, std::string>> stall_record(std::string_view output)
{
    std::optional<std::pair<uint64_t, std::string>> found;
    size_t start = 0;
    while (start < output.size()) {
        auto end = output.find('\n', start);
        auto line = trim(output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        start = end == std::string_view::npos ? output.size() : end + 1;
        if (!line.starts_with('{'))
            continue;
        auto parsed = parse_bounded_json(line);
        if (parsed.is_error() || !parsed.value().is_object())
            continue;
        auto& record = parsed.value();
        auto type = record.find("type");
        if (type == record.end() || !type->is_string() || type->get<std::string>() != "render-stall")
            continue;
        auto frame = json_number(record, "frame").value_or(0);
        auto reason = record.contains("reason") && record["reason"].is_string() ? record["reason"].get<std::string>() : std::string();
        if (frame >= 1 && frame < 1e15)
            found = std::pair { static_cast<uint64_t>(frame), to_valid_utf8(reason) };
    }
    return found;
}

}

std::optional<size_t> shot_at_frame(const Json& composition, double frame_rate, uint64_t frame)
{
    auto shots = composition.is_object() ? composition.find("shots") : composition.end();
    if (frame == 0 || !(frame_rate > 0) || shots == composition.end() || !shots->is_array() || shots->empty())
        return std::nullopt;
    double t = static_cast<double>(frame - 1) / frame_rate;
    std::optional<size_t> latest;
    for (size_t i = 0; i < shots->size(); ++i) {
        auto& shot = (*shots)[i];
        double start = json_number(shot, "start").value_or(0);
        double end = json_number(shot, "end").value_or(start);
        if (start <= t && t < end)
            return i + 1;
        if (start <= t)
            latest = i + 1;
    }
    return latest;
}

std::string render_stop_message(const fs::path& project, std::string_view what, uint64_t frame, std::string_view detail)
{
    auto composition = read_json_file(project / "composition.json").value_or(Json::object());
    auto shot = shot_at_frame(composition, scene_frame_rate(project), frame);
    if (shot)
        return fmt::format("Preview HTML render {} at shot {}, frame {}: {}", what, *shot, frame, detail);
    return fmt::format("Preview HTML render {} at frame {}: {}", what, frame, detail);
}

namespace {

Result<void> script_route(const AppHandle& app, const RenderPlan& plan, const fs::path& base, bool reencoded_after)
{
    auto script = find_render_framework_file(ToolSearchRoots::current(), "scripts/render-project.mjs");
    if (!script)
        return Error("Offline preview render script missing");
    // node from PATH as an absolute path: a folder that the child's working
    // folder (the project) could plant a "node" in is never asked.
    auto node = platform::find_program("node").value_or(fs::path("node"));
    auto command = hidden_command(node);
    command.arguments = { script->string(), plain_media_path(plan.project).string(), plain_media_path(base).string(), app.state->ffmpeg_path.string() };
    command.working_directory = plan.project;
    // Said either way, so that nothing the program was started with decides it.
    command.environment["VORLANE_RENDER_REENCODED_AFTER"] = reencoded_after ? "1" : "0";
    uint64_t next_frame = 0;
    auto run = run_render_script(app, std::move(command), plan.task_id, StallWatchdog::On, &next_frame);
    if (run.is_error()) {
        // A stall or the time limit names where the scene stopped; the
        // frames before it are kept in the project for the next try.
        auto& message = run.error().message;
        bool stalled = message.starts_with("Export render stalled");
        if (next_frame > 0 && (stalled || message.starts_with("Preview HTML render timed out")))
            return Error(render_stop_message(plan.project, stalled ? "stalled" : "stopped", next_frame, message));
        return Error("Preview HTML render failed: " + message);
    }
    if (run.value().status != 0) {
        if (auto stall = stall_record(run.value().stdout_bytes))
            return Error(render_stop_message(plan.project, "stalled", stall->first, stall->second));
        auto detail = lossy_trimmed(run.value().stderr_bytes);
        if (detail.empty())
            detail = lossy_trimmed(run.value().stdout_bytes);
        return Error("Preview HTML render failed: " + detail);
    }
    if (auto checked = verify_export_duration(app.state->ffprobe_path, base, "One sentence preview"); checked.is_error()) {
        std::error_code ignored;
        fs::remove(base, ignored);
        return checked;
    }
    return {};
}

// The scale that gives the base the export's size when the render
// configuration names one (even sides) and the source has another: the
// source fitted inside it, centred on black, as its layer shows it. The
// filter is empty when the source can be used as it is; the size is the
// base's (none when the source cannot be probed).
struct SourceFit {
    std::string filter;
    std::optional<VideoSize> size;
};

SourceFit source_fit(const AppHandle& app, const RenderPlan& plan, const fs::path& source)
{
    auto size = probe_video_size(app.state->ffprobe_path, source);
    auto config = read_json_file(plan.project / "render-config.json");
    if (!config)
        return { {}, size };
    auto width = json_number(*config, "width");
    auto height = json_number(*config, "height");
    if (!width || !height || !(*width > 0) || !(*height > 0))
        return { {}, size };
    auto side = [](double value, double limit) {
        auto whole = static_cast<int64_t>(std::clamp(std::trunc(value), 16.0, limit));
        return whole % 2 ? whole + 1 : whole;
    };
    auto w = side(*width, 7680);
    auto h = side(*height, 4320);
    if (!size || (size->width == w && size->height == h))
        return { {}, size };
    return { fmt::format("scale={}:{}:force_original_aspect_ratio=decrease:force_divisible_by=2,pad={}:{}:(ow-iw)/2:(oh-ih)/2:color=black,setsar=1", w, h,
                 w, h),
        VideoSize { static_cast<uint32_t>(w), static_cast<uint32_t>(h) } };
}

// Runs an encode; with the page's overlay stream, fed by it.
Result<ToolRunOutput> run_encode(const AppHandle& app, const RenderPlan& plan, OverlayStream stream, ChildCommand command)
{
    if (stream)
        return stream->run(app, std::move(command), plan.task_id);
    return run_child_to_end(std::move(command));
}

// The inputs and filter arguments that put the overlay stream over `video`
// (input 0, first shaped by `video_filter` when there is one), or the plain
// video filter without a stream.
std::vector<std::string> video_filter_arguments(OverlayStream stream, const std::string& video_filter, const std::optional<VideoSize>& size)
{
    if (!stream) {
        if (video_filter.empty())
            return {};
        return { "-vf", video_filter };
    }
    auto arguments = stream->input_arguments();
    auto graph = video_filter.empty() ? canvas_overlay_filter(stream->placement(), size)
                                      : "[0:v]" + video_filter + "[base];" + canvas_overlay_filter(stream->placement(), size, "base");
    arguments.insert(arguments.end(), { "-filter_complex", graph, "-map", "[v]", "-map", "0:a?" });
    return arguments;
}

Result<void> source_route(const AppHandle& app, const RenderPlan& plan, const fs::path& source, const fs::path& base, OverlayStream stream)
{
    double composition = composition_duration(plan.project).value_or(0);
    auto measured = measure_media_duration(app.state->ffprobe_path, source);
    double probed = measured.has_value() ? measured.value() : 0;
    auto fit = source_fit(app, plan, source);
    auto encode = [&](std::string filter, std::vector<std::string> limit) {
        auto command = hidden_command(app.state->ffmpeg_path);
        command.arguments = { "-y", "-i", plain_media_path(source).string() };
        for (auto& argument : video_filter_arguments(stream, filter, fit.size))
            command.arguments.push_back(argument);
        command.arguments.insert(command.arguments.end(), limit.begin(), limit.end());
        command.arguments.insert(command.arguments.end(), { "-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                                              "-b:a", "192k", "-movflags", "+faststart", plain_media_path(base).string() });
        return run_encode(app, plan, stream, std::move(command));
    };
    if (probed > 0 && composition > probed + 0.05) {
        // The source ends before the composition: its last frame is held.
        auto pad = "tpad=stop_mode=clone:stop_duration=" + three_decimals(composition - probed + 0.5);
        auto run = encode(fit.filter.empty() ? pad : fit.filter + "," + pad, { "-t", three_decimals(composition) });
        if (run.is_error())
            return stream ? run.release_error() : Error("Failed to start freeze-pad ffmpeg: " + run.error().message);
        if (run.value().status != 0)
            return Error("Freeze-pad export base video failed: " + lossy_trimmed(run.value().stderr_bytes));
        return {};
    }
    // The page's overlay is drawn in this one encode, also when the source
    // would otherwise be copied as it is.
    if (!fit.filter.empty() || stream) {
        auto run = encode(fit.filter, {});
        if (run.is_error())
            return stream ? run.release_error() : Error("Failed to start source fit ffmpeg: " + run.error().message);
        if (run.value().status != 0)
            return Error("Fitting the source video to the export size failed: " + lossy_trimmed(run.value().stderr_bytes));
        return {};
    }
    std::error_code error;
    if (fs::equivalent(source, base, error))
        return {};
    fs::copy_file(source, base, fs::copy_options::overwrite_existing, error);
    if (error)
        return Error("Failed to copy source video for export: " + error.message());
    return {};
}

Result<void> synthesized_route(const AppHandle& app, const RenderPlan& plan, const fs::path& base, OverlayStream stream)
{
    auto composition = read_json_file(plan.project / "composition.json").value_or(Json::object());
    auto config = read_json_file(plan.project / "render-config.json").value_or(Json::object());
    auto command = hidden_command(app.state->ffmpeg_path);
    command.arguments = synthesized_base_arguments(composition, config, base);
    if (stream) {
        // After the colour source (-f lavfi -i <colour>): the frames, drawn over it.
        auto [width, height] = synthesized_size(composition, config);
        auto extra = video_filter_arguments(stream, {}, VideoSize { static_cast<uint32_t>(width), static_cast<uint32_t>(height) });
        command.arguments.insert(command.arguments.begin() + 5, extra.begin(), extra.end());
    }
    auto run = run_encode(app, plan, stream, std::move(command));
    if (run.is_error())
        return stream ? run.release_error() : Error("Failed to synthesize export base video: " + run.error().message);
    if (run.value().status != 0)
        return Error(report_export_ffmpeg_failure("底片合成", app.state->ffmpeg_path, run.value().stderr_bytes));
    return {};
}

// The page's overlay stream kept in the project for the scene render, whose
// run encoders draw it in the same pass as the scene: lossless run-length
// pictures with their transparency (mostly empty or unchanged rows, so small,
// and far quicker to write and to read than compressed pictures; a key frame
// every second to seek to), and their place on the canvas beside them. Kept with the run
// files until the render is done, so that the next try after a stall draws
// the same text without the page sending it again.
Result<void> keep_overlay_for_scene(const AppHandle& app, const RenderPlan& plan, OverlayStream stream)
{
    auto kept = plan.project / "render-overlay.mov";
    auto part = plan.project / "render-overlay.part.mov";
    std::error_code ignored;
    fs::remove(kept, ignored);
    auto command = hidden_command(app.state->ffmpeg_path);
    command.arguments = { "-y" };
    for (auto& argument : stream->input_arguments())
        command.arguments.push_back(argument);
    auto key_frames = std::to_string(std::max(1L, std::lround(stream->fps())));
    command.arguments.insert(command.arguments.end(), { "-c:v", "qtrle", "-g", key_frames, "-f", "mov", plain_media_path(part).string() });
    auto run = stream->run(app, std::move(command), plan.task_id);
    auto failed = [&](Error error) {
        fs::remove(part, ignored);
        return error;
    };
    if (run.is_error())
        return failed(run.release_error());
    if (run.value().status != 0)
        return failed(Error(ffmpeg_failure_message("One sentence Pixi raw overlay", app.state->ffmpeg_path, run.value().stderr_bytes)));
    auto& placement = stream->placement();
    Json spec = { { "width", placement.width }, { "height", placement.height }, { "x", placement.overlay_x.value_or(0) }, { "y", placement.overlay_y.value_or(0) },
        { "canvasWidth", placement.canvas_width.value_or(placement.width) }, { "canvasHeight", placement.canvas_height.value_or(placement.height) } };
    if (auto written = write_file_bytes(plan.project / "render-overlay.json", spec.dump()); written.is_error())
        return failed(Error("Failed to keep the page overlay for the scene render: " + written.error().message));
    std::error_code renamed;
    fs::rename(part, kept, renamed);
    if (renamed)
        return failed(Error("Failed to keep the page overlay for the scene render: " + renamed.message()));
    return {};
}

Result<void> text_frame_overlay(const AppHandle& app, const RenderPlan& plan, const fs::path& current, const fs::path& output)
{
    auto frames = pixi_text_frames_dir(plan.project);
    auto command = hidden_command(app.state->ffmpeg_path);
    command.arguments = { "-y", "-i", plain_media_path(current).string(), "-framerate", text_frame_rate(frames), "-i",
        plain_media_path(frames / "frame_%06d.png").string(), "-filter_complex", "[0:v][1:v]overlay=0:0:format=auto:eof_action=pass[v]", "-map", "[v]",
        "-map", "0:a?", "-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p", "-c:a", "copy", plain_media_path(output).string() };
    auto run = run_child_to_end(std::move(command));
    if (run.is_error())
        return Error("Failed to start Pixi text overlay: " + run.error().message);
    if (run.value().status != 0)
        return Error(ffmpeg_failure_message("One sentence Pixi text overlay", app.state->ffmpeg_path, run.value().stderr_bytes));
    return verify_export_duration(app.state->ffprobe_path, output, "One sentence Pixi text overlay");
}

bool file_exists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

}

Result<Json> render_one_sentence_project(AppHandle& app, const CommandArgs& args)
{
    auto project_text = TRY(args.text("projectDir"));
    auto task_id = TRY(args.optional_text("taskId"));
    bool add_bgm = TRY(args.optional_flag("addBgm")).value_or(false);
    auto bgm_file = TRY(args.optional_text("bgmFile"));
    double bgm_volume = TRY(args.optional_number("bgmVolume")).value_or(30);
    double original_volume = TRY(args.optional_number("originalVolume")).value_or(100);
    auto voice_file = TRY(args.optional_text("voiceAudioFile"));
    auto sound_events = TRY(args.optional_json("soundEvents")).value_or(Json());
    auto media_sources = TRY(args.optional_json("mediaAudioSources")).value_or(Json());
    auto output_text = TRY(args.optional_text("outputPath"));
    bool html_render = TRY(args.optional_flag("htmlRenderEnabled")).value_or(true);
    auto stream_id = TRY(args.optional_text("overlayStreamId"));
    // The page encodes the video again after this render (it draws more over
    // it): the render's own encode then only has to carry the picture there.
    bool reencoded_after = TRY(args.optional_flag("reencodedAfter")).value_or(false);
    // Claimed first: whatever ends the render from here lets the page's frames fail.
    std::unique_ptr<one_sentence_pixi::OverlayStreamClaim> stream;
    if (stream_id)
        stream = TRY(one_sentence_pixi::claim_overlay_stream(*stream_id));

    RenderPlan plan;
    plan.project = fs::path(project_text);
    plan.task_id = task_id;
    std::error_code error;
    if (!fs::is_directory(plan.project, error))
        return Error("Preview project dir not found: " + project_text);
    auto index = plan.project / "index.html";
    if (!file_exists(index))
        return Error("index.html not found: " + index.string());
    // The render deletes its project folder when it is done: only a folder of
    // the project area is ever taken, never one the caller points elsewhere.
    auto projects = TRY(one_sentence_projects_root(app));
    if (!is_inside_one_sentence_projects(projects, plan.project))
        return Error("Preview project dir is outside one-sentence projects: " + project_text);

    auto generated = TRY(ensure_media_storage_dir(app, "generated-videos"));
    plan.run_id = library::uuid_v4_hex();
    auto output = output_text ? trim(*output_text) : std::string();
    if (!output.empty()) {
        plan.output = fs::path(output);
        if (!plan.output.has_extension())
            plan.output += ".mp4";
        auto parent = plan.output.parent_path();
        if (!parent.empty()) {
            fs::create_directories(parent, error);
            if (error)
                return Error("Failed to create export video dir: " + error.message());
            plan.work = parent;
        } else {
            plan.work = generated;
        }
    } else {
        fs::create_directories(generated, error);
        if (error)
            return Error("Failed to create generated video dir: " + error.message());
        plan.output = generated / fmt::format("one-sentence-preview-{}.mp4", plan.run_id);
        plan.work = generated;
    }
    auto extension = plan.output.extension().string();
    // Only the last step writes beside the output, under a partial name of
    // the program's own (so that the final rename stays on one file system);
    // the steps between write in the scratch folder.
    plan.staged = plan.work / unfinished::partial_name("one-sentence-preview-" + plan.run_id, extension.empty() ? "" : extension.substr(1));
    unfinished::note(plan.staged);
    ScratchUse scratch_use(app.state->temp_dir);
    auto scratch_root = platform::ensure_private_scratch_dir(app.state->temp_dir);
    if (scratch_root.is_error())
        return Error("Failed to create export work folder: " + scratch_root.error().message);
    auto scratch = TRY(ScratchFolder::create(scratch_root.value(), "one-sentence-render"));
    plan.scratch = scratch.path();

    auto sounds = parse_sound_events(sound_events);
    download_remote_sound_events(app, sounds);
    auto media = parse_media_audio_sources(media_sources);

    AudioPassInputs audio;
    audio.task_id = task_id;
    audio.voice_audio_file = voice_file ? trim(*voice_file) : std::string();
    audio.bgm_file = add_bgm && bgm_file ? trim(*bgm_file) : std::string();
    audio.bgm_volume = bgm_volume;
    audio.original_volume = original_volume;
    audio.media = std::move(media);
    audio.sounds = std::move(sounds);

    std::vector<std::pair<AudioPass, std::string_view>> passes;
    if (!audio.voice_audio_file.empty())
        passes.emplace_back(AudioPass::Voice, "voice");
    if (!audio.bgm_file.empty())
        passes.emplace_back(AudioPass::Music, "bgm");
    if (!audio.media.empty())
        passes.emplace_back(AudioPass::MediaAudio, "media-audio");
    if (!audio.sounds.empty())
        passes.emplace_back(AudioPass::SoundEffects, "sound-effects");
    bool has_text_frames = file_exists(pixi_text_frames_dir(plan.project) / "frame_000001.png");

    // Every step writes a file of its own; the last one is renamed over the
    // output at the end, so a failed or killed render never leaves a partial
    // file at the output path and never destroys what was there before.
    auto source = plan.project / "source.mp4";
    enum class Route { Script, Source, Synthesized } route = Route::Script;
    if (!html_render && file_exists(source))
        route = Route::Source;
    else if (auto duration = composition_duration(plan.project); !html_render && duration && *duration > 0)
        route = Route::Synthesized;
    // The overlay stream is drawn in the base's own encode on every route:
    // the source's and the still background's, or the scene's run encodes.
    size_t steps = 1 + (has_text_frames ? 1 : 0) + passes.size();
    size_t step = 0;
    auto next_output = [&](std::string_view name) { return ++step == steps ? plan.staged : plan.intermediate(name); };
    ExportTempFiles temp_files(plan.output);

    auto base = next_output("raw");
    temp_files.add(base);
    if (route == Route::Source) {
        TRY(source_route(app, plan, source, base, stream.get()));
        emit_export_progress(app, "html-render", 1, 1, 0, 0);
    } else if (route == Route::Synthesized) {
        TRY(synthesized_route(app, plan, base, stream.get()));
        emit_export_progress(app, "html-render", 1, 1, 0, 0);
    } else {
        if (stream)
            TRY(keep_overlay_for_scene(app, plan, stream.get()));
        TRY(script_route(app, plan, base, reencoded_after || has_text_frames));
    }
    auto current = base;

    if (has_text_frames) {
        auto overlaid = next_output("pixi-text");
        temp_files.add(overlaid);
        TRY(text_frame_overlay(app, plan, current, overlaid));
        current = overlaid;
    }
    for (auto& [pass, name] : passes) {
        auto mixed = next_output(name);
        temp_files.add(mixed);
        TRY(run_audio_pass(app, pass, audio, current, mixed));
        current = mixed;
    }

    if (auto moved = replace_file_by_rename(current, plan.output); moved.is_error())
        return Error("Failed to move export video: " + moved.error().message);
    std::error_code ignored;
    fs::remove_all(plan.project, ignored);
    auto file = path_to_slash_string(plan.output);
    return Json { { "success", true }, { "filePath", file }, { "videoUrl", file }, { "projectDir", path_to_slash_string(plan.project) } };
}

}
