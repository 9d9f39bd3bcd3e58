"""The timeline of the one-sentence studio on the real window: a talk video
is imported and the dynamic preview built; a text layer is added, moved,
trimmed and put on a new track by pointer drags; its track is locked and a
drag is refused with the lock's message; the source video is duplicated and
a transition is laid between the two videos and removed again; in layout
editing the text is dragged inside the scene page of the preview frame and
the move is undone with Ctrl+Z. Each edit is checked in the project the
preview refresh saves. Screenshots in the light and a dark skin go to the
artifacts folder."""

import argparse
import glob
import json
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Harness, end_window_test, StandIn  # noqa: E402
from cutting_test import CuttingPage, DialogQueue  # noqa: E402
from one_sentence_test import make_video  # noqa: E402

CTRL = "\ue009"


class TimelinePage(CuttingPage):
    def pointer(self, steps):
        self.s._request("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": steps}]})
        self.s._request("DELETE", "/actions")

    def drag(self, x, y, to_x, to_y):
        self.pointer([
            {"type": "pointerMove", "x": int(x), "y": int(y), "origin": "viewport"},
            {"type": "pointerDown", "button": 0},
            {"type": "pointerMove", "x": int((x + to_x) / 2), "y": int((y + to_y) / 2), "origin": "viewport", "duration": 80},
            {"type": "pointerMove", "x": int(to_x), "y": int(to_y), "origin": "viewport", "duration": 80},
            {"type": "pointerUp", "button": 0}])

    def box(self, css):
        return self.js("const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left, r.top, r.width, r.height]", css)

    def block(self, layer_id):
        return self.js("""const e = document.querySelector(`.tl-layer[data-layer-id="${arguments[0]}"]`);
            return e && { start: +e.dataset.start, end: +e.dataset.end, track: e.closest('[data-track-id]').dataset.trackId }""", layer_id)

    def ctrl_key(self, key):
        self.s._request("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
            {"type": "keyDown", "value": CTRL}, {"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}, {"type": "keyUp", "value": CTRL}]}]})
        self.s._request("DELETE", "/actions")

    def in_frame(self, script, *args):
        """A script run inside the preview frame's scene page."""
        index = self.js("const w = document.querySelector('.os-preview-frame').contentWindow;"
                        " for (let i = 0; i < window.frames.length; i++) if (window.frames[i] === w) return i; return -1")
        self.s._request("POST", "/frame", {"id": index})
        try:
            return self.js(script, *args)
        finally:
            self.s._request("POST", "/frame/parent")


def newest_composition(home, after):
    """The composition.json of the newest project saved after `after` (seconds since the epoch)."""
    paths = [p for p in glob.glob(os.path.join(home, "data", "**", "vezozevudav-one-sentence", "projects", "*", "composition.json"), recursive=True)
             if os.path.getmtime(p) > after]
    if not paths:
        return None
    with open(max(paths, key=os.path.getmtime), encoding="utf-8") as handle:
        return json.load(handle)


def wait_saved(page, home, after, check, what):
    """Wait until the preview refresh has saved a project whose composition passes `check`."""
    found = {}

    def saved():
        composition = newest_composition(home, after)
        found["value"] = composition
        return composition is not None and check(composition)
    try:
        page.s.wait_for(saved, timeout=30, what=what)
    except Exception:
        print(json.dumps(found.get("value"), ensure_ascii=False)[:2000])
        raise
    return found["value"]


def layer_of(composition, layer_id):
    return next((layer for layer in composition["timelineLayers"] if layer["id"] == layer_id), None)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)

    home = tempfile.mkdtemp(prefix="vorlane-e2e-one-sentence-timeline-")
    video = os.path.join(home, "口播素材.mp4")
    make_video(video)
    dialogs = DialogQueue(os.path.join(home, "dialog-answers"))
    stand_in = StandIn(options.stand_in, os.path.join(home, "stand-in"))
    harness = Harness(options.app, home=home, extra_env={"API_BASE_URL": stand_in.base, "VORLANE_AUTOMATION_DIALOG_ANSWERS": dialogs.path})
    try:
        session = harness.start()
        page = TimelinePage(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench")
        page.resize(1440, 900)
        page.skin("light")
        page.click(".nav-item[data-view='one_sentence_video']")
        page.wait("return !!document.querySelector('.one-sentence-page') && !document.querySelector('.route-loading')", "the studio")

        dialogs.answer(video)
        page.click(".os-pick-video")
        page.wait("return document.querySelector('.os-subtitle-status').textContent === '可提取'", "the imported video")
        page.clear_toasts()
        page.click(".os-preview-button")
        page.wait_toast("动态预览已生成", timeout=60)
        page.wait("return !!document.querySelector('.tl-panel .tl-layer[data-layer-id=\"timeline_source_video\"]')", "the timeline")
        # The talk video's own length, read from its metadata in the window, sets the source layer (the video is 4 s).
        page.wait("const e = document.querySelector('.tl-layer[data-layer-id=\"timeline_source_video\"]'); return !!e && Math.abs(+e.dataset.end - 4) < 0.1",
                  "the source layer as long as the video", timeout=20)
        assert page.js("return document.querySelector('.os-sound-timeline').classList.contains('closed')"), "the sound timeline starts closed"

        # A text layer added at the playhead, on text track 1.
        mark = time.time()
        page.clear_toasts()
        page.click(".tl-add-text")
        page.wait_toast("已添加视频文字：普通文字")
        page.wait("return !document.querySelector('.os-sound-timeline').classList.contains('closed')", "the sound timeline opened by the insertion")
        page.js("const t = document.querySelector('.os-timeline'); t.scrollTop = t.scrollHeight")
        session.screenshot(os.path.join(options.artifacts, "one-sentence-timeline-sounds-light.png"))
        page.js("document.querySelector('.os-timeline').scrollTop = 0")
        text_id = page.js("return document.querySelector('.tl-layer[data-kind=\"text\"]').dataset.layerId")
        added = wait_saved(page, home, mark, lambda c: layer_of(c, text_id) is not None, "the added text in the saved project")
        assert page.block(text_id) == {"start": 0, "end": 4, "track": "text_timeline_track_1"}, page.block(text_id)

        # Moved by two seconds, then trimmed at its end by one (48 px a second).
        x, y, w, h = page.box(f".tl-layer[data-layer-id='{text_id}']")
        page.drag(x + w / 2, y + h / 2, x + w / 2 + 96, y + h / 2)
        page.wait(f"return Math.abs(+document.querySelector(`.tl-layer[data-layer-id='{text_id}']`).dataset.start - 2) < 0.05", "the moved text")
        x, y, w, h = page.box(f".tl-layer[data-layer-id='{text_id}'] .tl-edge-end")
        page.drag(x + w / 2, y + h / 2, x + w / 2 - 48, y + h / 2)
        page.wait(f"return Math.abs(+document.querySelector(`.tl-layer[data-layer-id='{text_id}']`).dataset.end - 5) < 0.05", "the trimmed text")
        block = page.block(text_id)
        assert abs(block["start"] - 2) < 0.05 and abs(block["end"] - 5) < 0.05, block

        # Dropped on the new-track row: a second text track.
        page.clear_toasts()
        x, y, w, h = page.box(f".tl-layer[data-layer-id='{text_id}']")
        nx, ny, nw, nh = page.box(".tl-new-track .tl-lane")
        page.drag(x + w / 2, y + h / 2, x + w / 2, ny + nh / 2)
        page.wait_toast("已新建文字轨道并放入该文字")
        assert page.block(text_id)["track"] == "text_timeline_track_2", page.block(text_id)
        mark_track = time.time()
        saved = wait_saved(page, home, mark_track - 5, lambda c: (layer_of(c, text_id) or {}).get("trackId") == "text_timeline_track_2", "the new track saved")
        assert saved["trackOrder"][0] == "text_timeline_track_2", saved.get("trackOrder")

        # The track locked: a drag is refused with the lock's message, then unlocked.
        page.click("[data-track-id='text_timeline_track_2'] .tl-locked")
        page.clear_toasts()
        x, y, w, h = page.box(f".tl-layer[data-layer-id='{text_id}']")
        page.drag(x + w / 2, y + h / 2, x + w / 2 + 96, y + h / 2)
        page.wait_toast("该轨道已锁定，请先解锁再操作")
        assert abs(page.block(text_id)["start"] - 2) < 0.05, page.block(text_id)
        page.click("[data-track-id='text_timeline_track_2'] .tl-locked")
        session.screenshot(os.path.join(options.artifacts, "one-sentence-timeline-light.png"))

        # Two videos on the main track: the source duplicated; a transition laid between them and removed.
        page.click(".tl-layer[data-layer-id='timeline_source_video']")
        page.wait("return !!document.querySelector('.li-inspector .li-duplicate')", "the inspector")
        page.clear_toasts()
        page.click(".li-inspector .li-duplicate")
        page.wait_toast("已复制时间轴图层")
        page.clear_toasts()
        mark = time.time()
        page.click(".tl-apply-transition")
        page.wait_toast("已插入转场：淡入淡出")
        page.wait("return document.querySelectorAll('.tl-transition').length === 1", "the transition on the main track")
        laid = wait_saved(page, home, mark, lambda c: any(layer.get("id", "").startswith("timeline_copy_") and (layer.get("animation") or {}).get("enter") == "fade"
                                                              for layer in c["timelineLayers"]), "the transition saved")
        source = layer_of(laid, "timeline_source_video")
        copy = next(layer for layer in laid["timelineLayers"] if layer["id"].startswith("timeline_copy_"))
        assert copy["start"] < source["end"] and source["animation"]["exit"] == "fade", (source, copy)
        session.screenshot(os.path.join(options.artifacts, "one-sentence-timeline-transition-light.png"))
        page.clear_toasts()
        mark = time.time()
        page.click(".tl-transition-remove")
        page.wait_toast("已删除转场")
        page.wait("return document.querySelectorAll('.tl-transition').length === 0", "the transition removed")
        removed = wait_saved(page, home, mark, lambda c: (layer_of(c, "timeline_source_video").get("animation") or {}).get("exit") == "none", "the removal saved")
        cut = [layer for layer in removed["timelineLayers"] if layer["id"] == "timeline_source_video" or layer["id"].startswith("timeline_copy_")]
        assert cut[0]["end"] == cut[1]["start"], cut

        # Layout editing: the text dragged inside the scene page, then undone with Ctrl+Z.
        # The ruler at 3 s puts the playhead inside the text, which the scene page then draws.
        page.js("const r = document.querySelector('.tl-ruler'); r.dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: r.getBoundingClientRect().left + 3 * 48 }))")
        page.wait("return document.querySelector('.tl-time').textContent.startsWith('3.00s')", "the playhead at 3 s")
        page.click(".tl-design-edit")
        page.wait(f"return !!document.querySelector('.os-preview-frame')", "the preview frame")
        deadline = time.time() + 20
        rect = None
        while time.time() < deadline:
            rect = page.in_frame("""const e = document.querySelector(`.composition-layer[data-layer-id="${arguments[0]}"]`);
                const stage = document.querySelector('main.stage');
                if (!e || !stage.classList.contains('composition-editing')) return null;
                const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height, e.style.left]""", text_id)
            if rect:
                break
            time.sleep(0.3)
        assert rect, "the text layer in the scene page, in layout editing"
        fx, fy, _, _ = page.box(".os-preview-frame")
        before_x = layer_of(removed, text_id)["rect"]["x"]
        page.clear_toasts()
        mark = time.time()
        start_x, start_y = fx + rect[0] + rect[2] / 2, fy + rect[1] + rect[3] / 2
        page.drag(start_x, start_y, start_x + 60, start_y + 30)
        page.wait_toast("图层布局已保存到编排 JSON")
        moved = wait_saved(page, home, mark, lambda c: layer_of(c, text_id)["rect"]["x"] != before_x, "the dragged layout saved")
        assert layer_of(moved, text_id)["rect"]["x"] > before_x, (before_x, layer_of(moved, text_id)["rect"])
        mark = time.time()
        page.ctrl_key("z")
        wait_saved(page, home, mark, lambda c: layer_of(c, text_id)["rect"]["x"] == before_x, "the undone layout saved")
        session.screenshot(os.path.join(options.artifacts, "one-sentence-timeline-layout-light.png"))
        page.skin("dark-corvan")
        session.screenshot(os.path.join(options.artifacts, "one-sentence-timeline-dark-corvan.png"))
        page.skin("light")
        session.close()
    except Exception:
        try:
            session.screenshot(os.path.join(options.artifacts, "one-sentence-timeline-failure.png"))
            print(page.toasts())
        except Exception:
            pass
        raise
    finally:
        end_window_test(harness, stand_in, home)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
