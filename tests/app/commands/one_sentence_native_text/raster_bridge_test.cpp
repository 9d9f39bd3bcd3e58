/*
 * Checks how a raster bridge manifest, a JSON list of assets with timed frames, becomes positioned
 * and timed layers plus a JSON report. Most tests build a manifest with the helpers below, pass it
 * to prepare_studio_raster_layers and compare the layers' slots, textures and report fields.
 * Pictures are generated so that a pixel tells its own place, which lets a crop be checked from
 * its first pixel. The streamed mode is compared with the loaded one, layer by layer, and its
 * frames are then read through load_raster_frame. The last test covers the image decoder on its
 * own.
 */
#include <commands/one_sentence_native_text/image_decode.h>
#include <commands/one_sentence_native_text/layer_model.h>
#include <commands/one_sentence_native_text/png_util.h>
#include <commands/one_sentence_native_text/raster_bridge.h>
#include <commands/security.h>
#include <gtest/gtest.h>
#include <support/test_env.h>

namespace vorlane::testing {

using namespace native_text;

namespace {

// A width × height picture whose pixel (x, y) is (x, y, seed, 255).
std::vector<uint8_t> picture_png(uint32_t width, uint32_t height, uint8_t seed)
{
    // Red and green hold the column and row, so the first pixel of a cut picture names the corner
    // it was cut from; the seed in blue tells pictures apart. Coordinates above 255 would wrap,
    // which the small sizes used here never reach.
    std::vector<uint8_t> rgba;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            rgba.insert(rgba.end(), { static_cast<uint8_t>(x), static_cast<uint8_t>(y), seed, 255 });
    return encode_rgba_png(rgba, width, height).release_value();
}

std::string data_url(const std::vector<uint8_t>& png)
{
    return "data:image/png;base64," + base64_encode({ reinterpret_cast<const char*>(png.data()), png.size() });
}

Json bridge(Json assets, Json extra = Json::object())
{
    // The assets are set last, so they replace an "assets" key that the extra fields might hold.
    Json manifest = extra;
    manifest["assets"] = std::move(assets);
    return Json { { "nativeRasterBridge", manifest } };
}

std::vector<std::pair<double, double>> slots(const std::vector<PreparedNativeLayer>& layers)
{
    // Start and end of the layers in emitted order, so comparing the list checks the order as well
    // as the times.
    std::vector<std::pair<double, double>> out;
    for (auto& layer : layers)
        out.emplace_back(layer.layer.start, layer.layer.end);
    return out;
}

class RasterBridge : public ::testing::Test {
protected:
    ScopedHome home;
    // The two frames have the same size and differ in their blue channel alone, so they are
    // distinct pictures that fit the same 8 × 4 asset.
    std::string frame_a = data_url(picture_png(8, 4, 1));
    std::string frame_b = data_url(picture_png(8, 4, 2));
};

}

TEST_F(RasterBridge, WithoutABridgeThereAreNoLayers)
{
    auto result = prepare_studio_raster_layers(Json { { "timelineLayers", Json::array() } }, 5, false).release_value();
    EXPECT_TRUE(result.layers.empty());
    EXPECT_EQ(result.report.dump(), R"({"enabled":false,"reason":"nativeRasterBridge missing"})");
    // The manifest key is the fallback name of the same document.
    auto fallback = prepare_studio_raster_layers(Json { { "nativeRasterBridgeManifest", { { "assets", Json::array() } } } }, 5, false).release_value();
    // An empty manifest is not a missing one: nothing is enabled, yet the report has its counts.
    EXPECT_EQ(fallback.report["enabled"], false);
    EXPECT_EQ(fallback.report["assetCount"], 0);
}

TEST_F(RasterBridge, ExpandsCyclesForTheExportAndOneCycleForThePreview)
{
    // With no period, the cycle is the asset's whole span, 3 - 0 = 3 seconds, so the export holds
    // one pass. The first frame lasts until the next begins at 0.5, and the last one gets a single
    // frame's length, 1/12 s.
    auto two_frames = Json::array({ { { "assetId", "a" }, { "width", 8 }, { "height", 4 }, { "start", 0 }, { "end", 3 }, { "fps", 12 },
        { "frames", Json::array({ { { "time", 0 }, { "dataUrl", frame_a } }, { { "time", 0.5 }, { "dataUrl", frame_b } } }) } } });
    auto exported = prepare_studio_raster_layers(bridge(two_frames), 3, false).release_value();
    EXPECT_EQ(slots(exported.layers), (std::vector<std::pair<double, double>> { { 0, 0.5 }, { 0.5, 0.5 + 1.0 / 12 } }));
    auto preview = prepare_studio_raster_layers(bridge(two_frames), 3, true).release_value();
    ASSERT_EQ(preview.layers.size(), 2u);
    // Only preview layers carry the cycle, since the export has its repeats written out as
    // separate layers.
    EXPECT_EQ(preview.layers[0].layer.style["previewCycle"].dump(), R"({"end":3.0,"period":3.0,"start":0.0})");
    EXPECT_FALSE(exported.layers[0].layer.style.contains("previewCycle"));

    // A single static frame fills its whole period instead of 1/fps. With a period of 2 over 10
    // seconds the export gets five layers end to end, while the preview gets just the first.
    Json still = { { "assetId", "s" }, { "layerId", "L" }, { "width", 8 }, { "height", 4 }, { "start", 0 }, { "end", 10 }, { "period", 2 },
        { "frameSelectionMode", "static-single-frame" }, { "frames", Json::array({ { { "index", 0 }, { "time", 0 }, { "dataUrl", frame_a } } }) } };
    exported = prepare_studio_raster_layers(bridge(Json::array({ still })), 10, false).release_value();
    EXPECT_EQ(slots(exported.layers), (std::vector<std::pair<double, double>> { { 0, 2 }, { 2, 4 }, { 4, 6 }, { 6, 8 }, { 8, 10 } }));
    preview = prepare_studio_raster_layers(bridge(Json::array({ still })), 10, true).release_value();
    EXPECT_EQ(slots(preview.layers), (std::vector<std::pair<double, double>> { { 0, 2 } }));
    // In the preview the one slot repeats through the timing test.
    EXPECT_TRUE(native_layer_is_active_at(preview.layers[0], 5.5));
    EXPECT_FALSE(native_layer_is_active_at(preview.layers[0], 10));

    // Two frames cycle whatever the mode; ids count the emitted layers per asset.
    still["frames"].push_back({ { "index", 1 }, { "time", 1 }, { "dataUrl", frame_b } });
    // Three cycles of 2 seconds with two frames each give six layers. An id is the layer id, the
    // frame's index and a running count, so repeats of one frame still have different ids.
    still["end"] = 6;
    exported = prepare_studio_raster_layers(bridge(Json::array({ still })), 6, false).release_value();
    std::vector<std::string> ids;
    for (auto& layer : exported.layers)
        ids.push_back(layer.layer.id);
    EXPECT_EQ(ids, (std::vector<std::string> { "L#0#0", "L#1#1", "L#0#2", "L#1#3", "L#0#4", "L#1#5" }));
    // Once there are two frames the static mode no longer stretches the last one: it starts at 1
    // and lasts 1/12 s, leaving the rest of the cycle empty.
    EXPECT_EQ(exported.layers[1].layer.end, 1 + 1.0 / 12);

    // A period below one frame uses a frame's length as the cycle.
    Json fast = { { "assetId", "f" }, { "width", 8 }, { "height", 4 }, { "end", 1 }, { "period", 0.01 }, { "fps", 12 },
        { "frames", Json::array({ { { "dataUrl", frame_a } } }) } };
    preview = prepare_studio_raster_layers(bridge(Json::array({ fast })), 1, true).release_value();
    EXPECT_DOUBLE_EQ(preview.layers[0].layer.style["previewCycle"]["period"].get<double>(), 1.0 / 12);
}

TEST_F(RasterBridge, StopsAtSixThousandLayersAndSharesDecodedFrames)
{
    // 1000 seconds at 0.1 per cycle would be 10000 cycles of two frames, 20000 layers. The limit
    // of 6000 is reached after 3000 cycles, so the last layer starts near 299.95, just under 300.
    Json asset = { { "assetId", "many" }, { "width", 8 }, { "height", 4 }, { "start", 0 }, { "end", 1000 }, { "period", 0.1 },
        { "frames", Json::array({ { { "time", 0 }, { "dataUrl", frame_a } }, { { "time", 0.05 }, { "dataUrl", frame_b } } }) } };
    auto result = prepare_studio_raster_layers(bridge(Json::array({ asset })), 1000, false).release_value();
    ASSERT_EQ(result.layers.size(), 6000u);
    EXPECT_LT(result.layers.back().layer.start, 300);
    EXPECT_EQ(result.report["preparedLayerFrames"], 6000);
    // Counts the frames decoded, not the layers that show them.
    EXPECT_EQ(result.report["decodedDataUrlFrames"], 2);
    // 3000 layers show the first frame: one decoded image under all of them.
    EXPECT_TRUE(result.layers[0].texture.pixels.shares_storage_with(result.layers[2].texture.pixels));
    EXPECT_FALSE(result.layers[0].texture.pixels.shares_storage_with(result.layers[1].texture.pixels));
    // Copies still behave as deep copies.
    auto copy = result.layers[0];
    // Writing to the copy must first give it storage of its own. Layer 2 shares the original's
    // storage, so its first byte would turn to 99 if the write went through; it stays 0, the
    // column of that pixel.
    copy.texture.pixels[0] = 99;
    EXPECT_EQ(result.layers[2].texture.pixels[0], 0);
    EXPECT_EQ(copy.texture.pixels[0], 99);
}

TEST_F(RasterBridge, FramesFromFilesDataUrlsAndFrameFilesWithCropAndPlacement)
{
    auto folder = home.root() / "frames";
    fs::create_directories(folder);
    auto file = folder / "frame.png";
    auto png = picture_png(10, 6, 3);
    write_file(file, std::string(png.begin(), png.end()));
    // The three assets cover three paths: frames read from a file, an asset left out for its zero
    // width, and an asset with no frames of its own that takes them from the manifest's frameFiles
    // list.
    Json assets = Json::array({
        // Frames given out of order are emitted by time; a crop beyond the picture is trimmed to it.
        { { "assetId", "files" }, { "width", 10 }, { "height", 6 }, { "zIndex", 4 }, { "opacity", 1.7 }, { "blendMode", "screen" },
            { "destinationRect", { { "x", 20.5 }, { "y", -3 }, { "width", 40 }, { "rotate", 15 } } }, { "cropRect", { { "x", 2 }, { "y", 1 }, { "width", 50 } } },
            { "frames",
                Json::array({ { { "time", 1 }, { "filePath", file.string() } }, { { "time", 0.2 }, { "filePath", file.string() } },
                    { { "time", 0.6 }, { "filePath", file.string() }, { "cropRect", { { "x", 99 } } } } }) } },
        { { "assetId", "skipped" }, { "width", 0 }, { "height", 4 }, { "frames", Json::array({ { { "dataUrl", frame_a } } }) } },
        { { "assetId", "listed" }, { "width", 8 }, { "height", 4 }, { "end", 2 } },
    });
    // Entries go to the asset with the same assetId. For "listed" that gives one usable frame and
    // two empty ones, a data URL without data and an entry without a source; "other" matches no
    // asset.
    Json frame_files = Json::array({ { { "assetId", "listed" }, { "dataUrl", frame_a } }, { { "assetId", "other" }, { "dataUrl", frame_b } },
        { { "assetId", "listed" }, { "dataUrl", "data:image/png;base64," } }, { { "assetId", "listed" } } });
    auto result = prepare_studio_raster_layers(bridge(assets, { { "frameFiles", frame_files }, { "consumers", Json::array({ "preview", "export" }) } }), 2, false)
                      .release_value();
    auto& report = result.report;
    EXPECT_EQ(report["assetCount"], 3);
    // Three frames name the same file and count as three. The one data URL frame is the one for
    // "listed": neither the zero-width asset's frame nor the unmatched entry is counted.
    EXPECT_EQ(report["decodedFrameFiles"], 3);
    EXPECT_EQ(report["decodedDataUrlFrames"], 1);
    EXPECT_EQ(report["skippedEmptyFrames"], 2);
    // True here because the consumers name both the preview and the export; a manifest with the
    // preview alone gives false.
    EXPECT_EQ(report["previewExportSharedCache"], true);
    EXPECT_EQ(report["layers"], report["assets"]);

    std::vector<PreparedNativeLayer> files;
    // Picks out one asset's layers by the assetId in their style, so the checks don't depend on
    // where the other asset's layers stand in the list.
    for (auto& layer : result.layers)
        if (layer.layer.style["assetId"] == "files")
            files.push_back(layer);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].layer.start, 0.2);
    EXPECT_EQ(files[1].layer.start, 0.6);
    EXPECT_EQ(files[2].layer.start, 1);
    auto& first = files[0];
    // The x of 20.5 rounds to 21. The destination gives no height, so the asset's 6 is used. The
    // placement is 40 wide although the cut texture has only 8 columns: the two sizes are
    // independent.
    EXPECT_EQ(std::tie(first.layer.x, first.layer.y, first.layer.width, first.layer.height), std::make_tuple(21, -3, 40u, 6u));
    EXPECT_EQ(first.layer.rotate, 15);
    EXPECT_EQ(first.layer.zIndex, 4);
    // An opacity of 1.7 is limited to 1.
    EXPECT_EQ(first.layer.style["opacity"], 1.0);
    EXPECT_EQ(first.layer.style["blendMode"], "screen");
    // Crop (2, 1) of 50 × 6 on a 10 × 6 picture: 8 × 5 from column 2, row 1.
    EXPECT_EQ(std::tie(first.texture.width, first.texture.height), std::make_tuple(8u, 5u));
    // The first pixel reads column 2, row 1, seed 3, which proves that the cut began at (2, 1).
    EXPECT_EQ(first.texture.pixels[0], 2);
    EXPECT_EQ(first.texture.pixels[1], 1);
    EXPECT_EQ(first.texture.pixels[2], 3);
    // A crop x beyond the picture starts at its last column.
    EXPECT_EQ(std::tie(files[1].texture.width, files[1].texture.height), std::make_tuple(1u, 5u));
    // The x of 99 is limited to column 9 of the 10, which leaves 10 - 9 = 1 column. The height of
    // 5 is the same as under the asset's own crop.
    EXPECT_EQ(files[1].texture.pixels[0], 9);

    auto& entry = report["layers"][0];
    EXPECT_EQ(entry["id"], "files");
    EXPECT_EQ(entry["filePath"], file.string());
    EXPECT_EQ(entry["frameSourceKind"], "filePath");
    EXPECT_EQ(entry["frameTexturePx"].dump(), R"({"height":5,"width":8})");
    // This asset has no style, so its font and layer kind are defaults; a style given by the asset
    // is reported without them.
    EXPECT_EQ(entry["fontId"], "Bangers");
    EXPECT_EQ(entry["style"]["textLayerKind"], "studio");
    EXPECT_EQ(entry["style"]["fontFamily"], "Bangers");
    EXPECT_EQ(entry["selectionMode"], "time-synchronized-raster-frame-expanded-to-gpu-layer");
    EXPECT_EQ(entry["consumedBy"], "native-gpu-video-frame-text-compositor");
    auto listed = std::find_if(report["layers"].begin(), report["layers"].end(), [](auto& e) { return e["assetId"] == "listed"; });
    // Guards the dereference below: without a match the iterator would point past the end.
    ASSERT_NE(listed, report["layers"].end());
    // The report puts a fixed marker in place of the path for an inline picture.
    EXPECT_EQ((*listed)["filePath"], "inline-dataUrl");
    EXPECT_EQ((*listed)["frameSourceKind"], "dataUrl");

    // The export's streamed layers are the same layers and report, without
    // pixels until a frame is read; reading gives the decoded, cut pixels.
    auto streamed = prepare_studio_raster_layers(bridge(assets, { { "frameFiles", frame_files }, { "consumers", Json::array({ "preview", "export" }) } }), 2,
        false, RasterPixels::Streamed)
                        .release_value();
    // Equal reports mean that the frame counters agree too, although the streamed call leaves the
    // pixels for later.
    EXPECT_EQ(streamed.report, result.report);
    ASSERT_EQ(streamed.layers.size(), result.layers.size());
    for (size_t index = 0; index < result.layers.size(); ++index) {
        auto& loaded = result.layers[index];
        auto& lazy = streamed.layers[index];
        EXPECT_EQ(lazy.layer.id, loaded.layer.id);
        EXPECT_EQ(std::tie(lazy.layer.x, lazy.layer.y, lazy.layer.width, lazy.layer.height, lazy.layer.start, lazy.layer.end),
            std::tie(loaded.layer.x, loaded.layer.y, loaded.layer.width, loaded.layer.height, loaded.layer.start, loaded.layer.end));
        EXPECT_EQ(std::tie(lazy.texture.width, lazy.texture.height), std::tie(loaded.texture.width, loaded.texture.height));
        // A layer holds either pixels or a frame source: the streamed one has a source and no
        // pixels, the loaded one pixels and no source. Its size, though, is already that of the
        // cut texture, so it can be placed before anything is decoded.
        ASSERT_TRUE(lazy.streamed());
        EXPECT_TRUE(lazy.texture.pixels.empty());
        EXPECT_FALSE(loaded.frame_source);
        auto read = load_raster_frame(*lazy.frame_source);
        ASSERT_TRUE(read.has_value()) << read.error().message;
        EXPECT_EQ(read.value(), loaded.texture) << lazy.layer.id;
    }
    // The same file with the same cut names the same pixels; another cut does not.
    std::vector<std::string> identities;
    // The layers come in time order, 0.2, 0.6 and 1. The first and third use the asset's crop and
    // the second has a crop of its own, so only the outer two may share an identity.
    for (auto& layer : streamed.layers)
        if (layer.layer.style["assetId"] == "files")
            identities.push_back(layer.frame_source->identity());
    ASSERT_EQ(identities.size(), 3u);
    EXPECT_EQ(identities[0], identities[2]);
    EXPECT_NE(identities[0], identities[1]);
}

TEST_F(RasterBridge, StreamedFramesAreCheckedNowAndDecodedWhenDrawn)
{
    auto file = home.root() / "frame.png";
    auto png = picture_png(10, 6, 3);
    write_file(file, std::string(png.begin(), png.end()));
    // The frame's index of 2 is what the messages below show after the asset id, as a#2.
    auto with_file = bridge(Json::array({ { { "assetId", "a" }, { "width", 10 }, { "height", 6 },
        { "frames", Json::array({ { { "index", 2 }, { "filePath", file.string() } } }) } } }));

    // What is no picture at all fails before any work, as when decoded at once.
    auto other = home.root() / "other.png";
    write_file(other, "hello, not a picture");
    auto not_picture = bridge(Json::array({ { { "assetId", "a" }, { "width", 10 }, { "height", 6 },
        { "frames", Json::array({ { { "index", 1 }, { "filePath", other.string() } } }) } } }));
    // Both modes must give the same message from the prepare call itself, so a streamed frame's
    // file is looked at before the layers are returned.
    for (auto pixels : { RasterPixels::Loaded, RasterPixels::Streamed }) {
        auto failure = prepare_studio_raster_layers(not_picture, 2, false, pixels);
        ASSERT_TRUE(failure.is_error());
        EXPECT_EQ(failure.error().message, "Failed to decode Studio native raster frame a#1: unsupported image format (neither PNG nor JPEG)");
    }

    // A frame that changes or goes after the check fails when it is read, with the same messages.
    auto layers = prepare_studio_raster_layers(with_file, 2, false, RasterPixels::Streamed).release_value().layers;
    ASSERT_FALSE(layers.empty());
    // The one source is read three times below while the file changes under it. Each read sees the
    // file as it is then, so nothing may be kept from the first check or an earlier read.
    auto source = layers[0].frame_source;
    // A PNG's signature and header chunk take 8 + 25 = 33 bytes, so 40 bytes keep a whole header
    // and lose the picture data: the failure comes from decoding, not from the size check.
    write_file(file, std::string(png.begin(), png.begin() + 40));
    auto truncated = load_raster_frame(*source);
    ASSERT_TRUE(truncated.is_error());
    EXPECT_TRUE(truncated.error().message.starts_with("Failed to decode Studio native raster frame a#2: ")) << truncated.error().message;
    // This picture is valid, but it is 12 wide where the check saw 10. The layer's crop and
    // texture size were worked out for the old size, so the read must refuse it.
    auto bigger = picture_png(12, 6, 3);
    write_file(file, std::string(bigger.begin(), bigger.end()));
    EXPECT_EQ(load_raster_frame(*source).error().message, "Failed to decode Studio native raster frame a#2: picture is 12x6, its header said 10x6");
    fs::remove(file);
    EXPECT_EQ(load_raster_frame(*source).error().message, "Failed to read Studio native raster frame a#2: No such file or directory (os error 2)");
}

TEST_F(RasterBridge, ReportFieldsFromTheManifestAndTheAssets)
{
    // The single snapshot hash of the asset serves for the plain, preview and export fields of the
    // report as well as for the layer.
    Json asset = { { "assetId", "a" }, { "width", 8 }, { "height", 4 }, { "style", { { "fontId", "outfit" } } }, { "snapshotHash", "H" },
        { "frames", Json::array({ { { "dataUrl", frame_a } } }) } };
    auto result = prepare_studio_raster_layers(bridge(Json::array({ asset }), { { "consumers", Json::array({ "preview" }) } }), 2, false).release_value();
    auto& report = result.report;
    EXPECT_EQ(report["enabled"], true);
    EXPECT_EQ(report["consumed"], true);
    EXPECT_EQ(report["previewExportSharedCache"], false);
    // Without a policy in the manifest the report carries the contract of the code; a policy given
    // by the manifest wins, as the second call shows.
    EXPECT_EQ(report["activeLayerPolicy"], native_layer_active_timing_contract());
    EXPECT_EQ(report["layerSort"], native_layer_sort_contract());
    EXPECT_EQ(report["frontendFrameRenderPolicy"]["mode"], "disabled-when-native-raster-bridge-present");
    EXPECT_TRUE(report["bridgeDir"].is_null());
    EXPECT_EQ(report["reusedFromMemoryCache"], false);
    auto& entry = report["layers"][0];
    EXPECT_EQ(entry["fontId"], "outfit");
    // The exact text shows that a given style goes into the report unchanged, with no default
    // fields added.
    EXPECT_EQ(entry["style"].dump(), R"({"fontId":"outfit"})");
    EXPECT_EQ(entry["snapshotHash"], "H");
    EXPECT_EQ(entry["previewSnapshotHash"], "H");
    EXPECT_EQ(entry["exportSnapshotHash"], "H");
    EXPECT_EQ(result.layers[0].layer.snapshotHash, "H");

    auto bare = prepare_studio_raster_layers(bridge(Json::array({ asset }), { { "activeLayerPolicy", "given" }, { "bridgeDir", "/b" } }), 2, false)
                    .release_value();
    EXPECT_EQ(bare.report["activeLayerPolicy"], "given");
    EXPECT_EQ(bare.report["bridgeDir"], "/b");
    // Missing consumers become an empty list, whereas a missing bridgeDir is null.
    EXPECT_EQ(bare.report["consumers"], Json::array());

    // Every asset skipped: nothing consumed, but counted.
    Json empty = { { "assetId", "e" }, { "height", 4 }, { "frames", Json::array({ { { "dataUrl", frame_a } } }) } };
    auto none = prepare_studio_raster_layers(bridge(Json::array({ empty, empty })), 2, false).release_value();
    EXPECT_EQ(none.report["enabled"], false);
    EXPECT_EQ(none.report["consumed"], false);
    EXPECT_EQ(none.report["assetCount"], 2);
    EXPECT_EQ(none.report["preparedLayerFrames"], 0);
    EXPECT_EQ(none.report["layers"], Json::array());
}

TEST_F(RasterBridge, UnreadableFramesFailTheWholeCall)
{
    auto with_frame = [](Json frame) {
        return bridge(Json::array({ { { "assetId", "a" }, { "width", 8 }, { "height", 4 }, { "frames", Json::array({ frame }) } } }));
    };
    // An empty frame is skipped and counted, but a frame that names a picture which can't be read
    // or decoded ends the whole call with an error. The message carries the asset id and frame
    // index, here a#3.
    auto missing = (home.root() / "missing.png").string();
    auto failure = prepare_studio_raster_layers(with_frame({ { "index", 3 }, { "filePath", missing } }), 2, false);
    ASSERT_TRUE(failure.is_error());
    EXPECT_EQ(failure.error().message, "Failed to read Studio native raster frame a#3: No such file or directory (os error 2)");

    // The character @ is outside the base64 alphabet, so this fails before there are picture
    // bytes, and the message says "dataUrl". The frame has no index and is reported as 0.
    failure = prepare_studio_raster_layers(with_frame({ { "dataUrl", "data:image/png;base64,@@@@" } }), 2, false);
    ASSERT_TRUE(failure.is_error());
    EXPECT_TRUE(failure.error().message.starts_with("Failed to decode Studio native raster frame dataUrl a#0: ")) << failure.error().message;

    // Text without a data: prefix is taken as plain base64. It decodes, so the failure is that of
    // the picture format and the message has no "dataUrl".
    failure = prepare_studio_raster_layers(with_frame({ { "dataUrl", "aGVsbG8=" } }), 2, false);
    ASSERT_TRUE(failure.is_error());
    EXPECT_EQ(failure.error().message, "Failed to decode Studio native raster frame a#0: unsupported image format (neither PNG nor JPEG)");
}

TEST(ImageDecode, PngAndJpegPicturesAndTheirFaults)
{
    auto png = picture_png(3, 2, 7);
    auto decoded = decode_image(png).release_value();
    EXPECT_EQ(std::tie(decoded.width, decoded.height), std::make_tuple(3u, 2u));
    // In a picture 3 wide, pixel 4 is column 1 of row 1 (1 * 3 + 1), and each pixel takes 4 bytes.
    // Both its red and its green must therefore be 1.
    EXPECT_EQ(decoded.pixels[4 * 4 + 0], 1);
    EXPECT_EQ(decoded.pixels[4 * 4 + 1], 1);

    // A small JPEG from ffmpeg: grey, opaque.
    ScopedHome home;
    auto jpeg_path = home.root() / "grey.jpg";
    auto command = "ffmpeg -v error -f lavfi -i color=c=0x808080:s=16x8 -frames:v 1 -y " + jpeg_path.string();
    // The test needs an ffmpeg that can be run by name; without it the test stops here.
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto bytes = read_file(jpeg_path);
    auto jpeg = decode_image(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())).release_value();
    EXPECT_EQ(std::tie(jpeg.width, jpeg.height), std::make_tuple(16u, 8u));
    // JPEG is lossy, so the grey 0x80 = 128 is allowed to be off by 3. The format has no alpha,
    // which the decoder fills with 255.
    EXPECT_NEAR(jpeg.pixels[0], 128, 3);
    EXPECT_EQ(jpeg.pixels[3], 255);

    // A truncated JPEG fails with the decoder's own text, a truncated PNG likewise.
    auto cut = decode_image(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), 40));
    EXPECT_TRUE(cut.is_error());
    // 20 bytes end inside the PNG header chunk, after the width and before the height, so not even
    // the size can be read.
    auto short_png = decode_image(std::span(png.data(), 20));
    EXPECT_TRUE(short_png.is_error());
    EXPECT_FALSE(short_png.error().message.empty());
}

}
