"""The one-sentence studio before any plan, on the real window: the history
folder of talking-head videos opens ("已打开历史口播视频文件夹"); a
digital-human video kept as a file is shown in its folder, one kept only as
a web address opens the history folder instead; and a talk video with a
picture laid out before any spec is written makes a composition without a
plan ("manual_composition_<ms>", titled "素材预览" without a prompt): only
the talk video and the picture, on a clear canvas, on the timeline and the
stage, no template cards, and it exports as the talk video followed by the
picture. What the file manager would have been asked to open is recorded by
the opener setting. Screenshots in the light and a dark skin go to the
artifacts folder."""

import argparse
import json
import os
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Harness, StandIn, end_window_test  # noqa: E402
from cutting_test import CuttingPage, DialogQueue  # noqa: E402
from one_sentence_layers_test import export  # noqa: E402
from one_sentence_media_test import centre_colour, is_magenta  # noqa: E402

SESSION = "window.__oneSentenceEditor.composition.value"


def run(*command):
    subprocess.run(command, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def opened_lines(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as handle:
        return [line.rstrip("\n") for line in handle if line.strip()]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)

    home = tempfile.mkdtemp(prefix="vorlane-e2e-one-sentence-material-")
    video = os.path.join(home, "口播.mp4")
    run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=3", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", video)
    picture = os.path.join(home, "插图.png")
    run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "color=c=0xFF00FF:s=640x360", "-frames:v", "1", picture)
    # A digital-human video the studio made earlier, kept as a file, and one known only by its web address.
    kept = os.path.join(home, "数字人", "数字人口播.mp4")
    os.makedirs(os.path.dirname(kept))
    run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "color=c=0x336699:s=320x180:r=25:d=1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", kept)
    history = [
        {"id": "dh-file", "prompt": "本地数字人", "filePath": kept, "fileUrl": "", "duration": 1, "avatarName": "形象", "createdAt": "2026-01-01 00:00:00"},
        {"id": "dh-web", "prompt": "云端数字人", "filePath": "", "fileUrl": "https://127.0.0.1:9/dh.mp4", "duration": 1, "avatarName": "形象", "createdAt": "2026-01-01 00:00:00"},
    ]
    # The opener records what it would have opened.
    opened = os.path.join(home, "opened.txt")
    opener = os.path.join(home, "opener.sh")
    with open(opener, "w") as script:
        script.write(f"#!/bin/sh\nprintf '%s %s\\n' \"$1\" \"$2\" >> '{opened}'\n")
    os.chmod(opener, stat.S_IRWXU)

    dialogs = DialogQueue(os.path.join(home, "dialog-answers"))
    stand_in = StandIn(options.stand_in, os.path.join(home, "stand-in"))
    harness = Harness(options.app, home=home, extra_env={
        "API_BASE_URL": stand_in.base, "VORLANE_AUTOMATION_DIALOG_ANSWERS": dialogs.path, "VORLANE_OPENER": opener,
    })
    page = None
    try:
        session = harness.start()
        page = CuttingPage(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench")
        page.resize(1440, 900)
        page.skin("light")
        page.js("localStorage.setItem('one-sentence-video-digital-human-history-v1', arguments[0])", json.dumps(history, ensure_ascii=False))
        page.click(".nav-item[data-view='one_sentence_video']")
        page.wait("return !!document.querySelector('.one-sentence-page') && !document.querySelector('.route-loading')", "the studio")

        def opened_after(count, what):
            return session.wait_for(lambda: len(opened_lines(opened)) > count and opened_lines(opened)[count], what=what)

        # The history folder of talking-head videos, made when missing.
        page.clear_toasts()
        page.click(".os-dh-history-folder")
        page.wait_toast("已打开历史口播视频文件夹")
        line = opened_after(0, "the history folder opened")
        verb, folder = line.split(" ", 1)
        assert verb == "open" and folder.endswith(os.sep + "generated-oral-video") and folder.startswith(home) and os.path.isdir(folder), line

        # A video kept as a file is shown in its folder; one kept as a web address opens the history folder.
        page.clear_toasts()
        page.click(".os-dh-entry[data-entry-id='dh-file'] .os-dh-folder")
        page.wait_toast("已定位到数字人视频文件")
        assert opened_after(1, "the kept video shown") == f"reveal {kept}", opened_lines(opened)
        page.clear_toasts()
        page.click(".os-dh-entry[data-entry-id='dh-web'] .os-dh-folder")
        page.wait_toast("已打开数字人口播历史文件夹")
        assert opened_after(2, "the history folder for the web video") == f"open {folder}", opened_lines(opened)

        # No prompt and no plan: the talk video, then a picture laid out on the main track.
        page.js("const t = document.querySelector('.os-sentence textarea'); t.value = ''; t.dispatchEvent(new Event('input'))")
        dialogs.answer(video)
        page.click(".os-pick-video")
        page.wait("return document.querySelector('.os-subtitle-status').textContent === '可提取'", "the imported video")
        dialogs.answer([picture])
        page.clear_toasts()
        page.click(".os-pick-image")
        page.wait_toast("已添加素材到时间轴：插图.png")
        composition = page.js(f"return JSON.parse(JSON.stringify({SESSION}))")
        assert composition["id"].startswith("manual_composition_") and composition["id"][len("manual_composition_"):].isdigit(), composition["id"]
        assert composition["title"] == "素材预览" and composition["shots"] == [] and "document" not in composition, composition
        assert composition["canvas"]["background"] == "transparent", composition["canvas"]
        layers = [layer["id"] for layer in composition["timelineLayers"]]
        assert len(layers) == 2 and layers[0] == "timeline_source_video" and layers[1].startswith("timeline_image_"), layers
        page.wait(f"return !!document.querySelector('.tl-panel .tl-layer[data-layer-id=\"{layers[1]}\"]')", "the picture on the timeline")
        # Once the talk video's own length is read from its metadata (a playhead beyond it goes back to the start), the picture's middle.
        page.wait("const e = document.querySelector('.tl-layer[data-layer-id=\"timeline_source_video\"]'); return !!e && Math.abs(+e.dataset.end - 3) < 0.1",
                  "the source layer as long as the video", timeout=20)
        picture_layer = page.js(f"return JSON.parse(JSON.stringify({SESSION}.timelineLayers[1]))")
        middle = (picture_layer["start"] + picture_layer["end"]) / 2
        page.js("window.__oneSentenceEditor.currentTime.value = arguments[0]", middle)
        # The timeline's edit refreshed the scene page; the page's own stage is the other view.
        if page.js("return document.querySelector('.os-player')?.dataset.mode") == "scene":
            page.click(".os-player-scene-toggle")
        page.wait(f"return !!document.querySelector(\".os-stage-layer[data-layer-id='{layers[1]}'] img.os-stage-media\")", "the picture on the stage")
        assert page.js("return document.querySelectorAll('.os-stage-layer.type-card, .os-stage-layer.type-hud').length") == 0
        session.screenshot(os.path.join(options.artifacts, "one-sentence-material-light.png"))
        page.skin("dark-corvan")
        session.screenshot(os.path.join(options.artifacts, "one-sentence-material-dark-corvan.png"))
        page.skin("light")

        # The material alone exports: the talk video, then the picture, and nothing of a template.
        exports = os.path.join(home, "exports")
        os.makedirs(exports)
        output, length = export(page, dialogs, exports, first=True)
        assert abs(length - picture_layer["end"]) < 0.15, (length, picture_layer)
        assert is_magenta(centre_colour(output, middle)), f"the picture is missing at {middle} s"
        assert not is_magenta(centre_colour(output, 1)), "the picture covers the talk video"
        session.close()
    except Exception:
        try:
            session.screenshot(os.path.join(options.artifacts, "one-sentence-material-failure.png"))
            print(page.toasts() if page else "")
        except Exception:
            pass
        raise
    finally:
        end_window_test(harness, stand_in, home)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
