"""The one-sentence studio's stage as its native preview on the real window:
over a plain-coloured talk video and a blank template, an ordinary Chinese
text and a studio text are added with the timeline's tools and retyped on the
stage with the mouse and the keyboard. With nothing selected the preview
compositor session's native surface lies over the stage: the session holds
the new texts and the talk video's frame, and the X display shows the video
and both texts where the surface is, changed by the edits (the page's own
stage hidden beneath it while the display is read). Fonts are the program's
own; the test registers none. Screenshots in the light and a dark skin go to
the artifacts folder."""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Harness, StandIn, end_window_test  # noqa: E402
from cutting_test import CuttingPage, DialogQueue  # noqa: E402
from one_sentence_layers_test import pick  # noqa: E402
from one_sentence_stage_test import RECT, drag  # noqa: E402
from native_preview_surface_test import Screen, absolute_origin, surface_windows  # noqa: E402

TALK_RGB = (0x20, 0x50, 0xA0)
INVOKE = """
    const done = arguments[arguments.length - 1];
    window.__VORLANE_BRIDGE__.invoke(arguments[0], arguments[1])
      .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));
"""


def make_talk_video(path):
    colour = "0x%02X%02X%02X" % TALK_RGB
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", f"color=c={colour}:s=640x360:r=25:d=6", "-f", "lavfi", "-i", "sine=f=440:d=6",
                    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path], check=True, stdin=subprocess.DEVNULL)


def near(colour, expected, tolerance=24):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def double_click(session, x, y):
    actions = [{"type": "pointerMove", "duration": 0, "origin": "viewport", "x": int(x), "y": int(y)},
               {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0},
               {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]
    session._request("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": actions}]})
    session._request("DELETE", "/actions")


def click_at(session, x, y):
    actions = [{"type": "pointerMove", "duration": 0, "origin": "viewport", "x": int(x), "y": int(y)},
               {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]
    session._request("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": actions}]})
    session._request("DELETE", "/actions")


def retype(page, session, layer_id, text):
    """A double click on the layer, its text selected and typed over, Enter.

    The layer is chosen with a click first and the double click waits for the
    stage to have taken it: choosing a layer takes the native surface away,
    and a busy machine could otherwise stretch that work between the two
    clicks past the double-click time."""
    x, y, w, h = page.js(RECT, f".os-stage-layer[data-layer-id='{layer_id}']")
    click_at(session, x + w / 2, y + h / 2)
    page.wait(f"return window.__oneSentenceEditor.selectedLayerIds.value.join() === {json.dumps(layer_id)}"
              " && document.querySelector('.os-player').dataset.nativeSurface === 'page'", "the layer chosen on the stage")
    x, y, w, h = page.js(RECT, f".os-stage-layer[data-layer-id='{layer_id}']")
    double_click(session, x + w / 2, y + h / 2)
    page.wait("return !!document.querySelector('.os-stage-editor')", "the inline editor")
    page.js("document.querySelector('.os-stage-editor').select()")
    session.send_keys(".os-stage-editor", text)
    session.send_keys(".os-stage-editor", "\ue007")
    page.wait(f"return !document.querySelector('.os-stage-editor') && window.__oneSentenceEditor.composition.value.timelineLayers"
              f".find((l) => l.id === '{layer_id}').content === {json.dumps(text, ensure_ascii=False)}", f"the layer retyped as {text}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)

    home = tempfile.mkdtemp(prefix="vorlane-e2e-native-stage-")
    video = os.path.join(home, "纯色口播.mp4")
    make_talk_video(video)
    resources = os.path.join(home, "resources")
    os.makedirs(resources)
    os.symlink(os.path.join(os.path.dirname(options.app), "resources", "vezozevudav-framework"), os.path.join(resources, "vezozevudav-framework"))
    dialogs = DialogQueue(os.path.join(home, "dialog-answers"))
    stand_in = StandIn(options.stand_in, os.path.join(home, "stand-in"))
    harness = Harness(options.app, home=home, extra_env={
        "API_BASE_URL": stand_in.base, "VORLANE_AUTOMATION_DIALOG_ANSWERS": dialogs.path, "VORLANE_RESOURCE_INSTALL_DIR": resources,
    })
    page = None
    try:
        session = harness.start()
        display = harness.environment["DISPLAY"]
        page = CuttingPage(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench")
        page.resize(1440, 900)
        page.skin("light")
        page.click(".nav-item[data-view='one_sentence_video']")
        page.wait("return !!document.querySelector('.one-sentence-page') && !document.querySelector('.route-loading')", "the studio")

        # The talk video and a blank template: the stage holds only the video and the texts added below.
        dialogs.answer(video)
        page.click(".os-pick-video")
        page.wait("return document.querySelector('.os-subtitle-status').textContent === '可提取'", "the imported video")
        page.click(".os-template-blank")
        page.clear_toasts()
        page.click(".os-preview-button")
        page.wait_toast("动态预览已生成", timeout=60)
        page.click(".os-player-scene-toggle")
        page.wait("return document.querySelector('.os-player')?.dataset.mode === 'source' && !!document.querySelector('.os-preview-source')", "the stage over the talk video")

        page.clear_toasts()
        page.click(".tl-add-text")
        page.wait_toast("已添加视频文字：普通文字")
        page.clear_toasts()
        pick(page, ".tl-studio-text", "金色描边")
        page.wait_toast("已添加花字：金色描边")
        ids = page.js("""const layers = window.__oneSentenceEditor.composition.value.timelineLayers;
            return [layers.find((l) => l.textLayerKind === 'ordinary').id, layers.find((l) => l.textLayerKind === 'studio').id]""")
        ordinary, studio = ids
        # The studio text, added over the ordinary one, is dragged up out of its way.
        x, y, w, h = page.js(RECT, f".os-stage-layer[data-layer-id='{studio}']")
        drag(session, [(x + w / 2, y + h / 2), (x + w / 2, y + h / 2 - 50), (x + w / 2, y + h / 2 - 100)])
        page.wait(f"return !!document.querySelector(\".os-stage-studio-frame[data-layer-id='{studio}']\")", "the studio text's raster on the stage")

        # Played past the texts' fade-in, then paused.
        page.click(".os-player-play")
        page.wait("return window.__oneSentenceEditor.currentTime.value > 1.2", "the playhead past the fade-in")
        page.click(".os-player-play")
        page.wait("return !window.__oneSentenceEditor.playing.value", "the paused preview")
        assert page.js("return window.__oneSentenceEditor.currentTime.value") < 4, "the preview played past the texts"

        def surface_screen(name, presented_before=0, holds=None, settled=None):
            """The session's status and the X display once the surface shows the stage (the page's stage hidden under it),
            when `holds` is given once the session holds what it asks for, and when `settled` is given once the display
            satisfies it."""
            stage_box = page.js(RECT, ".os-stage")
            x0, y0 = stage_box[0] + 5, stage_box[1] + 5
            click_at(session, x0, y0)
            page.wait("return window.__oneSentenceEditor.selectedLayerIds.value.length === 0", "nothing selected")
            page.wait("return document.querySelector('.os-player').dataset.nativeSurface === 'attached'", "the native surface over the stage", timeout=60)
            session_id = page.js("return document.querySelector('.os-player').dataset.nativeSession")

            def session_status():
                reply = session.execute_async(INVOKE, "get_one_sentence_native_preview_compositor_session", {"sessionId": session_id})
                assert reply["ok"], reply
                return reply["value"]
            if holds:
                # The page hands an edit to the session a moment after it is
                # made, the studio text only once its new raster is drawn; the
                # page presents each update it makes while the surface is attached.
                session.wait_for(lambda: holds(session_status()), timeout=120, what="the session holding the edits")

            def presented():
                status = session_status()
                frame = status.get("videoFrameRgba") or {}
                fresh = status["nativeSurfacePresentedFrames"] > presented_before and status["nativeSurfaceUsesRealWindowSurface"]
                return status if fresh and frame.get("width") == 1920 and not status["nativeSurfaceLastError"] else None
            status = session.wait_for(presented, timeout=60, what="a presented frame over the talk video")
            windows = surface_windows(display)
            assert len(windows) == 1, windows
            origin = absolute_origin(display, windows[0])
            page.js("document.querySelector('.os-stage').style.visibility = 'hidden'; document.querySelector('.os-player-canvas').style.visibility = 'hidden'")
            try:
                # The presented frame shows on the X server's own time: read until the talk video fills a corner.
                def shown():
                    shot = Screen(display, os.path.join(options.artifacts, f"one-sentence-native-stage-{name}.png"))
                    if not near(shot.at(origin[0] + 6, origin[1] + 6), TALK_RGB):
                        return None
                    return shot if settled is None or settled(shot, origin, stage_box) else None
                shot = session.wait_for(shown, timeout=60, interval=0.3, what="the talk video on the surface" + (" with the edits" if settled else ""))
            finally:
                page.js("document.querySelector('.os-stage').style.visibility = ''; document.querySelector('.os-player-canvas').style.visibility = ''")
            return status, shot, origin, stage_box

        before_status, before, origin, stage_box = surface_screen("before")
        session.screenshot(os.path.join(options.artifacts, "one-sentence-native-stage-light.png"))

        def box_of(layer_id, origin, stage_box):
            composition = page.js("return window.__oneSentenceEditor.composition.value")
            scale = stage_box[2] / composition["canvas"]["width"]
            rect = next(layer["rect"] for layer in composition["timelineLayers"] if layer["id"] == layer_id)
            return (origin[0] + int(rect["x"] * scale), origin[1] + int(rect["y"] * scale), max(1, int(rect["width"] * scale)), max(1, int(rect["height"] * scale)))

        def changed(after, box):
            bx, by, bw, bh = box
            points = [(bx + i, by + j) for j in range(0, bh, 2) for i in range(0, bw, 2)]
            moved = sum(1 for p in points if max(abs(a - b) for a, b in zip(before.at(*p), after.at(*p))) > 48)
            return moved / max(1, len(points))

        # Both texts retyped on the stage; each edit reaches the session: the
        # ordinary text's texture is keyed by its words, the studio text's
        # raster slots by the raster drawn. Once the session holds both, the
        # display shows the edits on the X server's own time: read it until
        # both boxes show them.
        retype(page, session, ordinary, "今天很好")
        retype(page, session, studio, "花字改好了")

        def studio_keys(status):
            return {layer["textureKey"] for layer in status["layers"] if layer["id"].startswith(studio + "#")}

        def holds_edits(status):
            layers = {layer["id"]: layer for layer in status["layers"]}
            retyped = "|今天很好|" in (layers.get(ordinary, {}).get("textureKey") or "")
            redrawn = studio_keys(status) and not studio_keys(status) & studio_keys(before_status)
            return retyped and redrawn
        after_status, after, origin, stage_box = surface_screen(
            "after", before_status["nativeSurfacePresentedFrames"], holds=holds_edits,
            settled=lambda shot, origin, stage_box: all(changed(shot, box_of(layer, origin, stage_box)) > 0.02 for layer in (ordinary, studio)))

        assert after_status["revision"] > before_status["revision"], (before_status["revision"], after_status["revision"])
        assert after_status["videoFrameRgba"]["frameCacheKey"].startswith("http://127.0.0.1:"), after_status["videoFrameRgba"]
        assert after_status["nativeSurfaceUsesRealWindowSurface"] is True, after_status
        layers = {layer["id"]: layer for layer in after_status["layers"]}
        assert ordinary in layers and layers[ordinary]["active"], list(layers)
        assert any(key.startswith(studio + "#") and layer["active"] for key, layer in layers.items()), list(layers)

        def drawn(shot, box):
            bx, by, bw, bh = box
            points = [(bx + i, by + j) for j in range(0, bh, 2) for i in range(0, bw, 2)]
            return sum(1 for p in points if not near(shot.at(*p), TALK_RGB)) / max(1, len(points))

        for name, layer_id in (("ordinary", ordinary), ("studio", studio)):
            box = box_of(layer_id, origin, stage_box)
            assert drawn(after, box) > 0.03, f"the {name} text is not drawn on the surface: {drawn(after, box)}"
            assert changed(after, box) > 0.02, f"the {name} text did not change on the surface: {changed(after, box)}"
        # The talk video fills the surface where no text lies.
        for point in ((origin[0] + 6, origin[1] + 6), (origin[0] + int(stage_box[2]) - 8, origin[1] + int(stage_box[3]) - 8)):
            assert near(after.at(*point), TALK_RGB), (point, after.at(*point))

        page.skin("dark-corvan")
        session.screenshot(os.path.join(options.artifacts, "one-sentence-native-stage-dark-corvan.png"))
        page.skin("light")
        # Leaving the page takes the surface away with its session.
        page.click(".floating-back")
        page.wait("return !document.querySelector('.one-sentence-page')", "the page left")
        session.wait_for(lambda: not surface_windows(display), what="the surface gone")
        session.close()
    except Exception:
        try:
            session.screenshot(os.path.join(options.artifacts, "one-sentence-native-stage-failure.png"))
            print(page.toasts() if page else "")
            print(page.js("const p = document.querySelector('.os-player'); return p && [p.dataset.nativeSurface, p.dataset.nativeError]") if page else "")
        except Exception:
            pass
        raise
    finally:
        end_window_test(harness, stand_in, home)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
