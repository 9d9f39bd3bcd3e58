"""The one-sentence export as a new user makes it, on the real window against
the stand-ins: a portrait talk video is imported and its subtitles recognised
by the vendor's recogniser chosen in the model settings,
a brief becomes a plan through the stand-in model, the dynamic preview is
made, an ordinary text and a studio text ("花字") are added with the timeline's
tools and the studio text is retyped on the stage, and the video is exported
at the default "1080p" preset. No font is registered by hand. The decoded
frames are 1080 x 1920 and show the typed studio text (as wide as its own
words, not the preset's default text), the ordinary text, a shot card of the
plan, the HUD and a subtitle line, with every template layer laid out whole
on the portrait canvas. Then a picture put on the timeline goes missing
from the disk before the next export: that export fails after its render,
the dialog and the task row say why, and nothing is left at its path or
beside it. Screenshots in the light and a dark skin go to the artifacts
folder."""

import argparse
import glob
import json
import os
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Harness, end_window_test, StandIn  # noqa: E402
from cutting_test import CuttingPage, DialogQueue  # noqa: E402
from cover_test import sign_in  # noqa: E402
from one_sentence_layers_test import pick  # noqa: E402
from one_sentence_native_stage_test import retype  # noqa: E402
from one_sentence_stage_test import RECT, drag  # noqa: E402
from one_sentence_stall_test import TOAST_LOG_JS  # noqa: E402
from one_sentence_test import choose_vendor_recognition, extract_subtitles  # noqa: E402

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
WIDTH, HEIGHT = 1080, 1920
TALK_RGB = (0x20, 0x50, 0xA0)
SEGMENTS = [{"start": 0.2, "end": 1.6, "text": "大家好。"}, {"start": 1.8, "end": 3.6, "text": "今天讲讲效率工具。"}]
PLAN = {"title": "效率工具", "duration": 18, "shots": [
    {"start": 0, "end": 9, "task": "开场钩子", "voiceover": "大家好，今天讲讲效率工具。", "subtitle": "效率翻倍", "templateId": "hook_brand_hud"},
    {"start": 9, "end": 18, "task": "方法拆解", "voiceover": "三步就能上手。", "subtitle": "三步上手", "templateId": "method_pipeline"}],
    "subtitleTimeline": [{"start": 0.2, "end": 1.6, "text": "大家好。"}, {"start": 1.8, "end": 3.6, "text": "今天讲讲效率工具。"}]}
STUDIO_PRESET = "金色描边"
# Eight characters: the preset's default text ("默认文本") has four.
TYPED = "效率翻倍三步上手"
SESSION = "window.__oneSentenceEditor.composition.value"


def make_portrait_talk(path):
    colour = "0x%02X%02X%02X" % TALK_RGB
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", f"color=c={colour}:s=540x960:r=25:d=4", "-f", "lavfi", "-i",
                    "sine=f=440:d=4", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path],
                   check=True, stdin=subprocess.DEVNULL)


def frame_at(video, at):
    """The frame shown at `at` seconds as RGB bytes at its own size."""
    run = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-ss", str(at), "-i", video, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         check=True, capture_output=True)
    assert len(run.stdout) == WIDTH * HEIGHT * 3, len(run.stdout)
    return run.stdout


def box_pixels(frame, rect, step=2):
    """(x, y, rgb) of the pixels inside a canvas rectangle, clipped to the frame."""
    x0, y0 = max(0, int(rect["x"])), max(0, int(rect["y"]))
    x1, y1 = min(WIDTH, int(rect["x"] + rect["width"])), min(HEIGHT, int(rect["y"] + rect["height"]))
    for y in range(y0, y1, step):
        for x in range(x0, x1, step):
            at = (y * WIDTH + x) * 3
            yield x, y, frame[at:at + 3]


def changed_share(before, after, rect, outside=None):
    """The share of a box's pixels (less those inside `outside`) that differ clearly between two frames."""
    def kept(x, y):
        return outside is None or not (outside["x"] <= x < outside["x"] + outside["width"] and outside["y"] <= y < outside["y"] + outside["height"])
    pairs = [(a, b) for (x, y, a), (_, _, b) in zip(box_pixels(before, rect), box_pixels(after, rect)) if kept(x, y)]
    return sum(1 for a, b in pairs if max(abs(a[i] - b[i]) for i in range(3)) > 48) / max(1, len(pairs))


def off_talk_share(frame, rect):
    """The share of a box's pixels that are clearly not the talk video's colour."""
    pixels = [p for _, _, p in box_pixels(frame, rect)]
    return sum(1 for p in pixels if max(abs(p[i] - TALK_RGB[i]) for i in range(3)) > 60) / max(1, len(pixels))


def gold_columns(frame, rect):
    """The leftmost and rightmost columns of the box holding the studio text's gold."""
    xs = [x for x, _, p in box_pixels(frame, rect) if p[0] > 190 and p[1] > 140 and p[2] < 150 and p[0] - p[2] > 80]
    return (min(xs), max(xs)) if len(xs) > 40 else None


def active(layer, at):
    return layer.get("visible", True) is not False and layer.get("start", 0) <= at < layer.get("end", 0)


def end_of_export(page, session, timeout):
    """The toasts up to the end of the export, success or failure."""
    return session.wait_for(lambda: (lambda texts: texts if any("MP4 视频已导出" in t or "导出失败" in t for t in texts) else None)(
        page.js("return window.__toastLog")), timeout=timeout, interval=0.5, what="the end of the export")


def export_rows(home):
    database = os.path.join(home, "data", "com.vorlaneai.app", "database.db")
    with sqlite3.connect(database) as connection:
        return connection.execute("SELECT status, status_msg FROM tasks WHERE biz = 'one_sentence_export' ORDER BY rowid").fetchall()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)

    home = tempfile.mkdtemp(prefix="vorlane-e2e-one-sentence-road-")
    video = os.path.join(home, "竖屏口播.mp4")
    make_portrait_talk(video)
    picture = os.path.join(home, "插图.png")
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", "color=c=0xFF00FF:s=320x240", "-frames:v", "1", picture], check=True)
    exports = os.path.join(home, "exports")
    os.makedirs(exports)

    dialogs = DialogQueue(os.path.join(home, "dialog-answers"))
    stand_in = StandIn(options.stand_in, os.path.join(home, "stand-in"))
    harness = Harness(options.app, home=home, extra_env={
        "API_BASE_URL": stand_in.base, "VORLANE_AUTOMATION_DIALOG_ANSWERS": dialogs.path,
    })
    page = None
    try:
        session = harness.start()
        page = CuttingPage(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench")
        page.resize(1440, 900)
        page.skin("light")
        stand_in.call("POST", "/__stand_in/users", {"username": "olan", "email": "olan@example.cn", "password": "secret-1"})
        sign_in(page, "olan", "secret-1")
        choose_vendor_recognition(page)

        page.click(".nav-item[data-view='one_sentence_video']")
        page.wait("return !!document.querySelector('.one-sentence-page') && !document.querySelector('.route-loading')", "the studio")
        page.js(TOAST_LOG_JS)
        # The brief: a sentence and a portrait platform.
        page.js("const t = document.querySelector('.os-sentence textarea'); t.value = arguments[0]; t.dispatchEvent(new Event('input'))",
                "讲讲效率工具：三步上手，效率翻倍")
        pick(page, ".os-platform", "抖音 · 9:16")
        page.js("[...document.querySelectorAll('.os-lengths label')].find((e) => e.textContent.trim() === '30s').click()")

        dialogs.answer(video)
        page.click(".os-pick-video")
        page.wait("return document.querySelector('.os-subtitle-status').textContent === '可提取'", "the imported video")
        imported = glob.glob(os.path.join(home, "data", "**", "source-videos", "*"), recursive=True)
        assert len(imported) == 1, imported
        extract_subtitles(page, stand_in, video, SEGMENTS)

        # The plan from the stand-in model.
        stand_in.call("POST", "/__stand_in/llm", [{"result": json.dumps(PLAN, ensure_ascii=False)}])
        page.clear_toasts()
        page.click(".os-write-spec")
        page.wait_toast("文案方案已生成", timeout=60)
        page.clear_toasts()
        page.click(".os-preview-button")
        page.wait_toast("动态预览已生成", timeout=90)
        canvas = page.js(f"return {SESSION}.canvas")
        assert (canvas["width"], canvas["height"]) == (WIDTH, HEIGHT), canvas

        # An ordinary text and a studio text from the timeline's tools; the studio text retyped on the stage.
        page.click(".os-player-scene-toggle")
        page.wait("return document.querySelector('.os-player')?.dataset.mode === 'source' && !!document.querySelector('.os-preview-source')",
                  "the stage over the talk video")
        page.clear_toasts()
        page.click(".tl-add-text")
        page.wait_toast("已添加视频文字：普通文字")
        page.clear_toasts()
        pick(page, ".tl-studio-text", STUDIO_PRESET)
        page.wait_toast(f"已添加花字：{STUDIO_PRESET}")
        ordinary, studio = page.js(f"""const layers = {SESSION}.timelineLayers;
            return [layers.find((l) => l.textLayerKind === 'ordinary' && l.id.startsWith('timeline_text_')).id, layers.find((l) => l.textLayerKind === 'studio').id]""")
        # The studio text, added over the ordinary one, is dragged down out of its way, then retyped.
        x, y, w, h = page.js(RECT, f".os-stage-layer[data-layer-id='{studio}']")
        drag(session, [(x + w / 2, y + h / 2), (x + w / 2, y + h / 2 + 80), (x + w / 2, y + h / 2 + 160)])
        page.wait(f"return !!document.querySelector(\".os-stage-studio-frame[data-layer-id='{studio}']\")", "the studio text's raster on the stage")
        retype(page, session, studio, TYPED)
        # Retyped, it is centred across the portrait canvas so that all of it shows.
        rect = page.js(f"return {SESSION}.timelineLayers.find((l) => l.id === arguments[0]).rect", studio)
        x, y, w, h = page.js(RECT, f".os-stage-layer[data-layer-id='{studio}']")
        scale = page.js(RECT, ".os-stage")[2] / WIDTH
        shift = ((WIDTH - rect["width"]) / 2 - rect["x"]) * scale
        drag(session, [(x + w / 2, y + h / 2), (x + w / 2 + shift / 2, y + h / 2), (x + w / 2 + shift, y + h / 2)])
        target = (WIDTH - rect["width"]) / 2
        session.wait_for(lambda: abs(page.js(f"return {SESSION}.timelineLayers.find((l) => l.id === arguments[0]).rect.x", studio) - target) < 16,
                         what="the studio text centred")
        session.screenshot(os.path.join(options.artifacts, "one-sentence-road-light.png"))
        composition = page.js(f"return JSON.parse(JSON.stringify({SESSION}))")
        layers = {layer["id"]: layer for layer in composition["timelineLayers"]}
        print("layers", json.dumps([{k: layer.get(k) for k in ("id", "type", "name", "start", "end", "rect", "textLayerKind", "renderMode")}
                                    for layer in composition["timelineLayers"]], ensure_ascii=False))

        # The export at the default preset into the folder asked for once.
        dialogs.answer(exports)
        page.clear_toasts()
        page.click(".os-export")
        page.wait("return (document.querySelector('input[data-test=\"export-path\"]')?.value ?? '').endsWith('.mp4')", "the export path")
        page.wait_toast("已设置导出文件夹")
        assert "1080 × 1920" in page.js("return document.querySelector('.export-summary')?.textContent || ''"), "the dialog's size"
        output = page.js("return document.querySelector('input[data-test=\"export-path\"]').value")
        started = time.time()
        page.click("[data-test='export-start']")
        toasts = end_of_export(page, session, timeout=480)
        print("export", round(time.time() - started, 1), "s", toasts)
        assert not any("导出失败" in text for text in toasts), toasts
        session.screenshot(os.path.join(options.artifacts, "one-sentence-road-export-light.png"))
        page.skin("dark-corvan")
        session.screenshot(os.path.join(options.artifacts, "one-sentence-road-export-dark-corvan.png"))
        page.skin("light")

        probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", output],
                               capture_output=True, text=True, check=True)
        assert probe.stdout.strip() == f"h264,{WIDTH},{HEIGHT}", probe.stdout
        # Only the finished video is left in the export folder.
        assert os.listdir(exports) == [os.path.basename(output)], os.listdir(exports)
        for _ in range(50):
            if [row[0] for row in export_rows(home)] == ["success"]:
                break
            time.sleep(0.1)
        assert [row[0] for row in export_rows(home)] == ["success"], export_rows(home)

        # The decoded frames: each part of the design where it lies.
        at = 1.0
        frame = frame_at(output, at)
        subprocess.run(["ffmpeg", "-nostdin", "-y", "-v", "error", "-ss", str(at), "-i", output, "-frames:v", "1",
                        os.path.join(options.artifacts, "one-sentence-road-frame.png")], check=True)
        studio_rect = layers[studio]["rect"]
        columns = gold_columns(frame, studio_rect)
        size = float(layers[studio]["style"].get("fontSize", 92))
        print("studio", studio_rect, columns, size)
        assert columns, "the studio text is not drawn"
        # The typed words are eight characters wide; the default text would be four.
        assert columns[1] - columns[0] > 6 * size * 0.8, (columns, size)
        # The ordinary text, against a frame after both texts have ended (the same shot: its card stays).
        later = max(layers[ordinary]["end"], layers[studio]["end"]) + 0.5
        assert later < PLAN["shots"][0]["end"], later
        after = frame_at(output, later)
        share = changed_share(frame, after, layers[ordinary]["rect"], outside=studio_rect)
        print("ordinary", layers[ordinary]["rect"], share)
        assert share > 0.03, f"the ordinary text is not drawn: {share}"
        assert not gold_columns(after, studio_rect), "the studio text outlives its end"
        # Every template layer is laid out whole on the portrait canvas, and the HUD is drawn where it lies.
        template_layers = [layer for layer in composition["timelineLayers"] if layer["id"].startswith("template_") and layer.get("visible", True) is not False]
        cut = [(layer["id"], layer["rect"]) for layer in template_layers if not (0 <= layer["rect"]["x"] and 0 <= layer["rect"]["y"]
               and layer["rect"]["x"] + layer["rect"]["width"] <= WIDTH and layer["rect"]["y"] + layer["rect"]["height"] <= HEIGHT)]
        assert template_layers and not cut, f"template layers off the canvas: {cut}"
        hud = layers.get("template_glass_hud")
        assert hud and active(hud, at), "the plan's template has no HUD at the frame"
        hud_share = off_talk_share(frame, hud["rect"])
        print("hud", hud["rect"], round(hud_share, 3))
        assert hud_share > 0.5, f"the HUD is not drawn where it lies: {hud_share}"
        cards = [layer for layer in composition["timelineLayers"] if layer["id"].startswith("template_") and active(layer, at)
                 and layer.get("type") not in ("text", "subtitle") and layer["rect"]["width"] * layer["rect"]["height"] > 20000]
        shown = {layer["id"]: round(off_talk_share(frame, layer["rect"]), 3) for layer in cards}
        print("cards", shown)
        assert any(share > 0.2 for share in shown.values()), f"no shot card in the frame: {shown}"
        subtitles = [layer for layer in composition["timelineLayers"] if layer.get("type") == "subtitle" and active(layer, at)]
        print("subtitles", [(layer["id"], layer.get("content"), layer["rect"]) for layer in subtitles])
        assert subtitles and any(off_talk_share(frame, layer["rect"]) > 0.02 for layer in subtitles), "no subtitle line in the frame"
        # The bar shows the plan's line of the moment: "大家好。" at 1 s, "今天讲讲效率工具。" at 2.5 s.
        second_line = frame_at(output, 2.5)
        changes = [round(changed_share(frame, second_line, layer["rect"]), 3) for layer in subtitles]
        print("subtitle bar changes with its line", changes)
        assert max(changes) > 0.01, f"the subtitle bar does not follow the subtitle lines: {changes}"


        # An export into a folder that cannot be made (a file holds its name): it stops with the reason in
        # the user's words, the dialog and the task row say so, and nothing is written.
        blocked = os.path.join(exports, "成片")
        with open(blocked, "w", encoding="utf-8") as out:
            out.write("not a folder")
        failing = os.path.join(blocked, "失败.mp4")
        page.js("window.__toastLog.length = 0")
        page.js("[...document.querySelectorAll('.el-dialog__footer button')].find((b) => b.textContent.trim() === '再次导出')?.click()")
        page.wait("return !!document.querySelector(\"[data-test='export-start']\")", "the export dialog again")
        dialogs.answer(failing)
        page.js("[...document.querySelectorAll('.el-dialog button')].find((b) => b.textContent.trim() === '浏览').click()")
        page.wait(f"return document.querySelector('input[data-test=\"export-path\"]').value === {json.dumps(failing, ensure_ascii=False)}", "the chosen path")
        page.click("[data-test='export-start']")
        toasts = end_of_export(page, session, timeout=240)
        print("failed export", toasts)
        failure = next(text for text in toasts if text.startswith("导出失败："))
        reason = failure[len("导出失败："):]
        assert reason.startswith("导出文件夹无法创建（") and reason.endswith("请换一个有写入权限的导出位置。"), reason
        page.wait("return (document.querySelector('.el-dialog')?.textContent || '').includes(arguments[0])".replace("arguments[0]", json.dumps(reason, ensure_ascii=False)),
                  "the dialog saying why")
        session.screenshot(os.path.join(options.artifacts, "one-sentence-road-failure-light.png"))
        assert not os.path.exists(failing), failing
        assert sorted(os.listdir(exports)) == sorted([os.path.basename(output), "成片"]), os.listdir(exports)
        for _ in range(50):
            rows = export_rows(home)
            if len(rows) == 2 and rows[1][0] == "failed":
                break
            time.sleep(0.1)
        assert rows[0][0] == "success" and rows[1] == ("failed", reason), rows
        session.close()
    except Exception:
        try:
            session.screenshot(os.path.join(options.artifacts, "one-sentence-road-failure.png"))
            print(page.toasts() if page else "")
            print(page.js("return window.__toastLog") if page else "")
        except Exception:
            pass
        raise
    finally:
        end_window_test(harness, stand_in, home)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
