#include "native_text_export.h"

#include "export_backend.h"
#include "cpu_compositor.h"
#include "export_documents.h"
#include "font_resolution.h"
#include "json_order.h"
#include "layer_model.h"
#include "raster_bridge.h"
#include "sdf_render.h"
#include "shader_models.h"
#include "snapshot_audit.h"
#include "static_fast_path.h"
#include "text_style.h"
#include <base/files.h>
#include <base/strings.h>
#include <cmath>
#include <commands/one_sentence/one_sentence_media_overlay.h>
#include <commands/user/command_utils.h>
#include <commands/user/library_support.h>
#include <commands/user/media_tools.h>
#include <commands/user/output_files.h>
#include <commands/user/unfinished_files.h>
#include <cstdio>
#include <fmt/format.h>
#include <limits>
#include <platform/folders.h>
#include <state/app_state.h>

namespace vorlane::native_text {

NativeExportTempPaths native_export_temp_paths(const fs::path& output)
{
    auto folder = platform::temp_dir() / "one-sentence-native-text" / ("export-" + library::uuid_v4_hex());
    auto stem = export_file_stem(output);
    return {
        folder,
        folder / (stem + ".native-text.tmp.mp4"),
        folder / (stem + ".native-text.video.tmp.mp4"),
        folder / "native-text-assets",
    };
}

static std::optional<double> number_text(const Json* value)
{
    auto text = json_text(value);
    if (!text || text->empty() || text->find_first_not_of("0123456789.+-eE") != std::string::npos)
        return std::nullopt;
    char* end = nullptr;
    double number = std::strtod(text->c_str(), &end);
    if (end != text->c_str() + text->size() || !std::isfinite(number))
        return std::nullopt;
    return number;
}

Result<InputVideoFacts> probe_input_video(const fs::path& ffprobe, const fs::path& input)
{
    auto command = hidden_command(ffprobe);
    command.arguments = { "-v", "error", "-select_streams", "v:0", "-show_entries",
        "format=duration:stream=duration,width,height,color_space,color_range,color_primaries,color_transfer:stream_side_data=rotation", "-of", "json", input.string() };
    auto run = run_child_to_end(std::move(command), probe_timeout);
    if (run.is_error())
        return Error("Failed to run FFprobe: " + run.error().message);
    if (run.value().status != 0) {
        auto text = lenient_trimmed_text(run.value().stderr_bytes);
        return Error(text.empty() ? fmt::format("ffprobe exited with status {}", run.value().status) : text);
    }
    auto parsed = parse_document(run.value().stdout_bytes);
    if (parsed.is_error())
        return Error("unreadable ffprobe report: " + parsed.error().message);
    auto& report = parsed.value();
    InputVideoFacts facts;
    facts.duration = number_text(json_at(report, "/format/duration"));
    if (auto* streams = json_member(report, "streams"); streams && streams->is_array() && !streams->empty()) {
        auto& stream = (*streams)[0];
        facts.video_duration = number_text(json_member(stream, "duration"));
        auto side = [&](const char* key) {
            auto value = json_number(json_member(stream, key));
            return value && *value > 0 && *value < 65536 ? static_cast<uint32_t>(*value) : 0u;
        };
        facts.width = side("width");
        facts.height = side("height");
        // A phone video turned a quarter is decoded upright: its shape is the turned one.
        if (auto* side_data = json_member(stream, "side_data_list"); side_data && side_data->is_array())
            for (auto& entry : *side_data)
                if (auto rotation = json_number(json_member(entry, "rotation")); rotation && std::fmod(std::abs(std::round(*rotation)), 180.0) == 90.0)
                    std::swap(facts.width, facts.height);
        facts.color_space = json_text(json_member(stream, "color_space")).value_or("");
        facts.color_range = json_text(json_member(stream, "color_range")).value_or("");
        facts.color_primaries = json_text(json_member(stream, "color_primaries")).value_or("");
        facts.color_transfer = json_text(json_member(stream, "color_transfer")).value_or("");
    }
    return facts;
}

static std::string io_text(const std::error_code& error) { return fmt::format("{} (os error {})", error.message(), error.value()); }

Result<void> replace_output_file(const fs::path& finished, const fs::path& output) { return replace_file_by_rename(finished, output); }

namespace {

// Removes the export's scratch folder at every ending.
struct TempCleanup {
    NativeExportTempPaths paths;
    ~TempCleanup()
    {
        std::error_code ignored;
        fs::remove_all(paths.folder, ignored);
    }
};

bool same_path(const fs::path& a, const fs::path& b) { return fs::absolute(a).lexically_normal() == fs::absolute(b).lexically_normal(); }

// The timeline layer a snapshot record was made from, as the compositor's source (its `animation`).
Json layer_source(const Json& composition, const NativeTextSnapshotRecord& record)
{
    if (auto* layers = json_member(composition, "timelineLayers"); layers && layers->is_array())
        for (auto& layer : *layers)
            if (json_text(json_member(layer, "id")).value_or("") == record.id && is_ordinary_native_text_layer(layer))
                return layer;
    return record.previewSnapshot;
}

uint64_t planned_frame_count(double duration)
{
    double frames = std::ceil(duration * export_fps);
    if (!(frames >= 1))
        return 1;
    if (frames >= 18446744073709551615.0)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(frames);
}

Json static_fast_path_record()
{
    return Json {
        { "backend", "ffmpeg-static-overlay-compat-session" },
        { "eligible", true },
        { "framePipeline", "gpu-text-texture-once -> ffmpeg-static-overlay-encode" },
        { "frameTransport", "static-texture-png-filtergraph" },
        { "gpuReadback", "none-after-static-texture-png" },
        { "gpuTextTexturesGenerated", 0 },
        { "overlayComposite", "ffmpeg-static-overlay-filter" },
        { "pipeline", "static-native-text-fast-path" },
        { "reason", "every overlay layer is a whole-window static, unrotated layer with plain alpha blend (text texture or static raster asset)" },
        { "rejectionReasons", Json::array() },
        { "renderer", "gpu-texture-ffmpeg-static-overlay" },
        { "selected", true },
        { "textureGeneration", "gpu-text-texture-once" },
    };
}

Result<Json> run_static_ending(NativeExportPlan& plan)
{
    auto& state = *plan.app->state;
    auto matrix = yuv_matrix_from_tags(plan.facts.color_space, plan.facts.color_range).matrix;
    auto report = TRY(static_native_text_fast_path(state, plan.app, plan.input, plan.paths.final_video, plan.paths.assets, plan.layers, plan.fit,
        plan.duration, export_fps, plan.task_id, matrix == "bt601" ? std::string_view() : std::string_view(matrix)));
    std::error_code ignored;
    fs::remove_all(plan.paths.assets, ignored);
    auto moved = replace_output_file(plan.paths.final_video, plan.output);
    if (moved.is_error())
        return Error("Failed to move native static text fast path video: " + moved.error().message);

    auto pipeline = export_backend_selection_json(static_export_pipeline_selection());
    auto fast_path_record = static_fast_path_record();
    fast_path_record["gpuTextTexturesGenerated"] = plan.layers.size();
    write_native_text_manifest_or_log(plan.output, with_sorted_keys(Json {
        { "renderer", "gpu-texture-ffmpeg-static-overlay" },
        { "inputVideoPath", plan.input.string() },
        { "outputPath", plan.output.string() },
        { "duration", plan.duration },
        { "framePipeline", "gpu-text-texture-once -> ffmpeg-static-overlay-encode" },
        { "exportPipeline", pipeline },
        { "shaderPassModel", sdf_shader_pass_model() },
        { "fps", export_fps },
        { "canvas", { { "width", plan.width }, { "height", plan.height } } },
        { "layerSort", layer_sort_policy_json() },
        { "activeLayerPolicy", active_timing_policy_json() },
        { "layerOrder", layer_order_json(plan.layers) },
        { "fastPath", report },
        { "staticFastPath", fast_path_record },
        { "gpuLayerTexturesCached", plan.layers.size() },
        { "consistencyIssues", plan.consistency_issues },
        { "layers", plan.layer_records },
        { "nativeRasterBridge", plan.bridge_summary },
        { "studioExportFallbackGuard", plan.guard },
        { "studioTextExportAudit", plan.audit },
    }));
    auto path_text = path_to_slash_string(plan.output);
    return Json {
        { "filePath", path_text },
        { "videoUrl", path_text },
        { "nativeTextLayers", plan.layers.size() },
        { "overlaidLayers", plan.layers.size() },
        { "nativeRasterLayers", 0 },
        { "frameCount", plan.frame_count },
        { "backend", "ffmpeg-static-overlay-compat-session" },
        { "renderer", "gpu-texture-ffmpeg-static-overlay" },
        { "exportPipeline", pipeline },
        { "studioExportFallbackGuard", plan.guard },
        { "studioTextExportAudit", plan.audit },
    };
}

Result<void> copy_passthrough(const fs::path& input, const fs::path& output)
{
    if (same_path(input, output))
        return {};
    auto sibling = output.parent_path() / unfinished::partial_name(library::sanitize_file_component(output.stem().string(), "export"), "mp4");
    unfinished::note(sibling);
    std::error_code error;
    fs::copy_file(input, sibling, fs::copy_options::overwrite_existing, error);
    if (!error)
        fs::rename(sibling, output, error);
    if (error) {
        std::error_code ignored;
        fs::remove(sibling, ignored);
        return Error("Failed to copy native text/raster passthrough video: " + io_text(error));
    }
    return {};
}

}

Result<Json> export_native_text_overlay(const AppHandle& app, const std::string& input_video_path, const std::string& output_path,
    const std::string& composition_json, const std::optional<std::string>& task_id)
{
    auto& state = *app.state;
    NativeExportPlan plan;
    plan.app = &app;
    plan.task_id = task_id;
    plan.input = trim(input_video_path);
    plan.output = trim(output_path);
    std::error_code error;
    if (plan.input.empty() || !fs::exists(plan.input, error))
        return Error("Native text input video not found: " + plan.input.string());
    TRY(refuse_special_file(plan.input));
    // ffmpeg and ffprobe get the path absolute: a relative "file:…" or
    // "concat:…" name would be read as a protocol, naming another file than
    // the one checked here.
    plan.input = plain_media_path(plan.input);
    // The output may be the job's own earlier result (the video this step
    // draws over), never another existing file. Drawing over the input in
    // place is the same question, asked once there is something to draw.
    if (!same_path(plan.input, plan.output))
        TRY(check_output_replaceable(plan.output));
    if (auto folder = plan.output.parent_path(); !folder.empty()) {
        fs::create_directories(folder, error);
        if (error)
            return Error("Failed to create native text output dir: " + io_text(error));
    }
    auto parsed = parse_document(composition_json);
    if (parsed.is_error())
        return Error("Failed to parse native text composition json: " + parsed.error().message);
    plan.composition = parsed.release_value();
    auto& composition = plan.composition;

    // A probe that cannot read a non-empty input is a failure: a guessed
    // length would cut the user's video short.
    auto facts = probe_input_video(state.ffprobe_path, plan.input);
    if (facts.is_error() || !facts.value().duration) {
        auto size = fs::file_size(plan.input, error);
        if (error || size > 0)
            return Error("Failed to probe native text input video duration: "
                + (facts.is_error() ? facts.error().message : std::string("ffprobe reported no duration")));
    } else {
        plan.facts = facts.release_value();
    }
    plan.duration = std::max(plan.facts.duration.value_or(0.0), 0.1);
    std::tie(plan.width, plan.height) = composition_canvas_size(composition);
    plan.fit = frame_fit(composition, plan.width, plan.height, plan.facts.width, plan.facts.height);

    auto records = native_text_snapshot_records(composition);
    // Raster frames are decoded as the loop draws them, a few at a time.
    auto raster = TRY(prepare_studio_raster_layers(composition, plan.duration, false, RasterPixels::Streamed));
    plan.bridge_summary = raster.report;
    plan.raster_layer_count = raster.layers.size();
    plan.guard = TRY(studio_export_fallback_guard(composition, plan.bridge_summary, plan.raster_layer_count));
    plan.audit = studio_text_export_audit(composition, plan.bridge_summary, plan.raster_layer_count, plan.guard);

    for (auto& record : records) {
        auto style = parse_text_style(record.style);
        auto font = with_sorted_keys(resolve_native_font(style));
        auto issues = snapshot_consistency_issues(record);
        if (!issues.empty())
            plan.consistency_issues.push_back({ { "id", record.id }, { "issues", issues } });
        plan.layer_records.push_back(native_text_layer_record(record, font, issues));
        auto runs = parse_text_runs(json_member(record.previewSnapshot, "textRuns"));
        auto texture = TRY(render_sdf_text_layer(record.resolvedText, style, runs, clamp_layer_side(record.width), clamp_layer_side(record.height)));
        auto layer = prepared_layer_from_record(record, layer_source(composition, record));
        layer.texture = std::move(texture);
        plan.layers.push_back(std::move(layer));
    }
    if (auto* summary_layers = json_member(plan.bridge_summary, "layers"); summary_layers && summary_layers->is_array())
        for (auto& layer : *summary_layers)
            plan.layer_records.push_back(raster_layer_record(layer));
    for (auto& layer : raster.layers)
        plan.layers.push_back(std::move(layer));

    if (plan.layers.empty()) {
        TRY(copy_passthrough(plan.input, plan.output));
        auto path_text = path_to_slash_string(plan.output);
        return Json {
            { "filePath", path_text },
            { "videoUrl", path_text },
            { "nativeTextLayers", 0 },
            { "frameCount", 0 },
            { "overlaidLayers", 0 },
            { "nativeRasterBridge", plan.bridge_summary },
            { "studioExportFallbackGuard", plan.guard },
            { "studioTextExportAudit", plan.audit },
        };
    }

    if (same_path(plan.input, plan.output))
        TRY(check_output_replaceable(plan.output));
    assign_layer_source_order(plan.layers);
    sort_native_layers(plan.layers);
    plan.frame_count = planned_frame_count(plan.duration);
    plan.paths = native_export_temp_paths(plan.output);
    if (auto scratch = platform::ensure_private_scratch_dir(plan.paths.folder.parent_path()); scratch.is_error())
        return Error("Failed to create native text temp dir: " + scratch.error().message);
    fs::create_directories(plan.paths.assets, error);
    if (error)
        return Error("Failed to create native text temp dir: " + io_text(error));
    TempCleanup cleanup { plan.paths };

    plan.rejections = static_fast_path_rejections(plan.layers);
    if (plan.rejections.empty())
        return run_static_ending(plan);
    return run_decode_composite_encode(plan);
}

static Result<Json> overlay_native_text_layers(AppHandle& app, const CommandArgs& args)
{
    auto input = TRY(args.text("inputVideoPath"));
    auto output = TRY(args.text("outputPath"));
    auto composition = TRY(args.text("compositionJson"));
    auto task_id = TRY(args.optional_text("taskId"));
    auto value = TRY(export_native_text_overlay(app, input, output, composition, task_id));
    if (value.is_object()) {
        value["success"] = true;
        if (!value.contains("frameCount"))
            value["frameCount"] = 0;
        if (!value.contains("overlaidLayers"))
            value["overlaidLayers"] = 0;
        value = with_sorted_keys(value);
    }
    return value;
}

static constexpr CommandEntry export_commands[] = {
    // overlay_one_sentence_native_text_layers {inputVideoPath, outputPath, compositionJson, taskId?}
    //   -> {success, filePath, videoUrl, nativeTextLayers, frameCount, overlaidLayers, backend?, renderer?, exportPipeline?, …}
    { "overlay_one_sentence_native_text_layers", CommandKind::Async, overlay_native_text_layers },
};

std::span<const CommandEntry> native_text_export_commands() { return export_commands; }

}
