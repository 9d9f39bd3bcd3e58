"""The one-sentence studio's template and timeline media on the real window:
a local template preset is applied from the chooser and one of its slots
removed, a picture is picked onto the main track, and the exported MP4 shows
the picture where it lies on the timeline (decoded frames) and was built from
the edited template (the saved project's composition). Screenshots in the
light and a dark skin go to the artifacts folder."""

import argparse
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Harness, end_window_test, StandIn  # noqa: E402
from cutting_test import CuttingPage, DialogQueue  # noqa: E402

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PRESET = {"id": "e2e-three-lines", "name": "三行极简", "templateId": "three_line_text",
          "templateComponents": ["标题包装", "底部字幕", "进度线"], "templateEditor": {}, "source": "local",
          "createdAt": "2026-01-01 00:00:00", "updatedAt": "2026-01-01 00:00:00"}
PLAN = {"id": "e2e-short-plan", "videoType": "card_talking", "prompt": "六秒短片", "duration": 6, "specText": "", "htmlSource": "",
        "createdAt": "2026-01-01 00:00:00", "updatedAt": "2026-01-01 00:00:00"}


def centre_colour(video, at):
    """The mean RGB of the middle of the frame shown at `at` seconds."""
    run = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-ss", str(at), "-i", video, "-frames:v", "1",
                          "-vf", "crop=iw/4:ih/4:iw*3/8:ih*3/8,scale=8:8", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         check=True, capture_output=True)
    pixels = run.stdout
    count = len(pixels) // 3
    return tuple(sum(pixels[channel::3]) / count for channel in range(3))


def is_magenta(rgb):
    red, green, blue = rgb
    return red > 180 and blue > 180 and green < 90


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)

    home = tempfile.mkdtemp(prefix="vorlane-e2e-one-sentence-media-")
    picture = os.path.join(home, "插图.png")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0xFF00FF:s=640x360", "-frames:v", "1", picture], check=True)

    dialogs = DialogQueue(os.path.join(home, "dialog-answers"))
    stand_in = StandIn(options.stand_in, os.path.join(home, "stand-in"))
    harness = Harness(options.app, home=home, extra_env={
        "API_BASE_URL": stand_in.base,
        "VORLANE_AUTOMATION_DIALOG_ANSWERS": dialogs.path,
    })
    page = None
    try:
        session = harness.start()
        page = CuttingPage(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench")
        page.resize(1440, 900)
        page.skin("light")
        # A preset saved earlier in the template studio (its local-storage mirror).
        page.js("localStorage.setItem('one-sentence-video-template-presets-v1', arguments[0])", json.dumps([PRESET], ensure_ascii=False))
        # And a short earlier plan, restored below so that the export stays a few seconds long.
        page.js("localStorage.setItem('one-sentence-video-preview-history-v2', arguments[0])", json.dumps([PLAN], ensure_ascii=False))

        page.click(".nav-item[data-view='one_sentence_video']")
        page.wait("return !!document.querySelector('.one-sentence-page') && !document.querySelector('.route-loading')", "the studio")
        page.clear_toasts()
        page.click(".os-history-restore")
        page.wait_toast("已恢复历史方案")
        page.wait("return !!document.querySelector(\".os-variant[data-preset='e2e-three-lines']\")", "the preset in the chooser")
        assert "我的模板" in page.js("return document.querySelector(\".os-variant[data-preset='e2e-three-lines']\").textContent")

        # The preset applied: its three slots become the active ones.
        page.click(".os-variant[data-preset='e2e-three-lines']")
        page.wait("return document.querySelector('.os-template-reason').textContent.includes('已应用预设：三行极简')", "the applied preset")
        active = "return [...document.querySelectorAll('.os-slot.is-checked')].map((e) => e.dataset.slot)"
        assert page.js(active) == ["标题包装", "底部字幕", "进度线"], page.js(active)

        # One slot removed; the last one may not be.
        page.click(".os-slot[data-slot='进度线']")
        page.wait("return document.querySelector('.os-template-reason').textContent.includes('已手动调整模板组件')", "the removed slot")
        assert page.js(active) == ["标题包装", "底部字幕"], page.js(active)

        # A picture picked onto the main track.
        dialogs.answer([picture])
        page.clear_toasts()
        page.click(".os-pick-image")
        page.wait_toast("已添加素材到时间轴：插图.png")
        assert dialogs.asked()[-1]["options"]["filters"] == [{"name": "图片文件", "extensions": ["png", "jpg", "jpeg", "webp", "gif"]}], dialogs.asked()
        assert page.js("return document.querySelector('.os-bin-item .os-bin-name')?.textContent") == "插图.png"
        session.screenshot(os.path.join(options.artifacts, "one-sentence-media-light.png"))
        page.skin("dark-corvan")
        session.screenshot(os.path.join(options.artifacts, "one-sentence-media-dark-corvan.png"))
        page.skin("light")

        # The dynamic preview saves the edited composition as a project.
        page.clear_toasts()
        page.click(".os-preview-button")
        page.wait_toast("动态预览已生成", timeout=60)
        # The saved project was built from the edited template.
        saved = sorted(glob.glob(os.path.join(home, "data", "**", "vezozevudav-one-sentence", "projects", "*", "composition.json"), recursive=True), key=os.path.getmtime)
        assert saved, "no saved project"
        with open(saved[-1], encoding="utf-8") as handle:
            composition = json.load(handle)
        ids = [layer["id"] for layer in composition["timelineLayers"]]
        assert "template_brand_pack" in ids and "template_subtitle" in ids and "template_progress_line" not in ids, ids
        pictures = [layer for layer in composition["timelineLayers"] if layer["id"].startswith("timeline_image_")]
        assert len(pictures) == 1 and pictures[0]["start"] == 0 and pictures[0]["end"] == 5, pictures
        # The export of the edited composition.
        exports = os.path.join(home, "exports")
        os.makedirs(exports)
        dialogs.answer(exports)
        page.clear_toasts()
        page.click(".os-export")
        page.wait("return (document.querySelector('input[data-test=\"export-path\"]')?.value ?? '').endsWith('.mp4')", "the export path")
        # The smaller preset keeps the page render short.
        page.click(".export-presets [data-preset='720p-fast']")
        page.click("[data-test='export-start']")
        page.wait_toast("MP4 视频已导出", timeout=180)
        exported = glob.glob(os.path.join(exports, "*.mp4"))
        assert len(exported) == 1, exported
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,width,height:format=duration", "-of", "json", exported[0]],
                               capture_output=True, text=True, check=True)
        info = json.loads(probe.stdout)
        video = [stream for stream in info["streams"] if stream["codec_type"] == "video"]
        assert video and video[0]["width"] * 9 == video[0]["height"] * 16 and abs(float(info["format"]["duration"]) - 18) < 0.1, info
        # The picture lies at 0..5 s on the main track: shown at 2 s, gone at 5.6 s.
        early, late = centre_colour(exported[0], 2), centre_colour(exported[0], 5.6)
        assert is_magenta(early), f"the picture is missing at 2 s: {early}"
        assert not is_magenta(late), f"the picture outlasts its layer: {late}"

        session.screenshot(os.path.join(options.artifacts, "one-sentence-media-export-light.png"))
        session.close()
    except Exception:
        try:
            session.screenshot(os.path.join(options.artifacts, "one-sentence-media-failure.png"))
            print(page.toasts() if page else "")
        except Exception:
            pass
        raise
    finally:
        end_window_test(harness, stand_in, home)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
