"""The publish step on the voice-agent board in the real window, with the
publishing runtime driving Debian's Chromium against the platforms' stand-in
pages: a login through the account manager leaves a login that "检测" finds;
a publish to two platforms ends as a successful PublishDelivery task with a
history entry; a run whose second platform has no login ends failed with its
message; deleting the running task stops its runtime without a word.
Screenshots of the card and the account manager, light and dark."""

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
from platform_stand_in import PlatformStandIn, browsers_on, close_window, drivers_on  # noqa: E402
from publish_runtime_test import make_media  # noqa: E402
from skins_test import Page  # noqa: E402
from webdriver import Harness, StandIn  # noqa: E402

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
WORKFLOW = "wf-publish-e2e"


def invoke(page, command, args):
    reply = page.s.execute_async("""
        const done = arguments[arguments.length - 1];
        window.__VORLANE_BRIDGE__.invoke(arguments[0], arguments[1]).then((value) => done({ value }), (e) => done({ error: String(e) }));
    """, command, args)
    if "error" in reply:
        raise AssertionError(f"{command} failed: {reply['error']}")
    return reply["value"]


def messages(page, kind=""):
    return page.s.toasts(kind)


def wait_message(page, text, timeout=30):
    try:
        page.s.wait_for(lambda: any(text in shown for shown in messages(page)), timeout=timeout, what=f"the message {text}")
    except AssertionError as error:
        raise AssertionError(f"{error}; the page shows {messages(page)}") from None


def clear_messages(page):
    page.s.clear_toasts()


def choose(page, platform, account):
    page.js("""
        const select = document.querySelector(`.vp-platform[data-platform='${arguments[0]}'] select`);
        select.value = arguments[1];
        select.dispatchEvent(new Event('change'));
    """, platform, account)


def publish_tasks(page):
    return invoke(page, "task_list", {"biz": "PublishDelivery"})


def login(page, profile, platform):
    page.js("document.querySelector(`.vp-tab[data-platform='${arguments[0]}']`).click()", platform)
    page.click(".vp-manager .vp-login")
    wait_message(page, "登录窗口已打开", timeout=60)
    # The user logs in and closes the window.
    if not drivers_on(profile):
        raise AssertionError(f"no runtime on {profile}")
    close_window(profile)
    clear_messages(page)
    page.click(".vp-manager .vp-check")
    wait_message(page, "登录状态有效")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)

    home = tempfile.mkdtemp(prefix="vorlane-e2e-publish-")
    platforms = PlatformStandIn(home, auto_confirm=True)
    video, cover = make_media(home)
    # The board's cards list the maker's catalogues (music, templates) on start; an unreachable server
    # would put up the window's network error page, so its stand-in answers them.
    stand_in = StandIn(options.stand_in, os.path.join(home, "stand-in"))
    harness = Harness(options.app, home=home, extra_env={
        "API_BASE_URL": stand_in.base, "VORLANE_BROWSER": shutil.which("chromium"), "VORLANE_PUBLISH_STEP_TIMEOUT_SECONDS": "20",
        **platforms.environment(),
    })
    data = os.path.join(home, "data", "com.vorlaneai.app")

    def profile(platform):
        # Douyin keeps the profile of its older login window.
        if platform == "douyin":
            return os.path.join(data, "douyin-browser-profile")
        return os.path.join(data, "platform-auth", f"{platform}-local")
    failures = []
    try:
        session = harness.start()
        page = Page(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench")
        page.resize(1440, 900)
        page.click(".nav-item[data-view='voice_agent']")
        page.wait("return !!document.querySelector('.video-publish')", "the publish card")

        # A workflow whose finished video and cover exist, restored through the copy card.
        invoke(page, "save_copy_extract_history_local", {"input": {
            "workflowId": WORKFLOW, "title": "三个效率方法", "inputJson": {"sourceUrl": "https://v.example/1"},
            "outputJson": {"text": "早起、复盘、专注"}}})
        invoke(page, "save_final_video_history_local", {"input": {
            "workflowId": WORKFLOW, "title": "成片", "inputJson": {}, "outputJson": {"videoUrl": video}}})
        invoke(page, "save_cover_design_history_local", {"input": {
            "workflowId": WORKFLOW, "title": "封面", "inputJson": {}, "outputJson": {"filePath": cover}}})
        page.click(".vci-history")
        page.wait("return document.querySelectorAll('.copy-extract-history-dialog .history-card').length > 0", "the copy history")
        page.click(".copy-extract-history-dialog .history-use")
        page.wait("return document.querySelector('.vp-video-state').textContent.trim() === '已选择最终视频'", "the finished video")
        page.js("""
            for (const [css, value] of [['.tts-title textarea', '三个效率方法'], ['.tts-tags textarea, .tts-tags input', '效率,早起']]) {
              const field = document.querySelector(css);
              if (!field) continue;
              field.value = value;
              field.dispatchEvent(new Event('input', { bubbles: true }));
            }
        """)
        page.js("document.querySelector('.video-publish').scrollIntoView()")

        # Logins through the account manager.
        page.click(".vp-account-manage")
        page.wait("return document.querySelectorAll('.vp-manager .vp-account').length === 1", "the accounts")
        if page.js("return document.querySelector('.vp-manager .vp-account-status').textContent.trim()") != "未登录":
            failures.append("a fresh douyin profile is not shown as 未登录")
        login(page, profile("douyin"), "douyin")
        login(page, profile("kuaishou"), "kuaishou")
        page.js("document.querySelector(`.vp-tab[data-platform='douyin']`).click()")
        page.wait("return document.querySelector('.vp-manager .vp-account-status').textContent.trim() === '已登录'", "douyin 已登录")
        if platforms.logins != ["douyin", "kuaishou"]:
            failures.append(f"the stand-in saw the logins {platforms.logins}")
        for skin in ("light", "dark-corvan"):
            page.skin(skin)
            session.screenshot(os.path.join(options.artifacts, f"publish-account-manager-{skin}.png"))
        page.skin("light")
        # Escape closes the manager and leaves the page where it is.
        page.js("document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))")
        page.wait("return !document.querySelector('.vp-manager')", "the account manager to close")
        if not page.js("return !!document.querySelector('.video-publish')"):
            failures.append("Escape on the account manager left the page")
            page.click(".nav-item[data-view='voice_agent']")

        # Two platforms, both published.
        choose(page, "douyin", "douyin:local")
        choose(page, "kuaishou", "kuaishou:local")
        clear_messages(page)
        page.click(".vp-publish")
        wait_message(page, "发布流程已提交", timeout=120)
        (done,) = [task for task in publish_tasks(page)]
        if (done["status"], done["progress"]) != ("success", 100):
            failures.append(f"the publish task ended {done['status']} at {done['progress']}: {done['statusMsg']}")
        results = done["resultJson"].get("results", [])
        if [(r["platform"], r["status"]) for r in results] != [("douyin", "success"), ("kuaishou", "success")]:
            failures.append(f"the results: {results}")
        posted = [(key, body["title"], body["video"]["name"], body["cover"] and body["cover"]["name"]) for key, body in platforms.published]
        if posted != [("douyin", "三个效率方法", "成片.mp4", "cover.png"), ("kuaishou", "三个效率方法", "成片.mp4", "cover.png")]:
            failures.append(f"the platforms received {platforms.published}")
        with sqlite3.connect(os.path.join(data, "database", "vorlane.db"), timeout=10) as db:
            entries = db.execute("SELECT workflowId, outputJson FROM workflow_steps WHERE stage = 'publish_delivery'").fetchall()
        if len(entries) != 1 or entries[0][0] != WORKFLOW or json.loads(entries[0][1]).get("summary") != "抖音 / 快手":
            failures.append(f"the publish history: {entries}")
        page.js("document.querySelector('.video-publish').scrollIntoView({ block: 'end' })")
        for skin in ("light", "dark-corvan"):
            page.skin(skin)
            session.screenshot(os.path.join(options.artifacts, f"publish-card-{skin}.png"))
        page.skin("light")

        # The second platform has no login.
        choose(page, "kuaishou", "")
        choose(page, "xiaohongshu", "xiaohongshu:local")
        clear_messages(page)
        page.click(".vp-publish")
        expected = "小红书未登录或登录已失效，请先在账号管理中登录"
        wait_message(page, expected, timeout=120)
        failed = publish_tasks(page)[0]
        if (failed["status"], failed["statusMsg"]) != ("failed", expected):
            failures.append(f"the run without a second login ended {failed['status']}: {failed['statusMsg']}")
        if page.js("return document.querySelector('.vp-task .vp-task-status').textContent.trim()") != "失败":
            failures.append("the failed run is not listed as 失败")

        # Deleting the running task: the user has not confirmed the post yet.
        platforms.auto_confirm = False
        choose(page, "xiaohongshu", "")
        clear_messages(page)
        page.click(".vp-publish")
        page.wait("return !!document.querySelector(\".vp-task[data-status='running']\")", "the running task")
        session.wait_for(lambda: browsers_on(profile("douyin")), timeout=30, what="the publish browser")
        page.js("document.querySelector(\".vp-task[data-status='running'] .vp-task-tick input\").click()")
        page.click(".vp-delete-ticked")
        page.wait("return [...document.querySelectorAll('.el-message-box')].some((b) => b.offsetParent && b.textContent.includes('删除选中'))",
                  "the confirmation")
        time.sleep(0.3)
        page.js("[...document.querySelectorAll('.el-message-box')].find((b) => b.offsetParent).querySelector('.el-button--primary').click()")
        wait_message(page, "已删除 1 条任务")
        session.wait_for(lambda: not browsers_on(profile("douyin")) and not drivers_on(profile("douyin")), timeout=20,
                         what="the runtime and its browser to stop")
        page.wait("return !document.querySelector('.vp-publish').disabled", "the run to end")
        time.sleep(1)
        errors = messages(page, "error")
        if errors:
            failures.append(f"the deleted run reported {errors}")
        if len(publish_tasks(page)) != 2:
            failures.append(f"tasks after the deletion: {[task['status'] for task in publish_tasks(page)]}")
        english = page.english()
        if english:
            failures.append(f"the board shows {english}")
        session.close()
    finally:
        harness.cleanup()
        stand_in.stop()
        platforms.stop()
        for key in ("douyin", "xiaohongshu", "kuaishou", "channels"):
            for pid in drivers_on(profile(key)) + browsers_on(profile(key)):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        shutil.rmtree(home, ignore_errors=True)
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
