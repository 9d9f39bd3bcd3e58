// The export's routes leave the video's own colours as they found them: solid
// green and red of an untagged and of a BT.709 source read back (as ffmpeg
// reads the result) within 2 of a plain re-encode of the same source, where no
// layer covers them; the BT.709 tags come through and an untagged source
// stays untagged. The page overlays whose filter blends in RGB (their
// filter texts are fixed) keep the colours as read and the primaries and
// transfer, and write the matrix as ffmpeg's untagged default.

#include <commands/one_sentence/vezozevudav.h>
#include <commands/one_sentence_native_text/font_registry.h>
#include <commands/one_sentence_native_text/native_text_export.h>
#include <commands/one_sentence_native_text/png_util.h>
#include <commands/security.h>
#include <future>
#include <gtest/gtest.h>
#include <platform/process.h>
#include <state/app_state.h>
#include <support/app_fixture.h>
#include <support/test_env.h>

#include "../video/video_fixture.h"

using namespace vorlane;
using namespace vorlane::testing;

namespace {

// The size of the source, the canvas and the expected output alike. make_source gives half the
// width to each colour, and the sample points are plain pixel positions in a frame of this size,
// so changing it means choosing the samples again.
constexpr int width = 1280, height = 720;
// Where the layers of every route are: the top-left corner only.
constexpr int covered = 200;
// Two points in the green half (x 320) and two in the red half (x 960), each 320 pixels from the
// seam at x 640, where subsampled chroma would mix the colours. The smallest y is 300, below the
// 200 pixels that layers may touch. A new layer has to stay inside that corner, or the comparison
// would measure the layer.
const std::vector<std::pair<int, int>> samples { { 320, 500 }, { 960, 500 }, { 320, 300 }, { 960, 650 } };

// One test input with its reference colours. The entries of plain stand in the order of samples,
// and expect_colours_kept pairs the two by index.
struct Source {
    std::string name;
    fs::path file;
    std::vector<std::array<int, 4>> plain; // the plain re-encode's colours at the samples
};

// The handle holds a raw pointer to the state member of the same object, so an instance must stay
// where it was built: a copy or a move would leave the pointer at the old state. Tests build a new
// one for each source or render, which keeps their projects and outputs apart.
struct ColourApp {
    ScopedHome home;
    TestApp app;
    AppState state;
    ColourApp()
    {
        state.temp_dir = home.root() / "tmp" / "vorlane-temp";
        state.ffmpeg_path = platform::find_program("ffmpeg").value_or("ffmpeg");
        state.ffprobe_path = platform::find_program("ffprobe").value_or("ffprobe");
        app.handle.state = &state;
    }
    Result<Json> call(std::string_view name, Json args) { return app.call(vezozevudav_commands(), name, std::move(args)); }
};

// Green on the left, red on the right, 1 s at 6 fps, with sound.
Source make_source(const fs::path& folder, bool bt709)
{
    // Writes the source and then its plain re-encode, and reads the reference colours from the
    // re-encode. The reference has thus been through one lossy encode of its own, and the 2 levels
    // of tolerance need not absorb the ordinary loss of x264.
    fs::create_directories(folder);
    Source source { bt709 ? "BT.709" : "untagged", folder / (bt709 ? "bt709.mp4" : "untagged.mp4"), {} };
    // Two lavfi pictures of 640x720 are stacked side by side to 1280x720. At 6 fps for 1 s this
    // gives six frames, the number the tests also send as overlay frames.
    std::vector<std::string> args = { "-f", "lavfi", "-i",
        fmt::format("color=c=0x00fc00:s={}x{}:r=6:d=1[a];color=c=0xfc0000:s={}x{}:r=6:d=1[b];[a][b]hstack", width / 2, height, width / 2, height), "-f",
        "lavfi", "-i", "sine=frequency=440:duration=1" };
    // The scale filter converts the pixels with the BT.709 matrix, while the four options after it
    // write the labels into the stream. Both are needed: labels alone would describe numbers made
    // with another matrix, and the colours would read back shifted.
    if (bt709)
        args.insert(args.end(), { "-vf", "scale=out_color_matrix=bt709:out_range=tv", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
                                    "-color_range", "tv" });
    args.insert(args.end(), { "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", source.file.string() });
    ffmpeg(args);
    auto plain = folder / (source.name + "-plain.mp4");
    // Quality and preset match the renderConfig of save_args, and no colour option is given, so
    // ffmpeg handles the tags by its own defaults.
    ffmpeg({ "-i", source.file.string(), "-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p", "-c:a", "aac", plain.string() });
    // The picture does not change over time, so the moment matters little here, but the outputs
    // are read at the same 0.5 s and their layers have to leave the samples free then.
    auto frame = frame_of(plain, 0.5);
    for (auto [x, y] : samples)
        source.plain.push_back(frame.at(x, y));
    return source;
}

// Compares an output with the source's reference colours and with the source's tags. Pass
// matrix_kept as false for the overlays that blend in RGB: their color_space is then left out of
// the comparison, while primaries, transfer and the pixels are still checked.
void expect_colours_kept(const Source& source, const fs::path& output, const std::string& route, bool matrix_kept = true)
{
    ASSERT_TRUE(fs::exists(output)) << route;
    auto frame = frame_of(output, 0.5);
    // The sample points mean nothing in a frame of another width, so the helper stops here. A
    // fatal assertion leaves this helper, not the test that called it.
    ASSERT_EQ(frame.width, width) << route;
    for (size_t i = 0; i < samples.size(); ++i) {
        auto got = frame.at(samples[i].first, samples[i].second);
        // Red, green and blue are compared; the fourth value of the pixel is left out.
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(got[channel], source.plain[i][channel], 2)
                << route << ", " << source.name << " source, channel " << channel << " at " << samples[i].first << "," << samples[i].second;
    }
    auto video = streams_of(probe(output), "video").at(0);
    auto input = streams_of(probe(source.file), "video").at(0);
    for (auto* tag : { "color_space", "color_primaries", "color_transfer" }) {
        if (matrix_kept || std::string(tag) != "color_space") {
            // A missing tag reads as "unknown" on both sides. An untagged source therefore passes
            // with an untagged output and fails when a route adds a tag the source never had.
            EXPECT_EQ(video.value(tag, "unknown"), input.value(tag, "unknown")) << route << ", " << source.name << " source, " << tag;
        }
    }
}

// RGBA pixels of a picture of the given size, opaque white in its top-left
// tenth, transparent elsewhere (laid over the whole video it covers the
// corner only).
std::vector<uint8_t> corner_picture(uint32_t w, uint32_t h)
{
    // The zeros make the picture transparent black. For 128x72 the loops then whiten 12x7 pixels,
    // as 72 / 10 rounds down; laid over 1280x720 that is 120x70, which holds the point (40, 30)
    // the tests read and ends well before the samples.
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, 0);
    for (uint32_t y = 0; y < h / 10; ++y)
        for (uint32_t x = 0; x < w / 10; ++x)
            std::fill_n(rgba.begin() + (static_cast<size_t>(y) * w + x) * 4, 4, 0xff);
    return rgba;
}

std::string png_file_base64(uint8_t r, uint8_t g, uint8_t b, uint32_t side)
{
    // Builds a square of one opaque colour. Callers that need a file decode the Base64 again
    // before they write it.
    std::vector<uint8_t> rgba;
    for (uint32_t i = 0; i < side * side; ++i)
        rgba.insert(rgba.end(), { r, g, b, 255 });
    auto png = native_text::encode_rgba_png(rgba, side, side).release_value();
    return base64_encode(std::string(png.begin(), png.end()));
}

// Composition and render config travel as JSON text inside the arguments, not as nested objects,
// and the doubled braces are the escapes fmt needs. One second at 6 fps makes six output frames.
Json save_args(const Source& source, const std::string& html)
{
    return { { "specText", "s" }, { "htmlSource", html }, { "sourceVideoPath", source.file.string() },
        { "compositionJson", fmt::format(R"({{"duration":1,"canvas":{{"width":{},"height":{}}}}})", width, height) },
        { "renderConfig", fmt::format(R"({{"width":{},"height":{},"frameRate":6,"crf":20,"ffmpegPreset":"veryfast"}})", width, height) } };
}

// The blue box fills the first 100x100 pixels and drops to half opacity at 0.5 s. A test that
// looks for full blue has to read before that, as the scene test does at 0.2 s.
const char* scene_page = R"(<!doctype html><html><body style="margin:0;background:transparent">
<div class="stage-wrap"><video id="sourceVideo" src="source.mp4"></video><main class="stage"><div id="a" style="position:absolute;left:0;top:0;width:100px;height:100px;background:#00f"></div></main></div>
<script>window.__previewSeek=function(t){document.getElementById('a').style.opacity=t<0.5?'1':'0.5';};</script></body></html>)";

}

class ExportColours : public ::testing::Test {
protected:
    // The two sources are encoded once for the whole suite, since each costs two ffmpeg runs; the
    // tests only read them.
    static void SetUpTestSuite()
    {
        folder = new fs::path(make_temp_dir("export-colours"));
        for (bool bt709 : { false, true })
            sources.push_back(make_source(*folder / "sources", bt709));
    }
    static void TearDownTestSuite()
    {
        // With the error code a failed removal does not throw out of the tear-down. The list is
        // emptied as well, so that a repeated run of the suite in one process does not meet the
        // old sources beside the new ones.
        std::error_code ignored;
        fs::remove_all(*folder, ignored);
        delete folder;
        sources.clear();
    }
    static inline fs::path* folder = nullptr;
    static inline std::vector<Source> sources;
};

// The scene captured over the source, with the page's moving text streamed
// into the render: as the last step, and encoded for a step that encodes it again.
TEST_F(ExportColours, SceneRenderWithPageText)
{
    for (auto& source : sources) {
        for (bool reencoded_after : { false, true }) {
            auto route = reencoded_after ? "scene render for a later encode" : "scene render with page text";
            ColourApp app;
            auto saved = app.call("save_one_sentence_vezozevudav_project", save_args(source, scene_page));
            ASSERT_FALSE(saved.is_error()) << saved.error().message;
            // The overlay takes x 100 to 163 and y 0 to 63, directly right of the scene's box. The
            // points (50, 50) and (130, 30) therefore each belong to one layer, and the samples to
            // none. Canvas and render have the same size, so nothing is scaled.
            auto stream = app.call("open_one_sentence_pixi_overlay_stream", { { "width", 64 }, { "height", 64 }, { "overlayX", 100 }, { "overlayY", 0 },
                                                                                { "fps", 6 }, { "canvasWidth", width }, { "canvasHeight", height } });
            ASSERT_FALSE(stream.is_error()) << stream.error().message;
            auto id = stream.value()["sessionId"];
            auto out = app.home.root() / "out" / "scene.mp4";
            // The render consumes the stream while this thread supplies it, so the two must run at
            // once. The stream is finished before get(), because the render cannot end while it
            // still waits for the stream's end.
            auto rendering = std::async(std::launch::async, [&] {
                return app.call("render_one_sentence_vezozevudav_project",
                    { { "projectDir", saved.value()["projectDir"] }, { "outputPath", out.string() }, { "overlayStreamId", id },
                        { "reencodedAfter", reencoded_after } });
            });
            for (int i = 0; i < 6; ++i)
                ASSERT_FALSE(app.call("write_one_sentence_pixi_raw_overlay_frame",
                                     { { "sessionId", id }, { "body", Json::binary(std::vector<uint8_t>(64 * 64 * 4, 0xff)) } })
                                 .is_error());
            ASSERT_FALSE(app.call("finish_one_sentence_pixi_raw_overlay", { { "sessionId", id } }).is_error());
            auto rendered = rendering.get();
            ASSERT_FALSE(rendered.is_error()) << rendered.error().message;
            expect_colours_kept(source, out, route);
            auto corner = frame_of(out, 0.2).at(50, 50);
            EXPECT_GT(corner[2], 200) << route << ": the scene's box is there";
            auto text = frame_of(out, 0.5).at(130, 30);
            // White adds up to about 765 over the three channels, the green source beneath to
            // about 252, so a limit of 600 tells them apart.
            EXPECT_GT(text[0] + text[1] + text[2], 3 * 200) << route << ": the page's text is there";
        }
    }
}

// The source route with the page's text frames, and the page text by a raw
// overlay session and as a still picture.
TEST_F(ExportColours, PageTextRoutes)
{
    for (auto& source : sources) {
        ColourApp app;
        auto saved = app.call("save_one_sentence_vezozevudav_project", save_args(source, scene_page));
        ASSERT_FALSE(saved.is_error()) << saved.error().message;
        fs::path project = saved.value()["projectDir"].get<std::string>();
        fs::create_directories(project / "pixi-text-frames");
        // A single text frame at 6 fps is over after about 0.17 s, and the colours are read at 0.5
        // s, after it.
        write_file(project / "pixi-text-frames" / "frame_000001.png", base64_decode(png_file_base64(255, 255, 255, 64)).value());
        write_file(project / "pixi-text-frames" / "manifest.json", R"({"fps":6})");
        auto framed = app.home.root() / "out" / "frames.mp4";
        auto rendered = app.call("render_one_sentence_vezozevudav_project",
            { { "projectDir", project.string() }, { "outputPath", framed.string() }, { "htmlRenderEnabled", false } });
        ASSERT_FALSE(rendered.is_error()) << rendered.error().message;
        expect_colours_kept(source, framed, "source route with text frames", false);

        auto raw = app.home.root() / "out" / "raw.mp4";
        // A session at a tenth of the video's size with the same shape, so its picture is
        // stretched over the whole video and its white corner grows with it.
        auto session = app.call("begin_one_sentence_pixi_raw_overlay", { { "inputVideoPath", source.file.string() }, { "outputPath", raw.string() },
                                                                            { "width", 128 }, { "height", 72 }, { "fps", 6 } });
        ASSERT_FALSE(session.is_error()) << session.error().message;
        for (int i = 0; i < 6; ++i)
            ASSERT_FALSE(app.call("write_one_sentence_pixi_raw_overlay_frame",
                                 { { "sessionId", session.value()["sessionId"] }, { "body", Json::binary(corner_picture(128, 72)) } })
                             .is_error());
        auto finished = app.call("finish_one_sentence_pixi_raw_overlay", { { "sessionId", session.value()["sessionId"] } });
        ASSERT_FALSE(finished.is_error()) << finished.error().message;
        expect_colours_kept(source, raw, "raw overlay session", false);
        // Blue is the telling channel: the green source under the corner has almost none, while
        // the white overlay has it in full.
        EXPECT_GT(frame_of(raw, 0.5).at(40, 30)[2], 200) << "the overlay's corner";

        auto still = app.home.root() / "out" / "still.mp4";
        auto picture = native_text::encode_rgba_png(corner_picture(128, 72), 128, 72).release_value();
        auto done = app.call("overlay_one_sentence_pixi_static_image", { { "inputVideoPath", source.file.string() }, { "outputPath", still.string() },
                                                                           { "imageDataUrl", "data:image/png;base64," + base64_encode(std::string(picture.begin(), picture.end())) } });
        ASSERT_FALSE(done.is_error()) << done.error().message;
        expect_colours_kept(source, still, "still picture overlay", false);
        EXPECT_GT(frame_of(still, 0.5).at(40, 30)[2], 200) << "the picture's corner";
    }
}

// Native text: static texts (the overlay route) and a sliding text with a
// studio text raster (the frame-by-frame route).
TEST_F(ExportColours, NativeTextRoutes)
{
    {
        // The registry's lock lives in this inner block and is given back before the exports run.
        // The font is read from the system's DejaVu file, which has to be installed at this path.
        auto registry = native_text::native_font_registry().lock(native_text::font_registry_poisoned).release_value();
        auto bytes = std::make_shared<std::vector<uint8_t>>();
        auto text = read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        bytes->assign(text.begin(), text.end());
        ASSERT_FALSE(native_text::register_native_font(*registry, "vezaza-sans-cn", bytes, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "registered-font")
                         .is_error());
    }
    auto layer = [](const char* id, Json extra) {
        Json layer = { { "id", id }, { "type", "text" }, { "textRenderMode", "native" }, { "content", "Ab" },
            { "rect", { { "x", 0 }, { "y", 0 }, { "width", covered }, { "height", 90 } } }, { "start", 0 }, { "end", 1 },
            { "style", { { "fontSize", 60 }, { "color", "#ffffff" } } } };
        // The merge works on top-level keys: a key in extra replaces the layer's whole value of
        // that name.
        layer.update(extra);
        return layer;
    };
    for (auto& source : sources) {
        ColourApp app;
        auto raster = app.home.root() / "raster.png";
        write_file(raster, base64_decode(png_file_base64(0, 0, 255, 60)).value());
        Json still = { { "canvas", { { "width", width }, { "height", height } } }, { "duration", 1 },
            { "timelineLayers", Json::array({ layer("still", Json::object()) }) } };
        // The raster is 60 pixels high and starts at y 100, so it ends at y 160, under the text
        // and still within the covered corner.
        Json moving = { { "canvas", { { "width", width }, { "height", height } } }, { "duration", 1 },
            { "timelineLayers", Json::array({ layer("sliding", { { "animation", { { "duration", 0.5 }, { "enter", "slide_up" } } } }) }) },
            { "nativeRasterBridge",
                { { "assets",
                    Json::array({ { { "assetId", "flower" }, { "layerId", "flower" }, { "width", 60 }, { "height", 60 }, { "x", 0 }, { "y", 100 }, { "start", 0 },
                        { "end", 1 }, { "frameKind", "static" }, { "frames", Json::array({ { { "index", 0 }, { "filePath", raster.string() } } }) } } }) } } } };
        // The flag says whether the static overlay backend is expected, and it also picks the
        // output's name.
        for (auto& [route, composition, backend] : { std::tuple { "static native text", still, true }, std::tuple { "animated native text with studio text", moving, false } }) {
            auto out = app.home.root() / "out" / (std::string(backend ? "static" : "moving") + ".mp4");
            fs::create_directories(out.parent_path());
            auto exported = native_text::export_native_text_overlay(app.app.handle, source.file.string(), out.string(), composition.dump(), std::nullopt);
            ASSERT_FALSE(exported.is_error()) << exported.error().message;
            // Two truth values are compared, so the moving text must report some other backend.
            // Without this check both compositions could take the same route, and one route would
            // go untested unnoticed.
            EXPECT_EQ(exported.value().value("backend", "") == "ffmpeg-static-overlay-compat-session", backend) << route;
            expect_colours_kept(source, out, route);
        }
    }
}
