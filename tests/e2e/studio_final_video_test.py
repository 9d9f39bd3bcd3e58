"""A video exported from the one-sentence studio becomes the voice-agent
board's final video, on the real window as a user does it: the studio
imports a talk, has its subtitles recognised by the vendor's recogniser
chosen in the model settings, writes its plan from the stand-in model and exports an MP4
into a folder picked once; after a restart of the program (the folder is no
longer one picked in this run) "导入成片" of the board's final preview takes
that file through the file dialog. The preview plays it (the media element
loads, its clock moves, no media error), a cover is made from it, and the
publish card sends it to a platform's stand-in page with the publishing
runtime on Debian's Chromium. Screenshots of the playing preview."""

import argparse
import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Harness, StandIn  # noqa: E402
from cutting_test import CuttingPage, DialogQueue  # noqa: E402
from cover_test import sign_in  # noqa: E402
from one_sentence_test import PLAN, SEGMENTS, choose_vendor_recognition, extract_subtitles, make_video  # noqa: E402
from platform_stand_in import PlatformStandIn, browsers_on, drivers_on  # noqa: E402
from publish_step_test import choose, login, publish_tasks  # noqa: E402

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

# The preview's media element: what it has loaded, its clock, its error.
PLAYER_STATE = """
    const v = document.querySelector('.final-preview-panel video');
    if (!v) return null;
    return { src: v.currentSrc || v.src, readyState: v.readyState, time: v.currentTime, duration: v.duration,
             error: v.error ? v.error.code : 0, paused: v.paused };
"""


def export_from_studio(page, dialogs, stand_in, video, home):
    """The studio's road to an MP4: the talk picked, its subtitles recognised online, its plan
    written, the export into a folder."""
    choose_vendor_recognition(page)
    page.click(".nav-item[data-view='one_sentence_video']")
    page.wait("return !!document.querySelector('.one-sentence-page') && !document.querySelector('.route-loading')", "the studio")
    dialogs.answer(video)
    page.click(".os-pick-video")
    page.wait("return document.querySelector('.os-subtitle-status').textContent === '可提取'", "the imported video")
    extract_subtitles(page, stand_in, video, SEGMENTS)
    stand_in.call("POST", "/__stand_in/llm", [{"result": json.dumps(PLAN, ensure_ascii=False)}])
    page.clear_toasts()
    page.click(".os-write-spec")
    page.wait_toast("文案方案已生成", timeout=60)

    exports = os.path.join(home, "exports")
    os.makedirs(exports)
    dialogs.answer(exports)
    page.clear_toasts()
    page.click(".os-export")
    page.wait("return (document.querySelector('input[data-test=\"export-path\"]')?.value ?? '').endsWith('.mp4')", "the export path")
    page.click("[data-test='export-start']")
    page.wait_toast("MP4 视频已导出", timeout=420)
    page.wait("return document.querySelector('.export-status [role=progressbar]')?.getAttribute('aria-valuenow') === '100'", "the finished bar")
    exported = glob.glob(os.path.join(exports, "*.mp4"))
    assert len(exported) == 1, exported
    # The bar reaches 100 before the export has tidied up; the dialog offers "关闭" once it has.
    close = "[...document.querySelectorAll('.one-sentence-export-dialog .el-dialog__footer button')].find((b) => b.textContent.trim() === '关闭')"
    page.wait(f"return !!{close}", "the export dialog's close button")
    page.js(f"{close}.click()")
    return exported[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)

    home = tempfile.mkdtemp(prefix="vorlane-e2e-studio-final-")
    video = os.path.join(home, "口播素材.mp4")
    make_video(video)

    dialogs = DialogQueue(os.path.join(home, "dialog-answers"))
    platforms = PlatformStandIn(home, auto_confirm=True)
    stand_in = StandIn(options.stand_in, os.path.join(home, "stand-in"))
    environment = {
        "API_BASE_URL": stand_in.base,
        "VORLANE_AUTOMATION_DIALOG_ANSWERS": dialogs.path,
        "VORLANE_BROWSER": shutil.which("chromium"),
        "VORLANE_PUBLISH_STEP_TIMEOUT_SECONDS": "20",
        **platforms.environment(),
    }
    harness = Harness(options.app, home=home, extra_env=environment)
    data = os.path.join(home, "data", "com.vorlaneai.app")
    profile = os.path.join(data, "douyin-browser-profile")
    page = None
    try:
        session = harness.start()
        page = CuttingPage(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench")
        page.resize(1440, 900)
        page.skin("light")
        stand_in.call("POST", "/__stand_in/users", {"username": "olan", "email": "olan@example.cn", "password": "secret-1"})
        sign_in(page, "olan", "secret-1")

        exported = export_from_studio(page, dialogs, stand_in, video, home)
        page.click(".floating-back")
        page.wait("return !!document.querySelector('.home-view')", "the workbench again")

        # Another day: the program started again, the export folder no longer one picked in this run.
        session.close()
        harness.stop()
        harness = Harness(options.app, home=home, extra_env=environment)
        session = harness.start()
        page = CuttingPage(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench")
        page.resize(1440, 900)

        # The board takes the export in through the final preview's picker.
        page.click(".nav-item[data-view='voice_agent']")
        page.wait("return !!document.querySelector('.final-preview-panel .fpp-import')", "the final preview")
        page.js("document.querySelector('.final-preview-panel').scrollIntoView()")
        dialogs.answer(exported)
        page.clear_toasts()
        page.click(".final-preview-panel .fpp-import")
        page.wait_toast("成片已导入")
        asked = dialogs.asked()[-1]
        assert asked["command"] == "open" and asked["options"]["filters"][0]["extensions"][0] == "mp4", asked
        page.wait("return document.querySelector('.vp-video-state').textContent.trim() === '已选择最终视频'", "the publish card's video")

        # It plays: loaded, its clock moving, no media error.
        page.wait(f"const s = (() => {{ {PLAYER_STATE} }})(); return !!s && (s.readyState >= 1 || s.error > 0)", "the preview's metadata", timeout=30)
        state = page.js(PLAYER_STATE)
        assert state["error"] == 0, f"the preview failed with media error {state['error']}: {state}"
        page.js("document.querySelector('.final-preview-panel video').muted = true; document.querySelector('.final-preview-panel video').play()")
        page.wait(f"const s = (() => {{ {PLAYER_STATE} }})(); return s.error > 0 || (s.readyState >= 2 && s.time > 0.5)", "the preview to play", timeout=30)
        state = page.js(PLAYER_STATE)
        assert state["error"] == 0 and state["time"] > 0.5, state
        page.js("document.querySelector('.final-preview-panel video').pause()")
        for skin in ("light", "dark-corvan"):
            page.skin(skin)
            session.screenshot(os.path.join(options.artifacts, f"studio-final-video-preview-{skin}.png"))
        page.skin("light")

        # A cover from the imported video's frames, then the publish card sends both.
        page.click(".cover-design .cd-open")
        page.wait("return !!document.querySelector('.cover-settings-window .csw-generate')", "the cover settings", timeout=30)
        page.click(".cover-settings-window .csw-generate")
        page.wait("return document.querySelector('.cover-design .cd-applied')?.textContent.trim() === '已应用'", "the cover", timeout=60)
        page.js("document.querySelector('.cover-settings-window .csw-close')?.click()")
        page.js("document.querySelector('.video-publish').scrollIntoView()")
        page.click(".vp-account-manage")
        page.wait("return document.querySelectorAll('.vp-manager .vp-account').length === 1", "the accounts")
        login(page, profile, "douyin")
        page.js("document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))")
        page.wait("return !document.querySelector('.vp-manager')", "the account manager to close")
        choose(page, "douyin", "douyin:local")
        page.clear_toasts()
        page.click(".vp-publish")
        page.wait_toast("发布流程已提交", timeout=120)
        (done,) = publish_tasks(page)
        assert (done["status"], done["progress"]) == ("success", 100), done
        posted = [(key, body["video"]["name"], body["video"]["size"], bool(body["cover"])) for key, body in platforms.published]
        assert posted == [("douyin", os.path.basename(exported), os.path.getsize(exported), True)], platforms.published
    except Exception:
        try:
            session.screenshot(os.path.join(options.artifacts, "studio-final-video-failure.png"))
            print(page.toasts() if page else "")
        except Exception:
            pass
        raise
    finally:
        harness.cleanup()
        stand_in.stop()
        platforms.stop()
        for pid in drivers_on(profile) + browsers_on(profile):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        shutil.rmtree(home, ignore_errors=True)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
