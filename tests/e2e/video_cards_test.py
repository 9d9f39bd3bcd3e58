"""The cutout and watermark tool pages and the video cards of the voice-agent
board on the real window, against the stand-in of the maker's server: the
cutout page cuts a generated picture through the shipped cutout tool and saves
it into a folder answered through the dialog queue; the watermark page lists a
folder's pictures; the video watermark page previews a video; the video-editing
card cuts the breathing pauses of a talk and records a video_edit step (read
with sqlite3); the final preview card opens the finished-videos folder through
an opener first on PATH. Screenshots in the light and a dark skin."""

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
from voice_tools_test import ToolPage, run  # noqa: E402


PHOTO = os.path.join(os.path.dirname(__file__), "..", "fixtures", "photos", "astronaut.jpg")


def make_media(folder):
    """A photograph of a person, a folder of pictures, a talk with two long pauses."""
    person = os.path.join(folder, "人像.png")
    run("ffmpeg", "-nostdin", "-y", "-i", PHOTO, person)
    pictures = os.path.join(folder, "待处理图片")
    os.makedirs(pictures)
    for name in ("b.png", "A.jpg"):
        run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=s=96x96", "-frames:v", "1", os.path.join(pictures, name))
    with open(os.path.join(pictures, "说明.txt"), "w", encoding="utf-8") as out:
        out.write("not a picture")
    talk = os.path.join(folder, "口播.mp4")
    tone = "if(lt(t,1)+between(t,2.5,3.5)+gt(t,5),0.5*sin(2*PI*440*t),0)"
    run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=s=240x320:r=25:d=6", "-f", "lavfi", "-i", f"aevalsrc='{tone}':s=44100:d=6",
        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", talk)
    return person, pictures, talk


def check_cutout(page, dialogs, person, saved, artifacts, failures):
    page.open_view("person_cutout", ".person-cutout-page")
    dialogs.answer(person)
    page.click(".pc-choose")
    page.wait("return !!document.querySelector('.pc-source-image')", "the chosen picture")
    page.click(".pc-cut")
    page.wait("return !!document.querySelector('.pc-result-image')", "the cutout", timeout=60)
    os.makedirs(saved)
    dialogs.answer(saved)
    page.click(".pc-save")
    page.wait("return !!document.querySelector('.pc-saved')", "the saved note", timeout=30)
    files = os.listdir(saved)
    if len(files) != 1 or not files[0].endswith(".png"):
        failures.append(f"the save folder holds {files}")
    else:
        with open(os.path.join(saved, files[0]), "rb") as handle:
            head = handle.read(26)
        # An 8-bit RGBA PNG: colour type 6 in the header chunk.
        if head[:8] != b"\x89PNG\r\n\x1a\n" or head[25] != 6:
            failures.append(f"the saved cutout is not an RGBA PNG: {head!r}")
        # The face kept, the wall beside the head gone.
        alpha = lambda crop: subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", os.path.join(saved, files[0]), "-vf",
                                             f"crop={crop},format=rgba,alphaextract", "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                                            check=True, capture_output=True).stdout
        face, wall = alpha("40:40:195:95"), alpha("50:50:320:10")
        if min(face) < 230 or max(wall) > 25:
            failures.append(f"the saved cutout: face alpha from {min(face)}, wall alpha up to {max(wall)}")
    page.shots(artifacts, "person-cutout")


def check_watermark(page, dialogs, pictures, talk, artifacts, failures):
    page.open_view("watermark_removal", ".watermark-removal-page")
    dialogs.answer(pictures)
    page.click(".wr-choose")
    page.wait("return document.querySelectorAll('.wr-item').length === 2", "the picture grid")
    names = page.js("return [...document.querySelectorAll('.wr-item figcaption')].map((e) => e.textContent)")
    if names != ["A.jpg", "b.png"]:
        failures.append(f"the grid lists {names}")
    page.wait("return [...document.querySelectorAll('.wr-item img')].every((i) => i.complete && i.naturalWidth > 0)", "the pictures to load")
    page.shots(artifacts, "watermark-removal")

    page.open_view("video_watermark_removal", ".video-watermark-removal-page")
    dialogs.answer(talk)
    page.click(".vwr-choose")
    page.wait("return !!document.querySelector('.vwr-stage video')", "the video preview")
    page.shots(artifacts, "video-watermark-removal")


def check_board(page, dialogs, talk, home, opened, stand_in, artifacts, failures):
    page.open_view("voice_agent", ".video-editor-card")
    page.click(".vci-mode[data-mode='local']")
    dialogs.answer(talk)
    page.click(".vci-pick")
    page.wait("return !!document.querySelector('.vci-file')", "the chosen talk")
    page.js("document.querySelector('.video-editor-card').scrollIntoView()")
    page.click(".ve-breath-cut")
    database = os.path.join(home, "data", "com.vorlaneai.app", "database", "vorlane.db")

    def stored():
        if not os.path.exists(database):
            return None
        with sqlite3.connect(database, timeout=10) as db:
            rows = db.execute("SELECT outputJson, page_type FROM workflow_steps WHERE stage = 'video_edit'").fetchall()
        return rows or None
    rows = page.s.wait_for(stored, timeout=60, interval=0.3, what="a video_edit step")
    output, page_type = json.loads(rows[0][0]), rows[0][1]
    if output.get("mode") != "breath_cut" or output.get("removedSilenceCount", 0) < 1 or not os.path.isfile(output.get("videoUrl", "")):
        failures.append(f"the video_edit step holds {output}")
    if page_type != "voice_agent":
        failures.append(f"the step's page type is {page_type!r}")
    page.wait("return !!document.querySelector('.video-editor-card video')", "the cut video in the editor")

    if not stand_in.requests_to("/api/bgm"):
        failures.append("the final video card did not ask the server for its music")
    page.js("document.querySelector('.final-preview-panel').scrollIntoView()")
    page.click(".fpp-open-folder")
    page.wait_toast("已打开成片文件夹")
    page.s.wait_for(lambda: os.path.exists(opened) and open(opened, encoding="utf-8").read().strip(), timeout=10, what="the opener's record")
    with open(opened, encoding="utf-8") as handle:
        target = handle.read().strip()
    if not target.endswith("generated-videos") or not os.path.isdir(target):
        failures.append(f"the opener was asked for {target!r}")
    page.js("document.querySelector('.video-editor-card').scrollIntoView()")
    page.shots(artifacts, "video-cards")
    page.js("document.querySelector('.final-preview-panel').scrollIntoView()")
    page.shots(artifacts, "final-preview")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)

    home = tempfile.mkdtemp(prefix="vorlane-e2e-video-cards-")
    folder = os.path.join(home, "素材")
    os.makedirs(folder)
    person, pictures, talk = make_media(folder)
    # The opener the platform layer starts for folders: first on PATH, it records its target.
    tools = os.path.join(home, "tools")
    os.makedirs(tools)
    opened = os.path.join(home, "opened.txt")
    with open(os.path.join(tools, "xdg-open"), "w") as out:
        out.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" > '{opened}'\n")
    os.chmod(os.path.join(tools, "xdg-open"), 0o755)
    dialogs = DialogQueue(os.path.join(home, "dialog-answers"))
    stand_in = StandIn(options.stand_in, os.path.join(home, "stand-in"))
    harness = Harness(options.app, home=home, extra_env={
        "API_BASE_URL": stand_in.base,
        "VORLANE_AUTOMATION_DIALOG_ANSWERS": dialogs.path,
        "VORLANE_OPENER": "",
        "PATH": tools + os.pathsep + os.environ.get("PATH", ""),
    })
    failures = []
    try:
        session = harness.start()
        page = ToolPage(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench")
        page.resize(1440, 900)
        page.skin("light")
        for check in (lambda: check_cutout(page, dialogs, person, os.path.join(home, "抠图输出"), options.artifacts, failures),
                      lambda: check_watermark(page, dialogs, pictures, talk, options.artifacts, failures),
                      lambda: check_board(page, dialogs, talk, home, opened, stand_in, options.artifacts, failures)):
            try:
                check()
            except Exception as error:  # one page's failure must not hide the others'
                failures.append(f"{type(error).__name__}: {error}")
        english = page.english()
        if english:
            failures.append(f"the pages show {english}")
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
