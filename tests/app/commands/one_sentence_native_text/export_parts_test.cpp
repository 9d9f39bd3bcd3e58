/*
 * Checks the parts of the native-text export on hand-built values, from the choice of a static
 * overlay to the reports written about a run. The overlay tests follow a layer's path: the
 * blockers decide whether it may be a still picture, then come its placement, its crop and
 * straight colours, and the ffmpeg command that joins them. The backend tests feed in encoder
 * listings as plain text, so their results do not depend on the ffmpeg of the machine. The
 * document tests cover the guard for studio text, the audit built on that guard's result, and the
 * split between user message and log on failure.
 */
#include <commands/one_sentence_native_text/export_backend.h>
#include <commands/one_sentence_native_text/export_documents.h>
#include <commands/one_sentence_native_text/json_order.h>
#include <commands/one_sentence_native_text/static_fast_path.h>
#include <gtest/gtest.h>

namespace vorlane::testing {

using namespace native_text;

namespace {

// Builds a layer that has no blockers, so a test can spoil one property and know the reason comes
// from it. The rectangle and the texture are both 100 × 50, which means no scaling, and the null
// source stands for a layer without animation. The `end` of 3 is set because the timing ends up in
// the overlay's enable expression.
PreparedNativeLayer text_layer(std::string id, Json style = Json::object(), Json source = nullptr)
{
    PreparedNativeLayer layer;
    layer.layer.id = std::move(id);
    layer.layer.style = std::move(style);
    layer.layer.source = std::move(source);
    layer.layer.width = 100;
    layer.layer.height = 50;
    layer.layer.end = 3;
    // Four bytes per pixel, all zero: the picture is fully transparent, yet its size counts as
    // non-empty for the blocker check.
    layer.texture = { 100, 50, std::vector<uint8_t>(100 * 50 * 4, 0) };
    // The kind has to be set here, since a layer of another kind is refused for that alone, as the
    // 'q' case below shows.
    layer.sourceKind = std::string(ordinary_native_text_kind);
    return layer;
}

}

TEST(StaticOverlay, Blockers)
{
    // An empty list gives a reason of its own, so an empty result means that there is at least one
    // layer and that it can be overlaid.
    EXPECT_EQ(static_overlay_blockers({}), (std::vector<std::string> { "no native layer to overlay" }));
    EXPECT_TRUE(static_overlay_blockers({ text_layer("a") }).empty());

    // Each row holds one layer and the exact, ordered list of its reasons; an empty list means it
    // may be a still. Rotation passes at 0.005 and blocks at 0.01, with the sign kept in the text.
    // A fade passes because the command can express it as a filter, while 'scan' blocks, but just
    // when a duration above zero is given. An empty `blendMode` hides a `mixBlendMode` that would
    // block by itself. A layer can collect more than one reason, as 'p' and 'x' do.
    struct {
        PreparedNativeLayer layer;
        std::vector<std::string> reasons;
    } cases[] = {
        { [] { auto l = text_layer("r"); l.layer.rotate = 0.005; return l; }(), {} },
        { [] { auto l = text_layer("r"); l.layer.rotate = 0.01; return l; }(), { "layer 'r' is rotated by 0.010deg" } },
        { [] { auto l = text_layer("r"); l.layer.rotate = -45; return l; }(), { "layer 'r' is rotated by -45.000deg" } },
        { text_layer("f", Json::object(), { { "animation", { { "duration", 0.5 }, { "enter", "fade" } } } }), {} },
        { text_layer("s", Json::object(), { { "animation", { { "duration", 0.5 }, { "enter", "scan" } } } }),
            { "layer 's' requires per-frame text animation 'scan/none'" } },
        { text_layer("z", Json::object(), { { "animation", { { "duration", 0 }, { "enter", "scan" } } } }), {} },
        { text_layer("n", Json::object(), { { "animation", { { "enter", "scan" } } } }), {} },
        { text_layer("w", { { "strokeWidth", 0.01 } }), {} },
        { text_layer("o", { { "shadowOffsetX", -2 } }), { "layer 'o' uses shadow blur/offset 0.000/-2.000/0.000" } },
        { text_layer("m", { { "mixBlendMode", "multiply" } }), { "layer 'm' uses non-normal blend mode 'multiply'" } },
        { text_layer("e", { { "blendMode", "" }, { "mixBlendMode", "multiply" } }), {} },
        { text_layer("p", { { "textEffectPreset", "neon" }, { "glowRadius", 3 } }),
            { "layer 'p' uses complex textEffectPreset 'neon'", "layer 'p' uses glowRadius 3.000" } },
        { text_layer("c", { { "textEffectPreset", "caption" } }), {} },
        { [] { auto l = text_layer("x"); l.layer.width = 0; l.texture.height = 0; return l; }(),
            { "layer 'x' has empty rect 0x50", "layer 'x' rendered an empty texture 100x0" } },
    };
    for (auto& c : cases)
        EXPECT_EQ(static_overlay_blockers({ c.layer }), c.reasons) << c.layer.layer.id;

    // Another kind: only its own reason, whatever else it carries.
    auto odd = text_layer("q", { { "blendMode", "screen" }, { "strokeWidth", 9 } });
    odd.sourceKind = "media-layer";
    odd.layer.rotate = 30;
    EXPECT_EQ(static_overlay_blockers({ odd }), (std::vector<std::string> { "layer 'q' is media-layer, not overlayable as a static layer" }));

    // Two raster slots of one asset: the asset once, then their own reasons.
    auto raster = text_layer("L#0#0", { { "assetId", "a1" }, { "blendMode", "screen" }, { "strokeWidth", 4 } });
    raster.sourceKind = std::string(studio_raster_kind);
    // The copy is taken before the rotation is set, so both slots share the asset id and the blend
    // mode and differ only in id and angle.
    auto second = raster;
    second.layer.id = "L#0#1";
    second.layer.rotate = 2;
    // The order is part of the check: the line about assets comes first, then the layers as
    // listed, and within a layer the rotation stands before the blend mode. The stroke width of 4
    // adds no line.
    EXPECT_EQ(static_overlay_blockers({ raster, second }), (std::vector<std::string> {
                                                               "raster assets require per-frame compositing: a1",
                                                               "layer 'L#0#0' uses non-normal blend mode 'screen'",
                                                               "layer 'L#0#1' is rotated by 2.000deg",
                                                               "layer 'L#0#1' uses non-normal blend mode 'screen'",
                                                           }));
}

TEST(StaticOverlay, PlacementFadesAndCommand)
{
    // The 800 × 200 texture is halved to fit the 400 × 400 box and becomes 400 × 100. The middle
    // alignment splits the 300 rows left over, which puts it at y = 150.
    auto big = text_layer("a", { { "verticalAlign", "middle" } });
    big.layer.width = 400;
    big.layer.height = 400;
    big.texture = { 800, 200, std::vector<uint8_t>(800 * 200 * 4, 0) };
    auto placement = static_overlay_placement(big);
    EXPECT_EQ(std::tie(placement.width, placement.height, placement.x, placement.y), std::make_tuple(400u, 100u, int64_t(0), int64_t(150)));
    // Justified text is placed like centred text and 'baseline' like 'middle': x = 10 + (300 -
    // 100) / 2 = 110 and y = (90 - 50) / 2 = 20. The texture keeps its 100 × 50, since a picture
    // smaller than its box is not enlarged.
    auto small = text_layer("b", { { "textAlign", "justify" }, { "verticalAlign", "baseline" } });
    small.layer.x = 10;
    small.layer.width = 300;
    small.layer.height = 90;
    placement = static_overlay_placement(small);
    EXPECT_EQ(std::tie(placement.width, placement.height, placement.x, placement.y), std::make_tuple(100u, 50u, int64_t(110), int64_t(20)));
    // Against the far edges the whole free space goes in front: x = 10 + 300 - 100 = 210 and y =
    // 90 - 50 = 40.
    small.layer.style = { { "textAlign", "right" }, { "verticalAlign", "bottom" } };
    placement = static_overlay_placement(small);
    EXPECT_EQ(std::tie(placement.x, placement.y), std::make_tuple(int64_t(210), int64_t(40)));

    // The fade in starts with the layer at 1 s. The fade out has to finish at the layer's end, so
    // it starts at 4 - 0.5 = 3.5 s.
    auto faded = text_layer("f", Json::object(), { { "animation", { { "duration", 0.5 }, { "enter", "fade" }, { "exit", "fade" } } } });
    faded.layer.start = 1;
    faded.layer.end = 4;
    auto early = text_layer("g");
    // A start before the video is clamped: the enable expression below says 0.000, not -2.000.
    early.layer.start = -2;
    early.layer.end = 3.5;
    // The first picture is cut to (4, 2) 20 × 10 of its placement, and moves by as much.
    auto command = static_fast_path_command("/in.mp4", "/out.tmp.mp4", { "/a/0.png", "/a/1.png" }, { faded, early }, { 640, 360 }, 4, 30, true,
        { { 4, 2, 20, 10 }, {} });
    // Input 0 is the video, so picture n is input n + 1. The scale to the placement comes before
    // the crop, because the crop rectangle is measured in placement pixels; swapped, it would cut
    // another part. The overlay position is the placement plus the crop offset, here 0 + 4 and 0 +
    // 2. An empty crop adds no crop filter. Each overlay reads the previous base label, so later
    // layers lie on top. The time range includes its start and excludes its end.
    EXPECT_EQ(command.filter_graph,
        "[0:v]scale=640:360:flags=bicubic,fps=30,format=yuv420p[base0];"
        "[1:v]scale=100:50,crop=20:10:4:2,format=yuva420p,loop=loop=-1:size=1,fade=t=in:st=1.000:d=0.500:alpha=1,fade=t=out:st=3.500:d=0.500:alpha=1[nt0];"
        "[base0][nt0]overlay=x=4:y=2:enable='gte(t,1.000)*lt(t,4.000)':eof_action=pass:format=yuv420[base1];"
        "[2:v]scale=100:50,format=yuva420p,loop=loop=-1:size=1[nt1];"
        "[base1][nt1]overlay=x=0:y=0:enable='gte(t,0.000)*lt(t,3.500)':eof_action=pass:format=yuv420[base2]");
    // Each still is an input read once: no looping demuxer that decodes it every frame.
    EXPECT_EQ(command.arguments, (std::vector<std::string> { "-y", "-progress", "pipe:1", "-nostats", "-i", "/in.mp4", "-i", "/a/0.png", "-i", "/a/1.png", "-filter_complex", command.filter_graph, "-map", "[base2]", "-map", "0:a?", "-t",
                                     "4.000", "-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p", "-c:a", "copy",
                                     "/out.tmp.mp4" }));
    // The animation has a duration but names neither an enter nor an exit effect, so no fade
    // filter may appear. The crop list is left out here as well.
    auto quiet = static_fast_path_command("/in.mp4", "/o.mp4", { "/a/0.png" }, { text_layer("h", Json::object(), { { "animation", { { "duration", "1" } } } }) },
        { 16, 16 }, 1, 30, false);
    // With the last flag false the three progress arguments are missing, and the first input
    // follows the first argument directly.
    EXPECT_EQ(quiet.arguments[1], "-i");
    EXPECT_EQ(quiet.filter_graph.find("fade"), std::string::npos);
}

TEST(StaticOverlay, CropKeepsTheVisiblePixelsOnEvenOffsets)
{
    // A picture of `width` × `height` with the box [left, right) × [top, bottom) visible.
    auto picture = [](uint32_t width, uint32_t height, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) {
        // The picture stays black and only alpha is written, so the crop has to find the visible
        // box by alpha and not by colour.
        std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4, 0);
        for (uint32_t y = top; y < bottom; ++y)
            for (uint32_t x = left; x < right; ++x)
                rgba[(static_cast<size_t>(y) * width + x) * 4 + 3] = 255;
        return rgba;
    };
    // In 'middle' the left edge is 51 - 8 = 43, lowered to 42, and the right edge 90 + 8 = 98,
    // giving a width of 56. In 'odd far edge' 195 + 8 is cut to the picture's 199, so the width
    // stays odd at 199 - 42 = 157. In 'scaled' the width 53 - 22 = 31 is raised to 32, and the
    // placement's own offset of 10 does not enter the crop.
    struct {
        const char* what;
        uint32_t width, height, left, top, right, bottom;
        StaticOverlayPlacement placement;
        // An all-zero crop means that there is nothing to cut, as in 'whole', where the margin
        // reaches past the four edges. A picture with no visible pixel gives a 2 × 2 crop instead,
        // so the two cases stay distinct.
        StaticOverlayCrop crop;
    } cases[] = {
        // 8 pixels of margin, then down to an even offset; the width keeps the far end even.
        { "middle", 200, 100, 51, 41, 90, 60, { 0, 0, 200, 100 }, { 42, 32, 56, 36 } },
        { "odd far edge", 199, 99, 51, 41, 195, 95, { 0, 0, 199, 99 }, { 42, 32, 157, 67 } },
        { "whole", 100, 50, 5, 5, 95, 45, { 0, 0, 100, 50 }, {} },
        { "nothing visible", 100, 50, 0, 0, 0, 0, { 0, 0, 100, 50 }, { 0, 0, 2, 2 } },
        // Scaled by half onto its placement: the box maps to [30, 45) × [20, 30) there.
        { "scaled", 200, 100, 60, 40, 90, 60, { 10, 10, 100, 50 }, { 22, 12, 32, 26 } },
    };
    for (auto& c : cases) {
        auto crop = static_overlay_crop(picture(c.width, c.height, c.left, c.top, c.right, c.bottom), c.width, c.height, c.placement);
        EXPECT_EQ(std::tie(crop.x, crop.y, crop.width, crop.height), std::tie(c.crop.x, c.crop.y, c.crop.width, c.crop.height)) << c.what;
    }
}

TEST(StaticOverlay, StraightColourForTheOverlay)
{
    // Half-transparent white, premultiplied and sRGB-encoded: 50 % alpha → encoded 188.
    RgbaImage texture { 2, 1, std::vector<uint8_t> { 188, 188, 188, 128, 0, 0, 0, 0 } };
    // The alpha has to be divided out in linear light: 188 decodes to about 0.50, and divided by
    // 128 / 255 that is about 1, which encodes to 255. Dividing the encoded bytes would overshoot,
    // since 188 × 255 / 128 is about 375.
    auto straight = straight_overlay_pixels(texture);
    // One step of tolerance covers the rounding to 8 bits on the way. Alpha itself is not
    // converted and must match exactly.
    EXPECT_NEAR(straight[0], 255, 1);
    EXPECT_EQ(straight[3], 128);
    // A pixel with zero alpha must come out as zeros, as there is nothing to divide by.
    EXPECT_EQ(std::vector<uint8_t>(straight.begin() + 4, straight.end()), (std::vector<uint8_t> { 0, 0, 0, 0 }));
}

TEST(JsonOrder, SortedKeysWhetherCopiedOrMoved)
{
    // A fresh document per call, so the copied and the moved argument start out equal and the
    // original can be compared afterwards.
    auto document = [] {
        return Json { { "z", { { "é", 1 }, { "b", Json::array({ { { "y", 1 }, { "B", 2 } }, 3 }) } } }, { "a", nullptr }, { "B", "text" } };
    };
    // Keys sort by their bytes: capitals stand before small letters, and 'é' comes after 'b'
    // because its UTF-8 form starts above ASCII. Objects inside arrays are sorted too, while the
    // array elements keep their places.
    const char* sorted = R"({"B":"text","a":null,"z":{"b":[{"B":2,"y":1},3],"é":1}})";
    auto kept = document();
    EXPECT_EQ(with_sorted_keys(kept).dump(), sorted);
    // Sorting a named value must leave that value as it was.
    EXPECT_EQ(kept, document());
    EXPECT_EQ(with_sorted_keys(document()).dump(), sorted);
    // A plain number has no keys and passes through unchanged.
    EXPECT_EQ(with_sorted_keys(Json(7)), Json(7));
}

TEST(ExportBackend, SelectionTable)
{
    // The encoder is found by name within the listing, whatever the case, and returned in small
    // letters. A hardware HEVC encoder does not count, as the third line shows.
    EXPECT_EQ(pick_hardware_h264_encoder(" V....D h264_nvenc\n V....D h264_qsv"), "h264_nvenc");
    EXPECT_EQ(pick_hardware_h264_encoder("V..... H264_NVENC"), "h264_nvenc");
    EXPECT_EQ(pick_hardware_h264_encoder("hevc_nvenc libx264"), std::nullopt);

    // A raw RGBA request may still use a hardware encoder when one is found. That is not a
    // fallback, so it carries neither a reason nor the experimental mark.
    auto hardware = hw_encode_backend_selection(raw_rgba_backend, "h264_nvenc");
    EXPECT_EQ(hardware.videoEncoder, "h264_nvenc");
    EXPECT_FALSE(hardware.fallbackReason);
    EXPECT_FALSE(hardware.experimental);
    auto plain = compat_backend_selection(raw_rgba_backend);
    EXPECT_FALSE(plain.fallbackReason);
    EXPECT_FALSE(plain.experimental);
    // Asking for hardware and getting the compatibility backend is a fallback: it has to say why
    // and is marked experimental.
    auto wanted_hardware = compat_backend_selection(hw_encode_backend);
    EXPECT_EQ(wanted_hardware.fallbackReason,
        "hardware encoder probe found no NVENC/QSV/AMF encoder; raw RGBA libx264 compatibility backend remains the stable export fallback");
    EXPECT_TRUE(wanted_hardware.experimental);
    // The native GPU request keeps a reason even with a hardware encoder at hand, since the
    // texture interop it asked for is missing.
    auto native = hw_encode_backend_selection(native_gpu_backend, "h264_amf");
    EXPECT_TRUE(native.fallbackReason->starts_with("native GPU texture interop is unavailable;"));
    EXPECT_TRUE(native.experimental);
    EXPECT_EQ(compat_backend_selection(unknown_backend).fallbackReason, "unknown native export backend request; falling back to raw RGBA compatibility backend");
    EXPECT_EQ(encoder_options("h264_nvenc"), (std::vector<std::string> { "-preset", "p4", "-cq", "18" }));
    EXPECT_EQ(encoder_options("libx264"), (std::vector<std::string> { "-preset", "veryfast", "-crf", "18" }));

    auto json = export_backend_selection_json(plain);
    EXPECT_TRUE(json["fallbackReason"].is_null());
    EXPECT_EQ(json["nativeGpuBackendCapability"]["available"], false);
    EXPECT_EQ(json["videoFrameGpuTextureInterop"]["detected"]["hardwareEncoder"], false);
    // The keys are gathered in the order of iteration, so a report whose top-level keys were added
    // out of order fails here.
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it)
        keys.push_back(it.key());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));

    // The value is trimmed and its case ignored. A `nativeExportBackend` that is not a string ends
    // the search with the raw default, so the 'hw' in `exportBackend` is not used. An unfamiliar
    // name becomes the unknown backend, whose selection then explains the fallback.
    struct {
        const char* composition;
        const char* backend;
    } requests[] = {
        { "{}", raw_rgba_backend },
        { R"({"nativeExportBackend":"  Native-GPU "})", native_gpu_backend },
        { R"({"nativeExportBackend":7,"exportBackend":"hw"})", raw_rgba_backend },
        { R"({"export":{"backend":"hardware-encode"}})", hw_encode_backend },
        { R"({"exportBackend":"quantum"})", unknown_backend },
    };
    for (auto& r : requests)
        EXPECT_EQ(normalize_export_backend(Json::parse(r.composition)), r.backend) << r.composition;
}

TEST(ExportBackend, ReportsAndProbeTexts)
{
    // The probe text is searched as a whole, so 'qsv' counts even inside an error message; the
    // stage is therefore marked as detected by probe only. An HEVC encoder does not count as a
    // hardware encoder in this report, but it does in the session report below.
    auto interop = gpu_texture_interop_capability_report("Hardware acceleration methods:\nqsv in an error text", "hevc_nvenc");
    EXPECT_EQ(interop["detected"]["ffmpegQsv"], true);
    EXPECT_EQ(interop["detected"]["hardwareEncoder"], false);
    EXPECT_EQ(interop["stages"][0]["detectedProbeOnly"], true);
    auto session = gpu_compositor_encoder_session_report("hevc_nvenc");
    EXPECT_EQ(session["detected"]["nvenc"], true);
    EXPECT_EQ(session["detected"]["hardwareEncoder"], true);

    FfmpegProbeOutput none { true, "" };
    FfmpegProbeOutput x264 { true, " V..... libx264" };
    // With a blank fourth argument and no seconds, the smoke test is reported as enabled and one
    // second long.
    auto plain = native_export_hardware_report("ffmpeg", none, x264, std::string("   "), std::nullopt);
    EXPECT_EQ(plain["recommendedDefault"], raw_rgba_backend);
    EXPECT_EQ(plain["supportedBackends"][0]["default"], true);
    EXPECT_TRUE(plain["supportedBackends"][0]["reason"].is_null());
    EXPECT_EQ(plain["supportedBackends"][1]["reason"], "no supported FFmpeg hardware H.264 encoder was detected");
    EXPECT_EQ(plain["smokeTest"].dump(), R"({"enabled":true,"seconds":1.0})");
    EXPECT_EQ(plain["candidateEncoders"][3]["available"], true);
    // An H.264 NVENC encoder together with 'cuda' in the first probe makes hardware the default,
    // and the raw backend then gets a reason that calls it fallback only. The 12 seconds asked for
    // are cut to 5.
    auto cuda = native_export_hardware_report("ffmpeg", { true, "cuda" }, { true, "h264_nvenc" }, std::nullopt, 12);
    EXPECT_EQ(cuda["candidateEncoders"][0]["available"], true);
    EXPECT_EQ(cuda["supportedBackends"][1]["default"], true);
    EXPECT_TRUE(cuda["supportedBackends"][0]["reason"].get<std::string>().starts_with("fallback only:"));
    EXPECT_EQ(cuda["recommendedDefault"], hw_encode_backend);
    EXPECT_EQ(cuda["smokeTest"]["seconds"], 5.0);
    // Without 'cuda' the two parts of the report differ: `recommendedDefault` follows the encoder
    // listing, while `supportedBackends` also wants the acceleration method. The 0.1 seconds are
    // raised to 0.5.
    auto no_cuda = native_export_hardware_report("ffmpeg", none, { true, "h264_nvenc" }, std::nullopt, 0.1);
    EXPECT_EQ(no_cuda["recommendedDefault"], hw_encode_backend);
    EXPECT_EQ(no_cuda["supportedBackends"][0]["default"], true);
    EXPECT_EQ(no_cuda["supportedBackends"][1]["available"], false);
    EXPECT_EQ(no_cuda["smokeTest"]["seconds"], 0.5);

    // No frames have been read back yet, so the average must be 0 instead of a division by zero.
    ExportSessionStats stats;
    stats.selection = compat_backend_selection(raw_rgba_backend);
    EXPECT_EQ(readback_performance_report(stats)["avgMsPerCompositedFrame"], 0.0);
    EXPECT_EQ(readback_performance_report(stats)["status"], "acceptable");
    // 12000 ms over 300 frames is 40 ms a frame and counts as a bottleneck. The 9000 below give 30
    // ms, which is still acceptable.
    stats.gpuReadbackFrames = 300;
    stats.compositeAndGpuReadback = 12000;
    EXPECT_EQ(readback_performance_report(stats)["avgMsPerCompositedFrame"], 40.0);
    EXPECT_EQ(readback_performance_report(stats)["status"], "bottleneck");
    stats.compositeAndGpuReadback = 9000;
    EXPECT_EQ(readback_performance_report(stats)["status"], "acceptable");
    auto report = decode_composite_encode_session_report(stats);
    EXPECT_EQ(report["target"], "media-foundation-d3d11-or-libav-hwaccel-native-gpu-session");
    EXPECT_EQ(report["backendAdapter"]["fallbackApplied"], false);
    // `fallbackApplied` depends on what was requested: the same compatibility backend is a
    // fallback for a hardware request but not for a raw one.
    stats.selection = compat_backend_selection(hw_encode_backend);
    EXPECT_EQ(decode_composite_encode_session_report(stats)["backendAdapter"]["fallbackApplied"], true);
    EXPECT_EQ(export_session_report(stats)["nextBackend"], "media-foundation-d3d11-or-libav-hwaccel-native-gpu-session");
}

TEST(ExportDocuments, GuardAuditAndFailureText)
{
    // Starts from the smallest layer the guard treats as studio text; `extra` adds keys or
    // overrides these.
    auto studio = [](Json extra) {
        Json layer = { { "type", "text" }, { "textLayerKind", "studio" } };
        layer.update(extra);
        return layer;
    };
    // Text in native mode without the studio kind does not concern the guard, so it passes as
    // disabled and reports no matched ids.
    Json none = { { "timelineLayers", Json::array({ { { "type", "text" }, { "textRenderMode", "native" } } }) } };
    auto guard = studio_export_fallback_guard(none, Json::object(), 0).release_value();
    EXPECT_EQ(guard["enabled"], false);
    EXPECT_FALSE(guard.contains("matchedLayerIds"));

    // The bridge lists an asset for the layer, yet the export is refused as long as the bridge
    // report says it was not consumed. An asset that is merely present is not enough.
    Json bridged = { { "timelineLayers", Json::array({ studio({ { "id", "s1" } }) }) },
        { "nativeRasterBridge", { { "assets", Json::array({ { { "layerId", "s1" } } }) } } } };
    auto refused = studio_export_fallback_guard(bridged, { { "consumed", false } }, 0);
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().message,
        "Studio 花字导出禁止静默降级成普通文字：必须走 nativeRasterBridge/GPU raster 合成；缺少或未消费 raster asset 的图层 [\"s1\"]，请先生成并注册花字 raster 缓存。");
    // The count passed as the third argument comes back in the report; it is not compared with the
    // single matched layer.
    auto passed = studio_export_fallback_guard(bridged, { { "consumed", true }, { "layers", Json::array() } }, 2).release_value();
    EXPECT_EQ(passed["enabled"], true);
    EXPECT_EQ(passed["matchedLayerIds"], Json::array({ "s1" }));
    EXPECT_EQ(passed["missingLayerIds"], Json::array());
    EXPECT_EQ(passed["nativeRasterLayerCount"], 2);

    // With a `nativeRasterBridge` key its manifest twin is not read; an id-less layer is named as such.
    Json twin = { { "timelineLayers", Json::array({ studio({ { "id", "s1" } }), studio(Json::object()) }) }, { "nativeRasterBridge", Json::object() },
        { "nativeRasterBridgeManifest", { { "assets", Json::array({ { { "layerId", "s1" } } }) } } } };
    refused = studio_export_fallback_guard(twin, { { "consumed", true } }, 1);
    ASSERT_TRUE(refused.is_error());
    EXPECT_NE(refused.error().message.find("[\"s1\", \"unknown-studio-text-layer\"]"), std::string::npos) << refused.error().message;

    // The audit takes the guard's own result as its last argument, so the guard has to run and
    // succeed first.
    auto audit = studio_text_export_audit(bridged, { { "consumed", true }, { "layers", Json::array({ { { "id", "s1" }, { "fontAsset", "font-a" } } }) } }, 2, passed);
    EXPECT_EQ(audit["usesNativeRasterBridge"], true);
    EXPECT_EQ(audit["fontAssets"].dump(), R"([{"fontAsset":"font-a","layerId":"s1"}])");
    EXPECT_EQ(audit["exportEffectParity"], true);
    EXPECT_EQ(audit["frontendFrameRenderPolicy"]["mode"], "disabled-when-native-raster-bridge-present");

    // Each numbered line is followed by an empty one and one of spaces. The log must keep the last
    // ten lines with text, 16 to 25, so blank lines must not use up that limit.
    std::string stderr_text;
    for (int line = 1; line <= 25; ++line)
        stderr_text += "line " + std::to_string(line) + "\n\n   \n";
    ::testing::internal::CaptureStderr();
    // The returned message is meant for the user and names just the stage. The ffmpeg path and the
    // tail go to stderr, which is why the call stands between the start and the end of the
    // capture.
    auto message = ffmpeg_stage_failure("画面合成", "/usr/bin/ffmpeg", stderr_text);
    auto logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(message, "画面合成失败，请重试；若持续失败，请把导出日志发给客服。");
    std::string tail;
    for (int line = 16; line <= 25; ++line)
        tail += (line > 16 ? "\n" : "") + std::string("line ") + std::to_string(line);
    EXPECT_EQ(logged, "[one-sentence-export] 画面合成 失败\nffmpeg=/usr/bin/ffmpeg\n" + tail + "\n");
    // A path that ends in a slash has no file name, so a fixed stem takes its place.
    EXPECT_EQ(export_file_stem("/out/"), "one-sentence-video");
    EXPECT_EQ(export_file_stem("/out/clip.mp4"), "clip");
}

}
