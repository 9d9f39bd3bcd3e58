"""A stalled scene render of the one-sentence export on the real window
against the stand-ins: the render framework's script prints one progress
line and then nothing, and the back end's stall window is shortened to two
seconds through VORLANE_RENDER_STALL_SECONDS. The export retries the
render once ("HTML 动效渲染中断，正在重试一次…"), then exports without the
scene ("HTML 动效渲染失败，已自动改用源视频导出…"): the script ran exactly
twice, the MP4 passes ffprobe, has the size fitted from the preset and shows
the talk video, the task row is "success", and no failure toast was shown."""

import argparse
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
from one_sentence_layers_test import PLAN, frame_at, make_talk_video, talk_share  # noqa: E402

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
# One progress line, then silence until the back end stops the script; each run is logged beside it.
STALLING_SCRIPT = """import fs from 'node:fs';
fs.appendFileSync(new URL('./calls.log', import.meta.url), `${process.argv.slice(2).join(' ')}\\n`);
process.stdout.write(`${JSON.stringify({ type: 'render-progress', frame: 0, totalFrames: 180 })}\\n`);
setTimeout(() => {}, 600000);
"""
# Every toast the page shows, kept after it fades.
TOAST_LOG_JS = """window.__toastLog = [];
new MutationObserver(() => document.querySelectorAll('.el-message__content').forEach((e) => {
  if (!e.dataset.logged) { e.dataset.logged = '1'; window.__toastLog.push(e.textContent); } }))
  .observe(document.body, { childList: true, subtree: true });"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)

    home = tempfile.mkdtemp(prefix="vorlane-e2e-one-sentence-stall-")
    video = os.path.join(home, "纯色口播.mp4")
    make_talk_video(video)
    # The build's render framework, but for a render script that stalls.
    resources = os.path.join(home, "resources")
    framework = os.path.join(os.path.dirname(options.app), "resources", "vezozevudav-framework")
    scripts = os.path.join(resources, "vezozevudav-framework", "scripts")
    os.makedirs(scripts)
    for name in os.listdir(framework):
        if name != "scripts":
            os.symlink(os.path.join(framework, name), os.path.join(resources, "vezozevudav-framework", name))
    for name in os.listdir(os.path.join(framework, "scripts")):
        if name != "render-project.mjs":
            os.symlink(os.path.join(framework, "scripts", name), os.path.join(scripts, name))
    os.symlink(os.path.join(SOURCE_DIR, "tests", "fixtures", "resources", "scripts"), os.path.join(resources, "scripts"))
    with open(os.path.join(scripts, "render-project.mjs"), "w", encoding="utf-8") as out:
        out.write(STALLING_SCRIPT)
    calls = os.path.join(scripts, "calls.log")
    exports = os.path.join(home, "exports")
    os.makedirs(exports)

    dialogs = DialogQueue(os.path.join(home, "dialog-answers"))
    stand_in = StandIn(options.stand_in, os.path.join(home, "stand-in"))
    harness = Harness(options.app, home=home, extra_env={
        "API_BASE_URL": stand_in.base,
        "VORLANE_AUTOMATION_DIALOG_ANSWERS": dialogs.path,
        "VORLANE_RESOURCE_INSTALL_DIR": resources,
        "VORLANE_RENDER_STALL_SECONDS": "2",
    })
    page = None
    try:
        session = harness.start()
        page = CuttingPage(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench")
        page.resize(1440, 900)
        page.js("localStorage.setItem('one-sentence-video-preview-history-v2', arguments[0])", json.dumps([PLAN], ensure_ascii=False))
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

        page.js(TOAST_LOG_JS)
        dialogs.answer(exports)
        page.click(".os-export")
        page.wait("return (document.querySelector('input[data-test=\"export-path\"]')?.value ?? '').endsWith('.mp4')", "the export path")
        page.click(".export-presets [data-preset='720p-fast']")
        output = page.js("return document.querySelector('input[data-test=\"export-path\"]').value")
        page.click("[data-test='export-start']")
        log = session.wait_for(lambda: (lambda texts: texts if any("MP4 视频已导出" in t or "导出失败" in t for t in texts) else None)(
            page.js("return window.__toastLog")), timeout=120, interval=0.3, what="the end of the export")
        print("toasts", log)
        retry = [t for t in log if t.startswith("HTML 动效渲染中断，正在重试一次…（")]
        assert len(retry) == 1 and "Export render stalled: no progress output for 2 secs" in retry[0], log
        assert "HTML 动效渲染失败，已自动改用源视频导出（本次成片不含 HTML 动效）" in log, log
        assert any(t.startswith("MP4 视频已导出（成片时长 ") for t in log) and not any(t.startswith("导出失败") for t in log), log
        assert log.index(retry[0]) < log.index("HTML 动效渲染失败，已自动改用源视频导出（本次成片不含 HTML 动效）"), log
        session.screenshot(os.path.join(options.artifacts, "one-sentence-stall-export.png"))

        with open(calls, encoding="utf-8") as handle:
            runs = handle.read().splitlines()
        assert len(runs) == 2, runs
        # The source video alone, still at the size fitted from the "720p Fast" preset.
        probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0",
                                output], capture_output=True, text=True, check=True)
        assert probe.stdout.strip() == "h264,1280,720", probe.stdout
        # Without the scene the talk video shows at the top of the frame, where the scene draws its cards.
        frame = frame_at(output, 1)
        assert talk_share(frame, {"x": 0, "y": 0, "width": 1920, "height": 200}) > 0.8, "the talk video is not the picture"
        database = os.path.join(home, "data", "com.vorlaneai.app", "database.db")
        for _ in range(50):
            with sqlite3.connect(database) as connection:
                rows = connection.execute("SELECT status FROM tasks WHERE biz = 'one_sentence_export'").fetchall()
            if rows == [("success",)]:
                break
            time.sleep(0.1)
        assert rows == [("success",)], rows
        session.close()
    except Exception:
        try:
            session.screenshot(os.path.join(options.artifacts, "one-sentence-stall-failure.png"))
            print(page.toasts() if page else "")
        except Exception:
            pass
        raise
    finally:
        end_window_test(harness, stand_in, home)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
