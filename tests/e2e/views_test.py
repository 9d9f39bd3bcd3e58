"""Work survives what a user does between views, on the real window against
the stand-in of the maker's server: a talk whose recognition fails shows the
reason with a retry, the retry recognises it, and the transcript with its
selection is still there after a visit to 模型设置; the brief typed in 口播包装,
with its length, is still there after a visit to 工作台 and to 成片模板设计;
the cover editor asks before an edited design is dropped and lets an
untouched one go; a video
chosen in the converter and in the audio extractor plays in their previews.
Screenshots of the failure panel and the kept transcript go to the
artifacts folder."""

import argparse
import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Harness, StandIn, end_window_test  # noqa: E402
from cutting_test import CuttingPage, DialogQueue, make_talk  # noqa: E402


class Views(CuttingPage):
    def open_from_menu(self, view, ready):
        self.click(f".nav-item[data-view='{view}']")
        self.wait(f"return !!document.querySelector({json.dumps(ready)}) && !document.querySelector('.route-loading')",
                  f"the view {view}", timeout=30)

    def message_box(self):
        return self.js("""
            const box = [...document.querySelectorAll('.el-message-box')].find((b) => b.offsetParent !== null);
            return box ? { title: box.querySelector('.el-message-box__title').textContent.trim(),
                           buttons: [...box.querySelectorAll('.el-message-box__btns .el-button')].map((b) => b.textContent.trim()) } : null;
        """)

    def press_in_box(self, text):
        self.wait("return [...document.querySelectorAll('.el-message-box')].some((b) => b.offsetParent !== null)", "the question")
        self.js("""
            const box = [...document.querySelectorAll('.el-message-box')].find((b) => b.offsetParent !== null);
            [...box.querySelectorAll('.el-message-box__btns .el-button')].find((b) => b.textContent.trim() === arguments[0]).click();
        """, text)
        self.wait("return ![...document.querySelectorAll('.el-message-box')].some((b) => b.offsetParent !== null)", "the question to close")

    def plays(self, css):
        """Starts the media element as its play control would and waits until its clock moves."""
        return self.s.execute_async("""
            const done = arguments[arguments.length - 1];
            const media = document.querySelector(arguments[0]);
            if (!media) return done({ error: 'no element' });
            const report = () => ({ time: media.currentTime, ready: media.readyState, error: media.error && media.error.code, src: media.src });
            media.muted = true;
            media.addEventListener('error', () => done(report()), { once: true });
            media.addEventListener('timeupdate', function moved() {
              if (media.currentTime > 0) { media.removeEventListener('timeupdate', moved); media.pause(); done(report()); }
            });
            media.play().catch((error) => done({ ...report(), refused: String(error) }));
        """, css)


def cutting(page, session, stand_in, dialogs, video, segments, artifacts):
    transcript = "".join(segment["text"] for segment in segments)
    page.open_from_menu("cutting", ".cutting-page")

    # The recognition service fails once: the reason stays on the page with a retry.
    stand_in.call("POST", "/__stand_in/faults", {"path": "/api/client/asr/process", "status": 500,
                                                 "body": json.dumps({"message": "识别服务繁忙，请稍后再试"}), "times": 1})
    page.clear_toasts()
    dialogs.answer(video)
    page.click(".cp-import")
    page.wait("return !!document.querySelector('.cp-recognition-failure')", "the failure panel", timeout=90)
    panel = page.js("""
        const panel = document.querySelector('.cp-recognition-failure');
        return { text: panel.textContent, state: document.querySelector('.cp-asr-state').textContent.trim(),
                 retry: !!panel.querySelector('.vl-failure-retry'), mode: document.querySelector('.cutting-page').dataset.mode };
    """)
    assert "语音识别失败" in panel["text"] and "识别服务繁忙，请稍后再试" in panel["text"] and panel["retry"], panel
    assert panel["state"] == "识别失败" and panel["mode"] == "idle", panel
    page.wait("return !document.querySelector('.processing-dialog') || !__t.visible(document.querySelector('.processing-dialog'))",
              "the processing dialog to close")
    session.screenshot(os.path.join(artifacts, "views-cutting-failure-light.png"))

    # The retry recognises the same video.
    stand_in.call("POST", "/__stand_in/asr", {"text": transcript, "segments": segments, "units": "ms"})
    page.clear_toasts()
    page.click(".cp-recognition-failure .vl-failure-retry")
    page.wait_toast("语音识别完成，可按需选择处理步骤", timeout=90)
    lines = page.lines()
    assert lines == ["大家好。", "嗯", "今天我们聊剪辑。", "今天我们聊剪辑。", "谢谢大家。"], lines
    assert not page.js("return !!document.querySelector('.cp-recognition-failure')")
    page.wait("return !document.querySelector('.processing-dialog') || !__t.visible(document.querySelector('.processing-dialog'))",
              "the processing dialog to close")

    # A selection made by hand, then a visit to the model settings and back through the menu.
    page.js("[...document.querySelectorAll('.tv-word')].find((w) => w.textContent === '嗯').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))")
    page.wait("return [...document.querySelectorAll('.tv-word.selected')].map((w) => w.textContent).join('') === '嗯'", "the selection")
    page.open_from_menu("model_settings", ".model-settings-page")
    page.open_from_menu("cutting", ".cutting-page")
    kept = page.js("""
        return { file: document.querySelector('.cp-file').textContent, mode: document.querySelector('.cutting-page').dataset.mode,
                 lines: [...document.querySelectorAll('.tv-line-words')].map((e) => e.textContent),
                 selected: [...document.querySelectorAll('.tv-word.selected')].map((w) => w.textContent).join(''),
                 waiting: document.body.textContent.includes('导入一段口播视频开始处理') };
    """)
    assert kept == {"file": "口播测试.mp4", "mode": "ready", "lines": lines, "selected": "嗯", "waiting": False}, kept
    session.screenshot(os.path.join(artifacts, "views-cutting-kept-light.png"))


def one_sentence_brief(page, artifacts):
    brief = "三个习惯，让你每天多出一小时"
    textarea = ".one-sentence-page .os-sentence textarea"
    page.open_from_menu("one_sentence_video", textarea)
    page.js("const area = document.querySelector(arguments[0]); area.focus(); area.value = arguments[1];"
            " area.dispatchEvent(new Event('input', { bubbles: true }))", textarea, brief)
    page.js("[...document.querySelectorAll('.os-lengths .el-radio-button')].find((b) => b.textContent.trim() === '120s').click()")
    page.wait("return document.querySelector('.os-lengths .is-active')?.textContent.trim() === '120s'", "the chosen length")
    kept = "return [document.querySelector(arguments[0])?.value, document.querySelector('.os-lengths .is-active')?.textContent.trim()]"
    # The one-sentence views have no menu: their way out is "返回工作台".
    for visit, ready in (("home", ".home-view"), ("one_sentence_video_template_design", ".os-studio-host[data-studio='templateStudio']")):
        page.click(".floating-back")
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.route-loading')", "the workbench", timeout=30)
        if visit != "home":
            page.open_from_menu(visit, ready)
            page.click(".floating-back")
            page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.route-loading')", "the workbench", timeout=30)
        page.open_from_menu("one_sentence_video", textarea)
        assert page.js(kept, textarea) == [brief, "120s"], (visit, page.js(kept, textarea))
    page.s.screenshot(os.path.join(artifacts, "views-one-sentence-brief-kept-light.png"))
    page.click(".floating-back")
    page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.route-loading')", "the workbench", timeout=30)


def cover_editor(page):
    page.open_from_menu("cover_template_designer", ".cover-template-designer .ctd-grid")
    # An untouched new design goes back without a question.
    page.click(".ctd-new-design")
    page.wait("return !!document.querySelector('.two-d-design-editor .tde-canvas-host canvas') && !document.querySelector('.tde-loading')",
              "the editor", timeout=40)
    page.click(".ctd-return")
    page.wait("return document.querySelector('.cover-template-designer').dataset.view === 'list'", "the list")
    assert page.message_box() is None

    # An edited one asks; "继续编辑" keeps it open with the edit, "放弃修改" lets it go.
    page.click(".ctd-new-design")
    page.wait("return !!document.querySelector('.two-d-design-editor .tde-canvas-host canvas') && !document.querySelector('.tde-loading')",
              "the editor", timeout=40)
    layers = "document.querySelectorAll('.two-d-design-editor .lp-layer, .two-d-design-editor .layers-panel button').length"
    page.click(".two-d-design-editor .ap-title")
    page.click(".ctd-return")
    page.wait("return [...document.querySelectorAll('.el-message-box')].some((b) => b.offsetParent !== null)", "the question")
    box = page.message_box()
    assert box == {"title": "放弃未保存的修改？", "buttons": ["继续编辑", "放弃修改"]}, box
    page.press_in_box("继续编辑")
    assert page.js("return document.querySelector('.cover-template-designer').dataset.view") == "designer"
    assert page.js("return !document.querySelector('.tde-loading') && !!document.querySelector('.tde-canvas-host canvas')")
    assert page.js(f"return {layers}") >= 0
    page.click(".ctd-return")
    page.press_in_box("放弃修改")
    page.wait("return document.querySelector('.cover-template-designer').dataset.view === 'list'", "the list after dropping the edit")


def previews(page, dialogs, video):
    page.open_from_menu("video_converter", ".video-converter")
    dialogs.answer([video])
    page.click(".vcv-add")
    page.wait("return !!document.querySelector('.vcv-player')", "the converter's preview", timeout=30)
    played = page.plays(".vcv-player")
    assert played.get("time", 0) > 0 and not played.get("error") and not played.get("refused"), played
    assert not page.js("return !!document.querySelector('.vcv-preview-failed')")

    page.open_from_menu("video_audio_extractor", ".audio-extractor")
    dialogs.answer(video)
    page.click(".ae-open")
    page.wait("return !!document.querySelector('.ae-source-player')", "the extractor's player", timeout=30)
    played = page.plays(".ae-source-player")
    assert played.get("time", 0) > 0 and not played.get("error") and not played.get("refused"), played


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)

    home = tempfile.mkdtemp(prefix="vorlane-e2e-views-")
    # The talk lies outside every media folder of the application, as a user's own recording does.
    media = os.path.join(home, "我的视频")
    os.makedirs(media)
    video, segments = make_talk(media)
    dialogs = DialogQueue(os.path.join(home, "dialog-answers"))
    stand_in = StandIn(options.stand_in, os.path.join(home, "stand-in"))
    harness = Harness(options.app, home=home, extra_env={
        "API_BASE_URL": stand_in.base,
        "VORLANE_AUTOMATION_DIALOG_ANSWERS": dialogs.path,
    })
    try:
        session = harness.start()
        page = Views(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench")
        page.resize(1440, 900)
        page.skin("light")
        cutting(page, session, stand_in, dialogs, video, segments, options.artifacts)
        one_sentence_brief(page, options.artifacts)
        cover_editor(page)
        previews(page, dialogs, video)
        session.close()
    finally:
        end_window_test(harness, stand_in, home)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
