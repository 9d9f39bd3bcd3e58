"""A stalled scene render of the one-sentence export on the real window
against the stand-ins: the render framework's script reports the frames up
to where the second shot starts and then nothing, and the back end's stall
window is shortened to two seconds through VORLANE_RENDER_STALL_SECONDS.
The export retries the render once ("HTML 动效渲染中断，正在重试一次…", the
shot and frame named), and when it stalls again asks whether to export the
source video alone; the user declines. The export then fails with the shot
and frame named in the dialog and the toast, the script ran exactly twice,
the task row is "failed" with that reason, and nothing is at the output
path (nor any partial file beside it)."""

import argparse
import json
import os
import sqlite3
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Harness, end_window_test, StandIn  # noqa: E402
from cutting_test import CuttingPage, DialogQueue  # noqa: E402
from one_sentence_layers_test import PLAN, make_talk_video  # noqa: E402

# The frames up to where the second shot starts, then silence until the back
# end stops the script; each run logs the first frame it did not report.
STALLING_SCRIPT = """import fs from 'node:fs';
const project = process.argv[2];
const read = (name) => JSON.parse(fs.readFileSync(`${project}/${name}`, 'utf8'));
const shots = read('composition.json').shots ?? [];
const fps = read('render-config.json').frameRate ?? 30;
const frame = Math.round((shots[1]?.start ?? 0) * fps);
fs.appendFileSync(new URL('./calls.log', import.meta.url), `${frame + 1}\\n`);
process.stdout.write(`${JSON.stringify({ type: 'render-progress', frame, totalFrames: 900 })}\\n`);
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
    # The build's render framework, but for a render script that stalls: the
    # fault stand-in of this test. Everything else comes from the build's own
    # resource folder, which the program falls back to.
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
        # The second stall asks whether to export the source video alone; the user declines.
        page.wait("return !!document.querySelector('.export-source-only-confirm')", "the source-only question", timeout=120)
        question = page.js("return document.querySelector('.export-source-only-confirm').textContent")
        session.screenshot(os.path.join(options.artifacts, "one-sentence-stall-question.png"))
        page.js("[...document.querySelectorAll('.export-source-only-confirm button')].find((b) => b.textContent.trim() === '放弃导出').click()")
        log = session.wait_for(lambda: (lambda texts: texts if any("MP4 视频已导出" in t or "导出失败" in t for t in texts) else None)(
            page.js("return window.__toastLog")), timeout=60, interval=0.3, what="the end of the export")
        print("toasts", log)
        with open(calls, encoding="utf-8") as handle:
            runs = handle.read().splitlines()
        assert len(runs) == 2 and runs[0] == runs[1] and int(runs[0]) > 1, runs
        place = f"HTML 动效渲染在第 2 个镜头第 {runs[0]} 帧停住（Export render stalled: no progress output for 2 secs）"
        assert [t for t in log if t.startswith("HTML 动效渲染中断")] == [f"HTML 动效渲染中断，正在重试一次…（{place}）"], log
        reason = f"{place}，重试后仍未完成"
        assert "仅导出源视频" in question and reason in question, question
        assert f"导出失败：{reason}" in log and not any("MP4 视频已导出" in t or "改用源视频" in t for t in log), log
        page.wait(f"return (document.querySelector('.export-status')?.textContent ?? '').includes({json.dumps(reason, ensure_ascii=False)})", "the failure in the dialog")
        session.screenshot(os.path.join(options.artifacts, "one-sentence-stall-export.png"))

        # Nothing at the output path, nor a partial file of the render beside it.
        assert not os.path.exists(output), output
        assert os.listdir(exports) == [], os.listdir(exports)
        database = os.path.join(home, "data", "com.vorlaneai.app", "database.db")
        session.wait_for(lambda: (lambda rows: rows if rows == [("failed", reason)] else None)(
            sqlite3.connect(database).execute("SELECT status, status_msg FROM tasks WHERE biz = 'one_sentence_export'").fetchall()),
            timeout=10, interval=0.1, what="the failed task row")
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
