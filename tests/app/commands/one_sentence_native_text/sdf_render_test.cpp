/*
 * Checks the SDF text renderer in three steps: which passes a style and its runs lead to, whether
 * the GPU draws those passes like the CPU reference, and how whole text layers are sized and
 * cached. The planning test needs no GPU and uses blank fields, since the plan depends on which
 * fields exist. The comparison uses stamped discs instead of text, so the shapes are known. The
 * last two tests go through render_sdf_text_layer and share the process's texture cache, so they
 * must leave its lock usable.
 */
#include "font_fixtures.h"
#include "gpu_test_support.h"
#include "sdf_reference.h"

#include <commands/one_sentence_native_text/sdf_render.h>
#include <commands/one_sentence_native_text/texture_cache.h>

namespace vorlane::testing {

using namespace native_text;

namespace {

std::vector<std::string> pass_names(const std::vector<SdfPass>& passes)
{
    std::vector<std::string> names;
    for (auto& pass : passes)
        names.push_back(pass.name);
    return names;
}

LayerSdfSet empty_fields(size_t runs, bool unstyled, bool base_stroke)
{
    LayerSdfSet fields;
    fields.width = fields.height = 16;
    // 256 is 16 × 16, the size set above. The optional fields are present only when asked for, and
    // the background masks start out absent, so a test that wants them must put them in.
    fields.base.assign(256, 0);
    if (unstyled)
        fields.unstyled.emplace(256, 0);
    if (base_stroke)
        fields.base_stroke.emplace(256, 0);
    fields.runs.assign(runs, std::vector<uint8_t>(256, 0));
    fields.background_masks.resize(runs);
    return fields;
}

TextStyle style_of(const char* json) { return parse_text_style(Json::parse(json)); }

std::vector<TextRun> runs_of(const char* json)
{
    // A named value, because the parser takes a pointer to the JSON.
    auto runs = Json::parse(json);
    return parse_text_runs(&runs);
}

// A glyph-like field: a disc of radius `r` at (cx, cy), through the real glyph field builder.
void stamp_disc(std::vector<uint8_t>& layer, uint32_t width, uint32_t height, int cx, int cy, int r)
{
    uint32_t side = 2 * r + 1;
    std::vector<uint8_t> coverage(side * side, 0);
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x) {
            float d = std::hypot(float(x) - r, float(y) - r);
            // The rim falls from full to none over one pixel around the radius: with r = 10, a
            // pixel at distance 9.5 is 255, one at 10 is 127 and one at 10.5 is 0.
            coverage[y * side + x] = static_cast<uint8_t>(std::clamp((r + 0.5f - d) * 255.0f, 0.0f, 255.0f));
        }
    auto field = build_glyph_sdf(coverage, side, side);
    GlyphSdf glyph { field.bytes, 4, field.width, field.height, 0, 0, 0 };
    // The 4 here goes with the 4 in the glyph above: with a border of 4 around the coverage,
    // starting at the centre minus r and 4 puts the disc's middle on (cx, cy).
    blit_max(layer, width, height, glyph, cx - r - 4, cy - r - 4);
}

}

TEST(SdfPasses, PlanFollowsTheStyle)
{
    // A background that can't be seen gets no pass. A shadow offset is enough for a shadow even
    // without blur, but a glow radius needs an intensity as well, and the glow preset brings a
    // stroke with it.
    struct Case {
        const char* style;
        std::vector<std::string> passes;
    } cases[] = {
        { "{}", { "fill" } },
        { R"js({"background": "transparent"})js", { "fill" } },
        { R"js({"background": "rgba(10, 20, 30, 0)"})js", { "fill" } },
        { R"js({"background": "#000"})js", { "background", "fill" } },
        { R"js({"shadowBlur": 0, "shadowOffsetY": 3})js", { "shadow", "fill" } },
        { R"js({"glowRadius": 10})js", { "fill" } },
        { R"js({"glowRadius": 10, "glowIntensity": 0.5, "strokeWidth": 2, "shadowBlur": 4})js", { "shadow", "glow", "stroke", "fill" } },
        { R"js({"textEffectPreset": "glow"})js", { "glow", "stroke", "fill" } },
    };
    for (auto& c : cases)
        EXPECT_EQ(pass_names(plan_sdf_passes(style_of(c.style), {}, empty_fields(0, false, false))), c.passes) << c.style;

    // Run 0 sets its stroke width to 0 and so gets no stroke pass; run 1 gives only a stroke
    // colour and takes the layer's width of 3. The spaces around run 2's background test that the
    // colour is still recognised.
    auto runs = runs_of(R"js([
        {"start": 0, "end": 1, "color": "#ff0000", "background": "#00ff00", "strokeWidth": 0},
        {"start": 1, "end": 2, "strokeColor": "#0000ff"},
        {"start": 2, "end": 3, "background": "  #123  "}])js");
    auto fields = empty_fields(3, true, true);
    fields.background_masks[0].emplace(256, 0);
    fields.background_masks[2].emplace(256, 0);
    auto passes = plan_sdf_passes(style_of(R"js({"background": "#fff", "strokeWidth": 3, "shadowBlur": 2})js"), runs, fields);
    // Passes draw from back to front. The backgrounds of the runs come before the shadow and the
    // fills come last, so that one run's background can't cover another run's letters.
    EXPECT_EQ(pass_names(passes), (std::vector<std::string> { "background", "background-run-0", "background-run-1", "shadow", "stroke",
                                      "stroke-run-1", "fill", "fill-run-0", "fill-run-1", "fill-run-2" }));
    // Background runs are numbered in their filtered order, but draw their own run's mask.
    EXPECT_EQ(passes[2].run, 2u);
    EXPECT_EQ(passes[2].pipeline_label, "one-sentence-native-text-run-1-bg-pass");
    EXPECT_EQ(passes[4].texture_label, "one-sentence-native-text-base-stroke-sdf");
    EXPECT_EQ(passes[5].texture_label, "one-sentence-native-text-run-1-stroke-sdf");
    EXPECT_EQ(passes[5].stroke_width, 3); // the layer's width, the run's colour
    EXPECT_FLOAT_EQ(passes[5].color.blue, 1);
    EXPECT_EQ(passes[6].texture_label, "one-sentence-native-text-base-fill-sdf");
    EXPECT_FLOAT_EQ(passes[7].color.red, 1);
    // Neither run 1 nor the layer gives a colour, so the fill is the default white.
    EXPECT_EQ(passes[8].color, parse_color("#ffffff"));

    EXPECT_FLOAT_EQ(six_decimals(0.1234567f), 0.123457f);
    // Four colour values, the opacity, the threshold and the stroke width: the seven that the
    // reference reads as c[0] to c[6].
    EXPECT_EQ(sdf_pass_constants(passes[4], style_of(R"js({"strokeWidth": 3})js"), 16, 16).size(), 7u);
}

class SdfRender : public GpuTest {
protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        workspace.add(dejavu_sans, "黑体.ttf");
    }
    FontWorkspace workspace;
    // Must stay below workspace: members are initialised in order of declaration, and this one
    // reads the workspace's path.
    ScopedEnv resources { "VORLANE_RESOURCE_INSTALL_DIR", workspace.resources().string() };
};

// Every formula and the blending against the CPU oracle, on fields with known shapes.
TEST_F(SdfRender, PassesMatchTheCpuReference)
{
    // Width and height differ, so swapped axes would show in the comparison.
    const uint32_t width = 96, height = 64;
    auto fields = empty_fields(0, false, false);
    fields.width = width;
    fields.height = height;
    fields.base.assign(width * height, 0);
    stamp_disc(fields.base, width, height, 24, 30, 10);
    stamp_disc(fields.base, width, height, 62, 34, 14);
    fields.unstyled = fields.base;
    fields.base_stroke = fields.base;
    fields.runs.assign(2, std::vector<uint8_t>(width * height, 0));
    // Run 0 lies exactly over the second disc of the base and is drawn on top of it, which tests
    // blending; run 1 stands apart in the corner.
    stamp_disc(fields.runs[0], width, height, 62, 34, 14);
    stamp_disc(fields.runs[1], width, height, 80, 12, 6);
    fields.background_masks.resize(2);
    fields.background_masks[1].emplace(width * height, 0);
    // A box of 22 × 18 pixels around run 1's disc, which spans 74 to 86 across and 6 to 18 down.
    for (uint32_t y = 4; y < 22; ++y)
        for (uint32_t x = 70; x < 92; ++x)
            (*fields.background_masks[1])[y * width + x] = 255;

    auto runs = runs_of(R"js([
        {"start": 0, "end": 1, "color": "#ff8800", "strokeColor": "#00ffcc", "strokeWidth": 12},
        {"start": 1, "end": 2, "color": "rgba(40, 80, 255, 0.8)", "background": "#ffee00"}])js");
    auto style = style_of(R"js({"color": "#f0f0f0", "opacity": 0.9, "background": "rgba(20, 30, 60, 0.5)", "radius": 12,
        "strokeWidth": 6, "strokeColor": "#c81e1e", "shadowOffsetX": 5, "shadowOffsetY": 3, "shadowBlur": 20,
        "shadowColor": "rgba(0, 0, 0, 0.6)", "glowRadius": 24, "glowIntensity": 0.8, "glowColor": "#7dd3fc"})js");
    // Layer and run background, shadow, glow, layer stroke, run 0's stroke, layer fill and two run
    // fills make nine. Checked first, so that the comparison can't pass with one of the pass kinds
    // left out.
    ASSERT_EQ(plan_sdf_passes(style, runs, fields).size(), 9u);

    auto gpu_image = render_sdf_passes(fields, style, runs);
    ASSERT_TRUE(gpu_image.has_value()) << gpu_image.error().message;
    auto cpu_image = reference::render(fields, style, runs);
    ASSERT_EQ(gpu_image.value().pixels.size(), cpu_image.pixels.size());
    int worst = 0;
    size_t off_by_more_than_two = 0;
    for (size_t index = 0; index < cpu_image.pixels.size(); ++index) {
        int difference = std::abs(int(gpu_image.value().pixels[index]) - int(cpu_image.pixels[index]));
        worst = std::max(worst, difference);
        off_by_more_than_two += difference > 2;
    }
    // The GPU filters 8-bit fields in fixed point and blends in its own precision.
    EXPECT_LE(worst, 3);
    // Two limits work together: no byte may be off by more than 3, and at most one in 200 by more
    // than 2, here 122 of 24576. A small shift over the whole picture would pass the first and
    // fail this one.
    EXPECT_LE(off_by_more_than_two, cpu_image.pixels.size() / 200);
    // Premultiplied: no colour channel above its alpha's encoded value.
    for (size_t index = 0; index < cpu_image.pixels.size(); index += 4) {
        // Alpha is stored linear and colour sRGB-encoded, so the alpha is encoded before the two
        // are compared: an alpha of 128 allows colour bytes up to about 188. The 1 is for
        // rounding.
        auto alpha = gpu_image.value().pixels[index + 3];
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_LE(gpu_image.value().pixels[index + channel], srgb_byte(alpha / 255.0f) + 1);
    }
}

TEST_F(SdfRender, SizesAreClampedAndRepeatsComeFromTheCache)
{
    auto style = style_of(R"js({"fontSize": 12, "strokeWidth": 2})js");
    // The asked size of 8 × 5000 lies outside the limits on both sides and becomes 16 × 4096.
    auto small = render_sdf_text_layer("x", style, {}, 8, 5000);
    ASSERT_TRUE(small.has_value()) << small.error().message;
    EXPECT_EQ(small.value().width, 16u);
    EXPECT_EQ(small.value().height, 4096u);
    EXPECT_EQ(small.value().pixels.size(), 16u * 4096u * 4u);

    uint64_t hits = 0;
    {
        // The inner block lets go of the cache lock before the next render, which takes the same
        // lock itself.
        auto cache = native_text_texture_cache().lock(texture_cache_poisoned).release_value();
        hits = cache->hits();
    }
    auto again = render_sdf_text_layer("x", style, {}, 8, 5000);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again.value(), small.value());
    auto cache = native_text_texture_cache().lock(texture_cache_poisoned).release_value();
    // Compared with the count read before, because the cache is shared and may already hold hits
    // from other renders.
    EXPECT_EQ(cache->hits(), hits + 1);
}

TEST_F(SdfRender, PoisonedCacheLockFailsTheRender)
{
    native_text_texture_cache().poison_for_testing();
    auto result = render_sdf_text_layer("x", TextStyle {}, {}, 32, 32);
    // Cleared before the checks: a failing ASSERT leaves the test at once, and the shared cache
    // would then stay poisoned for the tests that follow.
    native_text_texture_cache().clear_poison_for_testing();
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().message, "native text cache lock poisoned");
}

}
