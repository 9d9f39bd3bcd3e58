/*
 * Runs the export and probe commands end to end, with the real ffmpeg behind a wrapper that logs
 * its calls and can play a missing encoder or a failing decoder. The fixture makes a short clip; a
 * test builds a composition, sends it through the program and checks the reply, the logged command
 * lines and the manifest. It then decodes frames of the result and looks for coloured pixels where
 * the layers should be. Still text goes through one ffmpeg overlay command, other layers through a
 * loop that composites frame by frame. After success, refusal, failure or cancelling, no temporary
 * file may remain.
 */
#include "font_fixtures.h"

#include <base/strings.h>
#include <commands/one_sentence_native_text/png_util.h>
#include <fmt/format.h>
#include <fstream>
#include <platform/process.h>
#include <regex>

namespace vorlane::testing {

namespace {

// ffmpeg behind a wrapper that logs every command line as a JSON array and,
// when told through the environment, answers the probes itself, fails test
// encodes, stands libx264 in for QSV, or cuts the decoder short.
const char* ffmpeg_wrapper = R"(#!/usr/bin/env python3
import json, os, subprocess, sys
args = sys.argv[1:]
log = os.environ.get("FFMPEG_WRAPPER_LOG")
if log:
    with open(log, "a") as f:
        f.write(json.dumps(args) + "\n")
real = os.environ["FFMPEG_WRAPPER_REAL"]
if args[:2] == ["-hide_banner", "-encoders"] and "FFMPEG_WRAPPER_ENCODERS" in os.environ:
    sys.stdout.write(os.environ["FFMPEG_WRAPPER_ENCODERS"])
    sys.exit(0)
if args[:2] == ["-hide_banner", "-hwaccels"] and "FFMPEG_WRAPPER_HWACCELS" in os.environ:
    sys.stdout.write(os.environ["FFMPEG_WRAPPER_HWACCELS"])
    sys.exit(0)
if "h264_qsv" in args and os.environ.get("FFMPEG_WRAPPER_FAKE_QSV"):
    at = args.index("h264_qsv")
    args = args[:at] + ["libx264"] + args[at + 1:]
    at = args.index("-global_quality")
    args = args[:at] + ["-crf", "18"] + args[at + 2:]
if "h264_nvenc" in args and "null" in args:
    sys.stderr.write("[h264_nvenc @ 0x1] Cannot load libcuda.so.1\n")
    sys.exit(1)
if os.environ.get("FFMPEG_WRAPPER_DECODER_FRAMES") and args and args[-1] == "pipe:1":
    subprocess.call([real] + args[:-1] + ["-frames:v", os.environ["FFMPEG_WRAPPER_DECODER_FRAMES"], "pipe:1"])
    sys.exit(1)
os.execv(real, [real] + args)
)";

// The default answer to the encoder query, in ffmpeg's own list format. It keeps the choice of
// encoder independent of the machine that runs the tests.
const char* encoders_x264_only = " V....D libx264              libx264 H.264 / AVC\n";

// One decoded picture as packed RGB, three bytes a pixel and no padding between rows.
struct Frame {
    uint32_t width = 0;
    uint32_t height = 0;
    std::string rgb;
    // The point must lie inside the picture, and rgb must hold all of it. At width 320 the pixel
    // (20, 90) starts at byte (90 × 320 + 20) × 3 = 86460. The bytes are read as unsigned, since a
    // plain char could turn bright values negative.
    std::array<int, 3> at(uint32_t x, uint32_t y) const
    {
        auto* pixel = reinterpret_cast<const uint8_t*>(rgb.data()) + (y * width + x) * 3;
        return { pixel[0], pixel[1], pixel[2] };
    }
};

class NativeTextExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The Latin font takes the file name of the project's font, so layers that name no font
        // are drawn with it.
        workspace.add(dejavu_sans, "黑体.ttf");
        auto tools = workspace.root() / "resources" / "native-tools";
        fs::create_directories(tools);
        write_file(tools / "ffmpeg", ffmpeg_wrapper);
        // The program starts the wrapper as a command, so the script must be executable.
        fs::permissions(tools / "ffmpeg", fs::perms::owner_all);
        // Linked directly, so probes reach the real tool and do not show up in the log. Both tools
        // must be installed on the machine.
        fs::create_symlink(platform::find_program("ffprobe").value(), tools / "ffprobe");
        real_ffmpeg = platform::find_program("ffmpeg").value();
        log = workspace.home.root() / "ffmpeg.log";
        input = workspace.root() / "input.mp4";
        // Two seconds at 30 frames a second make the 60 frames the tests count on. The picture is
        // an even dark grey of 32, well below the brightness limits used for text, and the tone
        // gives an audio stream to carry over.
        run_tool(real_ffmpeg.string() + " -v error -y -f lavfi -i color=c=0x202020:s=320x180:r=30:d=2 -f lavfi -i sine=f=440:d=2 -c:v libx264 -preset "
            + "ultrafast -pix_fmt yuv420p -c:a aac -shortest " + input.string());
    }

    // Goes through the shell, so a command may redirect its output. The assertion needs a void
    // function; a failure is recorded for the test but ends just this helper, not its caller.
    static void run_tool(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

    // The resource folder, the real ffmpeg and the log are set last and override what a test
    // passes. The encoder list is a default that a test may replace.
    std::map<std::string, std::string> environment(std::map<std::string, std::string> extra = {}) const
    {
        // The tools are taken from the resource folder only, never from the working folder.
        extra["VORLANE_RESOURCE_INSTALL_DIR"] = (workspace.root() / "resources").string();
        extra["FFMPEG_WRAPPER_REAL"] = real_ffmpeg.string();
        extra["FFMPEG_WRAPPER_LOG"] = log.string();
        if (!extra.contains("FFMPEG_WRAPPER_ENCODERS"))
            extra["FFMPEG_WRAPPER_ENCODERS"] = encoders_x264_only;
        return extra;
    }

    // The spaces around the input path are deliberate: exports made through this helper also check
    // that the path is trimmed. Without a task id a null is sent.
    Json export_call(const fs::path& output, const Json& composition, Json task = nullptr) const
    {
        return call("overlay_one_sentence_native_text_layers",
            { { "inputVideoPath", " " + input.string() + " " }, { "outputPath", output.string() }, { "compositionJson", composition.dump() }, { "taskId", task } });
    }

    // The wrapper appends one JSON array a line, so the list covers all program runs of the test
    // so far, in the order in which the commands were started.
    std::vector<std::vector<std::string>> logged_commands() const
    {
        std::vector<std::vector<std::string>> commands;
        std::ifstream file(log);
        for (std::string line; std::getline(file, line);)
            commands.push_back(Json::parse(line).get<std::vector<std::string>>());
        return commands;
    }

    // The size is fixed, so the video must be 320 × 180. The same raw file is overwritten by each
    // call, and its content is in memory before the next one.
    Frame frame_at(const fs::path& video, double seconds) const
    {
        auto raw = workspace.home.root() / "frame.rgb";
        run_tool(fmt::format("{} -v error -y -ss {} -i {} -frames:v 1 -f rawvideo -pix_fmt rgb24 {}", real_ffmpeg.string(), seconds, video.string(),
            raw.string()));
        return { 320, 180, read_file(raw) };
    }

    Json ffprobe_streams(const fs::path& video) const
    {
        auto report = workspace.home.root() / "probe.json";
        run_tool(fmt::format("ffprobe -v error -show_entries stream=codec_type:format=duration -of json {} > {}", video.string(), report.string()));
        return Json::parse(read_file(report));
    }

    // The stem is the output's file name without its extension: "fast.mp4" leaves
    // "fast.native-text.json".
    fs::path manifest_of(const std::string& stem) const { return workspace.home.temp_dir() / "one-sentence-native-text" / (stem + ".native-text.json"); }

    // Looks beside the output and in the program's scratch folder. The manifest in the scratch
    // folder is meant to stay and is not counted, as its name does not begin with "export-".
    std::vector<fs::path> leftovers() const
    {
        std::vector<fs::path> found;
        // The first comparison searches the whole path, so the workspace folder's own name must
        // not contain "native-text".
        for (auto& entry : fs::directory_iterator(workspace.root()))
            if (entry.path().string().find("native-text") != std::string::npos || entry.path().extension() == ".tmp"
                || entry.path().filename().string().find(".partial") != std::string::npos)
                found.push_back(entry.path());
        // With an error code the loop simply does not run when the scratch folder was not created;
        // the other form would throw.
        std::error_code error;
        for (auto& entry : fs::directory_iterator(workspace.home.temp_dir() / "one-sentence-native-text", error))
            if (entry.path().filename().string().starts_with("export-"))
                found.push_back(entry.path());
        return found;
    }

    FontWorkspace workspace;
    fs::path real_ffmpeg;
    fs::path log;
    fs::path input;
};

// A native text layer shown for the full two seconds. The extra keys replace whole values and are
// not merged deeper, so a caller that changes the colour must give the font size again.
Json text_layer(std::string id, std::string content, Json rect, Json extra = Json::object())
{
    Json layer = { { "id", id }, { "type", "text" }, { "textRenderMode", "native" }, { "content", content }, { "rect", rect }, { "start", 0 }, { "end", 2 },
        { "style", { { "fontSize", 120 }, { "color", "#ffffff" } } } };
    layer.update(extra);
    return layer;
}

// The canvas has the size of the input clip, so layer positions are also pixel positions in the
// frames read back.
Json canvas(Json layers, Json extra = Json::object())
{
    Json composition = { { "canvas", { { "width", 320 }, { "height", 180 } } }, { "timelineLayers", layers } };
    composition.update(extra);
    return composition;
}

// The weights add up to 1, so the result stays between 0 and 255 and a grey keeps its own value.
double luma(std::array<int, 3> rgb) { return 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]; }

// Starts inside out like an empty range, with inclusive edges: left 20 and right 29 make a width
// of 10. Without a matching pixel the sizes are 0, so the starting values are not used.
struct Box {
    uint32_t left = UINT32_MAX, top = UINT32_MAX, right = 0, bottom = 0;
    uint64_t count = 0;
    uint32_t width() const { return count ? right - left + 1 : 0; }
    uint32_t height() const { return count ? bottom - top + 1 : 0; }
};

// The box encloses each matching pixel, so one stray match widens it. Predicates must therefore
// reject the background and the other layers.
template<typename Predicate>
Box box_of(const Frame& frame, Predicate predicate)
{
    Box box;
    for (uint32_t y = 0; y < frame.height; ++y)
        for (uint32_t x = 0; x < frame.width; ++x)
            if (predicate(frame.at(x, y))) {
                box.left = std::min(box.left, x), box.right = std::max(box.right, x);
                box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y);
                ++box.count;
            }
    return box;
}

// The limits are wide because the lossy encoding and its halved colour resolution shift pure
// colours, most of all at edges.
bool is_white(std::array<int, 3> rgb) { return rgb[0] > 200 && rgb[1] > 200 && rgb[2] > 200; }
bool is_red(std::array<int, 3> rgb) { return rgb[0] > 180 && rgb[1] < 90 && rgb[2] < 90; }

}

TEST_F(NativeTextExport, PassthroughCopiesTheInputOrLeavesItAlone)
{
    auto output = workspace.root() / "copy.mp4";
    // The layer lacks the native render mode, so there is nothing to draw. The second call names
    // the input as its own output, which is accepted here because nothing is written; with text to
    // draw the same request is refused, as a later test shows.
    auto replies = workspace.invoke({ export_call(output, canvas(Json::array({ { { "id", "html" }, { "type", "text" }, { "content", "x" } } }))),
                                        call("overlay_one_sentence_native_text_layers",
                                            { { "inputVideoPath", input.string() }, { "outputPath", input.string() }, { "compositionJson", "{}" } }) },
        environment());
    auto& copied = replies[0]["value"];
    ASSERT_TRUE(replies[0]["ok"]) << replies[0];
    // Equal bytes mean that the file was copied and not encoded again.
    EXPECT_EQ(read_file(output), read_file(input));
    EXPECT_EQ(copied["success"], true);
    EXPECT_EQ(copied["nativeTextLayers"], 0);
    EXPECT_EQ(copied["frameCount"], 0);
    EXPECT_EQ(copied["overlaidLayers"], 0);
    EXPECT_EQ(copied["filePath"], output.string());
    EXPECT_EQ(copied["nativeRasterBridge"].dump(), R"({"enabled":false,"reason":"nativeRasterBridge missing"})");
    // No pipeline ran, so the reply names none.
    EXPECT_FALSE(copied.contains("backend"));
    ASSERT_TRUE(replies[1]["ok"]) << replies[1];
    EXPECT_EQ(replies[1]["value"]["frameCount"], 0);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(NativeTextExport, StaticTextTakesTheFastPath)
{
    auto output = workspace.root() / "fast.mp4";
    // A fade on entry does not rule out the fast path, since ffmpeg's own fade filter can do it.
    auto composition = canvas(Json::array({ text_layer("t1", "I", { { "x", 100 }, { "y", 20 }, { "width", 120 }, { "height", 140 } },
        { { "animation", { { "duration", 0.5 }, { "enter", "fade" } } } }) }));
    auto replies = workspace.invoke({ export_call(output, composition) }, environment());
    ASSERT_TRUE(replies[0]["ok"]) << replies[0];
    auto& reply = replies[0]["value"];
    EXPECT_EQ(reply["backend"], "ffmpeg-static-overlay-compat-session");
    EXPECT_EQ(reply["renderer"], "gpu-texture-ffmpeg-static-overlay");
    EXPECT_EQ(reply["nativeRasterLayers"], 0);
    EXPECT_EQ(reply["nativeTextLayers"], 1);
    EXPECT_EQ(reply["frameCount"], 60);
    EXPECT_EQ(reply["exportPipeline"]["id"], "static-native-text-fast-path");
    EXPECT_EQ(reply["studioExportFallbackGuard"]["enabled"], false);

    // Keeps the last logged command that has a filter graph, which is the export itself.
    std::vector<std::string> overlay;
    for (auto& command : logged_commands())
        if (std::find(command.begin(), command.end(), "-filter_complex") != command.end())
            overlay = command;
    ASSERT_FALSE(overlay.empty());
    // Must hold before the entries 7 and 9 are read below.
    ASSERT_EQ(overlay.size(), 27u);
    // The export's temporary files are in the program's scratch folder, not beside the output.
    auto png = overlay[7];
    EXPECT_TRUE(png.ends_with("/native-text-assets/native-text-fast-layer-0.png")) << png;
    // The picture lies one folder deeper than the unfinished video, so two steps up from it lead
    // to the export's own scratch folder.
    auto scratch = (fs::path(png).parent_path().parent_path() / "fast.native-text.tmp.mp4").string();
    EXPECT_TRUE(scratch.starts_with((workspace.home.temp_dir() / "one-sentence-native-text" / "export-").string())) << scratch;
    // Fixes the complete command line. The filter graph is compared with itself here and checked
    // by the pattern that follows.
    EXPECT_EQ(overlay, (std::vector<std::string> { "-y", "-progress", "pipe:1", "-nostats", "-i", input.string(), "-i", png,
                           "-filter_complex", overlay[9], "-map", "[base1]", "-map", "0:a?", "-t", "2.000", "-c:v", "libx264", "-preset", "veryfast",
                           "-crf", "18", "-pix_fmt", "yuv420p", "-c:a", "copy", scratch }));
    // The picture is decoded, scaled and cut to its glyph once, then repeated;
    // the overlay moves by the cut, so the text stays where it was.
    std::smatch parts;
    // Groups 1 to 4 are the crop's width, height, x and y; groups 5 and 6 are the overlay's
    // position.
    ASSERT_TRUE(std::regex_match(overlay[9], parts,
        std::regex(R"(\[0:v\]scale=320:180:flags=bicubic,fps=30,format=yuv420p\[base0\];\[1:v\]scale=120:140,crop=(\d+):(\d+):(\d+):(\d+),format=yuva420p,)"
                   R"(loop=loop=-1:size=1,fade=t=in:st=0\.000:d=0\.500:alpha=1\[nt0\];)"
                   R"(\[base0\]\[nt0\]overlay=x=(\d+):y=(\d+):enable='gte\(t,0\.000\)\*lt\(t,2\.000\)':eof_action=pass:format=yuv420\[base1\])")))
        << overlay[9];
    // The cut stays on even pixels because the format stores colour at half resolution; an odd
    // offset would fall between two colour samples.
    int cut_x = std::stoi(parts[3]), cut_y = std::stoi(parts[4]);
    EXPECT_EQ(cut_x % 2, 0);
    EXPECT_EQ(cut_y % 2, 0);
    EXPECT_LT(std::stoi(parts[1]), 120);
    // What the crop takes off at the left and top is added to the position: a cut of 40 would
    // place the overlay at 140.
    EXPECT_EQ(std::stoi(parts[5]), 100 + cut_x);
    EXPECT_EQ(std::stoi(parts[6]), 20 + cut_y);

    // The bar of the "I" is white in the middle of the clip, the background stays dark.
    auto frame = frame_at(output, 1.0);
    EXPECT_GT(luma(frame.at(160, 90)), 230);
    EXPECT_LT(luma(frame.at(20, 90)), 45);
    // Faded in from nothing at the start.
    EXPECT_LT(luma(frame_at(output, 0.0).at(160, 90)), 60);
    // One video and one audio stream: the sound of the input has survived.
    auto probe = ffprobe_streams(output);
    EXPECT_EQ(probe["streams"].size(), 2u);
    EXPECT_NEAR(std::stod(probe["format"]["duration"].get<std::string>()), 2.0, 0.1);

    auto manifest = Json::parse(read_file(manifest_of("fast")));
    EXPECT_EQ(manifest["staticFastPath"]["eligible"], true);
    EXPECT_EQ(manifest["fastPath"]["fastPathOverlayInputs"], 1);
    EXPECT_EQ(manifest["layers"][0]["kind"], "ordinary-native-text");
    EXPECT_TRUE(leftovers().empty()) << leftovers()[0];
}

TEST_F(NativeTextExport, AnimatedRotatedAndRasterLayersTakeTheLoop)
{
    auto green = workspace.root() / "green.png";
    // An opaque green square in place of a rendered studio layer; no other layer is green, so it
    // is easy to tell apart.
    std::vector<uint8_t> rgba;
    for (int index = 0; index < 40 * 40; ++index)
        rgba.insert(rgba.end(), { 0, 255, 0, 255 });
    auto png = native_text::encode_rgba_png(rgba, 40, 40).release_value();
    write_file(green, std::string(png.begin(), png.end()));
    // The rotated layer and the raster asset each rule out the fast path, as the rejection reasons
    // checked below say. The layers use different places and colours, so each can be found by
    // itself in the frame.
    auto composition = canvas(
        Json::array({
            text_layer("turned", "I", { { "x", 100 }, { "y", 60 }, { "width", 120 }, { "height", 60 }, { "rotate", 90 } }),
            text_layer("sliding", "I", { { "x", 20 }, { "y", 20 }, { "width", 60 }, { "height", 140 } },
                { { "animation", { { "duration", 1 }, { "enter", "slide_up" } } }, { "style", { { "fontSize", 120 }, { "color", "#ff0000" } } } }),
        }),
        { { "nativeRasterBridge",
            { { "assets",
                Json::array({ { { "assetId", "a1" }, { "layerId", "L" }, { "width", 40 }, { "height", 40 }, { "x", 260 }, { "y", 120 }, { "start", 0 },
                    { "end", 2 }, { "frameKind", "static" }, { "frames", Json::array({ { { "index", 0 }, { "filePath", green.string() } } }) } } }) } } } });
    auto cpu_output = workspace.root() / "loop-cpu.mp4";
    auto vulkan_output = workspace.root() / "loop-vulkan.mp4";
    auto replies = workspace.invoke({ export_call(cpu_output, composition) }, environment());
    ASSERT_TRUE(replies[0]["ok"]) << replies[0];
    auto& reply = replies[0]["value"];
    EXPECT_EQ(reply["backend"], "raw-rgba-ffmpeg-compat-session");
    EXPECT_EQ(reply["renderer"], "gpu-video-frame-text-compositor");
    EXPECT_EQ(reply["nativeTextLayers"], 2);
    EXPECT_EQ(reply["nativeRasterLayers"], 1);
    // Two text layers and one raster layer.
    EXPECT_EQ(reply["overlaidLayers"], 3);
    EXPECT_EQ(reply["frameCount"], 60);
    EXPECT_EQ(reply["exportSession"]["videoFramesComposited"], 60);
    // As many frames decoded as composited: the loop neither drops nor repeats one.
    EXPECT_EQ(reply["exportSession"]["videoFramesDecoded"], 60);
    EXPECT_TRUE(reply["exportPipeline"]["fallbackReason"].is_null());
    // Start-up clears the manifest folder: read this export's manifest before the next run.
    auto manifest = Json::parse(read_file(manifest_of("loop-cpu")));
    // The same composition with just the compositor changed, so the pictures can be compared.
    auto vulkan = workspace.invoke({ export_call(vulkan_output, composition) }, environment({ { "VORLANE_NATIVE_COMPOSITOR", "vulkan" } }));
    ASSERT_TRUE(vulkan[0]["ok"]) << vulkan[0];
    // The report names the compositor that ran and counts GPU transfers only where they happened.
    for (auto* session : { &reply["exportSession"], &manifest["exportSession"] }) {
        EXPECT_EQ((*session)["compositeBackend"], "processor-frame-compositor");
        EXPECT_EQ((*session)["frameTransport"], "cpu-yuv420p-pipe");
        EXPECT_EQ((*session)["framePipeline"], "ffmpeg-decode-yuv420p -> processor-frame-compositor -> ffmpeg-encode -> audio-mux");
        EXPECT_EQ((*session)["gpuReadbackFrames"], 0);
        EXPECT_EQ((*session)["baseFrameGpuUploads"], 0);
        EXPECT_EQ((*session)["sessionBoundaries"]["compositeToEncode"], "cpu-yuv420p-pipe");
    }
    auto& on_gpu = vulkan[0]["value"]["exportSession"];
    EXPECT_EQ(on_gpu["frameTransport"], "cpu-rgba-pipe + gpu-upload + gpu-readback");
    // One upload and one readback for each of the 60 frames; the run on the processor reports 0
    // for both.
    EXPECT_EQ(on_gpu["gpuReadbackFrames"], 60);
    EXPECT_EQ(on_gpu["baseFrameGpuUploads"], 60);

    for (auto* output : { &cpu_output, &vulkan_output }) {
        // At 1.5 seconds the slide, which takes one second, is over.
        auto frame = frame_at(*output, 1.5);
        // The centre of the green square, which covers 260 to 300 and 120 to 160.
        auto raster = frame.at(280, 140);
        EXPECT_GT(raster[1], 200) << output->filename();
        EXPECT_LT(raster[0], 60) << output->filename();
        // The "I" turned a quarter lies across the turned layer, about its centre line.
        auto turned = box_of(frame, is_white);
        // An upright "I" is taller than wide, so this shape proves the quarter turn. The layer's
        // centre line is at 60 + 60 / 2 = 90.
        EXPECT_GT(turned.width(), 2 * turned.height()) << output->filename();
        EXPECT_GE(turned.left, 100u);
        EXPECT_LE(turned.right, 220u);
        EXPECT_NEAR((turned.top + turned.bottom) / 2.0, 90, 8);
        // The sliding "I" has arrived: an upright red bar inside its rectangle.
        auto sliding = box_of(frame, is_red);
        EXPECT_GT(sliding.height(), 2 * sliding.width()) << output->filename();
        EXPECT_GE(sliding.left, 20u);
        EXPECT_LE(sliding.right, 80u);
        EXPECT_GE(sliding.top, 20u);
    }
    // Early on the sliding layer is still lower and fainter.
    auto early = box_of(frame_at(cpu_output, 0.1), [](auto rgb) { return rgb[0] > 60 && rgb[1] < 60; });
    auto settled = box_of(frame_at(cpu_output, 1.5), is_red);
    EXPECT_GT(early.top, settled.top + 10);
    // The processor and Vulkan compositors give the same pictures.
    auto a = frame_at(cpu_output, 1.5);
    auto b = frame_at(vulkan_output, 1.5);
    double total = 0;
    for (size_t index = 0; index < a.rgb.size(); ++index)
        total += std::abs(int(uint8_t(a.rgb[index])) - int(uint8_t(b.rgb[index])));
    EXPECT_LT(total / a.rgb.size(), 2.0);

    auto probe = ffprobe_streams(cpu_output);
    EXPECT_EQ(probe["streams"].size(), 2u);
    EXPECT_EQ(manifest["staticFastPath"]["eligible"], false);
    auto reasons = manifest["staticFastPath"]["rejectionReasons"];
    EXPECT_EQ(reasons[0], "raster assets require per-frame compositing: a1");
    // Searched for anywhere in the list, so further reasons or another order do not matter.
    EXPECT_NE(std::find(reasons.begin(), reasons.end(), "layer 'turned' is rotated by 90.000deg"), reasons.end());
    auto& compositor = manifest["complexGpuCompositor"];
    EXPECT_EQ(compositor["layerBounds"].size(), 3u);
    EXPECT_EQ(compositor["timelineIndex"]["mode"], "frame-time-buckets");
    // The raster asset of layer "L" is tracked under the id "L#0#0" and shows in each of the 60
    // frames.
    EXPECT_EQ(compositor["activeLayerFrameCounts"]["L#0#0"], 60);
    // All three layers are on screen at once; the raster layer counts too, despite the name.
    EXPECT_EQ(compositor["maxActiveTextLayersPerFrame"], 3);
    EXPECT_EQ(compositor["layerOrder"][0]["boundsModel"]["model"], "vezaza-layer-bounds-texture-bounds-clip-rect-v1");
    auto& bounds = compositor["layerBounds"];
    // Found by its id, so the order of the entries does not matter.
    auto turned = std::find_if(bounds.begin(), bounds.end(), [](auto& entry) { return entry["id"] == "turned"; });
    ASSERT_NE(turned, bounds.end());
    EXPECT_EQ((*turned)["clipDiagnostics"]["reasonCodes"], Json::array({ "rotated-aabb-clip-diagnostics" }));
    // The wrapper's default list offers libx264 alone, so no hardware encoder can be selected.
    EXPECT_EQ(manifest["runtimeBackendProbe"]["selectedHardwareEncoder"], nullptr);
    EXPECT_EQ(manifest["layers"].size(), 3u);
    EXPECT_TRUE(leftovers().empty()) << leftovers()[0];
}

TEST_F(NativeTextExport, TheVideoFitsTheCanvasAndTheResultHasTheExportSize)
{
    // A square red video on the 320 x 180 canvas, and one of the canvas's shape at another size.
    auto square = workspace.root() / "square.mp4";
    // Fitted into 320 × 180 the square covers x from 70 to 250 and leaves a bar of 70 pixels on
    // either side.
    run_tool(real_ffmpeg.string() + " -v error -y -f lavfi -i color=c=0xE01010:s=180x180:r=30:d=2 -f lavfi -i sine=f=440:d=2 -c:v libx264 -preset "
        + "ultrafast -pix_fmt yuv420p -c:a aac -shortest " + square.string());
    auto wide = workspace.root() / "wide.mp4";
    // The shape of the canvas at twice its size, so it must fill the canvas without bars. It has
    // no sound, so an export without an audio stream is tried as well.
    run_tool(real_ffmpeg.string() + " -v error -y -f lavfi -i color=c=0xE01010:s=640x360:r=30:d=2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
        + wide.string());
    Json small = { { "style", { { "fontSize", 60 }, { "color", "#ffffff" } } } };
    auto still = text_layer("still", "I", { { "x", 120 }, { "y", 10 }, { "width", 80 }, { "height", 80 } }, small);
    auto turned = text_layer("turned", "I", { { "x", 120 }, { "y", 10 }, { "width", 80 }, { "height", 80 }, { "rotate", 45 } }, small);
    // The name is also the output's file name. A null export size leaves the key out, and the
    // result then has the canvas size.
    struct Case {
        const char* name;
        fs::path video;
        Json layer;
        Json export_size;
        uint32_t width, height;
        bool bars;
    };
    std::vector<Case> cases {
        { "static-square", square, still, { { "width", 160 }, { "height", 90 } }, 160, 90, true },
        { "loop-square", square, turned, { { "width", 160 }, { "height", 90 } }, 160, 90, true },
        { "loop-wide", wide, turned, nullptr, 320, 180, false },
        // An odd or oversized request still gives an even size the encoder takes.
        { "static-odd", wide, still, { { "width", 161 }, { "height", 91 } }, 162, 92, false },
    };
    std::vector<Json> calls;
    for (auto& entry : cases) {
        auto composition = canvas(Json::array({ entry.layer }));
        if (!entry.export_size.is_null())
            composition["exportSize"] = entry.export_size;
        auto request = export_call(workspace.root() / fmt::format("{}.mp4", entry.name), composition);
        // Replaces the fixture's grey clip, which the helper puts in by default.
        request["args"]["inputVideoPath"] = entry.video.string();
        calls.push_back(request);
    }
    // The four exports run in one call, and the replies come in the order of the cases.
    auto replies = workspace.invoke(calls, environment());
    for (size_t index = 0; index < cases.size(); ++index) {
        auto& entry = cases[index];
        ASSERT_TRUE(replies[index]["ok"]) << entry.name << replies[index];
        // The size of 161 × 91 becomes 162 × 92: each side is rounded up to an even number.
        auto output = workspace.root() / fmt::format("{}.mp4", entry.name);
        auto report = workspace.home.root() / "size.txt";
        run_tool(fmt::format("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 {} > {}", output.string(), report.string()));
        EXPECT_EQ(trim(read_file(report)), fmt::format("{},{}", entry.width, entry.height)) << entry.name;
        // Read back at the canvas size: the video's own shape, centred, black beside it when its shape differs.
        auto raw = workspace.home.root() / "frame.rgb";
        // Scaled back to the canvas, so one set of coordinates serves all export sizes.
        run_tool(fmt::format("{} -v error -y -ss 1 -i {} -frames:v 1 -vf scale=320:180 -f rawvideo -pix_fmt rgb24 {}", real_ffmpeg.string(), output.string(),
            raw.string()));
        Frame frame { 320, 180, read_file(raw) };
        // Below the letter's layer, which ends at y 90, so the video itself must show here.
        EXPECT_TRUE(is_red(frame.at(160, 150))) << entry.name;
        // The points at x 20 and x 300 lie in the left and right bars of the square video and
        // inside the picture of the wide one.
        EXPECT_EQ(is_red(frame.at(20, 150)), !entry.bars) << entry.name;
        EXPECT_EQ(is_red(frame.at(300, 30)), !entry.bars) << entry.name;
        if (entry.bars) {
            EXPECT_LT(luma(frame.at(20, 150)), 24) << entry.name;
        }
        // The layer keeps its place on the canvas.
        auto text = box_of(frame, is_white);
        // The count guards the centre checks, which would mean nothing for an empty box.
        EXPECT_GT(text.count, 20u) << entry.name;
        // The layer's centre is at (120 + 40, 10 + 40). The tolerance allows for the blur of
        // scaling a 160 × 90 result up again.
        EXPECT_NEAR((text.left + text.right) / 2.0, 160, 12) << entry.name;
        EXPECT_NEAR((text.top + text.bottom) / 2.0, 50, 12) << entry.name;
    }
    EXPECT_TRUE(leftovers().empty()) << leftovers()[0];
}

TEST_F(NativeTextExport, HardwareEncodersAreChosenOnlyWhenATestFrameEncodes)
{
    auto composition = canvas(Json::array({ text_layer("turned", "I", { { "x", 100 }, { "y", 60 }, { "width", 120 }, { "height", 60 }, { "rotate", 45 } }) }));
    // The encoder is listed, but the wrapper fails its test encode. The export must still succeed
    // with libx264 and give both the encoder and ffmpeg's own message as the reason.
    auto nvenc = workspace.invoke({ export_call(workspace.root() / "nvenc.mp4", composition) },
        environment({ { "FFMPEG_WRAPPER_ENCODERS", " V....D h264_nvenc\n V....D libx264\n" } }));
    ASSERT_TRUE(nvenc[0]["ok"]) << nvenc[0];
    auto& pipeline = nvenc[0]["value"]["exportPipeline"];
    EXPECT_EQ(pipeline["backend"], "raw-rgba-ffmpeg-compat-session");
    EXPECT_EQ(pipeline["videoEncoder"], "libx264");
    EXPECT_NE(pipeline["fallbackReason"].get<std::string>().find("h264_nvenc"), std::string::npos) << pipeline["fallbackReason"];
    EXPECT_NE(pipeline["fallbackReason"].get<std::string>().find("Cannot load libcuda.so.1"), std::string::npos) << pipeline["fallbackReason"];

    // The wrapper swaps libx264 in for the QSV encoder, so the test frame and the export succeed
    // without such hardware.
    auto qsv = workspace.invoke({ export_call(workspace.root() / "qsv.mp4", composition) },
        environment({ { "FFMPEG_WRAPPER_ENCODERS", " V....D h264_qsv\n" }, { "FFMPEG_WRAPPER_FAKE_QSV", "1" } }));
    ASSERT_TRUE(qsv[0]["ok"]) << qsv[0];
    EXPECT_EQ(qsv[0]["value"]["backend"], "ffmpeg-hw-encode-compat-session");
    EXPECT_EQ(qsv[0]["value"]["exportPipeline"]["videoEncoder"], "h264_qsv");
    bool encoded_with_qsv_options = false;
    // The wrapper logs the arguments before it changes them, so the QSV option is still visible.
    // Reading from pipe:0 marks a command that is fed frames by the program.
    for (auto& command : logged_commands())
        encoded_with_qsv_options |= std::find(command.begin(), command.end(), "-global_quality") != command.end()
            && std::find(command.begin(), command.end(), "pipe:0") != command.end();
    EXPECT_TRUE(encoded_with_qsv_options);
}

TEST_F(NativeTextExport, RefusalsAndFailuresLeaveTheOutputAlone)
{
    // A file the program did not make is never replaced, whatever is drawn,
    // also when the video is drawn over in place.
    auto users = workspace.root() / "kept.mp4";
    // The output path holds a file before the export begins, and this program did not create it.
    fs::copy_file(input, users);
    auto text = canvas(Json::array({ text_layer("t1", "I", { { "x", 100 }, { "y", 20 }, { "width", 120 }, { "height", 140 } }) }));
    auto in_place = export_call(users, text);
    // The same file as input and output, this time with text to draw.
    in_place["args"]["inputVideoPath"] = users.string();
    auto refused = workspace.invoke({ export_call(users, text), in_place }, environment());
    EXPECT_EQ(refused[0]["error"], "Output file already exists: " + users.string());
    EXPECT_EQ(refused[1]["error"], "Output file already exists: " + users.string());
    // Refusing is not enough: the bytes must be untouched too.
    EXPECT_EQ(read_file(users), read_file(input));

    // The failing calls below share this output path, and the last checks require that none of
    // them created it.
    auto output = workspace.root() / "never.mp4";
    auto garbage = workspace.root() / "garbage.mp4";
    write_file(garbage, "not a video at all");
    // A studio layer without a raster asset. The export must stop with an error that names the
    // layer and not draw it as plain text.
    Json studio = canvas(Json::array({ { { "id", "flower" }, { "type", "text" }, { "textLayerKind", "studio" } } }));
    auto rotated = canvas(Json::array({ text_layer("turned", "I", { { "x", 100 }, { "y", 60 }, { "width", 120 }, { "height", 60 }, { "rotate", 45 } }) }));
    auto garbage_call = export_call(output, rotated);
    garbage_call["args"]["inputVideoPath"] = garbage.string();
    auto missing_call = export_call(output, rotated);
    missing_call["args"]["inputVideoPath"] = (workspace.root() / "missing.mp4").string();
    auto bad_json = export_call(output, rotated);
    bad_json["args"]["compositionJson"] = "{";
    auto replies = workspace.invoke({ export_call(output, studio), garbage_call, missing_call, bad_json }, environment());
    EXPECT_EQ(replies[0]["error"],
        "Studio 花字导出禁止静默降级成普通文字：必须走 nativeRasterBridge/GPU raster 合成；缺少或未消费 raster asset 的图层 [\"flower\"]，请先生成并注册花字 raster 缓存。");
    // Just the beginning is compared, because the rest comes from the failing tool; the JSON error
    // below is handled the same way.
    EXPECT_TRUE(replies[1]["error"].get<std::string>().starts_with("Failed to probe native text input video duration: ")) << replies[1];
    EXPECT_EQ(replies[2]["error"], "Native text input video not found: " + (workspace.root() / "missing.mp4").string());
    EXPECT_TRUE(replies[3]["error"].get<std::string>().starts_with("Failed to parse native text composition json: ")) << replies[3];

    // A decoder that stops after 10 of 60 frames fails the export.
    auto short_decode = workspace.invoke({ export_call(output, rotated) }, environment({ { "FFMPEG_WRAPPER_DECODER_FRAMES", "10" } }));
    EXPECT_EQ(short_decode[0]["error"], "画面合成失败，请重试；若持续失败，请把导出日志发给客服。");
    EXPECT_NE(workspace.last_stderr.find("[one-sentence-export] 画面合成 失败"), std::string::npos);
    EXPECT_FALSE(fs::exists(output));
    EXPECT_TRUE(leftovers().empty()) << leftovers()[0];
}

TEST_F(NativeTextExport, CancelThroughTheTaskRow)
{
    // The task is stored by one run of the program and read by the later ones, so its id stays
    // valid across the calls.
    auto created = workspace.invoke({ call("task_create", { { "input", { { "biz", "one_sentence_export" } } } }) });
    auto task = created[0]["value"]["id"].get<std::string>();
    // Cancelled before the export begins, so both routes must notice it from the stored status
    // without any signal during the work.
    workspace.invoke({ call("task_update_status", { { "input", { { "taskId", task }, { "status", "canceled" } } } }) });
    auto rotated = canvas(Json::array({ text_layer("turned", "I", { { "x", 100 }, { "y", 60 }, { "width", 120 }, { "height", 60 }, { "rotate", 45 } }) }));
    auto still = canvas(Json::array({ text_layer("still", "I", { { "x", 100 }, { "y", 20 }, { "width", 120 }, { "height", 140 } }) }));
    // The rotated layer takes the loop and the still one the fast path, so each route's own check
    // is covered.
    auto replies = workspace.invoke({ export_call(workspace.root() / "loop.mp4", rotated, task), export_call(workspace.root() / "fast.mp4", still, task) },
        environment());
    EXPECT_EQ(replies[0]["error"], "Task canceled");
    // The fast path puts its own text before the reason; the loop passes the reason on unchanged.
    EXPECT_EQ(replies[1]["error"], "Failed to start native static text fast path: Task canceled");
    EXPECT_FALSE(fs::exists(workspace.root() / "loop.mp4"));
    EXPECT_FALSE(fs::exists(workspace.root() / "fast.mp4"));
    EXPECT_TRUE(leftovers().empty()) << leftovers()[0];
}

TEST_F(NativeTextExport, ProbeCommandsReadTheWrappersLists)
{
    // A path of blanks counts as not given: the reply says so and holds null in its place.
    auto replies = workspace.invoke(
        {
            call("probe_one_sentence_native_export_hardware", { { "inputVideoPath", "   " }, { "smokeTestSeconds", 12 } }),
            call("probe_one_sentence_video_frame_gpu_texture_interop", { { "inputVideoPath", "   " } }),
            call("probe_one_sentence_gpu_compositor_encoder_session", { { "inputVideoPath", input.string() } }),
        },
        environment({ { "FFMPEG_WRAPPER_HWACCELS", "Hardware acceleration methods:\ncuda\n" }, { "FFMPEG_WRAPPER_ENCODERS", " V....D hevc_nvenc\n V....D h264_nvenc\n" } }));
    auto& hardware = replies[0]["value"];
    EXPECT_EQ(hardware["recommendedDefault"], "ffmpeg-hw-encode-compat-session");
    EXPECT_EQ(hardware["candidateEncoders"][0]["available"], true);
    // The 12 seconds asked for are cut to the limit of 5.
    EXPECT_EQ(hardware["smokeTest"].dump(), R"({"enabled":true,"seconds":5.0})");
    EXPECT_EQ(hardware["hwaccelsProbeOk"], true);
    auto& interop = replies[1]["value"];
    EXPECT_EQ(interop["inputVideoPathProvided"], false);
    EXPECT_TRUE(interop["inputVideoPath"].is_null());
    EXPECT_EQ(interop["detected"]["ffmpegCuda"], true);
    EXPECT_TRUE(interop["elapsedMs"].is_number_unsigned());
    auto& session = replies[2]["value"];
    EXPECT_EQ(session["inputVideoPath"], input.string());
    EXPECT_EQ(session["detected"]["nvenc"], true);
    // This field belongs to the hardware probe's reply and is left out of the session probe's.
    EXPECT_FALSE(session.contains("hwaccelsProbeOk"));
}

}
