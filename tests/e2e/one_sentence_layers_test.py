"""The layered export of the one-sentence studio on the real window against
the stand-ins: over a plain-coloured talk video and the card template, an
ordinary native text, a studio text preset and one of the user's local
components are added with the timeline's insertion tools; a page-drawn
"neon_scan" text, which no tool adds, comes from a stored composition (the
one the last preview refresh saved, with that layer added) restored into the
editing session. The composition is exported once before those layers and
once with them: the bar only moves forward, the toast names the duration,
the task rows are "success", the MP4 passes ffprobe, each layer shows in its
box of the decoded frames (against the same frame of the export without it),
the talk video, smaller than the canvas, fills the frame, and both exports
have the size fitted from the "720p Fast" preset. Screenshots in the light
and a dark skin go to the artifacts folder."""

import argparse
import glob
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Harness, end_window_test, StandIn  # noqa: E402
from cutting_test import CuttingPage, DialogQueue  # noqa: E402

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
# The talk video's one colour, so that what the layers add stands out from it.
TALK_RGB = (0x20, 0x50, 0xA0)
PLAN = {"id": "e2e-layers-plan", "videoType": "card_talking", "prompt": "六秒短片", "duration": 6, "specText": "", "htmlSource": "",
        "createdAt": "2026-01-01 00:00:00", "updatedAt": "2026-01-01 00:00:00"}
COMPONENT = {"id": "e2e_green_card", "name": "绿色卡片", "kind": "shot_card", "source": "local",
             "defaultRect": {"x": 0, "y": 0, "width": 560, "height": 300},
             "elements": [{"id": "g1", "kind": "shape", "x": 0, "y": 0, "width": 560, "height": 300, "background": "#00C853", "opacity": 1}]}
STUDIO_PRESET = "金色描边"
# Where each layer is put on the 1920 x 1080 canvas: apart from each other.
BOXES = {
    "ordinary": {"x": 100, "y": 90, "width": 640, "height": 170},
    "neon": {"x": 1080, "y": 90, "width": 760, "height": 200},
    "studio": {"x": 60, "y": 400, "width": 1200, "height": 240},
    "component": {"x": 1300, "y": 700, "width": 560, "height": 300},
}
NEON_LAYER = {
    "id": "timeline_text_neon_restored", "type": "text", "name": "霓虹扫描", "visible": True, "locked": False,
    "content": "霓虹扫描", "resolvedText": "霓虹扫描", "renderMode": "pixi", "textRenderMode": "pixi", "textLayerKind": "decorative",
    "trackId": "text_timeline_track_3", "start": 0, "end": 5,
    "style": {"color": "#00FFFF", "background": "transparent", "fontFamily": "黑体", "fontSize": 120, "fontWeight": 900, "textAlign": "center",
              "lineHeight": 1.1, "strokeColor": "#0044EE", "strokeWidth": 6, "glowColor": "#22D3EE", "glowRadius": 24, "glowIntensity": 0.9,
              "textEffectPreset": "neon_scan", "zIndex": 10100, "opacity": 1},
    "animation": {"enter": "none", "exit": "none", "duration": 0.25},
}
# The page's editing session, found in the mounted component tree (the page provides it to its panels).
SESSION_JS = """
const seen = new Set();
function find(vnode) {
  if (!vnode || typeof vnode !== 'object' || seen.has(vnode)) return null;
  seen.add(vnode);
  const instance = vnode.component;
  if (instance) {
    for (const key of Object.getOwnPropertySymbols(instance.provides || {}))
      if (key.description === 'one-sentence-editor-session') return instance.provides[key];
    const found = find(instance.subTree);
    if (found) return found;
  }
  if (vnode.suspense) { const found = find(vnode.suspense.activeBranch); if (found) return found; }
  if (Array.isArray(vnode.children)) for (const child of vnode.children) { const found = find(child); if (found) return found; }
  return null;
}
const session = find(document.querySelector('#app')._vnode);
"""
SCALE = 4  # frames are compared at a quarter of the canvas


def make_talk_video(path):
    colour = "0x%02X%02X%02X" % TALK_RGB
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", f"color=c={colour}:s=640x360:r=25:d=4", "-f", "lavfi", "-i", "sine=f=440:d=4",
                    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def frame_at(video, at):
    """The frame shown at `at` seconds as RGB rows, at a quarter of the canvas."""
    width, height = 1920 // SCALE, 1080 // SCALE
    run = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-ss", str(at), "-i", video, "-frames:v", "1", "-vf", f"scale={width}:{height}",
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], check=True, capture_output=True)
    assert len(run.stdout) == width * height * 3, len(run.stdout)
    return run.stdout, width


def pixels(frame, box):
    data, width = frame
    x0, y0 = int(box["x"]) // SCALE, int(box["y"]) // SCALE
    x1, y1 = (int(box["x"]) + int(box["width"])) // SCALE, (int(box["y"]) + int(box["height"])) // SCALE
    for y in range(y0, y1):
        for x in range(x0, x1):
            at = (y * width + x) * 3
            yield data[at], data[at + 1], data[at + 2]


def changed_share(before, after, box):
    """The share of the box's pixels that differ clearly between two frames."""
    pairs = list(zip(pixels(before, box), pixels(after, box)))
    changed = sum(1 for a, b in pairs if max(abs(a[i] - b[i]) for i in range(3)) > 48)
    return changed / max(1, len(pairs))


def talk_share(frame, box):
    """The share of the box's pixels showing the talk video's colour."""
    inside = list(pixels(frame, box))
    return sum(1 for p in inside if max(abs(p[i] - TALK_RGB[i]) for i in range(3)) < 40) / max(1, len(inside))


def newest_composition(home, after):
    paths = [p for p in glob.glob(os.path.join(home, "data", "**", "vezozevudav-one-sentence", "projects", "*", "composition.json"), recursive=True)
             if os.path.getmtime(p) > after]
    if not paths:
        return None
    with open(max(paths, key=os.path.getmtime), encoding="utf-8") as handle:
        return json.load(handle)


def export(page, dialogs, exports, first):
    """One export of the current composition from the dialog: its file and the toast."""
    page.clear_toasts()
    if first:
        dialogs.answer(exports)
    page.click(".os-export")
    if first:
        page.wait_toast("已设置导出文件夹")
    # A dialog that finished an export offers another one, with a fresh file name.
    page.js("[...document.querySelectorAll('.el-dialog__footer button')].find((b) => b.textContent.trim() === '再次导出')?.click()")
    page.wait("return (document.querySelector('input[data-test=\"export-path\"]')?.value ?? '').endsWith('.mp4')", "the export path")
    page.click(".export-presets [data-preset='720p-fast']")
    output = page.js("return document.querySelector('input[data-test=\"export-path\"]').value")
    # The bar's readings while the export runs: it may only move forward.
    page.js("window.__bars = []; window.__barTimer = setInterval(() => { const bar = document.querySelector('.export-status [role=progressbar]');"
            " if (bar) window.__bars.push(Number(bar.getAttribute('aria-valuenow'))) }, 40)")
    page.click("[data-test='export-start']")
    done = page.wait_toast("MP4 视频已导出", timeout=150)
    # The toast comes before the flow's last step sets the dialog to complete.
    page.wait("return document.querySelector('.export-status [role=progressbar]')?.getAttribute('aria-valuenow') === '100'", "the finished bar")
    time.sleep(0.1)
    bars = page.js("clearInterval(window.__barTimer); return window.__bars")
    assert re.fullmatch(r"MP4 视频已导出（成片时长 \d+\.\ds）", done), done
    assert bars and bars[-1] == 100 and all(a <= b for a, b in zip(bars, bars[1:])), bars
    assert os.path.exists(output), output
    return output, float(re.search(r"(\d+\.\d)s", done).group(1))


def pick(page, select, label):
    """An option of one of the timeline toolbar's drop-downs."""
    page.click(f"{select} .el-select__wrapper")
    items = f"[...document.querySelectorAll('.el-select-dropdown__item')].filter((e) => e.offsetParent && e.textContent.trim() === {json.dumps(label)})"
    page.wait(f"return {items}.length > 0", f"the option {label}")
    page.js(f"{items}[0].click()")


NATIVE_PREVIEW_JS = """const done = arguments[arguments.length - 1];
window.__VORLANE_BRIDGE__.invoke('render_one_sentence_native_text_preview', arguments[0]).then(async (reply) => {
  const image = new Image();
  image.src = reply.dataUrl;
  await image.decode();
  const canvas = document.createElement('canvas');
  canvas.width = image.width; canvas.height = image.height;
  const context = canvas.getContext('2d');
  context.drawImage(image, 0, 0);
  const pixels = context.getImageData(0, 0, image.width, image.height).data;
  let inked = 0;
  for (let i = 3; i < pixels.length; i += 4) if (pixels[i] > 128) inked++;
  done({ ok: true, inked, width: image.width, font: reply.resolvedFont });
}, (error) => done({ ok: false, error: String(error) }))"""


def native_preview(page, text):
    """The native text preview of a text in the default font, through the window's bridge: its inked pixels and font."""
    reply = page.s.execute_async(NATIVE_PREVIEW_JS, {"text": text, "width": 480, "height": 160,
                                                          "style": {"fontFamily": "黑体", "fontSize": 96, "color": "#ffffff"}})
    assert reply["ok"], reply
    return reply


def run(app, stand_in_path, artifacts):
    """The whole test against a program, the build's or an installed one: it
    brings everything itself, from its own resource folder."""
    os.makedirs(artifacts, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vorlane-e2e-one-sentence-layers-")
    video = os.path.join(home, "纯色口播.mp4")
    make_talk_video(video)
    exports = os.path.join(home, "exports")
    os.makedirs(exports)

    dialogs = DialogQueue(os.path.join(home, "dialog-answers"))
    stand_in = StandIn(stand_in_path, os.path.join(home, "stand-in"))
    env = {"API_BASE_URL": stand_in.base, "VORLANE_AUTOMATION_DIALOG_ANSWERS": dialogs.path}
    harness = Harness(app, home=home, extra_env=env)
    page = None
    try:
        session = harness.start()
        page = CuttingPage(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench")
        page.resize(1440, 900)
        page.skin("light")
        session.screenshot(os.path.join(artifacts, "one-sentence-layers-home.png"))
        # The default text font draws Chinese with what the program has: its
        # project font, else the installed CJK face; nothing is registered by hand.
        preview = native_preview(page, "中文预览")
        print("native preview", preview)
        assert preview["inked"] > 2000, preview
        assert preview["font"]["canonicalFontId"] == "vezaza-sans-cn" and "primary" in preview["font"], preview
        # A short earlier plan (restored so that the exports stay a few seconds long) and a component saved locally before.
        page.js("localStorage.setItem('one-sentence-video-preview-history-v2', arguments[0])", json.dumps([PLAN], ensure_ascii=False))
        page.js("localStorage.setItem('one-sentence-video-components-v1', arguments[0])", json.dumps([COMPONENT], ensure_ascii=False))
        page.click(".nav-item[data-view='one_sentence_video']")
        page.wait("return !!document.querySelector('.one-sentence-page') && !document.querySelector('.route-loading')", "the studio")
        page.clear_toasts()
        page.click(".os-history-restore")
        page.wait_toast("已恢复历史方案")

        dialogs.answer(video)
        page.click(".os-pick-video")
        page.wait("return document.querySelector('.os-subtitle-status').textContent === '可提取'", "the imported video")
        page.clear_toasts()
        page.click(".os-preview-button")
        page.wait_toast("动态预览已生成", timeout=60)
        page.wait("return !!document.querySelector('.tl-panel .tl-layer[data-layer-id=\"timeline_source_video\"]')", "the timeline")

        # The export without the layers: what each layer's box shows without it.
        plain, _ = export(page, dialogs, exports, first=True)

        # The layers the timeline's tools add: an ordinary native text, a studio text preset, a local component.
        page.js("document.querySelector('.el-dialog__headerbtn')?.click()")
        page.wait("return !document.querySelector('.el-overlay-dialog') || !__t.visible(document.querySelector('.el-overlay-dialog'))", "the dialog closed")
        page.clear_toasts()
        page.click(".tl-add-text")
        page.wait_toast("已添加视频文字：普通文字")
        page.clear_toasts()
        pick(page, ".tl-studio-text", STUDIO_PRESET)
        page.wait_toast(f"已添加花字：{STUDIO_PRESET}")
        page.clear_toasts()
        pick(page, ".tl-component", COMPONENT["name"])
        page.wait_toast(f"已添加时间轴组件：{COMPONENT['name']}")

        # The stored composition of the last refresh, with the page-drawn neon text added and the layers set apart, restored into the session.
        mark = time.time()
        stored = None
        for _ in range(100):
            stored = newest_composition(home, 0)
            if stored and any(layer.get("componentDesignElements") for layer in stored["timelineLayers"] if not layer["id"].startswith("template_")) \
                    and any(layer.get("textLayerKind") == "studio" for layer in stored["timelineLayers"]):
                break
            time.sleep(0.2)
        layers = stored["timelineLayers"]
        ordinary = next(layer for layer in layers if layer.get("textLayerKind") == "ordinary" and layer["id"].startswith("timeline_text_"))
        studio = next(layer for layer in layers if layer.get("textLayerKind") == "studio")
        component = next(layer for layer in layers if layer.get("componentDesignElements") and not layer["id"].startswith("template_"))
        restored = page.js(SESSION_JS + "return JSON.parse(JSON.stringify(session.composition.value))")
        assert restored["id"] == stored["id"], (restored["id"], stored["id"])
        by_id = {layer["id"]: layer for layer in restored["timelineLayers"]}
        for name, layer in (("ordinary", ordinary), ("studio", studio), ("component", component)):
            target = by_id[layer["id"]]
            target["rect"] = {**target["rect"], **BOXES[name], "unit": "px"}
            target["start"], target["end"] = 0, 5
        restored["timelineLayers"].append({**NEON_LAYER, "rect": {**BOXES["neon"], "rotate": 0, "unit": "px"}})
        # The plan's subtitle and module timelines run past its six seconds; kept within them, the export stays short.
        for key in ("subtitleTimeline", "moduleTimeline"):
            restored[key] = [entry for entry in restored.get(key) or [] if entry.get("end", 0) <= 6]
        page.js(SESSION_JS + "session.commit(arguments[0], { reason: 'restore' })", restored)
        saved = None
        for _ in range(150):
            saved = newest_composition(home, mark)
            if saved and any(layer["id"] == NEON_LAYER["id"] for layer in saved["timelineLayers"]):
                break
            time.sleep(0.2)
        assert saved and any(layer["id"] == NEON_LAYER["id"] for layer in saved["timelineLayers"]), "the restored composition was not refreshed"
        page.wait(f"return !!document.querySelector('.tl-layer[data-layer-id=\"{NEON_LAYER['id']}\"]')", "the neon text on the timeline")
        session.screenshot(os.path.join(artifacts, "one-sentence-layers-light.png"))

        layered, duration = export(page, dialogs, exports, first=False)
        session.screenshot(os.path.join(artifacts, "one-sentence-layers-export-light.png"))
        page.skin("dark-corvan")
        session.screenshot(os.path.join(artifacts, "one-sentence-layers-export-dark-corvan.png"))
        page.skin("light")

        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name,width,height:format=duration", "-of", "json", layered],
                               capture_output=True, text=True, check=True)
        info = json.loads(probe.stdout)
        streams = {stream["codec_type"]: stream for stream in info["streams"]}
        # The canvas (1920 x 1080) fitted into the "720p Fast" box, for the export with the layers and the one without.
        assert streams["video"]["codec_name"] == "h264" and (streams["video"]["width"], streams["video"]["height"]) == (1280, 720), info
        plain_probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=p=0", plain],
                                     capture_output=True, text=True, check=True)
        assert plain_probe.stdout.strip() == "1280,720", plain_probe.stdout
        assert "audio" in streams and abs(float(info["format"]["duration"]) - duration) < 0.2, info
        database = os.path.join(home, "data", "com.vorlaneai.app", "database.db")
        with sqlite3.connect(database) as connection:
            rows = connection.execute("SELECT status FROM tasks WHERE biz = 'one_sentence_export' ORDER BY rowid").fetchall()
        assert rows == [("success",), ("success",)], rows

        # Each layer in its box, against the same frame of the export without it; the talk video around them.
        before, after = frame_at(plain, 2), frame_at(layered, 2)
        shares = {name: round(changed_share(before, after, box), 3) for name, box in BOXES.items()}
        print("changed shares", shares)
        for name, share in shares.items():
            assert share > 0.04, f"the {name} layer does not show in the exported frames: {shares}"
        # The component's card is its own green, over most of its box.
        green = sum(1 for p in pixels(after, BOXES["component"]) if p[1] > 150 and p[0] < 90 and p[2] < 140)
        assert green / len(list(pixels(after, BOXES["component"]))) > 0.6, f"the component card is not drawn: {green}"
        # The talk video (smaller than the canvas) fills the frame: its colour in the corners, and nothing changed where no layer lies.
        for corner in ({"x": 0, "y": 0, "width": 64, "height": 48}, {"x": 1856, "y": 1032, "width": 64, "height": 48}):
            for frame in (before, after):
                assert talk_share(frame, corner) > 0.8, f"the talk video does not fill the frame at {corner}"
        quiet = {"x": 900, "y": 280, "width": 160, "height": 80}
        assert changed_share(before, after, quiet) < 0.02, "the frames differ outside the layers"
        session.close()
    except Exception:
        try:
            session.screenshot(os.path.join(artifacts, "one-sentence-layers-failure.png"))
            print(page.toasts() if page else "")
        except Exception:
            pass
        raise
    finally:
        end_window_test(harness, stand_in, home)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    run(options.app, options.stand_in, options.artifacts)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
