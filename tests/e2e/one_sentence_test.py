"""The one-sentence studio on the real window against the stand-in of the
maker's server: a talk video is picked through the dialog queue and
imported, its subtitles come from the vendor's recogniser chosen in the
model settings (the online confirmation accepted, the video's audio
uploaded), the spec is written from a queued model answer after a 503 (the page retries), optimisations of
the spec dialog are applied, and the dynamic preview saves a project whose
index.html the preview frame paints. A plan-history entry is restored, and a
library voice speaks the voice-over through the relay.
Screenshots in the light and a dark skin go to the artifacts folder."""

import argparse
import glob
import json
import os
import re
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Harness, end_window_test, StandIn  # noqa: E402
from cutting_test import CuttingPage, DialogQueue, probe_duration  # noqa: E402
from cover_test import sign_in  # noqa: E402

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SEGMENTS = [{"start": 0.2, "end": 1.6, "text": "大家好。"}, {"start": 1.8, "end": 3.6, "text": "今天讲讲效率工具。"}]
PLAN = {"title": "效率工具", "duration": 30, "shots": [
    {"start": 0, "end": 6, "task": "开场钩子", "voiceover": "大家好，今天讲讲效率工具。", "subtitle": "效率翻倍", "templateId": "hook_brand_hud"},
    {"start": 6, "end": 12, "task": "方法拆解", "voiceover": "三步就能上手。", "subtitle": "三步上手", "templateId": "method_pipeline"}],
    "subtitleOptimizations": [{"optimizedText": "大家好！", "reason": "更有力"}]}


def frame_luma_spread(screenshot, rect):
    """The range of brightness inside a frame's rectangle of a screenshot: an
    empty frame is a single flat colour, a painted scene is not."""
    x, y, w, h = (int(round(v)) for v in rect)
    crop = f"crop={max(8, w - 8)}:{max(8, h - 8)}:{x + 4}:{y + 4},scale=48:48,format=gray"
    run = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", screenshot, "-vf", crop, "-f", "rawvideo", "-"],
                         check=True, capture_output=True)
    return max(run.stdout) - min(run.stdout)


def make_video(path):
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=4", "-f", "lavfi", "-i", "sine=f=440:d=4",
                    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


# The visible message box, the last one opened.
BOX = "const box = [...document.querySelectorAll('.el-message-box')].filter((b) => b.offsetParent !== null).pop() || null;"


def choose_vendor_recognition(page):
    """「供应商云端」 speech recognition, chosen and saved in the model settings as a user does."""
    page.open_model_settings()
    page.click(".ms-tab[data-capability='asr']")
    # The cards of the tab before are the same elements until the panel has switched.
    page.wait("return document.querySelector('.ms-tab.active')?.dataset.capability === 'asr'"
              " && !!document.querySelector(\".ms-mode-card[data-mode='vendor_cloud']\")", "the recognition panel")
    page.click(".ms-mode-card[data-mode='vendor_cloud']")
    page.wait("return document.querySelector('.ms-mode-card.active')?.dataset.mode === 'vendor_cloud'", "the vendor source")
    page.clear_toasts()
    page.click(".ms-save")
    page.wait_toast("模型配置已保存")


def extract_subtitles(page, stand_in, video, segments):
    """"提取字幕" of the imported video through the vendor's recogniser: the user accepts the
    online recognition, the program extracts and uploads the video's audio, and the relay
    answers with `segments` for what it hears there."""
    stand_in.call("POST", "/__stand_in/copy-asr", {"text": "".join(segment["text"] for segment in segments), "segments": segments})
    stand_in.call("DELETE", "/__stand_in/requests")
    page.clear_toasts()
    page.click(".os-extract")
    page.wait(BOX + "return !!box && box.textContent.includes('确认开始识别')", "the online recognition's question")
    page.js(BOX + "box.querySelector('.el-message-box__btns .el-button--primary').click()")
    page.wait_toast(f"已提取字幕 {len(segments)} 段", timeout=120)
    relayed = stand_in.requests_to("/api/client/vendor/call/asr", "POST")
    assert len(relayed) == 1, relayed
    body = json.loads(relayed[0]["body"])
    assert "/__oss/" in body["videoUrl"] and body["taskId"], body
    assert abs(body["durationSeconds"] - probe_duration(video)) < 1, (body, probe_duration(video))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)

    home = tempfile.mkdtemp(prefix="vorlane-e2e-one-sentence-")
    video = os.path.join(home, "口播素材.mp4")
    make_video(video)

    dialogs = DialogQueue(os.path.join(home, "dialog-answers"))
    stand_in = StandIn(options.stand_in, os.path.join(home, "stand-in"))
    harness = Harness(options.app, home=home, extra_env={
        "API_BASE_URL": stand_in.base,
        "VORLANE_AUTOMATION_DIALOG_ANSWERS": dialogs.path,
    })
    try:
        session = harness.start()
        page = CuttingPage(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench")
        page.resize(1440, 900)
        page.skin("light")
        # Speech goes through the server's relay, which wants a signed-in user.
        stand_in.call("POST", "/__stand_in/users", {"username": "olan", "email": "olan@example.cn", "password": "secret-1"})
        sign_in(page, "olan", "secret-1")

        choose_vendor_recognition(page)

        page.click(".nav-item[data-view='one_sentence_video']")
        page.wait("return !!document.querySelector('.one-sentence-page') && !document.querySelector('.route-loading')", "the studio")
        assert page.js("return document.querySelector('.os-subtitle-status').textContent") == "等待视频"

        # The source video, picked and imported into the studio's folder.
        dialogs.answer(video)
        page.click(".os-pick-video")
        page.wait("return document.querySelector('.os-subtitle-status').textContent === '可提取'", "the imported video")
        assert dialogs.asked()[-1]["options"]["filters"] == [{"name": "视频文件", "extensions": ["mp4", "mov", "mkv", "webm"]}], dialogs.asked()
        imported = glob.glob(os.path.join(home, "data", "**", "source-videos", "*"), recursive=True)
        assert len(imported) == 1, imported

        extract_subtitles(page, stand_in, video, SEGMENTS)
        lines = page.js("return [...document.querySelectorAll('.os-timeline-line')].map((e) => e.textContent.trim())")
        assert len(lines) == 2 and lines[0].endswith("大家好。") and lines[1].endswith("今天讲讲效率工具。"), lines

        # The spec: a 503 first, then an answer inside prose.
        stand_in.call("POST", "/__stand_in/llm", [{"status": 503, "message": "503 Service Unavailable"},
                                                  {"result": "方案如下：" + json.dumps(PLAN, ensure_ascii=False) + " 请查收"}])
        page.clear_toasts()
        page.click(".os-write-spec")
        page.wait_toast("文案方案已生成", timeout=60)
        prompts = stand_in.requests_to("/api/client/vendor/call/llm", "POST")
        assert len(prompts) == 2 and json.loads(prompts[-1]["body"])["maxTokens"] == 3600, prompts
        shots = page.js("return [...document.querySelectorAll('.os-shots li')].map((e) => e.textContent)")
        assert len(shots) == 2 and "开场钩子" in shots[0], shots
        session.screenshot(os.path.join(options.artifacts, "one-sentence-spec-light.png"))

        # The spec dialog: review and apply the optimisation.
        page.click(".os-open-spec")
        page.wait("return __t.visible(document.querySelector('.os-edit-spec'))", "the spec dialog")
        page.click(".os-edit-spec")
        page.click(".os-review-toggle")
        page.click(".os-review-all")
        page.clear_toasts()
        page.click(".os-review-apply")
        page.wait_toast("已应用所选字幕优化，原始字幕仍保留可恢复")
        lines = page.js("return [...document.querySelectorAll('.os-timeline-line')].map((e) => e.textContent.trim())")
        assert lines and lines[0].endswith("大家好！"), lines
        page.js("document.querySelector('.os-result-modal .el-dialog__headerbtn')?.click()")

        # The dynamic preview: a saved project shown from its index.html.
        page.clear_toasts()
        page.click(".os-preview-button")
        page.wait_toast("动态预览已生成", timeout=60)
        source = page.js("return document.querySelector('.os-preview-frame')?.getAttribute('src') || ''")
        assert source.startswith("asset://") and source.endswith("/index.html"), source
        projects = glob.glob(os.path.join(home, "data", "**", "vezozevudav-one-sentence", "projects", "*", "index.html"), recursive=True)
        assert projects, "no saved project"
        with open(os.path.join(os.path.dirname(projects[0]), "composition.json"), encoding="utf-8") as handle:
            composition = json.load(handle)
        assert composition["schema"] == "one-sentence-video-composition" and composition["timelineLayers"], composition.keys()
        with open(projects[0], encoding="utf-8") as handle:
            saved = handle.read()
        assert "composition-shot" in saved and "<script src=\"./assets/gsap.min.js\"></script>" not in saved, saved[:200]
        # The frame must paint the saved page, not stay an empty box.
        rect = page.js("const r = document.querySelector('.os-preview-frame').getBoundingClientRect(); const d = window.devicePixelRatio || 1;"
                       " return [r.left * d, r.top * d, r.width * d, r.height * d]")
        assert rect[2] > 40 and rect[3] > 40, rect
        shot = os.path.join(options.artifacts, "one-sentence-preview-light.png")
        spread = 0
        for _ in range(20):
            session.screenshot(shot)
            spread = frame_luma_spread(shot, rect)
            if spread > 40:
                break
            time.sleep(0.5)
        assert spread > 40, f"the preview frame paints nothing (brightness range {spread})"
        # The saved page may fill a frame, never the window itself.
        page.js("setTimeout(() => window.location.assign(arguments[0]), 0)", source)
        time.sleep(1.5)
        assert page.js("return window.location.protocol + ' ' + !!document.querySelector('.one-sentence-page')") == "app: true"
        page.skin("dark-corvan")
        session.screenshot(os.path.join(options.artifacts, "one-sentence-preview-dark-corvan.png"))
        page.skin("light")

        # A plan-history entry restored.
        page.js("const t = document.querySelector('.os-sentence textarea'); t.value = ''; t.dispatchEvent(new Event('input'))")
        page.clear_toasts()
        page.click(".os-history-restore")
        page.wait_toast("已恢复历史方案")
        assert page.js("return document.querySelector('.os-sentence textarea').value").startswith("大家好"), "sentence not restored"

        # A library voice chosen and the voice-over spoken through the relay.
        page.click(".os-system-voice")
        page.wait("return [...document.querySelectorAll('.el-select-dropdown__item')].some((e) => e.textContent.includes('标准男声') && e.offsetParent)", "the system voices")
        page.js("[...document.querySelectorAll('.el-select-dropdown__item')].find((e) => e.textContent.includes('标准男声') && e.offsetParent).click()")
        page.wait_toast("已选择音色：标准男声")
        page.clear_toasts()
        page.click(".os-generate-voice")
        page.wait_toast("文案配音已生成", timeout=90)
        assert page.js("return !!document.querySelector('.os-voice-audio')?.getAttribute('src')"), "no voice-over player"
        relayed = stand_in.requests_to("/api/client/vendor/call/soundTts", "POST")
        assert relayed and "longanyang" in relayed[-1]["body"], relayed
        session.screenshot(os.path.join(options.artifacts, "one-sentence-voice-over-light.png"))

        # The render caches emptied from the top bar.
        page.clear_toasts()
        page.click(".os-clear-caches")
        page.wait_toast("渲染缓存已清理：合成缓存")

        # An export from the dialog into the folder asked for once.
        exports = os.path.join(home, "exports")
        os.makedirs(exports)
        dialogs.answer(exports)
        page.clear_toasts()
        page.click(".os-export")
        page.wait("return (document.querySelector('input[data-test=\"export-path\"]')?.value ?? '').endsWith('.mp4')", "the export path")
        page.wait_toast("已设置导出文件夹")
        # The bar's readings while the export runs: it may only move forward.
        page.js("window.__bars = []; window.__barTimer = setInterval(() => { const bar = document.querySelector('.export-status [role=progressbar]');"
                " if (bar) window.__bars.push(Number(bar.getAttribute('aria-valuenow'))) }, 40)")
        page.click("[data-test='export-start']")
        # About 90 s on a quiet machine, up to two and a half minutes beside other work.
        done = page.wait_toast("MP4 视频已导出", timeout=420)
        assert re.fullmatch(r"MP4 视频已导出（成片时长 \d+\.\ds）", done), done
        # The toast comes before the flow's last step sets the dialog to complete.
        page.wait("return document.querySelector('.export-status [role=progressbar]')?.getAttribute('aria-valuenow') === '100'", "the finished bar")
        time.sleep(0.1)
        bars = page.js("clearInterval(window.__barTimer); return window.__bars")
        assert bars and bars[-1] == 100 and all(a <= b for a, b in zip(bars, bars[1:])), bars
        exported = glob.glob(os.path.join(exports, "*.mp4"))
        assert len(exported) == 1, exported
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", exported[0]], capture_output=True, text=True, check=True)
        assert "video" in probe.stdout, probe.stdout
        # The task rows live in the app data folder's database.db.
        database = os.path.join(home, "data", "com.vorlaneai.app", "database.db")
        with sqlite3.connect(database) as connection:
            rows = connection.execute("SELECT status FROM tasks WHERE biz = 'one_sentence_export'").fetchall()
        assert rows == [("success",)], rows
        session.screenshot(os.path.join(options.artifacts, "one-sentence-export-light.png"))

        # A second export, canceled while it renders: the cancel notice, no failure, the task row canceled.
        page.js("[...document.querySelectorAll('.el-dialog__footer button')].find((b) => b.textContent.trim() === '再次导出').click()")
        page.wait("return !!document.querySelector(\"[data-test='export-start']\")", "the export dialog again")
        page.clear_toasts()
        page.click("[data-test='export-start']")
        page.wait("return Number(document.querySelector('.export-status [role=progressbar]')?.getAttribute('aria-valuenow')) >= 10", "the render", timeout=60)
        page.click("[data-test='export-cancel']")
        box = "[...document.querySelectorAll('.el-message-box')].filter((b) => b.offsetParent !== null).pop()"
        page.wait(f"return !!({box})", "the cancel question")
        page.js(f"({box}).querySelector('.el-message-box__btns .el-button--primary').click()")
        page.wait_toast("已取消导出", timeout=60)
        time.sleep(1.5)
        assert not [text for text in page.toasts() if "失败" in text], page.toasts()
        assert "已取消导出" in page.js("return document.querySelector('.export-progress-text')?.textContent || ''")
        with sqlite3.connect(database) as connection:
            rows = connection.execute("SELECT status FROM tasks WHERE biz = 'one_sentence_export' ORDER BY rowid").fetchall()
        assert rows[0] == ("success",) and len(rows) == 2 and rows[1][0] in ("canceled", "cancelled"), rows
        assert len(glob.glob(os.path.join(exports, "*.mp4"))) == 1, glob.glob(os.path.join(exports, "*"))
        session.close()
    except Exception:
        try:
            session.screenshot(os.path.join(options.artifacts, "one-sentence-failure.png"))
            print(page.toasts())
        except Exception:
            pass
        raise
    finally:
        end_window_test(harness, stand_in, home)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
