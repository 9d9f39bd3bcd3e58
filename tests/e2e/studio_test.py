"""The script editor, the audio-video studio and the digital-human synthesis
page on the real window, against the stand-in of the maker's server: a
compliance answer holding HTML is shown as text; the studio speaks the script
through the vendor relay and makes a talking-head video through the
digital-human stand-in, downloaded into generated-videos and recorded; the
synthesis page takes a 40 s audio file with the model "cloud4" down the
segmented road and the merged file lasts as long. Screenshots of both cards
and the page in the light and a dark skin."""

import argparse
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))

from voice_tools_test import SOURCE, ToolPage, ffprobe, run  # noqa: E402
from cutting_test import DialogQueue  # noqa: E402
from webdriver import Harness, StandIn  # noqa: E402

SCRIPT = "大家好，今天分享三个早起的小方法。"
HTML_ANSWER = "【合规性评价】：有风险\n【风险分析】：“<b>最</b>”\n【优化版本】：<img src=x onerror=\"window.__hacked=1\">今天分享三个方法。"


def database(home):
    return os.path.join(home, "data", "com.vorlaneai.app", "database", "vorlane.db")


def oral_rows(home):
    with sqlite3.connect(database(home), timeout=10) as db:
        return db.execute("SELECT id, videoPath, model FROM generated_oral_videos ORDER BY id").fetchall()


def check_copy_edit(page, stand_in, artifacts, failures):
    page.open_view("voice_agent", ".video-copy-edit")
    page.wait("return !!document.querySelector('.audio-video-studio')", "the studio card")
    page.set_value(".vce-box", SCRIPT)
    page.wait("return document.querySelector('.vce-counter').textContent.includes('17 / 3000')", "the counter")
    stand_in.call("POST", "/__stand_in/llm", {"result": HTML_ANSWER})
    page.click(".vce-legal")
    page.wait("return !!document.querySelector('.vce-legal-result .vce-suggestion')", "the compliance result", timeout=60)
    shown = page.js("""
        const dialog = document.querySelector('.vce-legal-result');
        return { elements: dialog.querySelectorAll('.vce-answer *, .vce-suggestion *, img, b').length,
                 mark: dialog.querySelector('.vce-marked mark')?.textContent || '',
                 suggestion: dialog.querySelector('.vce-suggestion').textContent, hacked: !!window.__hacked }""")
    if shown["elements"] or shown["hacked"] or not shown["suggestion"].startswith("<img src=x"):
        failures.append(f"the compliance answer made elements: {shown}")
    page.s.screenshot(os.path.join(artifacts, "copy-edit-compliance-light.png"))
    page.js("document.querySelector('.vce-legal-result').closest('.el-overlay').querySelector('.el-dialog__headerbtn').click()")
    page.wait("return !document.querySelector('.vce-legal-result') || document.querySelector('.vce-legal-result').offsetParent === null", "the dialog to close")


def check_studio(page, home, artifacts, failures):
    page.clear_toasts()
    page.click(".avs-voice-system")
    page.wait("return !!document.querySelector('.vm-card.vm-system')", "the system voices")
    page.click(".vm-card.vm-system")
    page.wait("return !document.querySelector('.avs-voice-field').textContent.includes('选择音色')", "the chosen voice")
    page.click(".avs-generate-voice")
    page.wait_toast("语音生成成功！", timeout=90)
    page.wait("return !!document.querySelector('.avs-avatar-select') && !document.querySelector('.avs-generate-video').disabled", "the video button")
    page.click(".avs-generate-video")
    page.wait("return document.querySelector('.avs-generate-video').textContent.includes('生成中')", "the elapsed label", timeout=20)
    page.wait_toast("数字人视频生成成功！", timeout=150)
    rows = oral_rows(home)
    if len(rows) != 1:
        failures.append(f"generated_oral_videos after the studio: {rows}")
        return
    path = rows[0][1].removeprefix("file://")
    downloads = os.path.join(home, "data", "com.vorlaneai.app", "generated-videos")
    downloaded = [name for _, _, names in os.walk(downloads) for name in names if name.endswith(".mp4")]
    if not downloaded:
        failures.append(f"nothing was downloaded into {downloads}")
    if not os.path.isfile(path):
        failures.append(f"the studio's video {rows[0][1]!r}")
    else:
        streams = [stream["codec_type"] for stream in ffprobe(path)["streams"]]
        if "video" not in streams or "audio" not in streams:
            failures.append(f"the studio's video has the streams {streams}")
    page.js("document.querySelector('.avs-player').scrollIntoView({ block: 'center' })")
    page.shots(artifacts, "voice-agent-cards")


def check_synthesis(page, dialogs, stand_in, home, audio, artifacts, failures):
    page.open_view("digital_human_synthesis", ".digital-human-synthesis")
    page.click(".dhs-choose-avatar")
    choose = "[...document.querySelectorAll('.am-card .am-select')].filter((e) => e.offsetParent !== null)"
    page.wait(f"return {choose}.length > 0", "the avatar picker")
    time.sleep(0.4)
    page.js(f"{choose}[0].click()")
    page.wait("return document.querySelector('.dhs-avatar-name').textContent.trim() !== '未选择'", "the avatar")
    dialogs.answer(audio)
    page.click(".dhs-pick-audio")
    page.wait("return document.querySelector('.dhs-audio-label').textContent.includes('long.wav')", "the audio file")
    page.click(".dhs-model")
    shown = "[...document.querySelectorAll('.el-select-dropdown__item')].filter((e) => e.offsetParent !== null && e.textContent.includes('云端模型4'))"
    page.wait(f"return {shown}.length === 1", "the models")
    page.js(f"{shown}[0].click()")
    page.wait("return document.querySelector('.dhs-model').textContent.includes('云端模型4')", "the model cloud4")
    page.clear_toasts()
    before = len(oral_rows(home))
    page.click(".dhs-generate")
    page.wait_toast("长音频口播视频生成成功，已合并 3 段", timeout=240)
    page.wait("return !!document.querySelector('.dhs-open-folder')", "the result")
    rows = oral_rows(home)
    starts = stand_in.requests_to("/api/client/video/generate-digital-human/start", "POST")
    bodies = [json.loads(entry["body"]) for entry in starts][-3:]
    if [body.get("videoModel") for body in bodies] != ["cloud4"] * 3:
        failures.append(f"the segment requests: {[{k: b.get(k) for k in ('videoModel', 'durationSeconds')} for b in bodies]}")
    # The driving audio reaches the service only as an uploaded object's address.
    if not all("/__oss/" in body.get("audioUrl", "") for body in bodies):
        failures.append(f"the driving audio addresses: {[body.get('audioUrl') for body in bodies]}")
    if len(rows) != before + 1:
        failures.append(f"generated_oral_videos after the synthesis: {rows}")
        return
    merged = rows[-1][1].removeprefix("file://")
    seconds = float(ffprobe(merged)["format"]["duration"]) if os.path.isfile(merged) else 0
    if abs(seconds - 40) > 1.5:
        failures.append(f"the merged video {merged!r} lasts {seconds} s")
    page.shots(artifacts, "digital-human-synthesis")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vorlane-e2e-studio-")
    audio = os.path.join(home, "long.wav")
    run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=f=300:d=40", "-ar", "16000", "-ac", "1", audio)
    dialogs = DialogQueue(os.path.join(home, "dialog-answers"))
    stand_in = StandIn(options.stand_in, os.path.join(home, "stand-in"))
    harness = Harness(options.app, home=home, extra_env={
        "API_BASE_URL": stand_in.base,
        "VORLANE_AUTOMATION_DIALOG_ANSWERS": dialogs.path,
        "VORLANE_RESOURCE_INSTALL_DIR": os.path.join(SOURCE, "tests", "fixtures", "resources"),
    })
    failures = []
    try:
        session = harness.start()
        page = ToolPage(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench")
        page.resize(1440, 900)
        page.skin("light")
        for check in (lambda: check_copy_edit(page, stand_in, options.artifacts, failures),
                      lambda: check_studio(page, home, options.artifacts, failures),
                      lambda: check_synthesis(page, dialogs, stand_in, home, audio, options.artifacts, failures)):
            try:
                check()
            except Exception as error:  # one step's failure must not hide the others'
                failures.append(f"{type(error).__name__}: {error}; toasts {page.toasts()}")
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
