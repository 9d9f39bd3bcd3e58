"""The voice-agent page on the real window, against the stand-in of the
maker's server: a task of the workflow's business made elsewhere shows up
through the task events, is stopped from the task dialog and cleared; a
script left by the industry view is imported into the editor. Screenshots of
the whole board 1600 and 1400 px wide, light and dark; the columns keep
their minimum widths and a narrow window scrolls the page sideways."""

import argparse
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from publish_step_test import invoke  # noqa: E402
from skins_test import Page, StandIn  # noqa: E402
from webdriver import Harness  # noqa: E402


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
    page.wait("return [...document.querySelectorAll('.el-message')].some((m) => m.textContent.includes('已导入口播智能体文案编辑流程'))", "the import")
    if page.js("return localStorage.getItem('voice_agent_pending_script')") is not None:
        failures.append("the pending script stayed in storage")
    shown = page.js("return [...document.querySelectorAll('.video-copy-edit textarea')].map((t) => t.value).join('\\n')")
    if "主题：早起" not in shown or "第二句" not in shown:
        failures.append(f"the editor shows {shown!r}")
    if page.js("return [...document.querySelectorAll('.voice-agent-page b')].some((b) => b.textContent === '爆款')"):
        failures.append("the pending script's title was rendered as markup")


def check_layout(page, artifacts, failures):
    for width in (1600, 1400):
        page.resize(width, 960)
        time.sleep(0.4)
        columns = page.js("return [...document.querySelectorAll('.vap-column')].map((c) => Math.round(c.getBoundingClientRect().width))")
        if len(columns) != 4 or any(seen < least for seen, least in zip(columns, (360, 380, 380, 360))):
            failures.append(f"at {width} px the columns are {columns} wide")
        if width < 1580 and not page.js("const p = document.querySelector('.voice-agent-page'); return p.scrollWidth > p.clientWidth + 1"):
            failures.append(f"at {width} px the page does not scroll sideways")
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
        page = Page(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench")
        page.resize(1600, 960)
        page.click(".nav-item[data-view='voice_agent']")
        page.wait("return !!document.querySelector('.voice-agent-page .video-publish')", "the page")
        for check in (lambda: check_tasks(page, failures), lambda: check_pending_script(page, failures),
                      lambda: check_layout(page, options.artifacts, failures)):
            try:
                check()
            except Exception as error:  # one step's failure must not hide the others'
                failures.append(f"{type(error).__name__}: {error}")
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
