/*
 * Sends eleven commands for one preview compositor session through a single workspace, then checks
 * the replies by their index in the batch. The order of the batch carries the test: the session is
 * created, a surface is attached, an update and an attach to an unknown session fail, and presents
 * alternate with status reads so that a read shows the counters left by the present before it. A
 * detach near the end is followed by one more present and read, which shows what the session kept
 * and what it dropped.
 */
#include "font_fixtures.h"

namespace vorlane::testing {

namespace {

// Returns a reference into the reply, so the reply must outlive its use; here the replies vector
// holds it to the end of the test. A failed reply is recorded with the start of its text, and the
// test goes on.
const Json& value(const Json& reply)
{
    EXPECT_TRUE(reply["ok"]) << reply.dump().substr(0, 600);
    return reply["value"];
}

// A reply without an error key gives an empty string, so the caller's comparison fails and shows
// it.
std::string error(const Json& reply)
{
    EXPECT_FALSE(reply["ok"]) << reply.dump().substr(0, 600);
    return reply.value("error", "");
}

}

// The headless tool has no window: the surface stays pending, presents fail
// and the status tells why, while compositing and its counters still run.
TEST(PreviewSurface, CommandsWithoutAWindow)
{
    FontWorkspace workspace;
    workspace.add(dejavu_sans, "黑体.ttf");
    Json composition = {
        { "canvas", { { "width", 320 }, { "height", 180 }, { "background", "#102030" } } },
        { "timelineLayers",
            Json::array({ { { "id", "t" }, { "type", "text" }, { "textRenderMode", "native" }, { "content", "Hi" }, { "start", 0 }, { "end", 5 },
                { "rect", { { "x", 10 }, { "y", 10 }, { "width", 200 }, { "height", 80 } } }, { "style", { { "fontSize", 48 } } } } }) },
    };
    // The host always reports itself ready, so a surface that stays pending can't be put down to
    // the host.
    auto surface = [](Json rect) { return Json { { "rect", rect }, { "nativeHost", { { "ready", true } } }, { "mode", "page-mode" } }; };
    auto present = call("render_one_sentence_native_preview_surface_frame", { { "sessionId", "s" } });
    auto get = call("get_one_sentence_native_preview_compositor_session", { { "sessionId", "s" } });
    auto replies = workspace.invoke({
        call("update_one_sentence_native_preview_compositor_session", { { "sessionId", "s" }, { "compositionJson", composition.dump() } }),
        call("attach_one_sentence_native_preview_surface",
            { { "sessionId", "s" }, { "surface", surface({ { "physicalX", 5 }, { "physicalWidth", 0 }, { "physicalHeight", 90 } }) } }),
        call("update_one_sentence_native_preview_surface",
            { { "sessionId", "s" }, { "surface", surface({ { "physicalWidth", 320 }, { "physicalHeight", 180 } }) } }),
        call("attach_one_sentence_native_preview_surface", { { "sessionId", "missing" }, { "surface", surface({}) } }),
        present,
        get,
        present,
        get,
        call("detach_one_sentence_native_preview_surface", { { "sessionId", "s" } }),
        present,
        get,
    });
    // The checks below index up to replies[10], so a short batch must stop the test here.
    ASSERT_EQ(replies.size(), 11u);

    auto& pending = value(replies[1]);
    EXPECT_EQ(pending["backend"], "native-gpu-preview-compositor-session");
    // The session update and the attach each count as one revision. The failed update and the
    // failed presents below add none, so it is still 2 at replies[5], and the detach makes it 3.
    EXPECT_EQ(pending["revision"], 2);
    EXPECT_EQ(pending["nativeSurfaceReady"], false);
    EXPECT_EQ(pending["nativeHostReady"], true);
    EXPECT_EQ(pending["surfaceMode"], "persistent-gpu-preview-compositor-session");
    EXPECT_EQ(pending["nativeSurfaceUsesRealWindowSurface"], false);
    auto& info = pending["surface"];
    // The attach asked for a width of 0. That doesn't fail the command: the session takes the
    // surface, echoes its rect and gives the reason for its pending state.
    EXPECT_EQ(info["nativeSurfacePendingReason"], "invalid-preview-surface-rect");
    EXPECT_EQ(info["nativeSurfaceRenderer"], "native-gpu-preview-compositor-fallback");
    EXPECT_EQ(info["dataUrlFallbackRole"], "fallback-only-when-native-surface-unavailable");
    EXPECT_EQ(info["persistentCompositorSession"], true);
    EXPECT_EQ(info["rect"]["physicalX"], 5);

    EXPECT_EQ(error(replies[2]), "main webview window not found for native preview surface");
    EXPECT_EQ(error(replies[3]), "Native preview compositor session not found: missing");

    // Compositing runs before the presenter is needed: one build, then a hit.
    EXPECT_EQ(error(replies[4]), "native preview surface presenter missing");
    auto& after_first = value(replies[5]);
    EXPECT_EQ(after_first["nativeSurfaceLastError"], "native preview surface presenter missing");
    EXPECT_EQ(after_first["nativeSurfaceCompositor"]["compositorInits"], 1);
    EXPECT_EQ(after_first["nativeSurfaceCompositor"]["sessionBuilds"], 1);
    EXPECT_EQ(after_first["nativeSurfaceCompositor"]["sessionHits"], 0);
    EXPECT_EQ(after_first["nativeSurfaceCompositor"]["persistentCompositor"], true);
    EXPECT_TRUE(after_first["nativeSurfaceCompositor"]["signature"].get<std::string>().starts_with("fnv64_"));
    EXPECT_EQ(after_first["revision"], 2);
    EXPECT_EQ(error(replies[6]), "native preview surface presenter missing");
    // The composition hasn't changed between the two presents, so the second reuses the frame
    // session: one hit, and the build count stays at 1.
    EXPECT_EQ(value(replies[7])["nativeSurfaceCompositor"]["sessionHits"], 1);
    EXPECT_EQ(value(replies[7])["nativeSurfaceCompositor"]["sessionBuilds"], 1);

    // Detach drops the frame session: the next present builds again.
    auto& detached = value(replies[8]);
    EXPECT_TRUE(detached["surface"].is_null());
    EXPECT_EQ(detached["surfaceMode"], "none");
    EXPECT_EQ(detached["nativeSurfaceCompositor"]["signature"], "");
    EXPECT_EQ(detached["revision"], 3);
    EXPECT_EQ(error(replies[9]), "native preview surface presenter missing");
    // The counters run on across the detach: the second build is added to the first, while the
    // compositor itself is still the one made by the first present.
    EXPECT_EQ(value(replies[10])["nativeSurfaceCompositor"]["sessionBuilds"], 2);
    EXPECT_EQ(value(replies[10])["nativeSurfaceCompositor"]["compositorInits"], 1);
}

}
