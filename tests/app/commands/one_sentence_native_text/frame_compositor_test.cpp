/*
 * Exercises the native text compositor from layer geometry and animation curves up to finished
 * pixels. Small builders make layers and frames with known contents; the tests turn layers into a
 * session on chosen compositor pipelines, then composite that session onto a base frame at a given
 * time. Pixel tests mainly compare two routes to the same picture: CPU against Vulkan, yuv420p
 * against RGBA, streamed frames against decoded ones. Streaming tests also depend on order,
 * because a session's read-ahead, budget and counters carry over from one composite to the next.
 */
#include "gpu_test_support.h"

#include <cmath>
#include <commands/one_sentence_native_text/frame_session.h>
#include <commands/one_sentence_native_text/layer_model.h>
#include <commands/one_sentence_native_text/png_util.h>
#include <commands/one_sentence_native_text/raster_bridge.h>
#include <fmt/format.h>
#include <support/eventually.h>
#include <support/test_env.h>

namespace vorlane::testing {

using namespace native_text;

namespace {

// Builds a solid white layer visible from 0 to 10 s. The destination box and the texture size are
// separate arguments, so a caller picks the scaling case by making them differ. The id is a fixed
// placeholder; tests that look layers up by id overwrite it.
PreparedNativeLayer rect_layer(std::string kind, int32_t x, int32_t y, uint32_t width, uint32_t height, uint32_t texture_width, uint32_t texture_height)
{
    PreparedNativeLayer layer;
    layer.sourceKind = std::move(kind);
    layer.layer.id = "layer";
    layer.layer.x = x;
    layer.layer.y = y;
    layer.layer.width = width;
    layer.layer.height = height;
    layer.layer.start = 0;
    layer.layer.end = 10;
    layer.texture.width = texture_width;
    layer.texture.height = texture_height;
    // The cast widens the product before it is multiplied out. With every byte at 255 the pixels
    // read the same as straight or premultiplied alpha, so one builder serves both source kinds.
    layer.texture.pixels = std::vector<uint8_t>(static_cast<size_t>(texture_width) * texture_height * 4, 255);
    return layer;
}

const std::string text_kind(ordinary_native_text_kind);
const std::string raster_kind(studio_raster_kind);

// A soft-edged disc, premultiplied and sRGB-encoded as text textures are.
RgbaImage text_disc(uint32_t size, std::array<float, 3> colour)
{
    RgbaImage image { size, size, std::vector<uint8_t>(size * size * 4) };
    // Approximates the sRGB curve with a plain 2.2 power: linear 0.5 becomes about 0.73 and is
    // stored as 186. Clamping first keeps the rounded result within a byte.
    auto encode = [](float linear) { return static_cast<uint8_t>(std::lround(std::pow(std::clamp(linear, 0.0f, 1.0f), 1 / 2.2f) * 255)); };
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x) {
            // Distances are taken from pixel centres, so the disc is symmetrical: at size 64,
            // columns 31 and 32 lie at -0.5 and +0.5.
            float dx = x + 0.5f - size / 2.0f, dy = y + 0.5f - size / 2.0f;
            // Gives an edge one pixel wide. At size 64 the radius is 25.6, so alpha is 1 up to a
            // distance of 24.6 and reaches 0 at 25.6.
            float alpha = std::clamp(size * 0.4f - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
            auto* pixel = &image.pixels[(y * size + x) * 4];
            // Colour is multiplied by alpha in linear light and encoded afterwards. A white pixel
            // at alpha 0.5 therefore stores 186 in its colour bytes beside an alpha of 128, so a
            // colour byte may exceed alpha here.
            for (int c = 0; c < 3; ++c)
                pixel[c] = encode(colour[c] * alpha);
            // Alpha is coverage, not light, and is stored without the gamma curve.
            pixel[3] = static_cast<uint8_t>(std::lround(alpha * 255));
        }
    return image;
}

// Top half red, bottom half blue, straight alpha with a transparent border column.
RgbaImage two_colour_frame(uint32_t width, uint32_t height)
{
    // The vector starts zeroed, which is why green is never written below.
    RgbaImage image { width, height, std::vector<uint8_t>(width * height * 4) };
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            auto* pixel = &image.pixels[(y * width + x) * 4];
            bool top = y < height / 2;
            pixel[0] = top ? 255 : 0;
            pixel[2] = top ? 0 : 255;
            // Column 0 keeps its red or blue although it is fully transparent, as straight alpha
            // allows. The 200 elsewhere lets the base show through, so blending is exercised and
            // not just copying.
            pixel[3] = x == 0 ? 0 : 200;
        }
    return image;
}

// An opaque base whose red follows the column and green the row, so a displaced or badly blended
// pixel changes value. The division truncates and stays below 255: at width 320 the last column
// gives 319 * 255 / 320 = 254.
std::vector<uint8_t> gradient_frame(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> frame(width * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            auto* pixel = &frame[(y * width + x) * 4];
            pixel[0] = static_cast<uint8_t>(x * 255 / width);
            pixel[1] = static_cast<uint8_t>(y * 255 / height);
            pixel[2] = 90;
            pixel[3] = 255;
        }
    return frame;
}

// One scene that mixes the drawing cases: a disc at its own size, a reduced disc with alignment
// styles, a rotated half-transparent raster and an animated disc. The positions suit the 320 × 180
// canvas of the tests that use it.
std::vector<PreparedNativeLayer> scene_layers()
{
    auto disc = rect_layer(text_kind, 20, 30, 64, 64, 64, 64);
    disc.layer.id = "disc";
    disc.texture = text_disc(64, { 1.0f, 0.8f, 0.2f });
    // A 64-pixel texture in a 40-pixel box, a reduction to 0.625, which makes the sampler filter.
    auto scaled = rect_layer(text_kind, 150, 10, 40, 40, 64, 64);
    scaled.layer.id = "scaled";
    scaled.texture = text_disc(64, { 0.2f, 0.9f, 1.0f });
    scaled.layer.style = { { "textAlign", "left" }, { "verticalAlign", "bottom" } };
    // The 50 × 20 texture is doubled to 100 × 40 and then turned, so magnified, slanted edges and
    // layer opacity meet in one layer.
    auto raster = rect_layer(raster_kind, 180, 60, 100, 40, 50, 20);
    raster.layer.id = "raster#0#0";
    raster.texture = two_colour_frame(50, 20);
    raster.layer.rotate = 30;
    raster.layer.style = { { "opacity", 0.8 }, { "textLayerKind", "studio" } };
    auto animated = rect_layer(text_kind, 100, 100, 64, 64, 64, 64);
    animated.layer.id = "animated";
    animated.texture = text_disc(64, { 1.0f, 1.0f, 1.0f });
    animated.layer.start = 0;
    animated.layer.end = 4;
    // The one-second entrance makes the sampling time matter: at 0.25 s the disc is still sliding,
    // at 2 s it is at rest.
    animated.layer.source = { { "animation", { { "duration", 1 }, { "enter", "slide_up" } } } };
    std::vector<PreparedNativeLayer> layers { disc, scaled, raster, animated };
    assign_layer_source_order(layers);
    return layers;
}

}

// Checks layer geometry through plain function calls on a 1920 × 1080 canvas, without building a
// session or pipelines.
TEST(FrameBounds, FitAlignmentClipsAndRotation)
{
    // Text keeps its proportions: the smaller of 200/400 and 200/100 is 0.5, giving 200 × 50
    // centred in the box.
    auto text = rect_layer(text_kind, 0, 0, 200, 200, 400, 100);
    auto bounds = compute_layer_bounds(text, 1920, 1080);
    EXPECT_FLOAT_EQ(bounds.fit_scale, 0.5f);
    EXPECT_FLOAT_EQ(bounds.texture.width, 200);
    EXPECT_FLOAT_EQ(bounds.texture.height, 50);
    EXPECT_FLOAT_EQ(bounds.centre_x, 100);
    EXPECT_FLOAT_EQ(bounds.centre_y, 100);
    // Aligned to the top, the 50-pixel-high texture has its centre at 25. The upper-case value
    // shows that the alignment is matched without regard to case.
    text.layer.style = { { "verticalAlign", "TOP" } };
    EXPECT_FLOAT_EQ(compute_layer_bounds(text, 1920, 1080).centre_y, 25);

    // The box would allow a factor of 4, but fitting does not enlarge text, so the scale stops at
    // 1.
    auto small = rect_layer(text_kind, 0, 0, 400, 400, 100, 50);
    bounds = compute_layer_bounds(small, 1920, 1080);
    EXPECT_FLOAT_EQ(bounds.fit_scale, 1);
    EXPECT_FLOAT_EQ(bounds.texture.width, 100);

    // A raster fills its box even if that distorts it. The width grows threefold and the height by
    // 1.5, and fit_scale reports the smaller factor.
    auto stretched = rect_layer(raster_kind, 0, 0, 300, 150, 100, 100);
    bounds = compute_layer_bounds(stretched, 1920, 1080);
    EXPECT_FLOAT_EQ(bounds.fit_scale, 1.5f);
    EXPECT_FLOAT_EQ(bounds.texture.width, 300);
    EXPECT_FLOAT_EQ(bounds.texture.height, 150);

    // Half of the 100-pixel box lies left of the canvas, so 50 pixels are hidden and the visible
    // part of the texture starts at u = 0.5 and is 0.5 wide.
    auto left = rect_layer(raster_kind, -50, 0, 100, 100, 100, 100);
    auto diagnostics = layer_clip_diagnostics_json(left, 1920, 1080);
    EXPECT_EQ(diagnostics["clipDiagnostics"]["outsidePx"]["left"], 50.0);
    EXPECT_EQ(diagnostics["clipDiagnostics"]["severity"], "partial");
    EXPECT_EQ(diagnostics["clipDiagnostics"]["reasonCodes"], Json::array({ "left-edge-clipped" }));
    EXPECT_EQ(diagnostics["uvVisibleRect"]["x"], 0.5);
    EXPECT_EQ(diagnostics["uvVisibleRect"]["width"], 0.5);
    EXPECT_EQ(diagnostics["model"], "vezaza-layer-bounds-texture-bounds-clip-rect-v1");

    auto outside = rect_layer(raster_kind, 2000, 0, 100, 100, 100, 100);
    diagnostics = layer_clip_diagnostics_json(outside, 1920, 1080);
    // Comparing the dumped text pins more than the values: the zeros must be floating-point
    // numbers, printed as 0.0, even for an empty rectangle.
    EXPECT_EQ(diagnostics["clipRect"].dump(), R"({"height":0.0,"width":0.0,"x":0.0,"y":0.0})");
    EXPECT_EQ(diagnostics["clipDiagnostics"]["severity"], "fully-clipped");
    EXPECT_EQ(diagnostics["clipDiagnostics"]["visibleRatio"], 0.0);
    EXPECT_EQ(diagnostics["clipDiagnostics"]["hiddenRatio"], 1.0);
    // Other reason codes may accompany this one, so the list is searched and not compared whole.
    auto reasons = diagnostics["clipDiagnostics"]["reasonCodes"];
    EXPECT_NE(std::find(reasons.begin(), reasons.end(), "fully-outside-canvas"), reasons.end());

    // Tiny angles count as no rotation: 0.00005 degrees leaves the flag clear, 0.001 sets it. The
    // diagnostics go by a different criterion, since at 0.001 they still report that the rotated
    // box was not used.
    auto hair = rect_layer(raster_kind, 10, 10, 100, 100, 100, 100);
    hair.layer.rotate = 0.00005;
    EXPECT_FALSE(compute_layer_bounds(hair, 1920, 1080).rotated_flag);
    hair.layer.rotate = 0.001;
    bounds = compute_layer_bounds(hair, 1920, 1080);
    EXPECT_TRUE(bounds.rotated_flag);
    EXPECT_FLOAT_EQ(bounds.uv_visible.width, 1);
    EXPECT_EQ(layer_clip_diagnostics_json(hair, 1920, 1080)["clipDiagnostics"]["rotatedAabbUsed"], false);

    auto zoomed = rect_layer(text_kind, 0, 0, 100, 100, 100, 100);
    // The animation scale is capped at 4, so a request for 10 turns 100 pixels into 400.
    zoomed.layer.style = { { "_animationScale", 10 } };
    EXPECT_FLOAT_EQ(compute_layer_bounds(zoomed, 1920, 1080).texture.width, 400);
    // A negative scale ends in a width of 1, never in an empty or mirrored rectangle.
    zoomed.layer.style = { { "_animationScale", -1 } };
    EXPECT_FLOAT_EQ(compute_layer_bounds(zoomed, 1920, 1080).texture.width, 1);

    // A 90-degree turn swaps the box's sides.
    auto turned = rect_layer(raster_kind, 100, 100, 200, 40, 200, 40);
    turned.layer.rotate = 90;
    bounds = compute_layer_bounds(turned, 1920, 1080);
    // The tolerance absorbs the cosine of 90 degrees, which is not exactly zero in floating point.
    EXPECT_NEAR(bounds.rotated.width, 40, 0.01);
    EXPECT_NEAR(bounds.rotated.height, 200, 0.01);
}

// Checks animation values at chosen times, how they are written back into a layer, and the colour
// given to transparent pixels.
TEST(FrameBounds, AnimationsAndTransparentFill)
{
    // The layer runs from 2 to 6 s, so the fade covers 2 to 3 s. Progress is eased as 1 - (1 -
    // p)^3: halfway through, 1 - 0.125 = 0.875.
    Json fade = { { "duration", 1 }, { "enter", "fade" } };
    EXPECT_FLOAT_EQ(compute_layer_animation(fade, 2, 6, 2.0).opacity, 0);
    EXPECT_FLOAT_EQ(compute_layer_animation(fade, 2, 6, 2.5).opacity, 0.875f);
    EXPECT_FLOAT_EQ(compute_layer_animation(fade, 2, 6, 3.0).opacity, 1);
    // Ten seconds on a two-second layer: one second, half its length.
    Json long_fade = { { "duration", 10 }, { "enter", "fade" } };
    EXPECT_FLOAT_EQ(compute_layer_animation(long_fade, 0, 2, 0.5).opacity, 0.875f);
    // Animation names are case-sensitive, unlike the alignment value above: "Fade" matches nothing
    // and the layer is fully opaque from its first instant.
    EXPECT_FLOAT_EQ(compute_layer_animation({ { "duration", 1 }, { "enter", "Fade" } }, 2, 6, 2.0).opacity, 1);
    // slide_right at amount 0.5 (in the exit window) moves 25 pixels left.
    double q = 1 - std::cbrt(0.5);
    auto slide = compute_layer_animation({ { "duration", 1 }, { "exit", "slide_right" } }, 0, 4, 3 + q);
    EXPECT_NEAR(slide.offset_x, -25, 1e-6);
    EXPECT_NEAR(slide.opacity, 0.5, 1e-6);
    auto zoom = compute_layer_animation({ { "duration", 1 }, { "enter", "zoom_in" } }, 0, 4, 0);
    EXPECT_FLOAT_EQ(zoom.scale, 1.5f);
    // Applying an animation moves the layer itself, 10 - 25 = -15, and passes opacity on through a
    // style key.
    auto moved = apply_layer_animation(rect_layer(text_kind, 10, 10, 50, 50, 50, 50), slide);
    EXPECT_EQ(moved.layer.x, -15);
    EXPECT_NEAR(moved.layer.style["_animationOpacity"].get<double>(), 0.5, 1e-6);

    // A red pixel, a transparent one and a blue one in a row. The middle pixel takes the truncated
    // mean of its neighbours, (255 + 0) / 2 = 127, and keeps alpha 0; opaque pixels are left as
    // they are.
    std::vector<uint8_t> rgba = { 255, 0, 0, 255, 9, 9, 9, 0, 0, 0, 255, 255 };
    auto filled = fill_transparent_pixels(rgba, 3, 1);
    EXPECT_EQ(std::vector<uint8_t>(filled.begin() + 4, filled.begin() + 8), (std::vector<uint8_t> { 127, 0, 127, 0 }));
    EXPECT_EQ(filled[0], 255);
}

class FrameCompositor : public GpuTest { };

// Checks what a session holds before any pixel matters: shared textures, the time index, buffer
// size errors and moving layers by id prefix.
TEST_F(FrameCompositor, SessionsShareTexturesIndexTimeAndCheckSizes)
{
    auto compositor = create_frame_compositor_pipelines(CompositorBackend::Cpu).release_value();
    auto first = rect_layer(raster_kind, 0, 0, 10, 10, 4, 4);
    first.layer.id = "L#0#0";
    first.layer.style = { { "assetId", "a" }, { "frameIndex", 0 }, { "textLayerKind", "studio" } };
    first.layer.start = 0;
    first.layer.end = 1;
    // The copy keeps the same assetId and frameIndex and differs only in id and times, so both
    // entries share a single texture.
    auto again = first;
    again.layer.id = "L#0#1";
    again.layer.start = 2;
    again.layer.end = 3;
    // A layer with zero width is dropped, which leaves two entries out of the three layers passed
    // in.
    auto empty = rect_layer(text_kind, 0, 0, 0, 10, 4, 4);
    auto session = build_native_frame_session(compositor, 64, 32, { first, again, empty }, true, 30, 3).release_value();
    EXPECT_EQ(session->entries.size(), 2u);
    EXPECT_EQ(session->textures_created, 1u);
    EXPECT_EQ(session->textures_reused, 1u);
    // At 30 frames a second each one-second layer occupies 30 slots of the index, 60 together.
    EXPECT_EQ(session->time_index_insertions, 60u);
    EXPECT_EQ(collect_active_layers(*session, 0.5), (std::vector<std::string> { "L#0#0" }));
    EXPECT_EQ(collect_active_layers(*session, 2.5), (std::vector<std::string> { "L#0#1" }));
    // 1.5 s falls in the gap between the two layers, and 99 s lies beyond the three seconds
    // indexed; both give an empty list, not an error.
    EXPECT_TRUE(collect_active_layers(*session, 1.5).empty());
    EXPECT_TRUE(collect_active_layers(*session, 99).empty());

    // Layer times far beyond the video cost what the video's frames cost: the
    // index covers the ten seconds asked for, and a time outside it is still
    // answered by looking at every layer.
    auto endless = first;
    endless.layer.id = "L#1#0";
    endless.layer.start = -1e9;
    endless.layer.end = 1e7;
    auto late = first;
    late.layer.id = "L#1#1";
    late.layer.start = 5e6;
    late.layer.end = 5e6 + 1;
    auto bounded = build_native_frame_session(compositor, 64, 32, { endless, late }, true, 30, 10).release_value();
    // Ten seconds at 30 frames a second are 300 slots, with two allowed for the ends. Only the
    // endless layer reaches that range; the late one starts at 5e6 s.
    EXPECT_LE(bounded->time_index_insertions, 10u * 30 + 2);
    EXPECT_EQ(collect_active_layers(*bounded, 5), (std::vector<std::string> { "L#1#0" }));
    EXPECT_EQ(collect_active_layers(*bounded, 5e6 + 0.5), (std::vector<std::string> { "L#1#0", "L#1#1" }));

    // A 64 × 32 RGBA frame takes 8192 bytes. The base is one byte short here; afterwards the base
    // is corrected and the output shortened, so each size check is reached on its own.
    std::vector<uint8_t> base(64 * 32 * 4 - 1), output(64 * 32 * 4);
    auto short_base = composite_native_frame(*session, base, 0.5, output);
    ASSERT_TRUE(short_base.is_error());
    EXPECT_EQ(short_base.error().message, "Native compositor frame size mismatch: expected 8192, got 8191");
    base.resize(64 * 32 * 4);
    output.resize(10);
    EXPECT_EQ(composite_native_frame(*session, base, 0.5, output).error().message,
        "Native compositor output buffer size mismatch: expected 8192, got 10");

    // Both ids begin with the prefix, so two layers move. The shift must reach every derived copy
    // as well: the layer, the position in its uniform block and the stored clip diagnostics. A
    // copy left behind would disagree with what is drawn.
    EXPECT_EQ(offset_frame_session_layers(*session, "L#", 5, -2), 2u);
    EXPECT_EQ(session->entries[0].layer.layer.x, 5);
    EXPECT_FLOAT_EQ(session->entries[0].uniform[4], 5);
    EXPECT_EQ(session->entries[0].clip_diagnostics["layerBounds"]["y"], -2.0);
}

// Composites the same scene on both backends and bounds how far their bytes may drift apart.
TEST_F(FrameCompositor, ProcessorAndVulkanCompositeAlike)
{
    const uint32_t width = 320, height = 180;
    auto layers = scene_layers();
    auto base = gradient_frame(width, height);
    auto cpu = create_frame_compositor_pipelines(CompositorBackend::Cpu).release_value();
    auto vulkan = create_frame_compositor_pipelines(CompositorBackend::Vulkan).release_value();
    auto cpu_session = build_native_frame_session(cpu, width, height, layers, false, 0).release_value();
    auto vulkan_session = build_native_frame_session(vulkan, width, height, layers, false, 0).release_value();
    // The first time catches the animated disc during its entrance, the second after it has
    // settled.
    for (double time : { 0.25, 2.0 }) {
        std::vector<uint8_t> from_cpu(base.size()), from_vulkan(base.size());
        ASSERT_TRUE(composite_native_frame(*cpu_session, base, time, from_cpu).has_value());
        auto composited = composite_native_frame(*vulkan_session, base, time, from_vulkan);
        ASSERT_TRUE(composited.has_value()) << composited.error().message;
        // Two limits work together: the count allows 230400 / 500 = 460 bytes to differ by more
        // than 3, and the worst difference stops a few pixels from being badly wrong.
        size_t off_by_more_than_three = 0;
        int worst = 0;
        for (size_t index = 0; index < base.size(); ++index) {
            int difference = std::abs(int(from_cpu[index]) - int(from_vulkan[index]));
            worst = std::max(worst, difference);
            off_by_more_than_three += difference > 3;
        }
        // lavapipe filters 8-bit textures in fixed point: magnified and rotated edges differ a little.
        EXPECT_LE(off_by_more_than_three, base.size() / 500) << "at " << time;
        EXPECT_LE(worst, 48) << "at " << time;
        // Two backends that drew nothing would agree perfectly, so the result must also differ
        // from the base.
        EXPECT_NE(from_cpu, base);
    }
}

// Measures the drawn shape on both backends. Turning in units normalised per axis would give
// roughly 36 × 56 pixels on this canvas, not 20 × 100.
TEST_F(FrameCompositor, RotationIsInCanvasPixelsOnAWideCanvas)
{
    // 90 degrees on a 16:9 canvas: a 100 × 20 frame stands 20 wide and 100
    // tall, its top (red) half turned to the right.
    const uint32_t width = 320, height = 180;
    // The box is centred on (160, 90), the middle of the canvas, so the turn leaves its centre in
    // place.
    auto layer = rect_layer(raster_kind, 110, 80, 100, 20, 100, 20);
    layer.texture = two_colour_frame(100, 20);
    // The transparent column would shorten the measured shape, so the whole texture is made
    // opaque.
    for (size_t index = 3; index < layer.texture.pixels.size(); index += 4)
        layer.texture.pixels[index] = 255;
    layer.layer.rotate = 90;
    // The base is transparent as well as black, so alpha in the result marks what the layer
    // covered.
    std::vector<uint8_t> black(width * height * 4, 0);
    for (auto backend : { CompositorBackend::Cpu, CompositorBackend::Vulkan }) {
        auto compositor = create_frame_compositor_pipelines(backend).release_value();
        auto session = build_native_frame_session(compositor, width, height, { layer }, false, 0).release_value();
        std::vector<uint8_t> frame(black.size());
        ASSERT_TRUE(composite_native_frame(*session, black, 1, frame).has_value());
        // The limits start inverted, so the first covered pixel sets all four.
        uint32_t left = width, right = 0, top = height, bottom = 0;
        uint64_t red_x = 0, red_count = 0, blue_x = 0, blue_count = 0;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                auto* pixel = &frame[(y * width + x) * 4];
                // Edge pixels less than about half covered are ignored, which keeps soft edges
                // from widening the measured box.
                if (pixel[3] < 128)
                    continue;
                left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
                // Only strongly coloured pixels count, so the blended seam between the halves
                // affects neither average.
                if (pixel[0] > 200)
                    red_x += x, ++red_count;
                if (pixel[2] > 200)
                    blue_x += x, ++blue_count;
            }
        EXPECT_NEAR(right - left + 1, 20, 1) << int(backend);
        EXPECT_NEAR(bottom - top + 1, 100, 1) << int(backend);
        EXPECT_NEAR((left + right) / 2.0, 160, 1) << int(backend);
        EXPECT_NEAR((top + bottom) / 2.0, 90, 1) << int(backend);
        // Both counts must be non-zero before they are used as divisors below.
        ASSERT_GT(red_count, 0u);
        ASSERT_GT(blue_count, 0u);
        EXPECT_GT(red_x / red_count, blue_x / blue_count) << int(backend);
    }
}

// Blending directly in yuv420p must land close to converting to RGBA, compositing there and
// converting back.
TEST_F(FrameCompositor, Yuv420pBlendingMatchesTheRgbaCompositor)
{
    const uint32_t width = 320, height = 180;
    auto layers = scene_layers();
    auto cpu = create_frame_compositor_pipelines(CompositorBackend::Cpu).release_value();
    auto session = build_native_frame_session(cpu, width, height, layers, false, 0).release_value();
    // Covers bt709 in limited and full range, and the matrix chosen when a video carries no tags.
    for (auto& matrix : { yuv_matrix_from_tags("bt709", "tv"), yuv_matrix_from_tags("", ""), yuv_matrix_from_tags("bt709", "pc") }) {
        auto rgba = gradient_frame(width, height);
        std::vector<uint8_t> yuv(frame_byte_count(FramePixelFormat::Yuv420p, width, height));
        rgba_to_yuv420p(rgba, width, height, matrix, yuv);
        // The RGBA road: the decoded frame as RGBA, composited, encoded back.
        std::vector<uint8_t> base(rgba.size()), composited(rgba.size()), expected(yuv.size());
        // The base is decoded from the yuv frame and not taken from the original gradient, so both
        // routes start from the same chroma and rounding losses.
        yuv420p_to_rgba(yuv, width, height, matrix, base);
        ASSERT_TRUE(composite_native_frame(*session, base, 2.0, composited).has_value());
        rgba_to_yuv420p(composited, width, height, matrix, expected);
        // The yuv420p compositor writes into the frame it is given, so it works on a copy and the
        // untouched frame stays available for comparison.
        auto blended = yuv;
        ASSERT_TRUE(composite_native_frame_yuv420p(*session, blended, 2.0, matrix).has_value());
        // The first width * height bytes, 57600 here, are luma and the rest chroma. They are
        // tracked apart because their tolerances differ.
        int worst_luma = 0, worst_chroma = 0;
        for (size_t index = 0; index < yuv.size(); ++index) {
            int difference = std::abs(int(blended[index]) - int(expected[index]));
            (index < size_t(width) * height ? worst_luma : worst_chroma) = std::max(index < size_t(width) * height ? worst_luma : worst_chroma, difference);
        }
        EXPECT_LE(worst_luma, 3) << matrix.matrix << " " << matrix.range;
        EXPECT_LE(worst_chroma, 4) << matrix.matrix << " " << matrix.range;
        EXPECT_NE(blended, yuv);
    }
}

}

namespace vorlane::testing {

namespace {

// Twelve frame files of a 40 × 30 studio raster, each with its own colour and
// a transparent border, cycling at 12 frames a second from 0.1 s to 1.9 s.
Json streamed_bridge(const fs::path& folder)
{
    Json frames = Json::array();
    for (uint32_t index = 0; index < 12; ++index) {
        std::vector<uint8_t> rgba;
        for (uint32_t y = 0; y < 30; ++y)
            for (uint32_t x = 0; x < 40; ++x) {
                bool border = x < 2 || y < 2 || x >= 38 || y >= 28;
                // Colour and alpha both depend on the index, so drawing a neighbouring frame by
                // mistake changes the pixels. Alpha runs from 100 to 210 and stays partly
                // transparent.
                rgba.insert(rgba.end(), { static_cast<uint8_t>(index * 20), static_cast<uint8_t>(x * 6), static_cast<uint8_t>(255 - index * 20),
                                            static_cast<uint8_t>(border ? 0 : 100 + index * 10) });
            }
        // File names count from 1 while the index counts from 0: index 3 is stored as
        // frame_000004.png.
        auto path = folder / fmt::format("frame_{:06}.png", index + 1);
        auto png = encode_rgba_png(rgba, 40, 30).release_value();
        write_file(path, std::string(png.begin(), png.end()));
        frames.push_back({ { "index", index }, { "time", index / 12.0 }, { "filePath", path.string() } });
    }
    // Twelve frames at 12 a second fill the period of 1 s, so the 1.8 s of visibility enter a
    // second cycle. The destination matches the image size, so no scaling is involved.
    Json asset = { { "assetId", "studio-text-a" }, { "layerId", "a" }, { "width", 40 }, { "height", 30 }, { "start", 0.1 }, { "end", 1.9 }, { "fps", 12 },
        { "period", 1 }, { "destinationRect", { { "x", 10 }, { "y", 5 }, { "width", 40 }, { "height", 30 } } }, { "frames", frames } };
    return { { "nativeRasterBridge", { { "assets", Json::array({ asset }) } } } };
}

}

// Follows a streamed session through read-ahead, eviction and a missing file, with a fully decoded
// session as the reference for pixels.
TEST_F(FrameCompositor, StreamedFramesDrawAsDecodedOnesWithinABoundedWindow)
{
    ScopedHome home;
    auto composition = streamed_bridge(home.root());
    auto loaded = prepare_studio_raster_layers(composition, 2, false, RasterPixels::Loaded).release_value().layers;
    auto lazy = prepare_studio_raster_layers(composition, 2, false, RasterPixels::Streamed).release_value().layers;
    ASSERT_EQ(loaded.size(), lazy.size());
    const uint32_t width = 64, height = 48;
    auto compositor = create_frame_compositor_pipelines(CompositorBackend::Cpu).release_value();
    auto decoded = build_native_frame_session(compositor, width, height, loaded, true, 30, 2).release_value();
    auto streamed = build_native_frame_session(compositor, width, height, lazy, true, 30, 2).release_value();
    // Building the session registers the twelve textures but loads none of their pixels.
    EXPECT_EQ(streamed_frame_stats(*streamed).textures, 12u);
    EXPECT_EQ(streamed_frame_stats(*streamed).resident, 0u);
    const uint64_t frame_bytes = 40 * 30 * 4;
    // Room for two frames of 4800 bytes, far below the twelve in the cycle, which forces
    // evictions.
    set_streamed_frame_budget(*streamed, 2 * frame_bytes);
    // Reading ahead fills the frames of the coming 0.2 s on the readers: 0.14 s to 0.31 s shows three.
    read_streamed_frames_ahead(*streamed, 0.11, 1 / 30.0, 6);
    // Loading happens on other threads, so the count is polled. Measured from the start at 0.1 s,
    // the coming times fall in raster frames 0 to 2: (0.31 - 0.1) * 12 = 2.52. All three stay
    // resident although the budget covers two, because frames about to be drawn are kept.
    EXPECT_TRUE(eventually([&] { return streamed_frame_stats(*streamed).loads_ahead == 3; }));
    EXPECT_EQ(streamed_frame_stats(*streamed).resident, 3u);

    // Every export frame of two seconds, slot boundaries included (0.5 s is
    // both a raster frame's start and an export frame), read ahead as the
    // export reads them, except every fifth frame, which reads its own.
    auto base = gradient_frame(width, height);
    YuvColourMatrix matrix;
    // Includes index 60, which is 2 s and past the layers' end at 1.9 s, so frames with nothing to
    // draw are compared too.
    for (uint32_t index = 0; index <= 60; ++index) {
        double time = index / 30.0;
        if (index % 5)
            read_streamed_frames_ahead(*streamed, time, 1 / 30.0, 6);
        std::vector<uint8_t> expected(base.size()), actual(base.size());
        ASSERT_TRUE(composite_native_frame(*decoded, base, time, expected).has_value());
        auto composited = composite_native_frame(*streamed, base, time, actual);
        ASSERT_TRUE(composited.has_value()) << composited.error().message;
        // Equality is exact: both sessions use the same backend, and streaming may change when
        // pixels are loaded but not their values.
        ASSERT_EQ(actual, expected) << "frame " << index;
        EXPECT_EQ(collect_active_layers(*streamed, time), collect_active_layers(*decoded, time));
    }
    auto stats = streamed_frame_stats(*streamed);
    // Held: the budget, plus what the current and the coming frames draw
    // (0.23 s shows at most four raster frames), never the twelve.
    EXPECT_LE(stats.peak_resident_bytes, 2 * frame_bytes + 5 * frame_bytes);
    EXPECT_LE(stats.resident_bytes, 2 * frame_bytes + 5 * frame_bytes);
    // Together with the load count below, this shows that the budget really discards frames and
    // that they can be read again.
    EXPECT_GT(stats.evictions, 0u);
    // The second cycle reads its frames again.
    EXPECT_GT(stats.loads, 12u);

    // The yuv420p path draws the same streamed pixels.
    std::vector<uint8_t> yuv(frame_byte_count(FramePixelFormat::Yuv420p, width, height)), expected_yuv(yuv.size());
    // Both sessions start from the same converted frame, each in its own buffer, since blending
    // overwrites it.
    rgba_to_yuv420p(base, width, height, matrix, expected_yuv);
    yuv = expected_yuv;
    ASSERT_TRUE(composite_native_frame_yuv420p(*decoded, expected_yuv, 0.55, matrix).has_value());
    ASSERT_TRUE(composite_native_frame_yuv420p(*streamed, yuv, 0.55, matrix).has_value());
    EXPECT_EQ(yuv, expected_yuv);

    // A frame file gone after the check fails the frame that draws it, with the reader's message.
    auto gone = prepare_studio_raster_layers(composition, 2, false, RasterPixels::Streamed).release_value().layers;
    auto failing = build_native_frame_session(compositor, width, height, gone, true, 30, 2).release_value();
    // The file must disappear only after the session is built, because preparing the layers needs
    // it. It holds raster frame 3.
    fs::remove(home.root() / "frame_000004.png");
    // The six coming frames reach 0.3 s, which is raster frame 2, so the missing file is not
    // needed yet and the composite at 0.1 s succeeds.
    read_streamed_frames_ahead(*failing, 0.1, 1 / 30.0, 6);
    std::vector<uint8_t> output(base.size());
    ASSERT_TRUE(composite_native_frame(*failing, base, 0.1, output).has_value());
    // 0.36 s lies 0.26 s after the start, and 0.26 * 12 = 3.12 selects frame 3. The message names
    // it by its zero-based index, not by its file number.
    auto failed = composite_native_frame(*failing, base, 0.1 + 3 / 12.0 + 0.01, output);
    ASSERT_TRUE(failed.is_error());
    EXPECT_EQ(failed.error().message, "Failed to read Studio native raster frame studio-text-a#3: No such file or directory (os error 2)");
}

// Repeats the streamed comparison on Vulkan, without read-ahead, so each composite has to load the
// frame it draws.
TEST_F(FrameCompositor, StreamedFramesReachTheVulkanCompositor)
{
    ScopedHome home;
    auto composition = streamed_bridge(home.root());
    auto loaded = prepare_studio_raster_layers(composition, 2, false, RasterPixels::Loaded).release_value().layers;
    auto lazy = prepare_studio_raster_layers(composition, 2, false, RasterPixels::Streamed).release_value().layers;
    const uint32_t width = 64, height = 48;
    auto vulkan = create_frame_compositor_pipelines(CompositorBackend::Vulkan).release_value();
    auto decoded = build_native_frame_session(vulkan, width, height, loaded, true, 30, 2).release_value();
    auto streamed = build_native_frame_session(vulkan, width, height, lazy, true, 30, 2).release_value();
    // A zero budget still has to allow the frame being drawn; nothing beyond it may stay resident.
    set_streamed_frame_budget(*streamed, 0);
    auto base = gradient_frame(width, height);
    // 0.0 comes before the first layer starts. 1.15 and 1.5 lie one full period after 0.15 and
    // 0.5, so they return to frames the budget has pushed out.
    for (double time : { 0.0, 0.15, 0.5, 1.15, 1.5 }) {
        std::vector<uint8_t> expected(base.size()), actual(base.size());
        ASSERT_TRUE(composite_native_frame(*decoded, base, time, expected).has_value());
        auto composited = composite_native_frame(*streamed, base, time, actual);
        ASSERT_TRUE(composited.has_value()) << composited.error().message;
        EXPECT_EQ(actual, expected) << "at " << time;
    }
    EXPECT_LE(streamed_frame_stats(*streamed).resident, 1u);
}

}
