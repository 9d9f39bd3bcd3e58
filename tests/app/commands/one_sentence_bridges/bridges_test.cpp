// The raster and media bridges, timeline thumbnails, the template demo video
// and the GPU self-test, called through vorlane-invoke; pictures made with
// lavfi and checked by decoding them again.

#include "../video/video_fixture.h"

#include <commands/one_sentence_bridges/media_bridge.h>
#include <commands/one_sentence_bridges/periphery.h>
#include <commands/security.h>

using namespace vorlane;
using namespace vorlane::testing;

namespace {

// Gives each test a home and a media folder under its root for source material. Members are
// initialised in declaration order, so home has to stay above media, whose path is computed from
// it.
struct BridgeTest : ::testing::Test {
    ScopedHome home;
    fs::path media = home.root() / "media";
    void SetUp() override { fs::create_directories(media); }

    // A picture of the given lavfi source, as PNG.
    fs::path picture(const std::string& name, const std::string& source)
    {
        auto path = media / name;
        // A lavfi source such as color has no end of its own; the limit of one frame is what lets
        // ffmpeg finish.
        ffmpeg({ "-f", "lavfi", "-i", source, "-frames:v", "1", path.string() });
        return path;
    }
    // Each call overwrites the same inline.png, which therefore holds the picture of the latest
    // call. The GPU round trip relies on this when it compares its output with that file.
    std::string png_data_url(const std::string& source)
    {
        return "data:image/png;base64," + base64_encode(read_file(picture("inline.png", source)));
    }
};

// Equal as JSON values, whatever order their keys are in.
bool same(const Json& a, const Json& b) { return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump()); }

// The command takes the manifest as a string inside its JSON arguments, so it is dumped here
// instead of being nested as an object.
Json registration(const std::string& output, const Json& manifest)
{
    return reply("register_one_sentence_native_raster_bridge", { { "outputPath", output }, { "manifestJson", manifest.dump() } });
}

TEST_F(BridgeTest, RasterRegistrationWritesFramesAndKeepsWhatItSkips)
{
    auto png = png_data_url("color=c=red:s=4x2");
    // Plain base64 without the data: prefix, used below to show that a frame is accepted in this
    // form too.
    auto bare = png.substr(png.find(',') + 1);
    Json rect = { { "x", 1 }, { "y", 2 }, { "width", 4 }, { "height", 2 }, { "rotate", 0 } };
    // The first asset mixes frames that get a file with frames that are passed over: index 0, the
    // bare base64 and the last one are stored, while a blank payload, a number and a missing
    // dataUrl are not. With the one frame of the second asset that makes the 4 files expected
    // below. The packages arrive as b, a, a and must come back sorted and without the duplicate.
    Json manifest = {
        { "renderer", "page-renderer" },
        { "zeta", 1 },
        { "assets",
            {
                { { "assetId", "Layer 1/A" }, { "engineRasterizerPackage", "b" }, { "sourceRect", rect },
                    { "frames",
                        {
                            { { "index", 0 }, { "time", 0.5 }, { "dataUrl", png }, { "cropRect", nullptr } },
                            { { "index", 3 }, { "dataUrl", "data:image/png;base64,   " } },
                            { { "index", 4 }, { "dataUrl", 12 } },
                            { { "index", 5 } },
                            { { "dataUrl", bare } },
                            { { "index", 0 }, { "dataUrl", "data:x," + base64_encode("not a png") } },
                        } } },
                { { "assetId", "!!!" }, { "engineRasterizerPackage", "a" }, { "frames", { { { "index", 7 }, { "dataUrl", png } } } } },
                { { "engineRasterizerPackage", "a" } },
                { { "assetId", "plain" } },
            } },
    };
    auto registered = registration("/exports/final cut.mp4", manifest);
    fs::path folder = registered.value("bridgeDir", "");
    EXPECT_TRUE(folder.filename().string().starts_with("final cut-")) << folder;
    // The folder name is the output's stem, with its space kept and .mp4 dropped, then a hyphen
    // and 32 more characters, of which only the number is pinned.
    EXPECT_EQ(folder.filename().string().size(), std::string("final cut-").size() + 32);
    EXPECT_EQ(registered["renderer"], "native-raster-bridge");
    EXPECT_EQ(registered["engineRasterizerPackages"], Json::parse(R"(["a","b"])"));
    EXPECT_EQ(registered["engineRasterizerVersions"], Json::array());
    EXPECT_EQ(registered["frameFileCount"], 4);
    EXPECT_EQ(registered["sharedRasterCacheKey"], nullptr);
    // registeredBy is expected in the written manifest further down but not in the reply, so the
    // two must not be treated as one document.
    EXPECT_FALSE(registered.contains("registeredBy"));
    EXPECT_FALSE(registered.contains("rasterizerOrigin"));

    // Index 0 and the frame without an index share frame_000001.png, which
    // the last of them (bytes that are no PNG) wrote; both have records.
    auto& files = registered["frameFiles"];
    ASSERT_EQ(files.size(), 4u);
    // File numbers are the index plus one, padded to six digits: index 0 gives frame_000001.png
    // and index 7 gives frame_000008.png. The folder comes from the asset id, where the space and
    // the slash of Layer 1/A become hyphens; the id !!! ends up under the fallback name
    // native-raster-asset. The record itself keeps the id unchanged.
    EXPECT_EQ(files[0]["filePath"], (folder / "Layer-1-A" / "frame_000001.png").string());
    EXPECT_EQ(files[0]["time"], 0.5);
    EXPECT_EQ(files[0]["cropRect"], nullptr);
    EXPECT_TRUE(same(files[0]["sourceRect"], rect));
    EXPECT_EQ(files[0]["assetId"], "Layer 1/A");
    EXPECT_EQ(files[1]["filePath"], files[0]["filePath"]);
    EXPECT_EQ(read_file(folder / "Layer-1-A" / "frame_000001.png"), "not a png");
    EXPECT_EQ(files[3]["filePath"], (folder / "native-raster-asset" / "frame_000008.png").string());
    // The skipped indexes 3, 4 and 5 leave no files behind, not even empty ones.
    EXPECT_EQ(folder_entries(folder / "Layer-1-A"), std::vector<std::string> { "frame_000001.png" });

    auto& frames = registered["assets"][0]["frames"];
    // A stored frame trades its dataUrl for a filePath. A skipped frame keeps what it had, even a
    // value of the wrong type, and gets no path.
    EXPECT_FALSE(frames[0].contains("dataUrl"));
    EXPECT_EQ(frames[0]["filePath"], files[0]["filePath"]);
    EXPECT_EQ(frames[1]["dataUrl"], "data:image/png;base64,   ");
    EXPECT_EQ(frames[2]["dataUrl"], 12);
    EXPECT_FALSE(frames[3].contains("filePath"));

    // The file keeps the document's own renderer, sorted keys and two-space indent.
    auto text = read_file(folder / "manifest.json");
    auto written = Json::parse(text);
    EXPECT_EQ(written["renderer"], "page-renderer");
    EXPECT_EQ(written["registeredBy"], "register_one_sentence_native_raster_bridge");
    EXPECT_EQ(written["frameStorage"]["mode"], "registered-frame-files");
    EXPECT_EQ(text, written.dump(2));
    // The keys are collected from the parsed document, so this check depends on Json keeping them
    // in the order of the text.
    std::vector<std::string> keys;
    for (auto it = written.begin(); it != written.end(); ++it)
        keys.push_back(it.key());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(registered["manifestPath"], (folder / "manifest.json").string());
}

TEST_F(BridgeTest, RasterRegistrationOfNothingAndItsFailures)
{
    // An empty asset list is still a registration: folder and manifest are made, and defaults
    // stand in for what the document leaves out. The empty output path has no stem, hence the
    // one-sentence-preview name.
    auto empty = registration("", { { "assets", Json::array() } });
    fs::path folder = empty.value("bridgeDir", "");
    EXPECT_TRUE(folder.filename().string().starts_with("one-sentence-preview-"));
    EXPECT_TRUE(fs::exists(folder / "manifest.json"));
    EXPECT_EQ(empty["frameFiles"], Json::array());
    EXPECT_EQ(empty["frameFileCount"], 0);
    EXPECT_EQ(empty["engineRasterizerPackages"], Json::array());
    EXPECT_EQ(empty["canvas"], Json::object());
    EXPECT_EQ(empty["rasterizer"], "unknown");

    struct Case {
        std::string manifest;
        std::string message;
    };
    // A bad frame is named by asset id and index, as in a#2. In the last row QUJD is a full group
    // of four characters and QUJ is one short, so the error comes from the second frame; it is
    // still reported as #0 because a missing index counts as 0, not as the position in the list.
    // Only the start of each message is compared, which leaves the wording of the underlying parse
    // or decode error open.
    for (auto& [manifest, message] : std::vector<Case> {
             { "{", "Failed to parse native raster bridge manifest: " },
             { "[]", "Native raster bridge manifest missing assets" },
             { R"({"assets": {}})", "Native raster bridge manifest missing assets" },
             { R"({"assets": [{"assetId": "a", "frames": [{"index": 2, "dataUrl": "data:,abc"}]}]})",
                 "Failed to decode native raster asset frame a#2: " },
             { R"({"assets": [{"frames": [{"dataUrl": "QUJD"}, {"dataUrl": "QUJ"}]}]})", "Failed to decode native raster asset frame native-raster-asset#0: " },
         }) {
        auto error = failure("register_one_sentence_native_raster_bridge", { { "outputPath", "/x/y.mp4" }, { "manifestJson", manifest } });
        EXPECT_TRUE(error.starts_with(message)) << manifest << " -> " << error;
    }
}

// extra is taken by value so that layersJson can be added without changing the caller's object.
// Options such as fps sit beside the layers in the same arguments.
Json media_bridge(const Json& layers, Json extra = Json::object())
{
    extra["layersJson"] = layers.dump();
    return reply("prepare_one_sentence_media_layer_bridge", extra);
}

TEST_F(BridgeTest, MediaBridgeOfAVideoLayer)
{
    // Left half red, right half blue: a cover fit of a 2:1 box keeps both halves.
    auto video = media / "clip.mp4";
    // Quality 0 with full chroma resolution keeps the colours and the edge between them from being
    // smeared by compression, so the pixel checks below test the bridge and not the encoder.
    ffmpeg({ "-f", "lavfi", "-i", "color=c=red:s=320x160:r=25:d=3,drawbox=x=160:y=0:w=160:h=160:color=blue:t=fill", "-c:v", "libx264", "-preset",
        "ultrafast", "-pix_fmt", "yuv444p", "-crf", "0", video.string() });
    // Several values are chosen to come back changed: fps 60 is cut to 30, x 10.4 becomes 10 and
    // opacity 3 becomes 1. The negative y is kept, so a layer may begin above the canvas. The
    // slash in the id stays in assetId but turns into a hyphen in the folder name.
    auto bridge = media_bridge({ { { "id", "clip/1" }, { "kind", "video" }, { "path", video.string() }, { "start", 1 }, { "end", 3 }, { "x", 10.4 },
                                   { "y", -3 }, { "width", 100 }, { "height", 50 }, { "fit", "cover" }, { "zIndex", 4 }, { "opacity", 3 } } },
        { { "fps", 60 }, { "canvasWidth", 640 }, { "canvasHeight", 360 } });
    EXPECT_EQ(bridge["schema"], "vorlane-media-layer-native-bridge-v1");
    EXPECT_EQ(bridge["fps"], 30.0);
    EXPECT_EQ(bridge["mediaLayers"], 1);
    auto& asset = bridge["assets"][0];
    EXPECT_EQ(asset["assetId"], "media-layer-clip/1");
    EXPECT_EQ(asset["destinationRect"], Json::parse(R"({"height":50,"rotate":0.0,"width":100,"x":10,"y":-3})"));
    EXPECT_EQ(asset["opacity"], 1.0);
    EXPECT_EQ(asset["frameKind"], "sequence");
    // 2 s at 30 per second (600 / 2 = 300, cut to 30): 60 frames.
    auto& frames = asset["frames"];
    ASSERT_EQ(frames.size(), 60u);
    // Frame times count from the start of the layer, not of the canvas: the layer begins at 1 s,
    // yet its second frame is at 1/30 s.
    EXPECT_DOUBLE_EQ(frames[1]["time"].get<double>(), 1.0 / 30);
    EXPECT_DOUBLE_EQ(asset["fps"].get<double>(), 30.0);
    fs::path first = frames[0]["filePath"].get<std::string>();
    EXPECT_EQ(first.parent_path().filename(), "clip-1");
    EXPECT_EQ(first.parent_path().parent_path(), fs::path(bridge["bridgeDir"].get<std::string>()));
    auto frame = frame_of(first);
    ASSERT_EQ(frame.width, 100);
    ASSERT_EQ(frame.height, 50);
    // Scaling 320 columns to 100 puts the colour edge at x = 50, so the probes at 10 and 90 are 40
    // pixels away from it. Channel 0 is red, channel 2 blue.
    EXPECT_GT(frame.at(10, 25)[0], 200);
    EXPECT_GT(frame.at(90, 25)[2], 200);
}

TEST_F(BridgeTest, MediaBridgeFitsPictures)
{
    // Three horizontal bands, 1000 x 1000: a cover fit into 300 x 100 keeps
    // rows 100..199 of the scaled 300 x 300 picture, the middle band.
    auto bands = picture("bands.png", "color=c=red:s=1000x1000,drawbox=x=0:y=333:w=1000:h=334:color=lime:t=fill,"
                                      "drawbox=x=0:y=667:w=1000:h=333:color=blue:t=fill");
    auto square = picture("square.png", "color=c=white:s=50x50");
    // The second layer names no fit and must be treated as contain. The third ends before it
    // starts, which exercises the correction of its times. None of them gives a kind, and all
    // three are handled as pictures.
    auto bridge = media_bridge({
        { { "id", "cover" }, { "path", bands.string() }, { "width", 300 }, { "height", 100 }, { "fit", "cover" } },
        { { "id", "contain" }, { "path", square.string() }, { "width", 40 }, { "height", 20 } },
        { { "id", "fill" }, { "path", square.string() }, { "width", 8 }, { "height", 30 }, { "fit", "fill" }, { "start", 2 }, { "end", 1 } },
    });
    ASSERT_EQ(bridge["assets"].size(), 3u);
    auto frame_at = [&](int asset) { return frame_of(bridge["assets"][asset]["frames"][0]["filePath"].get<std::string>()); };

    auto cover = frame_at(0);
    ASSERT_EQ(cover.width, 300);
    // The lime band covers rows 333 to 666 of 1000, which is about 100 to 199 after scaling to
    // 300. The small allowance is for rows at the two edges, where scaling blends the colours.
    EXPECT_GT(share_of(cover, 0, 0, 300, 100, [](auto p) { return p[1] > 200 && p[0] < 40 && p[2] < 40; }), 0.97);

    // The 50 x 50 square shrinks to 20 x 20 inside the 40 x 20 box and is centred, so it covers
    // columns 10 to 29. Column 29 is thus the last opaque one, and columns 5 and 35 lie in the
    // bars.
    auto contain = frame_at(1);
    ASSERT_EQ(contain.width, 40);
    EXPECT_EQ(contain.at(5, 10)[3], 0) << "transparent bars beside the picture";
    EXPECT_EQ(contain.at(20, 10), (std::array<int, 4> { 255, 255, 255, 255 }));
    EXPECT_EQ(contain.at(29, 10)[3], 255);
    EXPECT_EQ(contain.at(35, 10)[3], 0);

    auto fill = frame_at(2);
    EXPECT_EQ(fill.width, 8);
    EXPECT_EQ(fill.height, 30);
    EXPECT_EQ(share_of(fill, 0, 0, 8, 30, [](auto p) { return p[3] == 255; }), 1.0);

    auto& late = bridge["assets"][2];
    // An end before the start is replaced by one just after it, 2 + 0.02. The period does not
    // follow that 0.02 s length but is held at 0.1.
    EXPECT_DOUBLE_EQ(late["end"].get<double>(), 2.02);
    EXPECT_DOUBLE_EQ(late["period"].get<double>(), 0.1);
    EXPECT_EQ(late["frameKind"], "static");
    EXPECT_EQ(late["fps"], 1.0);
    EXPECT_EQ(late["frameSelectionMode"], "static-single-frame");
}

TEST_F(BridgeTest, MediaBridgeWithNothingUsable)
{
    // A remote address, an empty path, a missing path and a file that does not exist are dropped
    // without an error, leaving no layers at all.
    auto bridge = media_bridge({ { { "path", "https://cdn.example.com/a.mp4" } }, { { "path", "" } }, { { "id", "x" } },
        { { "path", (media / "gone.png").string() } } });
    EXPECT_EQ(bridge, Json::parse(R"({"assets":[],"fps":24,"mediaLayers":0})"));
    // An object where a list of layers belongs also counts as no layers, and the requested fps is
    // still returned.
    EXPECT_EQ(media_bridge(Json::object(), { { "fps", 12 } })["fps"], 12);
    // When no layer is usable no bridge folder may be left; vorlane-temp itself may be absent or
    // empty.
    EXPECT_FALSE(fs::exists(home.temp_dir() / "vorlane-temp") && !folder_entries(home.temp_dir() / "vorlane-temp").empty());
    EXPECT_TRUE(failure("prepare_one_sentence_media_layer_bridge", { { "layersJson", "[" } }).starts_with("Failed to parse media layers json: "));
    auto broken = media / "broken.mp4";
    write_file(broken, "not a video");
    // Unlike a missing file, one that exists but cannot be decoded is an error. The returned text
    // holds the logged details as well as the final message, so its end and its contents are
    // checked separately instead of comparing the whole.
    auto video_error = failure("prepare_one_sentence_media_layer_bridge", { { "layersJson", Json::array({ { { "path", broken.string() }, { "kind", "video" } } }).dump() } });
    EXPECT_TRUE(video_error.ends_with("\n视频/图片素材读取失败，请检查素材文件是否完整后重试。")) << video_error;
    EXPECT_NE(video_error.find("[one-sentence-export] 素材抽帧失败\n"), std::string::npos) << "the details go to standard error";
    EXPECT_TRUE(failure("prepare_one_sentence_media_layer_bridge", { { "layersJson", Json::array({ { { "path", broken.string() } } }).dump() } })
                    .find("\nFailed to decode media layer image " + broken.string() + ": ") != std::string::npos);
}

TEST(MediaBridgeRules, ExtractionRateAndFitFilters)
{
    using namespace one_sentence;
    struct Case {
        double start, end, fps;
        double rate;
        uint64_t limit;
    };
    // The rate is 600 divided by the length, no higher than the requested fps and no lower than 8.
    // For 40 s that is 600 / 40 = 15; for 120 s it would be 5 and is raised to 8, which gives 8 *
    // 120 = 960 frames, so the limit can exceed 600. The row of 0.02 s still allows 3 frames, in
    // line with a shortest period of 0.1 s: 24 * 0.1 = 2.4, rounded up.
    for (auto& [start, end, fps, rate, limit] : std::vector<Case> { { 0, 10, 24, 24, 240 }, { 5, 125, 24, 8, 960 }, { 0, 75, 30, 8, 600 },
             { 1, 1.02, 24, 24, 3 }, { 0, 40, 30, 15, 600 } }) {
        auto extraction = video_extraction(start, end, fps);
        EXPECT_DOUBLE_EQ(extraction.rate, rate) << start << ".." << end;
        EXPECT_EQ(extraction.frame_limit, limit) << start << ".." << end;
    }
    // The change to rgba has to come before pad: in a format without alpha the fully transparent
    // pad colour would turn into solid bars.
    EXPECT_EQ(media_fit_filter(MediaFit::Contain, 10, 20),
        "scale=10:20:force_original_aspect_ratio=decrease,format=rgba,pad=10:20:(ow-iw)/2:(oh-ih)/2:color=0x00000000");
    // Each refused character becomes its own hyphen and runs are not merged, so /../ gives four.
    // The characters in the second argument are kept.
    EXPECT_EQ(reduced_folder_name("a b/../c_d-e", "-_"), "a-b----c_d-e");
}

TEST_F(BridgeTest, TimelineThumbnails)
{
    auto clip = colour_clip(media, "clip.mp4", "green", 3, 0);
    // The caller claims 99 s for a clip of 3 s, and the measured length has to win. Spread over 99
    // s, the thumbnails after the first would fall behind the end of the clip.
    auto thumbnails = reply("extract_one_sentence_timeline_frames", { { "videoUrl", clip.string() }, { "duration", 99 }, { "frameCount", 4 } });
    EXPECT_NEAR(thumbnails["duration"].get<double>(), 3.0, 0.05);
    ASSERT_EQ(thumbnails["frames"].size(), 4u);
    auto first = thumbnails["frames"][0].get<std::string>();
    ASSERT_TRUE(first.starts_with("data:image/jpeg;base64,"));
    auto jpeg = media / "thumb.jpg";
    // 23 is the length of the prefix data:image/jpeg;base64, with its comma, so only the base64
    // itself reaches the decoder.
    write_file(jpeg, base64_decode(first.substr(23)).value());
    auto frame = frame_of(jpeg);
    EXPECT_EQ(frame.width, 160);
    EXPECT_EQ(frame.height, 90);

    // The number of thumbnails is held between 1 and 60: a request for 0 gives one, and a request
    // for 500 gives 60.
    EXPECT_EQ(reply("extract_one_sentence_timeline_frames", { { "videoUrl", clip.string() }, { "duration", 3 }, { "frameCount", 0 } })["frames"].size(), 1u);
    EXPECT_EQ(reply("extract_one_sentence_timeline_frames", { { "videoUrl", clip.string() }, { "duration", 3 }, { "frameCount", 500 } })["frames"].size(), 60u);
    // Four frames over 12 s make a third of a frame per second, written with eight decimals.
    EXPECT_EQ(one_sentence::timeline_frame_rate(4, 12), "0.33333333");
    EXPECT_EQ(one_sentence::timeline_frame_count(500), 60u);
    EXPECT_TRUE(folder_entries(home.root() / "cache" / "com.vorlaneai.app" / "one-sentence-timeline-frames").empty()) << "scratch frames are removed";

    auto broken = media / "broken.mp4";
    write_file(broken, "no video");
    EXPECT_TRUE(failure("extract_one_sentence_timeline_frames", { { "videoUrl", broken.string() }, { "duration", 0 }, { "frameCount", 2 } })
                    .starts_with("Failed to extract timeline frames: "));
}

TEST(DemoOverlay, TextsAreDrawnFromFilesWithoutExpansion)
{
    auto folder = make_temp_dir("demo-texts");
    // The title packs in characters that have a meaning in a filter graph or in drawtext, such as
    // the colon, quote, backslash, comma, semicolon and %{c}. The lists contain an extra card,
    // cards that are plain numbers, progress values outside 0 to 100 and entries without a value,
    // to bring out limits and defaults.
    Json config = { { "mainTitle", "  a:b%{c}'d\\e,f;g\nh  " }, { "metricCards", Json::array({ { { "value", 34.6 }, { "color", "green" } }, 1, 2, 3, 4 }) },
        { "progress", Json::array({ { { "value", 140 } }, { { "value", -5 } }, Json::object() }) }, { "timeline", Json::array({ { { "start", 3 } } }) } };
    auto filters = one_sentence::demo_overlay_filters(config, folder, std::nullopt);
    ASSERT_FALSE(filters.is_error()) << filters.error().message;
    std::string graph;
    // One filter goes on each line, so counting newlines below counts filters: the sum there comes
    // to 40, of which 4 * 4 = 16 belong to the cards.
    for (auto& filter : filters.value())
        graph += filter + "\n";
    // Every text is a file; the graph holds none of the texts themselves.
    EXPECT_EQ(graph.find("a:b"), std::string::npos);
    // Outer blanks are trimmed and the inner newline becomes a space; the remaining characters
    // reach the file unescaped. In the graph, expansion=none keeps drawtext from evaluating %{c}
    // when it reads that file.
    EXPECT_EQ(read_file(folder / "text-0001.txt"), "a:b%{c}'d\\e,f;g h");
    EXPECT_NE(graph.find("drawtext=textfile='" + (folder / "text-0001.txt").string() + "':expansion=none:fontsize=h*0.082"), std::string::npos);
    // Four cards of five, the first green with 35 %.
    EXPECT_EQ(std::count(graph.begin(), graph.end(), '\n'), 1 + 3 + 4 * 4 + 3 + 2 + 3 * 4 + 3);
    EXPECT_NE(graph.find("drawbox=x=iw*0.025+0*iw*0.12:y=ih*0.385:w=iw*0.105:h=ih*0.14:color=0x24df86@0.82:t=3"), std::string::npos);
    // The first card has no label and gets this default. Its value of 34.6 is rounded to a whole
    // percentage in the next file.
    EXPECT_EQ(read_file(folder / "text-0003.txt"), "指标");
    EXPECT_EQ(read_file(folder / "text-0004.txt"), "35%");
    // A bar is 0.19 of the width times the value as a fraction, held between 0 and 1: 140 gives
    // 1.000 and -5 gives 0.000. The entry without a value gives 0.350, so the default is 35.
    EXPECT_NE(graph.find("w=iw*0.19*1.000:h=ih*0.012:color=0x24a8ff@0.95"), std::string::npos);
    // The position is a sum of doubles printed in full. Regrouping that arithmetic could change
    // the last digits and break this match without moving the bar visibly.
    EXPECT_NE(graph.find("y=ih*0.23199999999999998:w=iw*0.19*0.000:h=ih*0.012:color=0x24df86@0.95"), std::string::npos);
    EXPECT_NE(graph.find("y=ih*0.284:w=iw*0.19*0.350"), std::string::npos);
    // The entry has only a start of 3 s, so its end of 5.4 s shows a default length of 2.4 s.
    EXPECT_NE(graph.find(":enable='between(t,3.000,5.400)'"), std::string::npos);
    // The folder comes from make_temp_dir and this test has no fixture, so it is removed by hand.
    fs::remove_all(folder);
}

TEST_F(BridgeTest, DemoVideoDrawsTheOverlayWithLiteralTexts)
{
    auto clip = colour_clip(media, "source.mp4", "black", 1, 440, "320x180");
    auto plain = reply("generate_vezozevudav_video_local", { { "videoUrl", clip.string() }, { "vezozevudavConfig", Json::object() } });
    EXPECT_EQ(plain["details"]["style"], "tech-blue");
    fs::path output = plain.value("filePath", "");
    EXPECT_EQ(output.parent_path(), home.data_dir() / "generated-videos");
    EXPECT_TRUE(output.filename().string().starts_with("preview-render-"));
    // This count has to come before the second render below, which produces a further video.
    EXPECT_EQ(folder_entries(output.parent_path()).size(), 1u) << "no temporary output is left";
    EXPECT_EQ(streams_of(probe(output), "audio").size(), 1u);
    auto frame = frame_of(output, 0.5);
    // The right panel's border and the title texts stand out of the black source.
    auto bright = [](auto p) { return p[0] + p[1] + p[2] > 300; };
    // Shares of a region are compared instead of single pixels, because the exact glyph shapes
    // depend on the font. The bottom left region has to stay dark, which shows that the bright
    // pixels come from the overlay and not from the source.
    EXPECT_GT(share_of(frame, 0, 0, 160, 60, bright), 0.01);
    EXPECT_GT(share_of(frame, 229, 3, 315, 57, [](auto p) { return p[2] > 120; }), 0.02);
    EXPECT_EQ(share_of(frame, 0, 150, 100, 180, bright), 0.0);

    // If this title were pasted into the graph, it would close its quoted value and add a drawbox
    // that fills the picture with red. Drawn as plain text it can leave letters at most, so not a
    // single pure red pixel is accepted.
    auto quoted = reply("generate_vezozevudav_video_local",
        { { "videoUrl", clip.string() }, { "vezozevudavConfig", { { "mainTitle", "x':drawbox=c=red:t=fill,%{pts}\\" }, { "style", "s" } } } });
    EXPECT_EQ(quoted["details"]["style"], "s");
    auto drawn = frame_of(quoted.value("filePath", ""), 0.5);
    EXPECT_EQ(share_of(drawn, 0, 0, 320, 180, [](auto p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; }), 0.0) << "the text added no filter";
    EXPECT_TRUE(failure("generate_vezozevudav_video_local", { { "videoUrl", (media / "none.mp4").string() }, { "vezozevudavConfig", Json::object() } })
                    .find("none.mp4") != std::string::npos);
}

TEST_F(BridgeTest, GpuRoundTripKeepsThePicture)
{
    // Switches on validation in the invoked process. Vulkan validation messages carry identifiers
    // beginning with VUID, so the search of standard error below catches wrong use of the API even
    // when the picture comes out right.
    std::map<std::string, std::string> validation { { "VORLANE_GPU_VALIDATION", "1" } };
    // The first row is the smallest picture possible and is sent as a full data URL. The second is
    // sent as bare base64; its rows of 100 * 4 = 400 bytes are no multiple of 256, so row padding
    // left in the result would shift the picture, and its alpha varies from pixel to pixel, so
    // altered transparency would show.
    for (auto [source, width, bare] : std::vector<std::tuple<std::string, int, bool>> {
             { "color=c=0x3366CC:s=4x4,format=rgba,scale=1:1", 1, false },
             { "testsrc2=s=100x37,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='(X*7+Y*3)'", 100, true },
         }) {
        auto url = png_data_url(source);
        // The test does not create these folders, so the export has to. A folder for each width
        // also keeps the second round from meeting the first one's file, which would be refused.
        auto output = media / "nested" / std::to_string(width) / "round.png";
        // The process is run directly because the test reads standard error after a successful
        // call as well.
        auto run = run_invoke({ "export_pixi_image_gpu_test", Json { { "imageDataUrl", bare ? url.substr(url.find(',') + 1) : url }, { "outputPath", output.string() } }.dump() },
            {}, validation);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        auto answer = Json::parse(run.out);
        EXPECT_EQ(answer["width"], width);
        EXPECT_EQ(answer["backend"], "gpu");
        EXPECT_EQ(answer["filePath"], output.string());
        EXPECT_EQ(run.err.find("VUID"), std::string::npos) << run.err;
        // inline.png still holds this round's source, since png_data_url wrote it at the top of
        // the loop. All four channels have to match exactly, without tolerance.
        EXPECT_EQ(frame_of(output).rgba, frame_of(media / "inline.png").rgba) << source;
    }
    // A file the export did not make is never replaced, and neither is a
    // link followed to one.
    write_file(media / "mine.png", "mine");
    fs::create_symlink(media / "mine.png", media / "link.png");
    for (auto name : { "mine.png", "link.png" })
        EXPECT_EQ(failure("export_pixi_image_gpu_test", { { "imageDataUrl", png_data_url("color=c=red:s=4x4,format=rgba") }, { "outputPath", (media / name).string() } }),
            "Output file already exists: " + (media / name).string());
    EXPECT_EQ(read_file(media / "mine.png"), "mine");
    // The image data is no PNG either, so this message shows that the path is checked before the
    // picture is loaded.
    EXPECT_EQ(failure("export_pixi_image_gpu_test", { { "imageDataUrl", "QUJD" }, { "outputPath", "" } }), "GPU test output path is empty");
    // The two failures follow each other in the pipeline: the short base64 stops at decoding,
    // while the complete one decodes and is then refused as a PNG.
    EXPECT_TRUE(failure("export_pixi_image_gpu_test", { { "imageDataUrl", "data:image/png;base64,QUJ" }, { "outputPath", (media / "x.png").string() } })
                    .starts_with("Failed to decode Pixi image base64: "));
    EXPECT_TRUE(failure("export_pixi_image_gpu_test", { { "imageDataUrl", "QUJD" }, { "outputPath", (media / "x.png").string() } })
                    .starts_with("Failed to load Pixi PNG for GPU test: "));
}

}

namespace {

// Adds a project folder to the base fixture. It has to lie under the data folder's projects
// directory, because the command refuses a projectDir elsewhere.
struct ComponentFramesTest : BridgeTest {
    fs::path project = home.data_dir() / "vezozevudav-one-sentence" / "projects" / "0123456789abcdef0123456789abcdef";
    void SetUp() override
    {
        // This override replaces the base version, so the base has to be called explicitly or the
        // media folder would be missing.
        BridgeTest::SetUp();
        fs::create_directories(project);
    }
    Json arguments(const std::string& html, const Json& layers)
    {
        return { { "projectDir", project.string() }, { "html", html }, { "layersJson", layers.dump() } };
    }
};

// A red box that turns blue at 0.5 s, on a transparent page.
const std::string component_page = R"html(<!doctype html><html><body style="margin:0;background:transparent">
<div id="card" style="position:absolute;left:10px;top:20px;width:40px;height:30px;background:rgb(255,0,0)"></div>
<script>window.__previewSeek = (t) => { document.getElementById('card').style.background = t >= 0.5 ? 'rgb(0,0,255)' : 'rgb(255,0,0)'; };</script>
</body></html>)html";

TEST_F(ComponentFramesTest, CapturesEachLayersBoxAsTransparentFrames)
{
    // One second at 4 fps would give 4 frames, and maxFrames cuts them to 3. Stored times count
    // from the layer's start while the page is asked for the start plus that time: frames[2] has
    // time 0.5 but shows 0.75 s. With the page changing colour at 0.5 s, frame 0 is red and frame
    // 1 already blue.
    Json layers = { { "canvasWidth", 100 }, { "canvasHeight", 80 }, { "fps", 4 },
        { "layers", Json::array({ { { "assetId", "component_frame_card/1" }, { "layerId", "card/1" }, { "x", 0 }, { "y", 10 }, { "width", 60 }, { "height", 50 },
                                      { "start", 0.25 }, { "end", 1.25 }, { "fps", 4 }, { "maxFrames", 3 } } }) } };
    auto rendered = reply("render_one_sentence_component_frames", arguments(component_page, layers));
    EXPECT_EQ(rendered["success"], true);
    EXPECT_EQ(rendered["canvas"]["width"], 100);
    fs::path manifest = rendered.value("manifestPath", "");
    // The manifest is kept outside the project, in a folder that repeats the project's name,
    // whereas the page is saved inside the project.
    EXPECT_EQ(manifest, home.data_dir() / "vezozevudav-one-sentence" / "component-frames" / project.filename() / "component-frame-manifest.json");
    EXPECT_EQ(read_file(project / "component-overlay.html"), component_page);
    ASSERT_EQ(rendered["assets"].size(), 1u);
    auto& asset = rendered["assets"][0];
    EXPECT_EQ(asset["assetId"], "component_frame_card/1");
    EXPECT_EQ(asset["width"], 60);
    EXPECT_TRUE(same(asset["destinationRect"], Json { { "x", 0 }, { "y", 10 }, { "width", 60 }, { "height", 50 }, { "rotate", 0 } }));
    auto& frames = asset["frames"];
    ASSERT_EQ(frames.size(), 3u) << "maxFrames bounds the sequence";
    EXPECT_EQ(frames[2]["time"], 0.5);
    fs::path first = frames[0]["filePath"].get<std::string>();
    EXPECT_EQ(first.parent_path().filename(), "component_frame_card-1") << "the folder comes from the reduced id";

    // The box's own pixels: the card at (10, 10) of the box, transparent around it.
    auto early = frame_of(first);
    ASSERT_EQ(early.width, 60);
    ASSERT_EQ(early.height, 50);
    // The box begins at x 0, y 10 and the card at left 10, top 20, so the card covers columns 10
    // to 49 and rows 10 to 39 of the frame. The point (30, 25) is near its centre; (5, 5) and (55,
    // 25) are outside it.
    EXPECT_EQ(early.at(5, 5)[3], 0);
    EXPECT_EQ(early.at(30, 25), (std::array<int, 4> { 255, 0, 0, 255 }));
    EXPECT_EQ(early.at(55, 25)[3], 0);
    auto late = frame_of(frames[1]["filePath"].get<std::string>());
    EXPECT_EQ(late.at(30, 25), (std::array<int, 4> { 0, 0, 255, 255 })) << "frame 1 shows 0.25 + 1 / 4 s";
}

TEST_F(ComponentFramesTest, NothingToRenderAndRefusedFolders)
{
    Json skipped = Json::parse(R"({"assets":[],"skipped":true,"success":true})");
    // No layers, or a page made of blanks only, is a success marked as skipped. Both must be
    // noticed before the page is saved, which the check for component-overlay.html confirms.
    EXPECT_EQ(reply("render_one_sentence_component_frames", arguments(component_page, { { "layers", Json::array() } })), skipped);
    EXPECT_EQ(reply("render_one_sentence_component_frames", arguments(" \n ", { { "layers", Json::array({ Json::object() }) } })), skipped);
    EXPECT_FALSE(fs::exists(project / "component-overlay.html"));
    // The layers are broken JSON here too, so getting the path message proves that the folder is
    // checked before the layers are parsed. The same broken text in a valid project then gives the
    // parse error.
    auto outside = failure("render_one_sentence_component_frames", { { "projectDir", media.string() }, { "html", "x" }, { "layersJson", "{" } });
    EXPECT_EQ(outside, "Pixi text frame project path is outside one-sentence projects");
    EXPECT_TRUE(failure("render_one_sentence_component_frames", { { "projectDir", project.string() }, { "html", "x" }, { "layersJson", "{" } })
                    .starts_with("Failed to parse component frame layers: "));
}

}

namespace {

// The page's own generator writes the component page; the shipped script captures it.
TEST_F(ComponentFramesTest, CapturesThePageThatTheSceneGeneratorWrites)
{
    fs::path web = fs::path(VORLANE_SOURCE_DIR) / "app" / "web";
    // Runs the page generator with the web app's own vite-node, so the packages in app/web must be
    // installed. Standard output is the page itself and is passed on unchanged.
    auto printed = run_program((web / "node_modules" / ".bin" / "vite-node").string(),
        { "--config", (web / "vite.config.ts").string(), (web / "src/one-sentence/scene/fixtures/printComponentPage.ts").string() }, {}, web);
    ASSERT_EQ(printed.exit_code, 0) << printed.err;
    // Confirms that the page contains the layer requested below, so that a missing badge is
    // reported here and not as a puzzling pixel difference.
    ASSERT_NE(printed.out.find("data-layer-id=\"badge\""), std::string::npos);
    // One second at 4 fps gives 4 frames, far below maxFrames. Frames 1 and 2 show 0.25 s and 0.5
    // s, the two sides of the moment the badge appears.
    Json layers = { { "canvasWidth", 200 }, { "canvasHeight", 120 }, { "fps", 4 },
        { "layers", Json::array({ { { "assetId", "component_frame_badge" }, { "layerId", "badge" }, { "x", 20 }, { "y", 30 }, { "width", 80 }, { "height", 40 },
                                      { "start", 0 }, { "end", 1 }, { "fps", 4 }, { "maxFrames", 240 } } }) } };
    auto rendered = reply("render_one_sentence_component_frames", arguments(printed.out, layers));
    auto& frames = rendered["assets"][0]["frames"];
    ASSERT_EQ(frames.size(), 4u);
    auto before = frame_of(frames[1]["filePath"].get<std::string>());
    auto shown = frame_of(frames[2]["filePath"].get<std::string>());
    ASSERT_EQ(shown.width, 80);
    ASSERT_EQ(shown.height, 40);
    // Hidden before its start (the text layer, no component, is not on the page at all); the box's blue from 0.5 s.
    EXPECT_EQ(share_of(before, 0, 0, 80, 40, [](auto p) { return p[3] == 0; }), 1.0);
    // The share is below 1 here to leave room for pixels that are not plain blue, whereas the
    // hidden frame before had to be transparent throughout.
    EXPECT_GT(share_of(shown, 0, 0, 80, 40, [](auto p) { return p[2] > 240 && p[0] < 10 && p[3] == 255; }), 0.95);
}

}

namespace {

TEST_F(ComponentFramesTest, ScriptFailuresAndBareManifests)
{
    // A resource folder whose framework holds the stand-in script.
    auto resources = home.root() / "resources";
    fs::create_directories(resources / "vezozevudav-framework" / "scripts");
    // The script is copied to the place inside the resource folder where the command looks for it,
    // so the runs below use this copy.
    fs::copy_file(fs::path(VORLANE_SOURCE_DIR) / "tests/app/commands/one_sentence_bridges/scripts/render-component-frames.mjs",
        resources / "vezozevudav-framework/scripts/render-component-frames.mjs");
    // A single empty layer is enough to get past the skip for an empty list and reach the script.
    Json layers = { { "layers", Json::array({ Json::object() }) } };
    // Both variables go to the invoked process: the first points the command at the resource
    // folder built above, the second selects how the copied script behaves.
    auto with_mode = [&](const std::string& mode) {
        return std::map<std::string, std::string> { { "VORLANE_RESOURCE_INSTALL_DIR", resources.string() }, { "COMPONENT_MODE", mode } };
    };
    EXPECT_EQ(failure("render_one_sentence_component_frames", arguments("<p>x</p>", layers), with_mode("stdout")),
        "Component frame render failed: no frames for " + project.filename().string());
    // A run that leaves no manifest has its own message, distinct from a render that reports a
    // failure.
    EXPECT_EQ(failure("render_one_sentence_component_frames", arguments("<p>x</p>", layers), with_mode("none")),
        "Component frame manifest missing after render");
    // A manifest may lack its optional parts and still count as success: assets become an empty
    // list and canvas becomes null.
    auto bare = reply("render_one_sentence_component_frames", arguments("<p>x</p>", layers), with_mode("bare"));
    EXPECT_EQ(bare["assets"], Json::array());
    EXPECT_EQ(bare["canvas"], nullptr);
    EXPECT_EQ(bare["success"], true);
}

}
