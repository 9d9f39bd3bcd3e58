"""The two watermark tools on the real window, against the stand-in of the
maker's server. Picture: a text file named fake.png is refused by name and
the start stays disabled; then a picture with a white box on a gradient is chosen
through the file dialog, the box is framed with a mouse drag, the removal runs
and the page shows the result beside the original; the file next to the
picture has the gradient where the box was. Video: a video with a fixed logo
is chosen, a frame is picked on the seek bar, the logo is framed with a drag
and removed; the page previews the result, the file keeps its length and
sound and has no logo, and the task row went through its progress. Screenshots
in the light and a dark skin."""

import argparse
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Harness, StandIn  # noqa: E402
from cutting_test import DialogQueue  # noqa: E402
from voice_tools_test import ToolPage, ffprobe, run  # noqa: E402

GRADIENT = "gradients=s=320x240:c0=0x204080:c1=0xE0B040:x0=0:y0=0:x1=319:y1=239:nb_colors=2:seed=1"


def make_picture(folder):
    clean = os.path.join(folder, "clean.png")
    boxed = os.path.join(folder, "带水印.png")
    run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", GRADIENT + ":speed=0.00001", "-frames:v", "1", clean)
    run("ffmpeg", "-nostdin", "-y", "-i", clean, "-vf", "drawbox=x=100:y=80:w=60:h=40:color=white:t=fill", boxed)
    return clean, boxed


def make_video(folder):
    clean = os.path.join(folder, "clean.mp4")
    logo = os.path.join(folder, "口播.mp4")
    for path, extra in ((clean, []), (logo, ["-vf", "drawbox=x=200:y=20:w=80:h=30:color=white:t=fill"])):
        run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", GRADIENT + ":r=25:d=6:speed=0.02", "-f", "lavfi", "-i", "sine=f=330:d=6", *extra,
            "-c:v", "libx264", "-preset", "ultrafast", "-crf", "12", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path)
    return clean, logo


def rgb_frame(path, seconds=None):
    command = ["ffmpeg", "-nostdin", "-v", "error"] + (["-ss", str(seconds)] if seconds is not None else []) + [
        "-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"]
    return subprocess.run(command, check=True, capture_output=True).stdout


def mean_difference(a, b, width, box):
    x0, y0, x1, y1 = box
    total = 0
    for y in range(y0, y1):
        for x in range(x0, x1):
            i = (y * width + x) * 3
            total += sum(abs(a[i + k] - b[i + k]) for k in range(3)) / 3
    return total / ((x1 - x0) * (y1 - y0))


class WatermarkPage(ToolPage):
    def frame_drag(self, surface, media_size, start, end):
        """A mouse drag over the drawing surface between two points given in the media's pixels."""
        left, top, width, height = self.js(
            "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left, r.top, r.width, r.height]", surface)
        to_view = lambda point: (int(left + point[0] / media_size[0] * width), int(top + point[1] / media_size[1] * height))
        (x0, y0), (x1, y1) = to_view(start), to_view(end)
        self.s._request("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "x": x0, "y": y0, "origin": "viewport"},
            {"type": "pointerDown", "button": 0},
            {"type": "pointerMove", "x": (x0 + x1) // 2, "y": (y0 + y1) // 2, "origin": "viewport", "duration": 100},
            {"type": "pointerMove", "x": x1, "y": y1, "origin": "viewport", "duration": 100},
            {"type": "pointerUp", "button": 0}]}]})
        self.s._request("DELETE", "/actions")

    def click_at_fraction(self, css, fraction):
        left, top, width, height = self.js(
            "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left, r.top, r.width, r.height]", css)
        x, y = int(left + width * fraction), int(top + height / 2)
        self.s._request("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "x": x, "y": y, "origin": "viewport"},
            {"type": "pointerDown", "button": 0},
            {"type": "pointerUp", "button": 0}]}]})
        self.s._request("DELETE", "/actions")


def check_refused_picture(page, dialogs, folder, failures):
    """A text file named like a picture is refused at once, by name, and the start waits for a real picture."""
    fake = os.path.join(folder, "fake.png")
    with open(fake, "w", encoding="utf-8") as handle:
        handle.write("this is no picture\n")
    dialogs.answer([fake])
    page.click(".wr-pick")
    message = page.wait_toast("fake.png 不是有效的图片文件")
    page.wait("return !!document.querySelector('.wr-refusal')", "the refusal on the stage")
    state = page.js("""return { start: document.querySelector('.wr-remove').disabled, mark: document.querySelector('.wr-item .wr-mark')?.textContent.trim(),
                                broken: [...document.querySelectorAll('.wr-editor img')].length, stage: document.querySelector('.wr-refusal').textContent.trim() }""")
    if state != {"start": True, "mark": "无效", "broken": 0, "stage": message}:
        failures.append(f"fake.png: {state} after {message!r}")


def check_picture(page, dialogs, folder, artifacts, failures):
    clean, boxed = make_picture(folder)
    page.open_view("watermark_removal", ".watermark-removal-page")
    check_refused_picture(page, dialogs, folder, failures)
    dialogs.answer([boxed])
    page.click(".wr-pick")
    page.wait("return !!document.querySelector('.wr-editor .region-surface') && document.querySelector('.wr-current')?.naturalWidth === 320",
              "the picture in the editor")
    # A loose frame around the box, as a user draws it.
    page.frame_drag(".wr-editor .region-surface", (320, 240), (96, 76), (164, 124))
    page.wait("return document.querySelectorAll('.region-item').length === 1", "the drawn region")
    region = page.text(".region-item")
    page.click(".wr-remove")
    page.wait_toast("去水印完成")
    page.wait("return document.querySelector('.wr-after img')?.naturalWidth === 320", "the result beside the original")
    output = os.path.join(folder, "带水印_去水印.png")
    if not os.path.isfile(output):
        failures.append(f"no result beside the picture: {sorted(os.listdir(folder))}")
        return
    saved = page.text(".wr-saved")
    if output not in saved:
        failures.append(f"the page names {saved!r}")
    difference = mean_difference(rgb_frame(output), rgb_frame(clean), 320, (100, 80, 160, 120))
    if difference > 6:
        failures.append(f"the box area differs from the gradient by {difference:.1f} ({region})")
    page.shots(artifacts, "watermark-removal-result")


def check_video(page, dialogs, folder, home, artifacts, failures):
    clean, video = make_video(folder)
    page.open_view("video_watermark_removal", ".video-watermark-removal-page")
    dialogs.answer(video)
    page.click(".vwr-choose")
    page.wait("return !!document.querySelector('.vwr-stage .region-surface') && document.querySelector('.vwr-video')?.readyState >= 1",
              "the video in the editor", timeout=60)
    # The frame in the middle of the video, chosen on the seek bar.
    page.click_at_fraction(".vwr-slider .el-slider__runway", 0.5)
    page.wait("const v = document.querySelector('.vwr-video'); return Math.abs(v.currentTime - 3) < 0.5 && !v.seeking", "the seek to 3 s")
    page.frame_drag(".vwr-stage .region-surface", (320, 240), (196, 16), (284, 54))
    page.wait("return document.querySelectorAll('.region-item').length === 1", "the drawn region")
    page.click(".vwr-remove")
    page.wait_toast("去水印完成", timeout=120)
    page.wait("return document.querySelector('.vwr-result video')?.readyState >= 1", "the preview of the result", timeout=60)
    output = os.path.join(folder, "口播_去水印.mp4")
    if not os.path.isfile(output):
        failures.append(f"no result beside the video: {sorted(os.listdir(folder))}")
        return
    probed = ffprobe(output)
    duration = float(probed["format"]["duration"])
    if abs(duration - 6) > 0.15:
        failures.append(f"the result lasts {duration} s")
    if not [s for s in probed["streams"] if s["codec_type"] == "audio"]:
        failures.append("the result has no sound")
    difference = mean_difference(rgb_frame(output, 3), rgb_frame(clean, 3), 320, (200, 20, 280, 50))
    if difference > 8:
        failures.append(f"the logo area differs from the clean video by {difference:.1f}")
    database = os.path.join(home, "data", "com.vorlaneai.app", "database.db")
    with sqlite3.connect(database, timeout=10) as db:
        rows = db.execute("SELECT id, status, progress FROM tasks WHERE biz = 'video_watermark_removal'").fetchall()
        steps = db.execute("SELECT data_json FROM task_events WHERE task_id = ? ORDER BY id", (rows[0][0],)).fetchall() if rows else []
    if [row[1:] for row in rows] != [("success", 100)]:
        failures.append(f"the task rows are {rows}")
    progress = [json.loads(text).get("progress") for (text,) in steps if text and json.loads(text).get("currentStep") == "去除水印"]
    if not any(isinstance(p, int) and 0 < p < 100 for p in progress):
        failures.append(f"the task row shows no progress of the run: {progress}")
    page.shots(artifacts, "video-watermark-removal-result")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--page", choices=["picture", "video"], required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)

    home = tempfile.mkdtemp(prefix="vorlane-e2e-watermark-")
    folder = os.path.join(home, "素材")
    os.makedirs(folder)
    dialogs = DialogQueue(os.path.join(home, "dialog-answers"))
    stand_in = StandIn(options.stand_in, os.path.join(home, "stand-in"))
    harness = Harness(options.app, home=home, extra_env={"API_BASE_URL": stand_in.base, "VORLANE_AUTOMATION_DIALOG_ANSWERS": dialogs.path})
    failures = []
    try:
        session = harness.start()
        page = WatermarkPage(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench")
        page.resize(1440, 900)
        page.skin("light")
        try:
            if options.page == "picture":
                check_picture(page, dialogs, folder, options.artifacts, failures)
            else:
                check_video(page, dialogs, folder, home, options.artifacts, failures)
        except Exception as error:
            failures.append(f"{type(error).__name__}: {error}")
        english = page.english()
        if english:
            failures.append(f"the page shows {english}")
        session.close()
    finally:
        harness.cleanup()
        stand_in.stop()
        shutil.rmtree(home, ignore_errors=True)
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
