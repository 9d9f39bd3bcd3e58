"""The one-sentence studio's online subtitles on the real window against the
stand-in of the maker's server: the user's own recogniser ("/client/call/asr",
the key in the body only) after a declined and an accepted confirmation, the
spec written from the default plan while the model is unavailable, the
subtitle history of a plan opened and its record deleted, a one-click run
cancelled while its voice-over stage runs, the vendor recogniser
("/client/vendor/call/asr") failing once with its message and then answering,
and local recognition through the program's video text extractor saying,
without a local model, which folder to fill.
Screenshots in the light and a dark skin go to the artifacts folder."""

import argparse
import glob
import json
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Harness, end_window_test, StandIn  # noqa: E402
from cutting_test import CuttingPage, DialogQueue, choose_local_recognition  # noqa: E402
from cover_test import sign_in  # noqa: E402
from one_sentence_test import make_video  # noqa: E402

ASR_KEY = "sk-e2e-user-asr-7788"
# The stand-in's default talk, cut at every "，" and "。": six timed lines.
LINES = 6
BOX = "const box = [...document.querySelectorAll('.el-message-box')].filter((b) => b.offsetParent !== null).pop() || null;"


class StudioPage(CuttingPage):
    def texts(self):
        return self.toasts()

    def wait_text(self, part, timeout=60):
        """A toast holding `part`, whatever else the page said (some awaited texts hold "失败")."""
        return self.s.wait_for(lambda: next((text for text in self.toasts() if part in text), None),
                               timeout=timeout, interval=0.2, what=f"the toast {part!r}")

    def answer_box(self, title, primary):
        self.wait(BOX + f"return !!box && box.textContent.includes({json.dumps(title)})", f"the box {title}")
        self.js(BOX + "box.querySelector(arguments[0]).click()",
                ".el-message-box__btns .el-button--primary" if primary else ".el-message-box__btns .el-button:not(.el-button--primary)")
        self.wait(BOX + "return !box", "the box to close")

    def box_text(self):
        return self.js(BOX + "return box ? box.querySelector('.el-message-box__message').textContent : ''")

    def open_studio(self, dialogs, video):
        self.click(".nav-item[data-view='one_sentence_video']")
        self.wait("return !!document.querySelector('.one-sentence-page') && !document.querySelector('.route-loading')", "the studio")
        dialogs.answer(video)
        self.click(".os-pick-video")
        self.wait("return document.querySelector('.os-subtitle-status').textContent === '可提取'", "the imported video")

    def asr_source(self, mode):
        self.open_model_settings()
        self.click(".ms-tab[data-capability='asr']")
        # The cards of the tab before are the same elements until the panel has switched.
        self.wait("return document.querySelector('.ms-tab.active')?.dataset.capability === 'asr' && !!document.querySelector(\".ms-mode-card[data-mode='local']\")",
                  "the recognition panel")
        self.s.wait_for(lambda: self.js(f"document.querySelector(\".ms-mode-card[data-mode='{mode}']\").click();"
                                        f" return document.querySelector('.ms-mode-card.active')?.dataset.mode === '{mode}'"),
                        timeout=20, interval=0.5, what=f"the {mode} source")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)

    home = tempfile.mkdtemp(prefix="vorlane-e2e-one-sentence-subtitles-")
    video = os.path.join(home, "口播素材.mp4")
    make_video(video)
    dialogs = DialogQueue(os.path.join(home, "dialog-answers"))
    stand_in = StandIn(options.stand_in, os.path.join(home, "stand-in"))
    harness = Harness(options.app, home=home, extra_env={"API_BASE_URL": stand_in.base, "VORLANE_AUTOMATION_DIALOG_ANSWERS": dialogs.path})
    projects = os.path.join(home, "data", "**", "vezozevudav-one-sentence", "projects", "*", "index.html")
    try:
        session = harness.start()
        page = StudioPage(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench")
        page.resize(1440, 900)
        page.skin("light")
        stand_in.call("POST", "/__stand_in/users", {"username": "olan", "email": "olan@example.cn", "password": "secret-1"})
        sign_in(page, "olan", "secret-1")

        # The user's own recogniser: a custom entry with a key and an address, made current.
        page.asr_source("cloud_api")
        page.click(".ms-add")
        page.wait("return !!document.querySelector('.ms-dialog .el-dialog__footer')", "the recognition dialog")
        page.js("""
            const fill = (label, value) => {
              const item = [...document.querySelectorAll('.ms-dialog .el-form-item')].find((i) => i.querySelector('.el-form-item__label')?.textContent.trim() === label);
              const field = item.querySelector('input');
              field.value = value;
              field.dispatchEvent(new Event('input', { bubbles: true }));
            };
            fill('API Key', arguments[0]);
            fill('Base URL', 'http://127.0.0.1:9/asr');
        """, ASR_KEY)
        page.click(".ms-dialog .el-dialog__footer .el-button--primary")
        page.wait("return !document.querySelector('.ms-dialog') || !__t.visible(document.querySelector('.ms-dialog'))", "the dialog to close")
        page.js("[...document.querySelectorAll('.ms-table .el-button')].find((b) => b.textContent.includes('设为当前'))?.click()")
        page.clear_toasts()
        page.click(".ms-save")
        page.wait_toast("模型配置已保存")

        page.open_studio(dialogs, video)
        # Declining the confirmation sends nothing and says nothing.
        stand_in.call("DELETE", "/__stand_in/requests")
        page.clear_toasts()
        page.click(".os-extract")
        page.answer_box("确认开始识别", primary=False)
        time.sleep(0.5)
        assert stand_in.requests_to("/api/client/call/asr", "POST") == [] and page.texts() == [], page.texts()
        assert page.js("return document.querySelector('.os-subtitle-status').textContent") == "可提取"

        page.click(".os-extract")
        assert "在线语音识别服务" in page.box_text(), page.box_text()
        page.answer_box("确认开始识别", primary=True)
        page.wait_toast(f"已提取字幕 {LINES} 段", timeout=60)
        asked = stand_in.requests_to("/api/client/call/asr", "POST")
        assert len(asked) == 1, asked
        body = json.loads(asked[0]["body"])
        assert body["config"]["apiKey"] == ASR_KEY and body["config"]["model"] == "paraformer-v2" and body["config"]["language"] == "zh", body
        assert "/__oss/" in body["videoUrl"] and body["taskId"] and body["durationSeconds"] > 3, body
        assert ASR_KEY not in json.dumps([asked[0]["path"], asked[0]["query"]]), asked[0]
        assert stand_in.requests_to("/api/client/vendor/call/asr", "POST") == []
        lines = page.js("return [...document.querySelectorAll('.os-timeline-line')].map((e) => e.textContent.trim())")
        assert len(lines) == LINES and lines[1].endswith("今天分享三个提高效率的小方法。"), lines
        assert page.js("return document.querySelector('.os-subtitle-status').textContent") == f"字幕 {LINES} 段"
        session.screenshot(os.path.join(options.artifacts, "one-sentence-online-subtitles-light.png"))

        # The model is unavailable (every answer a 503): the spec is the default plan.
        stand_in.call("DELETE", "/__stand_in/llm")
        page.clear_toasts()
        page.click(".os-write-spec")
        warning = page.wait_text("已先生成本地方案，可稍后重新撰写", timeout=60)
        page.wait_text("文案方案已生成")
        assert stand_in.requests_to("/api/client/vendor/call/llm", "POST"), "the model was not asked"
        shots = page.js("return [...document.querySelectorAll('.os-shots li')].map((e) => e.textContent)")
        assert len(shots) >= 2, (warning, shots)

        # The plan's subtitles in the history dialog; deleting its only record closes the dialog.
        page.click(".os-history-subtitles")
        page.wait("return document.querySelectorAll('.subtitle-history-dialog .history-card').length === 1", "the plan's subtitles")
        card = page.js("return document.querySelector('.subtitle-history-dialog .history-card').textContent")
        assert f"{LINES} 段" in card and "大家好" in card, card
        time.sleep(0.3)
        session.screenshot(os.path.join(options.artifacts, "one-sentence-subtitle-history-light.png"))
        page.skin("dark-corvan")
        session.screenshot(os.path.join(options.artifacts, "one-sentence-subtitle-history-dark-corvan.png"))
        page.skin("light")
        page.click(".subtitle-history-dialog .history-delete")
        assert page.box_text() == "删除后无法恢复，确定删除这条字幕历史吗？", page.box_text()
        page.answer_box("删除字幕历史", primary=True)
        page.wait("return !document.querySelector('.subtitle-history-dialog')", "the emptied dialog to close")
        # The kept history has no back end here: an empty list.
        page.click(".os-subtitle-history")
        page.wait("return document.querySelector('.subtitle-history-dialog .history-state')?.textContent === '暂无历史字幕'", "the empty kept history")
        page.click(".subtitle-history-dialog .history-close")

        # One-click production cancelled while the voice-over is being spoken: no later stage starts.
        page.clear_toasts()
        page.click(".os-system-voice")
        page.wait("return [...document.querySelectorAll('.el-select-dropdown__item')].some((e) => e.textContent.includes('标准男声') && e.offsetParent)", "the system voices")
        page.js("[...document.querySelectorAll('.el-select-dropdown__item')].find((e) => e.textContent.includes('标准男声') && e.offsetParent).click()")
        page.wait_toast("已选择音色：标准男声")
        stand_in.call("POST", "/__stand_in/faults", {"method": "POST", "path": "/api/client/vendor/call/soundTts", "delay_ms": 4000, "times": 1})
        page.clear_toasts()
        label = page.js("return document.querySelector('.os-production').textContent.trim()")
        page.click(".os-production")
        page.wait("return document.querySelector('.os-production').textContent.trim() === '正在生成配音'", "the voice-over stage")
        page.click(".os-production")
        assert page.js("return document.querySelector('.os-production').textContent.trim()") == "正在取消"
        page.wait_toast("已取消一键生成", timeout=60)
        page.wait(f"return document.querySelector('.os-production').textContent.trim() === {json.dumps(label)}", "the production button again")
        assert not glob.glob(projects, recursive=True), "a cancelled run saved a preview project"
        assert not any("动态预览" in text or "导出" in text for text in page.texts()), page.texts()
        stand_in.call("DELETE", "/__stand_in/faults")

        # The vendor's recogniser: a failure shows its message, then it answers.
        page.asr_source("vendor_cloud")
        page.clear_toasts()
        page.click(".ms-save")
        page.wait_toast("模型配置已保存")
        page.open_studio(dialogs, video)
        stand_in.call("POST", "/__stand_in/copy-asr", {"reply": "error", "status": 500, "message": "识别服务繁忙"})
        page.clear_toasts()
        page.click(".os-extract")
        page.answer_box("确认开始识别", primary=True)
        page.wait_text("「口播素材.mp4」字幕提取失败：识别服务繁忙")
        assert page.js("return document.querySelector('.os-subtitle-status').textContent") == "可提取"
        stand_in.call("DELETE", "/__stand_in/copy-asr")
        page.clear_toasts()
        page.click(".os-extract")
        page.answer_box("确认开始识别", primary=True)
        page.wait_toast(f"已提取字幕 {LINES} 段", timeout=60)
        relayed = stand_in.requests_to("/api/client/vendor/call/asr", "POST")
        assert len(relayed) == 2, relayed
        body = json.loads(relayed[-1]["body"])
        assert set(body) == {"videoUrl", "durationSeconds", "taskId"} and "/__oss/" in body["videoUrl"], body
        page.skin("dark-corvan")
        session.screenshot(os.path.join(options.artifacts, "one-sentence-online-subtitles-dark-corvan.png"))
        page.skin("light")

        # Local recognition: the extractor runs on the video and, without a
        # local model folder, says which folder to fill; the lines stay.
        page.open_model_settings()
        choose_local_recognition(page)
        page.open_studio(dialogs, video)
        page.clear_toasts()
        page.click(".os-extract")
        page.wait_text("「口播素材.mp4」本地语音识别没有可用的模型：尚未设置本地模型目录。请在「模型设置 → 本地模型目录」中选择一个文件夹，"
                       "把 FunASR / Paraformer 语音识别模型放进其中的 asr 文件夹；或在「模型设置 → 语音识别」中改用「供应商云端」或「自定义 API」。")
        session.close()
    except Exception:
        try:
            session.screenshot(os.path.join(options.artifacts, "one-sentence-subtitles-failure.png"))
            print(page.toasts())
        except Exception:
            pass
        raise
    finally:
        end_window_test(harness, stand_in, home)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
