/*
 * Adapts page calls to the bridge functions: each handler reads its named arguments and passes
 * them on, leaving the work and its checks to the function it calls. The first argument that fails
 * to read ends the call with its error, before any work starts. The handlers are private to this
 * unit and are reached through the table at the end.
 */
#include "media_bridge.h"
#include "periphery.h"

#include <commands/video/video_media.h>
#include <state/app_state.h>

namespace vorlane::one_sentence {

// The application handle stays unnamed because registering needs only the two texts.
static Result<Json> register_one_sentence_native_raster_bridge(AppHandle&, const CommandArgs& args)
{
    auto output_path = TRY(args.text("outputPath"));
    auto manifest = TRY(args.text("manifestJson"));
    return register_native_raster_bridge(output_path, manifest);
}

// The frame rate and canvas size are read as optional values and handed on as such, so the bridge
// function decides what an absent one means.
static Result<Json> prepare_one_sentence_media_layer_bridge(AppHandle& app, const CommandArgs& args)
{
    auto layers = TRY(args.text("layersJson"));
    auto fps = TRY(args.optional_number("fps"));
    auto width = TRY(args.optional_unsigned_integer("canvasWidth"));
    auto height = TRY(args.optional_unsigned_integer("canvasHeight"));
    auto task_id = TRY(video_media::task_id_argument(args));
    return prepare_media_layer_bridge(app, layers, fps, width, height, task_id);
}

// Takes no task id, unlike the longer jobs here, so no task is passed along for this call.
static Result<Json> extract_one_sentence_timeline_frames(AppHandle& app, const CommandArgs& args)
{
    auto video_url = TRY(args.text("videoUrl"));
    auto duration = TRY(args.number("duration"));
    auto frame_count = TRY(args.unsigned_integer("frameCount"));
    return extract_timeline_frames(app, video_url, duration, frame_count);
}

// The configuration arrives as a JSON value rather than as text to be parsed, in contrast to the
// layers of the other commands.
static Result<Json> generate_vezozevudav_video_local(AppHandle& app, const CommandArgs& args)
{
    auto video_url = TRY(args.text("videoUrl"));
    auto config = TRY(args.json("vezozevudavConfig"));
    auto task_id = TRY(video_media::task_id_argument(args));
    return generate_demo_video(app, video_url, config, task_id);
}

static Result<Json> render_one_sentence_component_frames(AppHandle& app, const CommandArgs& args)
{
    auto project = TRY(args.text("projectDir"));
    auto html = TRY(args.text("html"));
    auto layers = TRY(args.text("layersJson"));
    auto task_id = TRY(video_media::task_id_argument(args));
    return render_component_frames(app, project, html, layers, task_id);
}

static Result<Json> export_pixi_image_gpu_test(AppHandle&, const CommandArgs& args)
{
    auto image = TRY(args.text("imageDataUrl"));
    auto output = TRY(args.text("outputPath"));
    return export_gpu_test_image(image, output);
}

// The strings are the names callers use, so renaming a handler is free but changing a string
// breaks its callers. A new handler is unreachable until it has a row here.
static constexpr CommandEntry bridge_table[] = {
    { "register_one_sentence_native_raster_bridge", CommandKind::Async, register_one_sentence_native_raster_bridge },
    { "prepare_one_sentence_media_layer_bridge", CommandKind::Async, prepare_one_sentence_media_layer_bridge },
    { "extract_one_sentence_timeline_frames", CommandKind::Async, extract_one_sentence_timeline_frames },
    { "generate_vezozevudav_video_local", CommandKind::Async, generate_vezozevudav_video_local },
    { "render_one_sentence_component_frames", CommandKind::Async, render_one_sentence_component_frames },
    { "export_pixi_image_gpu_test", CommandKind::Async, export_pixi_image_gpu_test },
};

// The span refers to the static table and copies nothing; it stays valid for the whole run of the
// program.
std::span<const CommandEntry> commands() { return bridge_table; }

}
