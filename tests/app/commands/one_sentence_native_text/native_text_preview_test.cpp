/*
 * Exercises the command render_one_sentence_native_text_preview from its JSON arguments down to
 * the pixels of the PNG it returns. Calls go in batches through a FontWorkspace, or one at a time
 * through a fixture that holds its own harness. Checks start with the JSON reply, and several
 * tests then decode its data URL to RGBA bytes and look at the drawing. The texture key doubles as
 * a view of the inputs the renderer settled on, because it spells out the text, size and style
 * left after clamping and snapshot selection.
 */
#include "font_fixtures.h"
#include "gpu_test_support.h"

#include <app/commands/command_harness.h>
#include <platform/fonts.h>
#include <commands/security.h>
#include <png.h>

namespace vorlane::testing {

namespace {

// Eight-bit RGBA, row by row from the top, with no padding between rows.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
    // At 200 pixels wide, (100, 76) starts at byte (76 * 200 + 100) * 4 = 61200. There is no
    // bounds check, so x and y must lie inside the picture, and the pointer is good only while the
    // vector is alive and unchanged.
    const uint8_t* at(uint32_t x, uint32_t y) const { return &pixels[(y * width + x) * 4]; }
};

// Uses EXPECT rather than ASSERT because a fatal assertion can only return from a void function,
// and this one returns the picture.
Picture decode_data_url(const std::string& url)
{
    const std::string prefix = "data:image/png;base64,";
    EXPECT_TRUE(url.starts_with(prefix));
    auto bytes = base64_decode(url.substr(prefix.size())).release_value();
    // libpng's simplified API wants the struct zeroed and the version set before the first read
    // call.
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()));
    // The begin call fills in the size and the file's own format. The override must come after it
    // and before PNG_IMAGE_SIZE, which computes the buffer from the chosen format: 200 x 160 gives
    // 128000 bytes.
    image.format = PNG_FORMAT_RGBA;
    Picture picture { image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image)) };
    // A row stride of 0 means tightly packed rows, the layout that Picture::at relies on.
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr));
    return picture;
}

// Keeps the object's iteration order, so comparing the result with a list catches an added or
// missing key as well as a changed order.
std::vector<std::string> keys_of(const Json& object)
{
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// The documents a reader of previews and export records is given about how
// native text is drawn and blended, exactly as they are fixed.
const std::string documented_alpha_model =
    R"js({"blend":{"alphaDst":"OneMinusSrcAlpha","alphaSrc":"One","colorDst":"OneMinusSrcAlpha","colorSrc":"One"},)js"
    R"js("colorPipeline":{"baseTextureFormat":"Rgba8Unorm","frameBasePassClear":"transparent-then-fullscreen-base-texture",)js"
    R"js("frameCompositorTargetFormat":"Rgba8Unorm","gpuSrgbEncodeDecode":"text-texture-pass-and-layer-sampling","layerTextureFormat":"Rgba8UnormSrgb",)js"
    R"js("reference":"Vezaza final MultiTrackCompositor uses Rgba8Unorm while cached text layers are Rgba8UnormSrgb and are sampled through the compositor",)js"
    R"js("textTextureTargetFormat":"Rgba8UnormSrgb","textureClear":"transparent"},"gpuLayerTexture":"premultiplied-rgba-preserved",)js"
    R"js("inputLayerTexture":"premultiplied-rgba-preserved","layerShaderOutput":"premultiplied-rgba",)js"
    R"js("reference":"Vezaza multi_track_blend.wgsl lines 324 and 640-643","sample":"textureSampleLevel(layerTexture, sampler, uv, 0.0)",)js"
    R"js("schema":"vorlane-frame-compositor-alpha-v1",)js"
    R"js("shaderFormula":"finalAlpha = sample.a * layer.opacity; finalRgb = sample.rgb * finalAlpha; return vec4(finalRgb, finalAlpha)"})js";
// Compared as dumped text, so key order, spacing and number digits all count; 0.699999988079071 is
// the float 0.7 widened to double. The alpha model is spliced in during static initialisation and
// must therefore stay defined above this string.
const std::string documented_shader_pass_model =
    R"js({"effects":{"fill":{"primitive":"sdf_distance_threshold"},)js"
    R"js("glow":{"falloff":"gaussian-exterior","primitive":"sdf_glow","radiusUnit":"style.glowRadius / 64"},)js"
    R"js("shadow":{"defaultIntensity":0.699999988079071,"falloff":"gaussian-shifted-sdf","primitive":"sdf_drop_shadow","radiusUnit":"style.shadowBlur / 64"},)js"
    R"js("stroke":{"primitive":"sdf_outline","widthUnit":"style.strokeWidth / 64"}},)js"
    R"js("frameCompositorTextureContract":)js" + documented_alpha_model + ","
    R"js("passOrder":["background","shadow","glow","stroke","fill"],"reference":"Vezaza text_effect_pipeline + sdf_* WGSL primitives",)js"
    R"js("schema":"vorlane-vezaza-sdf-shader-pass-model-v1",)js"
    R"js("sdf":{"defaultPadding":4,"defaultRadius":8,"fillSmoothing":0.019999999552965164,"generation":"per-glyph-padded-edt-sdf",)js"
    R"js("merge":"max-blit-layer-sdf","outlineSmoothing":0.009999999776482582,"sdfScale":1.0,"source":"raster-glyph-alpha",)js"
    R"js("styledGlyphBitmapExpansion":true,"threshold":0.5019999742507935,"wholeLayerBinarySdf":false},)js"
    R"js("textureContract":{"blend":{"alphaDst":"OneMinusSrcAlpha","alphaSrc":"One","colorDst":"OneMinusSrcAlpha","colorSrc":"One"},)js"
    R"js("internalPassOutput":"premultiplied-rgba","returnedTexture":"premultiplied-rgba-preserved"}})js";

}

// One batch covers three things: a fresh render, a repeat of it, and a size outside the accepted
// range.
TEST(NativeTextPreview, RendersThroughTheCommandAndAnswersRepeatsFromTheCache)
{
    FontWorkspace workspace;
    workspace.add(dejavu_sans, "黑体.ttf");
    Json args { { "text", "I" }, { "width", 200 }, { "height", 160 },
        { "style", { { "fontSize", 120 }, { "strokeWidth", 16 }, { "strokeColor", "#ff0000" } } } };
    auto clamped = args;
    // Each side breaks a different bound, so one call shows both clamps: 5000 comes back as 4096
    // and 8 as 16.
    clamped["width"] = 5000;
    clamped["height"] = 8;
    // Order matters here: the first call must miss the cache and fill it, and the identical second
    // call must then hit it.
    auto replies = workspace.invoke({ call("render_one_sentence_native_text_preview", args), call("render_one_sentence_native_text_preview", args),
        call("render_one_sentence_native_text_preview", clamped) });
    ASSERT_EQ(replies.size(), 3u);
    for (auto& reply : replies)
        ASSERT_TRUE(reply["ok"]) << reply.dump().substr(0, 400);
    auto& first = replies[0]["value"];
    auto& second = replies[1]["value"];
    EXPECT_EQ(keys_of(first), (std::vector<std::string> { "backend", "cacheHit", "consumesSnapshot", "dataUrl", "elapsedMs", "height", "renderer",
                                  "resolvedFont", "shaderPassModel", "snapshotHash", "snapshotSource", "textureKey", "width" }));
    EXPECT_EQ(first["renderer"], "native-gpu-text");
    EXPECT_EQ(first["backend"], "native-gpu-sdf");
    EXPECT_EQ(first["consumesSnapshot"], false);
    EXPECT_EQ(first["snapshotSource"], "fallback-props");
    EXPECT_EQ(first["snapshotHash"], "");
    EXPECT_EQ(first["resolvedFont"]["primary"]["source"], "project-font");
    EXPECT_EQ(first["shaderPassModel"].dump(), documented_shader_pass_model);
    EXPECT_TRUE(first["elapsedMs"].is_number_unsigned());
    EXPECT_EQ(first["cacheHit"], false);
    EXPECT_EQ(second["cacheHit"], true);
    EXPECT_EQ(second["textureKey"], first["textureKey"]);
    EXPECT_EQ(second["dataUrl"], first["dataUrl"]);
    // The key opens with a version tag, then text, width and height, separated by bars.
    EXPECT_TRUE(first["textureKey"].get<std::string>().starts_with("native-text-v8|I|200|160|"));

    // The colour limit tested further down is alpha passed through srgb_byte, not the raw alpha
    // byte, with one step of slack for rounding.
    auto picture = decode_data_url(first["dataUrl"]);
    ASSERT_EQ(picture.width, 200u);
    ASSERT_EQ(picture.height, 160u);
    // Across the middle of the bar: transparent, the red stroke ring, the white fill, red again, transparent.
    const uint32_t row = 76;
    auto* corner = picture.at(0, row);
    EXPECT_EQ(std::vector<uint8_t>(corner, corner + 4), (std::vector<uint8_t> { 0, 0, 0, 0 }));
    auto* centre = picture.at(100, row);
    EXPECT_EQ(std::vector<uint8_t>(centre, centre + 4), (std::vector<uint8_t> { 255, 255, 255, 255 }));
    std::string bands;
    // Reduces the row to its sequence of solid colours, so the check does not depend on exact
    // glyph edges or stroke widths.
    for (uint32_t x = 0; x < picture.width; ++x) {
        auto* pixel = picture.at(x, row);
        // Fully clear is t, opaque red is r, and opaque with full green is w. Blended edge pixels
        // become ~ and are dropped.
        char band = pixel[3] == 0 ? 't' : pixel[3] == 255 && pixel[1] == 0 && pixel[0] == 255 ? 'r' : pixel[3] == 255 && pixel[1] == 255 ? 'w' : '~';
        // A letter is added only when it differs from the last one kept: t t ~ r r ~ w w ~ r ~ t
        // becomes trwrt.
        if (band != '~' && (bands.empty() || bands.back() != band))
            bands.push_back(band);
    }
    EXPECT_EQ(bands, "trwrt");
    // Premultiplied: no colour above its alpha anywhere.
    for (size_t index = 0; index < picture.pixels.size(); index += 4)
        for (int channel = 0; channel < 3; ++channel)
            ASSERT_LE(picture.pixels[index + channel], srgb_byte(picture.pixels[index + 3] / 255.0f) + 1);

    auto& wide = replies[2]["value"];
    EXPECT_EQ(wide["width"], 4096);
    EXPECT_EQ(wide["height"], 16);
    auto wide_picture = decode_data_url(wide["dataUrl"]);
    EXPECT_EQ(wide_picture.width, 4096u);
    EXPECT_EQ(wide_picture.height, 16u);
    EXPECT_TRUE(wide["textureKey"].get<std::string>().starts_with("native-text-v8|I|4096|16|"));
}

// Without project fonts the default text font is the installed CJK face: a
// Chinese preview still draws.
TEST(NativeTextPreview, WithoutProjectFontsDrawsWithTheInstalledFace)
{
    FontWorkspace workspace;
    auto replies = workspace.invoke({ call("render_one_sentence_native_text_preview",
        { { "text", "中文" }, { "width", 160 }, { "height", 96 }, { "style", { { "fontSize", 64 } } } }) });
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_TRUE(replies[0]["ok"]) << replies[0].dump().substr(0, 400);
    auto& font = replies[0]["value"]["resolvedFont"];
    // The expected path is asked of the platform at run time, so the test follows whichever face
    // the machine has.
    EXPECT_EQ(font["primary"]["path"], platform::default_cjk_face(false).file.string());
    EXPECT_EQ(font["primary"]["source"], "system-font");
    EXPECT_EQ(font["fixedAsset"], false);
    auto picture = decode_data_url(replies[0]["value"]["dataUrl"]);
    // Counts pixels more than half opaque, starting at byte 3 because alpha is last in each group
    // of four. An empty drawing gives 0; the bound of 400 is under 3% of the 160 x 96 box.
    size_t inked = 0;
    for (size_t index = 3; index < picture.pixels.size(); index += 4)
        inked += picture.pixels[index] > 128;
    EXPECT_GT(inked, 400u) << "the two characters leave too little ink";
}

// Gives each test its own workspace and harness, so single calls can be made and their errors
// inspected as a Result.
class NativeTextPreviewInputs : public GpuTest {
protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        workspace.add(dejavu_sans, "黑体.ttf");
    }

    // The argument text is always "arg", which lets a test tell from the key whether the text came
    // from the arguments or the snapshot. Json(nullptr) is sent as an explicit null; only a
    // discarded value leaves the snapshot out.
    Result<Json> preview(Json snapshot, Json style = Json { { "fontSize", 20 } }, Json width = 48)
    {
        Json args { { "text", "arg" }, { "width", width }, { "height", 32 }, { "style", style } };
        if (!snapshot.is_discarded())
            args["snapshot"] = snapshot;
        return harness.call("render_one_sentence_native_text_preview", args);
    }
    // Takes the second field of the key: "native-text-v8|arg|48|32|" gives "arg". The text itself
    // must not contain a bar, or the result is cut short.
    static std::string key_text(const Json& reply)
    {
        auto key = reply["textureKey"].get<std::string>();
        auto start = key.find('|') + 1;
        return key.substr(start, key.find('|', start) - start);
    }

    // Declaration order is essential: the environment variable takes its path from the workspace
    // and must be set before the harness is constructed. Destruction runs in reverse, so the
    // harness goes first.
    FontWorkspace workspace;
    ScopedEnv resources { "VORLANE_RESOURCE_INSTALL_DIR", workspace.resources().string() };
    CommandHarness harness;
};

TEST_F(NativeTextPreviewInputs, SnapshotChoices)
{
    // A snapshot that is not an object is passed over without an error, and the arguments are used
    // instead.
    for (auto ignored : { Json("snapshot"), Json::array({ 1 }), Json(nullptr) }) {
        auto reply = preview(ignored).release_value();
        EXPECT_EQ(reply["consumesSnapshot"], false) << ignored;
        EXPECT_EQ(reply["snapshotSource"], "fallback-props");
        EXPECT_EQ(reply["snapshotHash"], "");
        EXPECT_EQ(key_text(reply), "arg");
    }
    // A resolvedText that is present but blank or null leads to the argument text, even when the
    // snapshot also has text. Only when the key is absent does text count. A usable value keeps
    // its outer spaces.
    struct Case {
        const char* snapshot;
        const char* text;
    } cases[] = {
        { R"js({"resolvedText": "   "})js", "arg" },
        { R"js({"resolvedText": null, "text": "other"})js", "arg" },
        { R"js({"text": "other"})js", "other" },
        { R"js({"resolvedText": " spaced ", "text": "other"})js", " spaced " },
    };
    for (auto& c : cases) {
        auto reply = preview(Json::parse(c.snapshot)).release_value();
        EXPECT_EQ(key_text(reply), c.text) << c.snapshot;
        EXPECT_EQ(reply["consumesSnapshot"], true);
        // Being consumed and naming a source are separate: an object without a source still
        // reports the fallback.
        EXPECT_EQ(reply["snapshotSource"], "fallback-props");
    }
    // The snapshot's font size of 30 must win over the 20 that preview sends by default, and its
    // hash must come back as given.
    auto reply = preview(Json::parse(R"js({"source": "studio-snapshot", "snapshotHash": "h1:style:{}", "style": {"fontSize": 30},
        "textRuns": [{"start": 0, "end": 1, "color": "#ff0000"}]})js"))
                     .release_value();
    EXPECT_EQ(reply["snapshotSource"], "studio-snapshot");
    EXPECT_EQ(reply["snapshotHash"], "h1:style:{}");
    auto key = reply["textureKey"].get<std::string>();
    EXPECT_NE(key.find("|30.00|"), std::string::npos) << key;
    // The run appears as its range and its colour in upper case; the style fields it leaves unset
    // stay as empty slots.
    EXPECT_TRUE(key.ends_with("|runs=0-1|#FF0000|||||||||")) << key;
}

// A width that is no u32 is refused with an error, unlike 5000 in the first test, which is a valid
// u32 and gets clamped.
TEST_F(NativeTextPreviewInputs, SizesMustBeUnsigned32BitIntegers)
{
    struct Case {
        // Held as Json so that one table can carry a fraction, a negative number and 2^32, the
        // first value too large for 32 bits.
        Json width;
        const char* failure;
    } cases[] = {
        { 12.5, "invalid args `width` for command `render_one_sentence_native_text_preview`: invalid type: floating point `12.5`, expected u32" },
        { -1, "invalid args `width` for command `render_one_sentence_native_text_preview`: invalid value: integer `-1`, expected u32" },
        { 4294967296ull, "invalid args `width` for command `render_one_sentence_native_text_preview`: invalid value: integer `4294967296`, expected u32" },
    };
    for (auto& c : cases) {
        auto result = preview(Json(nullptr), Json::object(), c.width);
        ASSERT_TRUE(result.is_error()) << c.width;
        EXPECT_EQ(result.error().message, c.failure);
    }
}

}

namespace vorlane::testing {

// What is drawn, the time and the memory are bounded by the box, not by the
// text: a text of 16 MiB draws exactly what its first lines draw, and its
// reply carries a key of the shown part only.
TEST(NativeTextPreview, DrawsOnlyWhatTheBoxCanShowHoweverLongTheText)
{
    FontWorkspace workspace;
    workspace.add(dejavu_sans, "黑体.ttf");
    // Forty lines at font size 24 need far more than the 180 pixels of height, so whatever follows
    // the head falls below the box.
    std::string head;
    for (int line = 0; line < 40; ++line)
        head += "第" + std::to_string(line) + "行 the line of a long talk\n";
    std::string long_text = head;
    while (long_text.size() < (16u << 20))
        long_text += "more text below the box 更多的字\n";
    // Marks that do not advance pile up on one line without wrapping.
    std::string marks = "a";
    // The two bytes are U+0301, a combining acute accent, in UTF-8. About two million of them
    // follow a single letter.
    while (marks.size() < (4u << 20))
        marks += "\xcc\x81";
    auto args = [](const std::string& text) {
        return Json { { "text", text }, { "width", 320 }, { "height", 180 }, { "style", { { "fontSize", 24 }, { "textAlign", "center" } } } };
    };
    auto replies = workspace.invoke({ call("render_one_sentence_native_text_preview", args(head)),
        call("render_one_sentence_native_text_preview", args(long_text)), call("render_one_sentence_native_text_preview", args(marks)) });
    ASSERT_EQ(replies.size(), 3u);
    for (auto& reply : replies)
        ASSERT_TRUE(reply["ok"]) << reply.dump().substr(0, 400);
    // Equal data URLs mean the same PNG bytes, so the extra text may not shift or alter even one
    // pixel.
    EXPECT_EQ(replies[1]["value"]["dataUrl"], replies[0]["value"]["dataUrl"]);
    // 256 KiB is a 64th of the long text and a 16th of the marks, so a key holding either text
    // whole would fail.
    EXPECT_LT(replies[1]["value"]["textureKey"].get<std::string>().size(), 256u * 1024);
    EXPECT_LT(replies[2]["value"]["textureKey"].get<std::string>().size(), 256u * 1024);
    auto picture = decode_data_url(replies[1]["value"]["dataUrl"]);
    EXPECT_EQ(picture.width, 320u);
    EXPECT_EQ(picture.height, 180u);
}

}
