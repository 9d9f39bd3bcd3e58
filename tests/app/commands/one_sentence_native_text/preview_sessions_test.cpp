/*
 * Drives the preview session commands with JSON calls and checks their replies. The first three
 * tests each send one ordered batch to a workspace, so later calls see the sessions, revisions,
 * textures and frame keys left by earlier ones, and the reply index ties each check to its call.
 * The last test calls the background parser and the signature function directly, then poisons a
 * session map of its own to see which errors the commands report. Small helpers build image
 * payloads and unwrap replies.
 */
#include "font_fixtures.h"

#include <app/commands/command_harness.h>
#include <commands/one_sentence_native_text/color_util.h>
#include <commands/one_sentence_native_text/png_util.h>
#include <commands/one_sentence_native_text/preview_sessions.h>
#include <commands/security.h>

namespace vorlane::testing {

using namespace native_text;

namespace {

// Encodes a single-colour image and returns bare base64. Callers add the data URL prefix
// themselves, which lets the tests send both forms.
std::string png_base64(uint32_t width, uint32_t height, std::array<uint8_t, 4> colour)
{
    std::vector<uint8_t> rgba;
    for (uint32_t i = 0; i < width * height; ++i)
        rgba.insert(rgba.end(), colour.begin(), colour.end());
    auto png = encode_rgba_png(rgba, width, height).release_value();
    return base64_encode({ reinterpret_cast<const char*>(png.data()), png.size() });
}

// Keys come in the object's iteration order. The expected lists are alphabetical, so a new field
// has to be entered at its sorted place.
std::vector<std::string> keys_of(const Json& object)
{
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// Returns a reference into the reply, so the vector of replies must outlive it. The check is
// non-fatal: a failed reply is printed, cut to 600 characters, and the test goes on.
const Json& value(const Json& reply)
{
    EXPECT_TRUE(reply["ok"]) << reply.dump().substr(0, 600);
    return reply["value"];
}

// A reply without an error text yields an empty string, so the caller's comparison fails with a
// readable difference instead of an exception.
std::string error(const Json& reply)
{
    EXPECT_FALSE(reply["ok"]) << reply.dump().substr(0, 600);
    return reply.value("error", "");
}

// The search starts behind the prefix, whose own letters are not hex digits. The id must be the
// 26-character prefix plus exactly 32 lowercase hex digits, 58 characters in total; uppercase
// digits are refused.
bool is_session_id(const std::string& id)
{
    const std::string prefix = "native-preview-compositor-";
    return id.starts_with(prefix) && id.size() == prefix.size() + 32
        && id.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos;
}

}

// The batch follows session "abc" from creation through reuse, two seeks and a refused offset to
// its destruction, with calls on unknown ids in between. Reordering the calls changes the
// revisions and the errors expected below.
TEST(PreviewSessions, CreateEnsureGetSeekDestroyAndOffset)
{
    FontWorkspace workspace;
    auto canvas = [](int width, int height) { return Json { { "canvas", { { "width", width }, { "height", height } } } }.dump(); };
    auto replies = workspace.invoke({
        call("ensure_one_sentence_native_preview_compositor_session", { { "sessionId", "  abc  " }, { "compositionJson", canvas(640, 360) } }),
        call("ensure_one_sentence_native_preview_compositor_session", { { "sessionId", "abc" }, { "compositionJson", canvas(100, 100) } }),
        call("ensure_one_sentence_native_preview_compositor_session", { { "sessionId", " \t " } }),
        call("create_one_sentence_native_preview_compositor_session"),
        call("create_one_sentence_native_preview_compositor_session", { { "compositionJson", "{nope" } }),
        call("get_one_sentence_native_preview_compositor_session", { { "sessionId", "nope" } }),
        call("seek_one_sentence_native_preview_compositor_session", { { "sessionId", "abc" }, { "currentTime", -3 } }),
        call("seek_one_sentence_native_preview_compositor_session", { { "sessionId", "abc" }, { "currentTime", 2.5 } }),
        call("get_one_sentence_native_preview_compositor_session", { { "sessionId", "abc" } }),
        call("offset_one_sentence_native_preview_studio_layer", { { "sessionId", "abc" }, { "layerId", "L" }, { "deltaX", 1 }, { "deltaY", 2 } }),
        call("offset_one_sentence_native_preview_studio_layer", { { "sessionId", "nope" }, { "layerId", "L" }, { "deltaX", 1 }, { "deltaY", 2 } }),
        call("destroy_one_sentence_native_preview_compositor_session", { { "sessionId", "zzz" } }),
        call("destroy_one_sentence_native_preview_compositor_session", { { "sessionId", "abc" } }),
        call("get_one_sentence_native_preview_compositor_session", { { "sessionId", "abc" } }),
    });
    // Stops the test here if a reply is missing, because the checks below index the vector
    // directly.
    ASSERT_EQ(replies.size(), 14u);

    auto& created = value(replies[0]);
    // The id was sent with spaces around it and comes back trimmed, which is why the next call
    // finds the session under plain "abc".
    EXPECT_EQ(created["sessionId"], "abc");
    EXPECT_EQ(created["backend"], "native-gpu-preview-compositor-session-resident");
    EXPECT_EQ(created["resident"], true);
    EXPECT_EQ(created["reused"], false);
    EXPECT_EQ(created["canvas"].dump(), R"({"height":360,"width":640})");
    EXPECT_EQ(created["revision"], 0);
    // Compares the whole key list, so adding, renaming or dropping a reply field fails here even
    // if no other check looks at it.
    EXPECT_EQ(keys_of(created),
        (std::vector<std::string> { "activeLayerCount", "backend", "canvas", "compositionHash", "currentTime", "layerCount", "layers", "nativeHostReady",
            "nativeSurfaceCompositor", "nativeSurfaceLastError", "nativeSurfacePresentedFrames", "nativeSurfaceReady",
            "nativeSurfaceUsesRealWindowSurface", "previewFrameRequestContract", "resident", "reused", "revision", "sessionId", "skippedUpdates", "surface",
            "surfaceMode", "textureCacheGlobal", "textureCacheHits", "textureCacheMisses", "textureCacheSize", "videoFrameCache", "videoFrameProvider",
            "videoFrameRgba" }));
    EXPECT_EQ(created["surfaceMode"], "none");
    EXPECT_TRUE(created["surface"].is_null());
    EXPECT_TRUE(created["nativeSurfaceLastError"].is_null());
    // No surface was attached and no frame built, so the counters are zero and the signature is
    // empty.
    EXPECT_EQ(created["nativeSurfaceCompositor"].dump(),
        R"({"compositorInits":0,"mode":"persistent-gpu-compositor-rebuild-frame-session","persistentCompositor":false,"sessionBuilds":0,"sessionHits":0,"signature":""})");
    EXPECT_EQ(created["textureCacheGlobal"]["version"], "vorlane-native-text-texture-cache-v2");
    EXPECT_EQ(created["previewFrameRequestContract"]["requires"], Json::array({ "frameCacheKey" }));

    auto& reused = value(replies[1]);
    // Reuse keeps the existing session as it is: the second call asked for a 100 × 100 canvas, yet
    // the width stays 640.
    EXPECT_EQ(reused["reused"], true);
    EXPECT_EQ(reused["canvas"]["width"], 640);
    // An id made only of whitespace counts as no id, so the command generates one and creates a
    // new session.
    EXPECT_TRUE(is_session_id(value(replies[2])["sessionId"])) << value(replies[2])["sessionId"];
    EXPECT_EQ(value(replies[2])["reused"], false);
    auto& fresh = value(replies[3]);
    EXPECT_TRUE(is_session_id(fresh["sessionId"]));
    EXPECT_EQ(fresh["backend"], "native-gpu-preview-compositor-session");
    // Without a composition the canvas falls back to a width of 1920.
    EXPECT_EQ(fresh["canvas"]["width"], 1920);
    // Only the beginning is compared, because the rest is the JSON parser's own wording.
    EXPECT_TRUE(error(replies[4]).starts_with("Invalid native preview composition JSON: ")) << error(replies[4]);
    EXPECT_EQ(error(replies[5]), "Native preview compositor session not found: nope");
    // A negative time is clamped to 0 but the seek still counts as a change, giving revision 1.
    // The seek to 2.5 makes it 2, and the get that follows leaves it at 2.
    EXPECT_EQ(value(replies[6])["currentTime"], 0.0);
    EXPECT_EQ(value(replies[6])["revision"], 1);
    EXPECT_EQ(value(replies[7])["currentTime"], 2.5);
    EXPECT_EQ(value(replies[8])["revision"], 2);
    // The same offset call gives two errors: a known session without that layer names the layer,
    // an unknown session names the session.
    EXPECT_EQ(error(replies[9]), "Studio raster layer not found in native preview session: L");
    EXPECT_EQ(error(replies[10]), "Native preview compositor session not found: nope");
    // Destroying an id that never existed succeeds with the same reply as a real destruction, so
    // callers may repeat the call.
    EXPECT_EQ(value(replies[11]).dump(), R"({"destroyed":true,"sessionId":"zzz"})");
    EXPECT_EQ(value(replies[12]).dump(), R"({"destroyed":true,"sessionId":"abc"})");
    EXPECT_EQ(error(replies[13]), "Native preview compositor session not found: abc");
}

// One session receives frames with rising, falling, equal and absent generations, then enough
// further keys to pass the cache limit. Each frame is judged against the latest generation
// accepted before it.
TEST(PreviewSessions, VideoFrameRequestsWithGenerationsAndTheKeyLimit)
{
    FontWorkspace workspace;
    auto frame_call = [](Json frame) { return call("update_one_sentence_native_preview_video_frame", { { "sessionId", "v" }, { "frame", frame } }); };
    std::vector<Json> calls {
        call("ensure_one_sentence_native_preview_compositor_session", { { "sessionId", "v" } }),
        frame_call({ { "generation", 1 } }),
        frame_call({ { "frameCacheKey", "k0" }, { "generation", 5 }, { "requestId", "r5" }, { "mode", "play" },
            { "dataUrl", "data:image/png;base64," + png_base64(4, 2, { 255, 0, 0, 255 }) } }),
        frame_call({ { "frameCacheKey", "k1" }, { "generation", 4 } }),
        frame_call({ { "frameCacheKey", " k0 " }, { "generation", 5 } }),
        frame_call({ { "frameCacheKey", "k2" }, { "request", { { "generation", 7 }, { "requestId", "r7" } } }, { "dataUrl", png_base64(2, 2, { 0, 0, 255, 255 }) } }),
        frame_call({ { "frameCacheKey", "k3" }, { "dataUrl", "data:image/png;base64,@@@" } }),
        frame_call({ { "frameCacheKey", "k3" }, { "dataUrl", "data:image/png;base64,aGVsbG8=" } }),
        frame_call({ { "frameCacheKey", "k3" }, { "generation", 6 }, { "dataUrl", "aGVsbG8=" } }),
        call("update_one_sentence_native_preview_video_frame", { { "sessionId", "missing" }, { "frame", { { "frameCacheKey", "k" } } } }),
    };
    // Adds 47 keys without image data or generation. They are accepted although generation 7 came
    // earlier, so a frame without a generation is not treated as stale.
    for (int index = 3; index <= 49; ++index)
        calls.push_back(frame_call({ { "frameCacheKey", "k" + std::to_string(index) } }));
    auto replies = workspace.invoke(calls);
    ASSERT_EQ(replies.size(), calls.size());

    EXPECT_EQ(error(replies[1]), "preview frame request contract violation: frameCacheKey is required");
    auto& decoded = value(replies[2]);
    EXPECT_EQ(decoded["backend"], "native-gpu-preview-compositor-session");
    // The first frame had no cache key and was refused, so it left the revision untouched and this
    // is the first counted change.
    EXPECT_EQ(decoded["revision"], 1);
    // 4 × 2 pixels at four bytes each give the 32 bytes. The size comes from the decoded image, as
    // the request did not state one.
    EXPECT_EQ(decoded["videoFrameRgba"].dump(), R"({"byteLength":32,"frameCacheKey":"k0","height":2,"width":4})");
    EXPECT_EQ(decoded["videoFrameCache"]["misses"], 1);
    EXPECT_EQ(decoded["previewFrameRequestContract"]["latestGeneration"], 5);
    EXPECT_EQ(decoded["previewFrameRequestContract"]["lastRequest"].dump(),
        R"({"contractVersion":"vorlane-preview-frame-request-v1","frameCacheKey":"k0","generation":5,"mode":"play","requestId":"r5"})");
    EXPECT_EQ(decoded["videoFrameProvider"], decoded["previewFrameRequestContract"]["lastRequest"]);

    auto& stale = value(replies[3]);
    // A stale frame is a successful reply, not an error; callers recognise it by the backend name.
    // The revision stays at 1 and key k1 is not entered in the cache.
    EXPECT_EQ(stale["backend"], "native-gpu-preview-compositor-session-stale-preview-frame-discarded");
    EXPECT_EQ(stale["revision"], 1);
    EXPECT_EQ(stale["previewFrameRequestContract"]["discardedStale"], 1);
    EXPECT_EQ(stale["previewFrameRequestContract"]["cancelledWorkers"], 1);
    EXPECT_EQ(stale["previewFrameRequestContract"]["lastRequest"]["discardReason"], "stale-generation");
    EXPECT_EQ(stale["videoFrameCache"]["keys"], Json::array({ "k0" }));

    // Equal generation is not stale; the stored frame of the key is reused.
    auto& reused = value(replies[4]);
    EXPECT_EQ(reused["backend"], "native-gpu-preview-compositor-session");
    // This request carried no image and had spaces around its key. The key is trimmed, so the
    // pixels stored for k0 are found and counted as a hit.
    EXPECT_EQ(reused["videoFrameCache"]["hits"], 1);
    EXPECT_EQ(reused["videoFrameRgba"]["frameCacheKey"], "k0");
    EXPECT_EQ(reused["revision"], 2);

    auto& nested = value(replies[5]);
    // Generation and request id were sent inside a nested request object and are read from there
    // as well. The image came as bare base64, so the data URL prefix is optional.
    EXPECT_EQ(nested["previewFrameRequestContract"]["latestGeneration"], 7);
    EXPECT_EQ(nested["previewFrameRequestContract"]["lastRequest"]["requestId"], "r7");
    EXPECT_EQ(nested["previewFrameRequestContract"]["lastRequest"]["generation"], 7);
    EXPECT_EQ(nested["videoFrameRgba"]["width"], 2);

    // The two payloads fail at different stages: the first at base64 decoding, the second only
    // when its bytes are examined as an image. Each stage has its own message.
    EXPECT_TRUE(error(replies[6]).starts_with("Failed to decode preview video frame: ")) << error(replies[6]);
    EXPECT_EQ(error(replies[7]), "Failed to parse preview video frame: unsupported image format (neither PNG nor JPEG)");
    // Generation 7 has been accepted meanwhile: 6 loses before anything is decoded.
    auto& discarded = value(replies[8]);
    // The payload is the one that failed to parse in the previous call, so a successful reply here
    // shows that the generation check comes first. The count of 2 includes the earlier k1 frame.
    EXPECT_EQ(discarded["backend"], "native-gpu-preview-compositor-session-stale-preview-frame-discarded");
    EXPECT_EQ(discarded["previewFrameRequestContract"]["lastRequest"]["discardReason"], "stale-generation");
    EXPECT_EQ(discarded["previewFrameRequestContract"]["discardedStale"], 2);
    EXPECT_EQ(error(replies[9]), "Native preview compositor session not found: missing");

    // k0, k2, then k3 … k49: 49 keys, so the first arrival (k0) is evicted from the list and both stores.
    auto& last = value(replies.back());
    auto& cache = last["videoFrameCache"];
    // Keys are listed in order of arrival: with k0 gone, k2 stands at index 0 and k3 to k49 fill 1
    // to 47, which makes 48.
    EXPECT_EQ(cache["keys"].size(), 48u);
    EXPECT_EQ(cache["keys"][0], "k2");
    EXPECT_EQ(cache["keys"][47], "k49");
    EXPECT_EQ(cache["size"], 48);
    // Only k0 and k2 brought image data. The pixels of k0 left together with its key, so one
    // decoded frame remains.
    EXPECT_EQ(cache["rgbaSize"], 1);
    // Checks the limit after each successful call, so a cache that overshoots for a while and
    // shrinks later would be noticed. Error replies are skipped because they hold no cache data.
    for (auto& reply : replies)
        if (reply["ok"] == true) {
            EXPECT_LE(reply["value"]["videoFrameCache"]["size"].get<int>(), 48);
            EXPECT_LE(reply["value"]["videoFrameCache"]["rgbaSize"].get<int>(), 48);
        }
}

TEST(PreviewSessions, UpdateListsTextAndRasterLayersWithTheirTexturesAndActivity)
{
    FontWorkspace workspace;
    workspace.add(dejavu_sans, "黑体.ttf");
    auto frame_file = workspace.root() / "frame-0.png";
    auto png = base64_decode(png_base64(8, 4, { 0, 255, 0, 255 })).release_value();
    write_file(frame_file, png);
    // Mixes two native text layers, one HTML text layer and a raster asset with two frames, one
    // read from a file and one from a data URL. The 5000-pixel height and the 2-second period are
    // there for the size and activity checks below.
    Json composition = {
        { "canvas", { { "width", 640 }, { "height", 360 }, { "background", "#ABCDEF" } } },
        { "duration", 4 },
        { "timelineLayers",
            Json::array({
                { { "id", "t1" }, { "type", "text" }, { "textRenderMode", "native" }, { "content", "Hi" }, { "start", 0 }, { "end", 2 },
                    { "rect", { { "x", 10 }, { "y", 20 }, { "width", 200 }, { "height", 60 } } }, { "style", { { "fontSize", 40 }, { "zIndex", 5 } } } },
                { { "id", "tall" }, { "type", "text" }, { "textRenderMode", "native" }, { "content", "I" }, { "start", 1 }, { "end", 3 },
                    { "rect", { { "width", 8 }, { "height", 5000 } } } },
                { { "id", "html" }, { "type", "text" }, { "textRenderMode", "html" }, { "content", "not native" } },
            }) },
        { "nativeRasterBridge",
            { { "assets",
                Json::array({ { { "assetId", "a1" }, { "layerId", "L" }, { "width", 8 }, { "height", 4 }, { "zIndex", 1 }, { "start", 0 }, { "end", 4 },
                    { "period", 2 }, { "snapshotHash", "H" },
                    { "frames",
                        Json::array({ { { "index", 0 }, { "time", 0 }, { "filePath", frame_file.string() } },
                            { { "index", 1 }, { "time", 1 }, { "dataUrl", "data:image/png;base64," + png_base64(8, 4, { 0, 0, 255, 128 }) } } }) } } }) } } },
    };
    // Serialised once and shared by both updates, so the second sends identical text and can be
    // expected to give the same hash.
    auto text = composition.dump();
    auto update = [&](std::string id, double time) {
        return call("update_one_sentence_native_preview_compositor_session", { { "sessionId", id }, { "compositionJson", text }, { "currentTime", time } });
    };
    // No ensure call comes first: the update itself creates session "u".
    auto replies = workspace.invoke({
        update("u", 0.5),
        call("seek_one_sentence_native_preview_compositor_session", { { "sessionId", "u" }, { "currentTime", 3.05 } }),
        call("offset_one_sentence_native_preview_studio_layer", { { "sessionId", "u" }, { "layerId", "L" }, { "deltaX", 2147483647 }, { "deltaY", -5 } }),
        update("u", -3),
        call("update_one_sentence_native_preview_compositor_session", { { "sessionId", "bad" }, { "compositionJson", "[1," } }),
        call("get_one_sentence_native_preview_compositor_session", { { "sessionId", "bad" } }),
    });
    ASSERT_EQ(replies.size(), 6u);

    auto& first = value(replies[0]);
    EXPECT_EQ(first["revision"], 1);
    EXPECT_EQ(first["canvas"].dump(), R"({"height":360,"width":640})");
    EXPECT_EQ(first["currentTime"], 0.5);
    EXPECT_TRUE(first["compositionHash"].get<std::string>().starts_with("fnv64_"));
    // One miss each for the two native text layers and the two raster frames. The HTML layer is
    // left out, so the layer count is 4 as well.
    EXPECT_EQ(first["textureCacheMisses"], 4);
    EXPECT_EQ(first["textureCacheHits"], 0);
    EXPECT_EQ(first["layerCount"], 4);
    // Ordered by zIndex: "tall" (0), the raster slots (1), "t1" (5).
    std::vector<std::string> ids;
    for (auto& layer : first["layers"])
        ids.push_back(layer["id"]);
    EXPECT_EQ(ids, (std::vector<std::string> { "tall", "L#0#0", "L#1#1", "t1" }));
    auto& tall = first["layers"][0];
    // The 8 × 5000 rectangle appears in the key as 16 × 4096, so texture sizes are clamped at both
    // ends. The 200 × 60 of "t1" lies between these bounds and stays as given.
    EXPECT_TRUE(tall["textureKey"].get<std::string>().starts_with("native-text-v8|I|16|4096|")) << tall["textureKey"];
    EXPECT_EQ(tall["active"], false);
    auto& raster = first["layers"][1];
    // The key ends with the asset's snapshot hash, so a changed hash gives another texture key for
    // the same slot.
    EXPECT_EQ(raster["textureKey"], "native-preview-raster:studio-raster-native-bridge:L#0#0:H");
    EXPECT_EQ(raster["resolvedFont"].dump(), R"({"fontId":null,"source":"studio-raster-native-bridge"})");
    // At 0.5 s the cycle is still in its first frame, which lasts until the second one starts at 1
    // s.
    EXPECT_EQ(raster["active"], true);
    EXPECT_EQ(raster["snapshot"]["textureKey"], raster["textureKey"]);
    EXPECT_EQ(raster["snapshot"]["rectPx"]["x"], 0);
    EXPECT_EQ(first["layers"][2]["textureKey"], "native-preview-raster:studio-raster-native-bridge:L#1#1:H");
    EXPECT_EQ(first["layers"][2]["active"], false);
    auto& t1 = first["layers"][3];
    EXPECT_TRUE(t1["textureKey"].get<std::string>().starts_with("native-text-v8|Hi|200|60|")) << t1["textureKey"];
    EXPECT_EQ(t1["active"], true);
    EXPECT_EQ(t1["resolvedFont"]["primary"]["source"], "project-font");
    EXPECT_EQ(t1["snapshot"]["id"], "t1");
    EXPECT_EQ(t1["snapshot"]["resolvedText"], "Hi");
    EXPECT_EQ(t1["snapshot"]["rectPx"].dump(), R"({"height":60,"rotate":0.0,"width":200,"x":10,"y":20})");
    EXPECT_EQ(t1["snapshot"]["consistencyIssues"], Json::array());
    EXPECT_EQ(t1["snapshot"]["textureKey"], t1["textureKey"]);
    // At 0.5 s these are "t1", which runs from 0 to 2, and the first raster frame; "tall" starts
    // only at 1.
    EXPECT_EQ(first["activeLayerCount"], 2);

    // 3.05 s is 1.05 s into the second repetition of the 2-second cycle: the second frame shows.
    auto& seeked = value(replies[1]);
    EXPECT_EQ(seeked["layers"][1]["active"], false);
    EXPECT_EQ(seeked["layers"][2]["active"], true);
    // The text layer ended at 2 s, so it is inactive at 3.05 s.
    EXPECT_EQ(seeked["layers"][3]["active"], false);
    EXPECT_EQ(seeked["revision"], 2);

    auto& moved = value(replies[2]);
    EXPECT_EQ(moved["backend"], "native-gpu-preview-compositor-placement-update");
    // Both frames belong to layer L, so a single offset moves two entries and the frame shown
    // later has the same position.
    EXPECT_EQ(moved["placementUpdatedLayers"], 2);
    // The raster starts at 0, so this delta lands exactly on the largest signed 32-bit value, the
    // edge of the range.
    EXPECT_EQ(moved["layers"][1]["snapshot"]["rectPx"]["x"], 2147483647);
    EXPECT_EQ(moved["layers"][1]["snapshot"]["rectPx"]["y"], -5);
    EXPECT_EQ(moved["revision"], 3);

    // The same composition again: only hits, the same hash and texture keys; time -3 becomes 0.
    auto& second = value(replies[3]);
    // The counters add up over the session's life: the 4 misses are those of the first update, and
    // the repeat adds 4 hits.
    EXPECT_EQ(second["textureCacheMisses"], 4);
    EXPECT_EQ(second["textureCacheHits"], 4);
    EXPECT_EQ(second["compositionHash"], first["compositionHash"]);
    EXPECT_EQ(second["currentTime"], 0.0);
    EXPECT_EQ(second["revision"], 4);
    for (size_t index = 0; index < 4; ++index)
        EXPECT_EQ(second["layers"][index]["textureKey"], first["layers"][index]["textureKey"]);
    // An update rebuilds the layers from the composition, so the earlier offset is lost and x is 0
    // again.
    EXPECT_EQ(second["layers"][1]["snapshot"]["rectPx"]["x"], 0);

    EXPECT_TRUE(error(replies[4]).starts_with("Invalid native preview composition JSON: ")) << error(replies[4]);
    // The failed update left nothing behind: its session was not created, because the composition
    // did not parse.
    EXPECT_EQ(error(replies[5]), "Native preview compositor session not found: bad");
}

TEST(PreviewSessions, BackgroundSignatureAndPoisonedMap)
{
    // Leading hashes and surrounding spaces are dropped. Too few digits, a colour name or a value
    // that is not a string give the default 20 24 2b. With six characters each channel is parsed
    // on its own: in "#12345g" the pairs 12 and 34 are read, and only the broken "5g" takes its
    // default, 2b.
    struct {
        Json background;
        std::array<uint8_t, 4> colour;
    } cases[] = {
        { "##112233", { 0x11, 0x22, 0x33, 0xff } },
        { " #ABCDEF ", { 0xab, 0xcd, 0xef, 0xff } },
        { "#fff", { 0x20, 0x24, 0x2b, 0xff } },
        { "#11223", { 0x20, 0x24, 0x2b, 0xff } },
        { "#12345g", { 0x12, 0x34, 0x2b, 0xff } },
        { "red", { 0x20, 0x24, 0x2b, 0xff } },
        { 12, { 0x20, 0x24, 0x2b, 0xff } },
        { nullptr, { 0x20, 0x24, 0x2b, 0xff } },
    };
    for (auto& c : cases) {
        Json composition = { { "canvas", { { "background", c.background } } } };
        EXPECT_EQ(parse_canvas_background(composition), c.colour) << c.background.dump();
    }

    auto session = new_preview_compositor_session("s", 640, 360);
    session.compositionHash = "fnv64_0000000000000001";
    PreviewLayer layer;
    layer.id = "a";
    layer.textureKey = "k";
    layer.start = 1;
    layer.end = 2.5;
    layer.zIndex = 3;
    session.layers.push_back(layer);
    // The signature hashes canvas size, composition hash and one entry per layer. Times are
    // written with four decimals and zIndex with three, so 2.5 becomes 2.5000 and 3 becomes 3.000;
    // changing the format changes the signature.
    EXPECT_EQ(compositor_session_signature(session), fnv64_tag("canvas:640x360;composition:fnv64_0000000000000001;a|k|1.0000|2.5000|3.000"));
    // Placement is not part of it.
    session.layers[0].layer.layer.x = 99;
    EXPECT_EQ(compositor_session_signature(session), fnv64_tag("canvas:640x360;composition:fnv64_0000000000000001;a|k|1.0000|2.5000|3.000"));

    CommandHarness harness;
    NativePreviewCompositorSessions sessions;
    // The commands work on a map owned by the test, which lets it poison the lock directly.
    harness.app.compositor_sessions = &sessions;
    ASSERT_TRUE(harness.call("ensure_one_sentence_native_preview_compositor_session", { { "sessionId", "p" } }).has_value());
    // The session has to be created before this point, since the commands below fail once the lock
    // is poisoned.
    sessions.sessions.poison_for_testing();
    auto get = harness.call("get_one_sentence_native_preview_compositor_session", { { "sessionId", "p" } });
    ASSERT_TRUE(get.is_error());
    EXPECT_EQ(get.error().message, "native preview compositor session lock poisoned");
    auto offset = harness.call("offset_one_sentence_native_preview_studio_layer", { { "sessionId", "p" }, { "layerId", "L" }, { "deltaX", 0 }, { "deltaY", 0 } });
    ASSERT_TRUE(offset.is_error());
    // This message begins with a capital N, unlike those of get and update, and the comparison is
    // exact.
    EXPECT_EQ(offset.error().message, "Native preview compositor session lock poisoned");
    // The composition is valid and "q" is a new id, so the only cause of failure left is the
    // poisoned lock.
    auto update = harness.call("update_one_sentence_native_preview_compositor_session", { { "sessionId", "q" }, { "compositionJson", "{}" } });
    ASSERT_TRUE(update.is_error());
    EXPECT_EQ(update.error().message, "native preview compositor session lock poisoned");
    sessions.sessions.clear_poison_for_testing();
}

}
