"""The talk road on the real window, from a recorded talk to a published
video, against the stand-ins of the maker's server and of the platforms: the
talk is imported and recognised in the cutting view; a first "一键处理全部"
whose model call fails leaves the page as it was, a second one applies; the
cut is written. On the voice-agent board the cut talk is picked as the local
video of "01", its copy extracted, a script written from it ("02"), spoken
through the vendor relay and made a talking-head video, taken on by "03",
packaged as the final video ("05"), given a cover ("06") and published to the
platform stand-in ("07"). Every hand-off is read on the card that takes it;
the test sends no command of the program. Screenshots of the cutting view
after the failure and of the finished board, light and dark."""

import argparse
import json
import os
import shutil
import signal
import sqlite3
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Harness, StandIn, end_window_test  # noqa: E402
from cutting_test import CuttingPage, DialogQueue, make_talk, probe_duration  # noqa: E402
from platform_stand_in import PlatformStandIn, browsers_on, drivers_on  # noqa: E402
from publish_step_test import login  # noqa: E402
from voice_tools_test import ToolPage  # noqa: E402

# What the recogniser hears in the cut talk, and the board's line form of it.
CUT_TALK = "大家好。今天我们聊剪辑。谢谢大家。"
CUT_LINES = ["大家好。", "今天我们聊剪辑。", "谢谢大家。"]
# The script the model writes from it, and the titles it gives the script.
# It numbers its steps and names a speed: the markers are not spoken, the
# number is, and the subtitles say what is spoken.
SCRIPT = "想剪出干净的口播吗？\n1. 先把停顿和口误去掉，\n2. 再配上字幕，1.5 倍速也听得清。"
SCRIPT_LINES = ["想剪出干净的口播吗？", "1. 先把停顿和口误去掉，", "2. 再配上字幕，", "1.5 倍速也听得清。"]
SPOKEN = "想剪出干净的口播吗？先把停顿和口误去掉，再配上字幕，1.5 倍速也听得清。"
TITLES = {"title": "三步剪出干净口播", "subtitle": "停顿口误一键去掉", "tags": ["口播", "剪辑", "干货"],
          "description": "去停顿、去口误、配字幕，三步做出清爽口播。"}


class RoadPage(CuttingPage):
    shots = ToolPage.shots

    def open_view(self, view, ready):
        self.click(f".nav-item[data-view='{view}']")
        self.wait(f"return !!document.querySelector(\"{ready}\") && !document.querySelector('.route-loading')", f"the view {view}")

    def scroll_to(self, css):
        self.js("document.querySelector(arguments[0]).scrollIntoView({ block: 'center' })", css)
        time.sleep(0.2)


def flow_tasks(home):
    path = os.path.join(home, "data", "com.vorlaneai.app", "database.db")
    with sqlite3.connect(path, timeout=10) as db:
        return db.execute("SELECT title, status, progress FROM tasks WHERE biz = 'VoiceAgentFlow' ORDER BY created_at").fetchall()


def bodies(stand_in, path):
    return [json.loads(entry["body"]) for entry in stand_in.requests_to(path, "POST")]


def cutting_part(page, dialogs, stand_in, video, segments, output, artifacts):
    """Import, a failing and a succeeding "一键处理全部", the cut; the path of the cut talk."""
    page.open_view("cutting", ".cutting-page")
    dialogs.answer(output)
    page.click(".cp-output-change")
    page.wait_toast("已设置保存位置")
    stand_in.call("POST", "/__stand_in/asr", {"text": "".join(segment["text"] for segment in segments), "segments": segments})
    page.import_talk(dialogs, video)
    summary = page.js("return document.querySelector('.cp-summary').textContent.trim()")

    # The first run: the model is busy. Nothing is applied, the button stays as it was.
    stand_in.call("POST", "/__stand_in/llm", {"status": 503, "message": "模型服务繁忙"})
    page.clear_toasts()
    page.click(".po-run-all")
    page.s.wait_for(lambda: next((t for t in page.toasts() if t.startswith("一键处理失败")), None), timeout=120, interval=0.2,
                    what="the failure of the first run")
    failed = [t for t in page.toasts() if t.startswith("一键处理失败")][-1]
    if failed != "一键处理失败: 模型服务繁忙，请稍后重试":
        raise AssertionError(f"the first run said {failed!r}")
    state = page.js("""
        const button = document.querySelector('.po-run-all');
        return { text: button.textContent.trim(), disabled: button.disabled, done: document.querySelectorAll('.po-step-done').length,
                 summary: document.querySelector('.cp-summary').textContent.trim(),
                 selected: document.querySelectorAll('.tv-word.selected').length }""")
    if state != {"text": "一键处理全部", "disabled": False, "done": 0, "summary": summary, "selected": 0}:
        raise AssertionError(f"after the failed run the page shows {state}")
    page.shots(artifacts, "talk-road-cutting-after-failure")

    # The second run asks the model again and applies.
    stand_in.call("POST", "/__stand_in/llm", {"result": '[{"index":0,"action":"keep"},{"index":3,"action":"delete","reason":"重复复述"}]'})
    page.clear_toasts()
    page.click(".po-run-all")
    page.wait_toast("一键处理完成", timeout=120)
    asked = bodies(stand_in, "/api/client/vendor/call/llm")
    if len(asked) != 2 or asked[0]["prompt"] != asked[1]["prompt"]:
        raise AssertionError(f"the model was asked {len(asked)} times")
    if page.js("return document.querySelector('.po-run-all').textContent.trim()") != "全部已处理":
        raise AssertionError("the second run did not mark the steps applied")

    page.clear_toasts()
    page.click(".cc-execute")
    page.wait_toast("精剪完成", timeout=180)
    cut = os.path.join(output, os.path.splitext(os.path.basename(video))[0] + "_精剪版.mp4")
    if not os.path.isfile(cut) or probe_duration(cut) >= probe_duration(video) - 1:
        raise AssertionError(f"the cut talk {cut!r}: {os.listdir(output)}")
    return cut


def board_part(page, dialogs, stand_in, platforms, home, cut, artifacts):
    """The cut talk down the board to the platform stand-in."""
    page.open_view("voice_agent", ".video-copy-insight")
    page.wait("return !!document.querySelector('.video-publish') && !!document.querySelector('.audio-video-studio')", "the cards")

    # The publish card offers the accounts as soon as it shows.
    page.wait("return document.querySelectorAll(\".vp-platform[data-platform='douyin'] select option\").length === 2", "the accounts")

    # 01: the cut talk as the local video; its copy recognised through the vendor relay.
    dialogs.answer(cut)
    page.click(".vci-mode[data-mode='local']")
    page.wait(f"return document.querySelector('.vci-file')?.textContent === {json.dumps(os.path.basename(cut))}", "the cut talk on the copy card")
    stand_in.call("POST", "/__stand_in/copy-asr", {"text": CUT_TALK})
    page.clear_toasts()
    page.click(".vci-extract")
    page.wait("return document.querySelector('.vci-extract').textContent.trim() === '提取文案' && "
              "document.querySelector('.vci-transcript textarea').value !== ''", "the extraction", timeout=120)
    transcript = page.js("return document.querySelector('.vci-transcript textarea').value")
    if transcript.split("\n") != CUT_LINES:
        raise AssertionError(f"the copy card shows {transcript!r}; toasts {page.toasts()}")
    uploads = bodies(stand_in, "/api/client/vendor/call/asr")
    if len(uploads) != 1 or "/__oss/" not in uploads[0].get("videoUrl", ""):
        raise AssertionError(f"the copy recognition got {uploads}")
    # 02 takes the copy as the script being written.
    lines = page.js("return [...document.querySelectorAll('.video-copy-edit .vce-box')].map((box) => box.value)")
    if lines != CUT_LINES:
        raise AssertionError(f"the script editor shows {lines}")

    # 02: the script written from the recognised copy, then its titles.
    stand_in.call("POST", "/__stand_in/llm", [{"result": SCRIPT}, {"result": json.dumps(TITLES, ensure_ascii=False)}])
    page.clear_toasts()
    page.click(".vce-generate")
    page.wait_toast("文案撰写成功！", timeout=90)
    prompt = bodies(stand_in, "/api/client/vendor/call/llm")[2]["prompt"]
    if "识别的原始内容：\n大家好。\n今天我们聊剪辑。\n谢谢大家。" not in prompt:
        raise AssertionError(f"the writing prompt does not carry the copy: {prompt[:400]!r}")
    page.wait(f"return JSON.stringify([...document.querySelectorAll('.video-copy-edit .vce-box')].map((b) => b.value)) === "
              f"{json.dumps(json.dumps(SCRIPT_LINES, ensure_ascii=False, separators=(',', ':')))}", "the written script")
    page.wait(f"return document.querySelector('.tts-title textarea').value === {json.dumps(TITLES['title'])}", "the title card", timeout=60)

    # The studio speaks the script: the relay hears the text the subtitles show.
    page.scroll_to(".audio-video-studio")
    page.click(".avs-voice-system")
    page.wait("return !!document.querySelector('.vm-card.vm-system')", "the system voices")
    page.click(".vm-card.vm-system")
    page.wait("return !document.querySelector('.avs-voice-field').textContent.includes('选择音色')", "the chosen voice")
    page.clear_toasts()
    page.click(".avs-generate-voice")
    page.wait_toast("语音生成成功！", timeout=120)
    spoken = [body["text"] for body in bodies(stand_in, "/api/client/vendor/call/soundTts")]
    if "".join(spoken) != SPOKEN:
        raise AssertionError(f"the relay was asked to speak {spoken}")
    library = os.path.join(home, "data", "com.vorlaneai.app", "database", "vorlane.db")
    with sqlite3.connect(library, timeout=10) as db:
        (output,) = db.execute("SELECT outputJson FROM workflow_steps WHERE stage = 'voice_generate' ORDER BY createdAt DESC LIMIT 1").fetchone()
    subtitles = "".join(segment.get("text", "") for segment in json.loads(output).get("subtitleSegments", []))
    if subtitles.replace(" ", "") != SPOKEN.replace(" ", ""):
        raise AssertionError(f"the voice's subtitles read {subtitles!r}, the speech {SPOKEN!r}")

    # The talking-head video from the voice; 03 and 06 take it.
    page.wait("return !document.querySelector('.avs-generate-video').disabled", "the video button")
    page.click(".avs-generate-video")
    page.wait_toast("数字人视频生成成功！", timeout=200)
    started = bodies(stand_in, "/api/client/video/generate-digital-human/start")
    if not started or "/__oss/" not in started[-1].get("audioUrl", ""):
        raise AssertionError(f"the talking-head service got {started}")
    page.scroll_to(".video-editor-card")
    page.wait("return !!document.querySelector('.video-editor-card video')?.getAttribute('src')", "the talking head on 03")
    page.click(".ve-plain")

    # 05: the final video, on the preview and the publish card.
    page.scroll_to(".video-generator-card, .vg-generate")
    page.clear_toasts()
    page.click(".vg-generate")
    page.wait_toast("成片已生成", timeout=180)
    finals = os.path.join(home, "data", "com.vorlaneai.app", "generated-videos")
    page.wait("return document.querySelector('.vp-video-state').textContent.trim() === '已选择最终视频'", "the final video on the publish card")
    shown = page.js("return decodeURIComponent(document.querySelector('.final-preview-panel video')?.getAttribute('src') || '')")
    made = [os.path.join(root, name) for root, _, names in os.walk(finals) for name in names if name.endswith(".mp4")]
    if not any(os.path.basename(path) in shown for path in made):
        raise AssertionError(f"the preview plays {shown!r}; written: {made}")

    # 06: the cover from the talking head, on the preview.
    page.scroll_to(".cover-design")
    page.click(".cover-design .cd-open")
    page.wait("return !!document.querySelector('.cover-settings-window .csw-generate')", "the cover settings")
    page.clear_toasts()
    page.click(".cover-settings-window .csw-generate")
    page.wait_toast("封面已保存", timeout=120)
    page.wait("return !!document.querySelector('.final-preview-panel video')?.getAttribute('poster')", "the cover on the preview")

    # 07: a login through the account manager, then the publish.
    profile = os.path.join(home, "data", "com.vorlaneai.app", "douyin-browser-profile")
    page.scroll_to(".video-publish")
    page.click(".vp-account-manage")
    page.wait("return document.querySelectorAll('.vp-manager .vp-account').length === 1", "the account manager")
    login(page, profile, "douyin")
    page.js("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))")
    page.wait("return !document.querySelector('.vp-manager')", "the account manager to close")
    page.js("""
        const select = document.querySelector(".vp-platform[data-platform='douyin'] select");
        select.value = 'douyin:local';
        select.dispatchEvent(new Event('change'));
    """)
    page.clear_toasts()
    page.click(".vp-publish")
    page.wait_toast("发布流程已提交", timeout=180)
    posted = [(key, body.get("title"), (body.get("video") or {}).get("name", ""), bool(body.get("cover"))) for key, body in platforms.published]
    if len(posted) != 1 or posted[0][:2] != ("douyin", TITLES["title"]) or not posted[0][2].endswith(".mp4") or not posted[0][3]:
        raise AssertionError(f"the platform received {platforms.published}")
    page.scroll_to(".final-preview-panel")
    page.shots(artifacts, "talk-road-board")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)

    home = tempfile.mkdtemp(prefix="vorlane-e2e-talk-road-")
    media = os.path.join(home, "media")
    output = os.path.join(home, "剪辑输出")
    os.makedirs(media)
    os.makedirs(output)
    video, segments = make_talk(media)
    dialogs = DialogQueue(os.path.join(home, "dialog-answers"))
    stand_in = StandIn(options.stand_in, os.path.join(home, "stand-in"))
    platforms = PlatformStandIn(home, auto_confirm=True)
    harness = Harness(options.app, home=home, extra_env={
        "API_BASE_URL": stand_in.base,
        "VORLANE_AUTOMATION_DIALOG_ANSWERS": dialogs.path,
        "VORLANE_BROWSER": shutil.which("chromium"), "VORLANE_PUBLISH_STEP_TIMEOUT_SECONDS": "20",
        **platforms.environment(),
    })
    profile = os.path.join(home, "data", "com.vorlaneai.app", "douyin-browser-profile")
    failures = []
    try:
        session = harness.start()
        page = RoadPage(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench")
        page.resize(1600, 1000)
        page.skin("light")
        try:
            cut = cutting_part(page, dialogs, stand_in, video, segments, output, options.artifacts)
            board_part(page, dialogs, stand_in, platforms, home, cut, options.artifacts)
        except AssertionError as error:
            failures.append(f"{error}; toasts {page.toasts()}")
            session.screenshot(os.path.join(options.artifacts, "talk-road-failure.png"))
        tasks = flow_tasks(home) if not failures else []
        for stage in ("02 语音生成", "02 数字口播视频生成", "03 视频编辑", "04 自动标题标签生成", "05 成片包装", "06 封面生成", "07 "):
            if not any(title.startswith(stage) and (status, progress) == ("success", 100) for title, status, progress in tasks):
                failures.append(f"the board's task {stage!r} is not finished: {tasks}")
        if any(status in ("pending", "running") for _, status, _ in tasks):
            failures.append(f"tasks left running: {tasks}")
        english = page.english()
        if english:
            failures.append(f"the pages show {english}")
        session.close()
    finally:
        end_window_test(harness, stand_in, home)
        platforms.stop()
        for pid in drivers_on(profile) + browsers_on(profile):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
