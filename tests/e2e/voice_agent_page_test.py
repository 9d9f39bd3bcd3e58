"""The voice-agent page on the real window, against the stand-in of the
maker's server: a task of the workflow's business made elsewhere shows up
through the task events, is stopped from the task dialog and cleared; a
script left by the industry view is imported into the editor; a restored
copy-extraction entry brings back its later stages with the restore toast,
the final packaging writes a video that ffprobe reads and the preview card
plays, and a generated cover is stored on the stand-in by a signed-in user;
after its finished task is archived a second cover is recorded again; a
script is written from the persona tab after a failing model call.
Screenshots of
the whole board 1600, 1440, 1024 and 800 px wide, light and dark; the board
folds into fewer columns in a smaller window and never scrolls sideways."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import urllib.request
import tempfile
import traceback

sys.path.insert(0, os.path.dirname(__file__))
from cover_test import CoverPage, sign_in  # noqa: E402
from publish_step_test import invoke, messages, wait_message  # noqa: E402

from webdriver import Harness, StandIn  # noqa: E402


def check_tasks(page, failures):
    invoke(page, "task_create", {"input": {"biz": "VoiceAgentFlow", "title": "外部任务"}})
    page.wait("return document.querySelector('.vap-task-count')?.textContent.trim() === '1'", "the task count")
    page.click(".vap-tasks")
    page.wait("return [...document.querySelectorAll('.vap-task-row .vap-task-title')].some((e) => e.textContent === '外部任务')", "the task row")
    page.click(".vap-task-row .vap-task-stop")
    page.wait("return document.querySelector('.vap-task-row .vap-task-status').textContent.trim() === '已停止'", "the stopped task")
    page.click(".vap-task-clear")
    page.wait("return !!document.querySelector('.vap-task-empty')", "the cleared list")
    if page.js("return document.querySelector('.vap-task-count') !== null"):
        failures.append("the task button still counts tasks after clearing")
    page.js("document.querySelector('.vap-task-dialog').closest('.el-overlay').querySelector('.el-dialog__headerbtn').click()")


def check_pending_script(page, failures):
    page.js("""localStorage.setItem('voice_agent_pending_script', JSON.stringify({ script: '第一句。第二句', topic: '早起', title: '<b>爆款</b>' }));
               window.dispatchEvent(new Event('voice-agent-script-ready'))""")
    page.wait("return window.__vorlaneToastLog.some((m) => m.textContent.includes('已导入口播智能体文案编辑流程'))", "the import")
    if page.js("return localStorage.getItem('voice_agent_pending_script')") is not None:
        failures.append("the pending script stayed in storage")
    shown = page.js("return [...document.querySelectorAll('.video-copy-edit textarea')].map((t) => t.value).join('\\n')")
    if "主题：早起" not in shown or "第二句" not in shown:
        failures.append(f"the editor shows {shown!r}")
    if page.js("return [...document.querySelectorAll('.voice-agent-page b')].some((b) => b.textContent === '爆款')"):
        failures.append("the pending script's title was rendered as markup")


WORKFLOW = "wf-voice-agent-e2e"


def make_talk(folder):
    """Two seconds of picture and tone, as a talking-head video would come from the studio."""
    video = os.path.join(folder, "口播.mp4")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x3268f6:s=360x640:d=2:r=25",
                    "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-shortest", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                    "-c:a", "aac", video], check=True)
    return video


def reveal_click(page, css):
    """The board scrolls sideways in its own box; WebDriver only brings an element into the window,
    where it may still lie under the sidebar, so the board is scrolled to it first."""
    page.js("document.querySelector(arguments[0]).scrollIntoView({ block: 'center', inline: 'center' })", css)
    page.click(css)


def check_restore_package_cover(page, stand_in, home, failures):
    video = make_talk(home)
    invoke(page, "save_copy_extract_history_local", {"input": {
        "workflowId": WORKFLOW, "title": "三个效率方法", "inputJson": {"sourceUrl": "https://v.example/1"},
        "outputJson": {"text": "早起的人先做最难的事。晚上花五分钟复盘。"}}})
    invoke(page, "save_voice_generate_history_local", {"input": {
        "workflowId": WORKFLOW, "title": "口播", "inputJson": {}, "outputJson": {"videoUrl": video}}})
    invoke(page, "save_title_tag_history_local", {"input": {
        "workflowId": WORKFLOW, "title": "标题", "inputJson": {}, "outputJson": {"title": "三个效率方法", "tags": "效率, 早起"}}})
    reveal_click(page, ".vci-history")
    page.wait("return document.querySelectorAll('.copy-extract-history-dialog .history-card').length > 0", "the copy history")
    page.click(".copy-extract-history-dialog .history-use")
    wait_message(page, "已同步恢复 2 个流程步骤")
    if page.js("return document.querySelector('.tts-title textarea, .tts-title input').value") != "三个效率方法":
        failures.append("the restored title did not reach the title card")

    # Final packaging of the studio's video with the restored script.
    reveal_click(page, ".vg-generate")
    wait_message(page, "成片已生成", timeout=120)
    final = [task for task in invoke(page, "task_list", {"biz": "VoiceAgentFlow"}) if task.get("title") == "05 成片包装"]
    result = final[0].get("resultJson") if final else None
    result = json.loads(result) if isinstance(result, str) else (result or {})
    path = result.get("filePath", "")
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", path],
                           capture_output=True, text=True) if path else None
    if not probe or probe.returncode != 0 or "video" not in probe.stdout.split():
        failures.append(f"the packaged video {path!r} does not read back: {probe.stderr if probe else result}")
    shown = page.js("const v = document.querySelector('.final-preview-panel video'); return v ? v.getAttribute('src') || '' : ''")
    if not shown or os.path.basename(path) not in urllib.request.unquote(shown):
        failures.append(f"the preview card plays {shown!r}, not {path!r}")

    # The cover: generated from the video and stored on the maker's server with the user's token.
    reveal_click(page, ".cover-design .cd-open")
    page.click(".csw-generate")
    page.wait("return window.__vorlaneToastLog.some((m) => m.textContent.trim() === '封面已保存' || m.textContent.includes('已使用本地文件'))",
              "the cover upload", timeout=60)
    if "封面已保存" not in messages(page):
        failures.append(f"the cover was not stored: {messages(page)}")
    with urllib.request.urlopen(stand_in.base + "/covers/1.png", timeout=10) as response:
        if response.read(8) != b"\x89PNG\r\n\x1a\n":
            failures.append("the stand-in holds no PNG cover")


def task_rows(page):
    return page.js("return [...document.querySelectorAll('.vap-task-row')].map((row) => [row.querySelector('.vap-task-title').textContent.trim(), "
                   "row.querySelector('.vap-task-status').textContent.trim()])")


def open_tasks(page):
    page.js("document.querySelector('.voice-agent-page').scrollTop = 0")
    page.click(".vap-tasks")
    page.wait("return !!document.querySelector('.vap-task-dialog') && !!document.querySelector('.vap-task-dialog').offsetParent", "the task dialog")


def close_tasks(page):
    page.js("document.querySelector('.vap-task-dialog').closest('.el-overlay').querySelector('.el-dialog__headerbtn').click()")
    page.wait("return !document.querySelector('.vap-task-dialog')?.offsetParent", "the task dialog to close")


def check_persona(page, stand_in, failures):
    """'01 文案提取' from the copy card's persona tab: a failing model call first, then one that writes."""
    reveal_click(page, ".vci-tab[data-tab='viral']")
    inputs = ".vci-persona .el-input input"
    for index, value in ((0, "效率工具"), (1, "干货分享博主")):
        page.js(f"""const field = document.querySelectorAll({json.dumps(inputs)})[{index}];
                   field.value = {json.dumps(value)}; field.dispatchEvent(new Event('input', {{ bubbles: true }}))""")
    before = page.js("return [...document.querySelectorAll('.video-copy-edit .vce-box')].map((box) => box.value).join('\\n')")
    stand_in.call("POST", "/__stand_in/llm", {"status": 400, "message": "模型额度不足"})
    reveal_click(page, ".vci-persona-generate")
    wait_message(page, "IP 人设文案生成失败，请重试", timeout=60)
    page.wait("return !document.querySelector('.vci-persona-generate').disabled", "the persona button")
    after = page.js("return [...document.querySelectorAll('.video-copy-edit .vce-box')].map((box) => box.value).join('\\n')")
    if after != before:
        failures.append(f"a failed persona run changed the script to {after!r}")
    stand_in.call("POST", "/__stand_in/llm", [{"result": "效率工具帮你省下一小时。每天都能准时下班。"}, {"result": '{"title":"省下一小时"}'}])
    reveal_click(page, ".vci-persona-generate")
    wait_message(page, "IP 人设文案生成成功", timeout=60)
    prompt = json.loads(stand_in.requests_to("/api/client/vendor/call/llm", "POST")[-2]["body"])["prompt"]
    if "行业：效率工具" not in prompt or "人设定位：干货分享博主" not in prompt:
        failures.append(f"the persona prompt: {prompt[:300]!r}")
    page.wait("return [...document.querySelectorAll('.video-copy-edit .vce-box')].map((box) => box.value).join('') === "
              "'效率工具帮你省下一小时。每天都能准时下班。'", "the persona script in the editor")
    open_tasks(page)
    page.wait("return [...document.querySelectorAll('.vap-task-row')].filter((row) => row.textContent.includes('01 文案提取')).length === 2",
              "the two persona tasks")
    statuses = sorted(status for title, status in task_rows(page) if title == "01 文案提取")
    if statuses != sorted(["已完成", "失败"]):
        failures.append(f"the persona tasks: {task_rows(page)}")
    close_tasks(page)
    reveal_click(page, ".vci-tab[data-tab='video']")


def check_archive_then_run(page, failures):
    """Archiving a finished cover task leaves the next cover run recorded, and finished."""
    open_tasks(page)
    row = "[...document.querySelectorAll('.vap-task-row')].find((r) => r.textContent.includes('06 封面生成'))"
    page.wait(f"return !!{row}", "the cover task")
    page.js(f"{row}.querySelector('.vap-task-archive').click()")
    page.wait(f"return !{row}", "the archived cover task")
    close_tasks(page)
    page.s.clear_toasts()
    reveal_click(page, ".cover-design .cd-open")
    page.click(".csw-generate")
    page.s.wait_for(lambda: any("封面已" in text for text in page.s.toasts()), timeout=60, what="the second cover")
    open_tasks(page)
    page.wait(f"return {row}?.querySelector('.vap-task-status').textContent.trim() === '已完成'", "the second cover task to finish", timeout=30)
    close_tasks(page)


def check_layout(page, artifacts, failures):
    # Window width, then how many columns the board shows side by side (the sidebar folds below 1024 px).
    for width, shown in ((1600, 3), (1440, 3), (1024, 2), (800, 1)):
        page.resize(width, 960 if width > 800 else 600)
        # The board from its top left corner, whatever an earlier step scrolled to.
        page.js("for (let e = document.querySelector('.voice-agent-page'); e; e = e.parentElement) { e.scrollTop = 0; e.scrollLeft = 0 }")
        page.wait(f"return document.querySelector('.voice-agent-page').clientWidth < innerWidth && innerWidth === {width}", "the board's new width")
        board = page.js("""
            const page = document.querySelector('.voice-agent-page');
            const columns = [...document.querySelectorAll('.vap-column')].map((c) => c.getBoundingClientRect());
            return { lefts: [...new Set(columns.map((c) => Math.round(c.left)))].length, narrowest: Math.round(Math.min(...columns.map((c) => c.width))),
                     wide: page.scrollWidth > page.clientWidth + 1 };
        """)
        if board["lefts"] != shown or board["wide"] or board["narrowest"] < 320:
            failures.append(f"at {width} px the board shows {board}, not {shown} columns side by side without sideways scrolling")
        for skin in ("light", "dark-corvan"):
            page.skin(skin)
            page.s.screenshot(os.path.join(artifacts, f"voice-agent-page-{width}-{skin}.png"))
    page.skin("light")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vorlane-e2e-voice-agent-")
    stand_in = StandIn(options.stand_in, os.path.join(home, "stand-in"))
    harness = Harness(options.app, home=home, extra_env={"API_BASE_URL": stand_in.base})
    failures = []
    try:
        session = harness.start()
        page = CoverPage(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench")
        page.resize(1600, 960)
        stand_in.call("POST", "/__stand_in/users", {"username": "vera", "email": "vera@example.cn", "password": "secret-1"})
        sign_in(page, "vera", "secret-1")
        page.click(".nav-item[data-view='voice_agent']")
        page.wait("return !!document.querySelector('.voice-agent-page .video-publish')", "the page")
        for check in (lambda: check_tasks(page, failures), lambda: check_restore_package_cover(page, stand_in, home, failures),
                      lambda: check_archive_then_run(page, failures),
                      lambda: check_persona(page, stand_in, failures),
                      lambda: check_pending_script(page, failures),
                      lambda: check_layout(page, options.artifacts, failures)):
            try:
                check()
            except Exception as error:  # one step's failure must not hide the others'
                where = traceback.extract_tb(error.__traceback__)
                failures.append(f"{type(error).__name__} at line {where[1].lineno if len(where) > 1 else '?'}: {error}")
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
