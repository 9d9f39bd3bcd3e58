"""The cutting view on the real window against the stand-in of the maker's
server: a talk spoken by espeak-ng (pauses, a filler, a repeated sentence)
is imported through the dialog queue, recognised through the vendor relay,
cleaned by "一键处理全部" with a queued semantic answer and cut; the toast
names the duration ffprobe reads from the written video and the subtitles
exist. With local recognition the program's video text extractor runs on the
talk and, with no model in the local model folder, the failure names the
folder to fill and the cloud modes; the personal word library adds, edits
and disables an entry (rows read with sqlite3). Screenshots before and after processing, in the light and a dark
skin, go to the artifacts folder."""

import argparse
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import wave

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Harness, end_window_test, StandIn  # noqa: E402
from skins_test import Page  # noqa: E402


# The talk: phrases spoken one by one, with the pause before each (seconds).
# The filler stands alone between two long pauses, so it is a line of its own.
SCRIPT = [
    (0.4, "大家好", "。"),
    (1.3, "嗯", ""),
    (1.3, "今天我们聊剪辑", "。"),
    (0.5, "今天我们聊剪辑", "。"),
    (1.0, "谢谢大家", "。"),
]
TAIL = 0.6


def run(*command):
    subprocess.run(command, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def wav_seconds(path):
    with wave.open(path) as sound:
        return sound.getnframes() / sound.getframerate()


def probe_duration(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1", path],
                         check=True, capture_output=True, text=True).stdout
    return float(out.strip())


def make_talk(folder):
    """The talk video and its recognised phrases [{start, end, text}] in seconds."""
    inputs, graph, segments = [], "", []
    clock, count = 0.0, 0

    def silence(seconds):
        nonlocal clock, count, graph
        inputs.extend(["-f", "lavfi", "-i", f"aevalsrc=0:s=22050:d={seconds}"])
        graph += f"[{count}:a]"
        count += 1
        clock += seconds

    for number, (pause, text, mark) in enumerate(SCRIPT):
        silence(pause)
        raw = os.path.join(folder, "raw.wav")
        spoken = os.path.join(folder, f"phrase-{number}.wav")
        run("espeak-ng", "-v", "cmn", "-s", "200", "-w", raw, text)
        run("ffmpeg", "-nostdin", "-y", "-i", raw, "-af",
            "silenceremove=start_periods=1:start_threshold=-50dB,areverse,silenceremove=start_periods=1:start_threshold=-50dB,areverse",
            "-ar", "22050", "-ac", "1", spoken)
        length = wav_seconds(spoken)
        segments.append({"start": round(clock, 3), "end": round(clock + length, 3), "text": text + mark})
        inputs.extend(["-i", spoken])
        graph += f"[{count}:a]"
        count += 1
        clock += length
    silence(TAIL)
    sound = os.path.join(folder, "talk.wav")
    run("ffmpeg", "-nostdin", "-y", *inputs, "-filter_complex", graph + f"concat=n={count}:v=0:a=1[out]", "-map", "[out]", sound)
    video = os.path.join(folder, "口播测试.mp4")
    run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", f"testsrc2=s=320x240:r=25:d={clock:.3f}", "-i", sound, "-c:v", "libx264",
        "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", video)
    return video, segments


class DialogQueue:
    """The answers the window's file dialogs take under --automation."""

    def __init__(self, path):
        self.path = path
        open(path, "w").close()

    def answer(self, *values):
        with open(self.path, "a", encoding="utf-8") as out:
            for value in values:
                out.write(json.dumps(value, ensure_ascii=False) + "\n")

    def asked(self):
        log = self.path + ".log"
        if not os.path.exists(log):
            return []
        with open(log, encoding="utf-8") as handle:
            return [json.loads(line) for line in handle if line.strip()]


class CuttingPage(Page):
    def toasts(self):
        return self.s.toasts()

    def wait_toast(self, part, timeout=60):
        def found():
            texts = self.toasts()
            hit = [text for text in texts if part in text]
            if hit:
                return hit[-1]
            failed = [text for text in texts if "失败" in text]
            if failed:
                raise AssertionError(f"waiting for {part!r} the page said {failed}")
            return None
        return self.s.wait_for(found, timeout=timeout, interval=0.2, what=f"the toast {part!r}")

    def clear_toasts(self):
        self.s.clear_toasts()

    def mode(self):
        return self.js("return document.querySelector('.cutting-page')?.dataset.mode")

    def lines(self):
        return self.js("return [...document.querySelectorAll('.tv-line-words')].map((e) => e.textContent)")

    def open_cutting(self):
        self.click(".nav-item[data-view='cutting']")
        self.wait("return !!document.querySelector('.cutting-page') && !document.querySelector('.route-loading')", "the cutting view")

    def import_talk(self, dialogs, video):
        self.clear_toasts()
        dialogs.answer(video)
        self.click(".cp-import")
        self.s.wait_for(lambda: self.mode() == "ready" or any("识别失败" in text for text in self.toasts()),
            timeout=90, interval=0.2, what="the recognition")
        self.wait_toast("语音识别完成，可按需选择处理步骤")
        self.wait("return !document.querySelector('.processing-dialog') || !__t.visible(document.querySelector('.processing-dialog'))",
                  "the processing dialog to close")


def choose_local_recognition(page):
    """Local speech recognition, chosen and saved on the open model settings page."""
    page.click(".ms-tab[data-capability='asr']")
    page.click(".ms-mode-card[data-mode='local']")
    # The page may ask a question first; on a busy machine it can take a while to show.
    deadline, settled = time.time() + 20, None
    while time.time() < deadline:
        if page.js("return !!document.querySelector('.el-message-box') && __t.visible(document.querySelector('.el-message-box'))"):
            page.click(".el-message-box__btns .el-button:not(.el-button--primary)")
            break
        if page.js("return document.querySelector('.ms-mode-card.active')?.dataset.mode === 'local'"):
            settled = settled or time.time()
            if time.time() - settled > 1.5:
                break
        time.sleep(0.1)
    page.wait("return document.querySelector('.ms-mode-card.active')?.dataset.mode === 'local'", "the local source")
    page.s.clear_toasts()
    page.click(".ms-save")
    page.s.wait_for(lambda: any("模型配置已保存" in text for text in page.s.toasts()), what="the saved settings")


def library_rows(database, wrong):
    with sqlite3.connect(database) as connection:
        return connection.execute("SELECT wrongText, correctText, source, enabled FROM text_corrections WHERE wrongText = ?",
                                  (wrong,)).fetchall()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)

    home = tempfile.mkdtemp(prefix="vorlane-e2e-cutting-")
    media = os.path.join(home, "media")
    output = os.path.join(home, "剪辑输出")
    os.makedirs(media)
    os.makedirs(output)
    video, segments = make_talk(media)
    transcript = "".join(segment["text"] for segment in segments)
    models = os.path.join(home, "本地模型")
    os.makedirs(os.path.join(models, "asr"))

    dialogs = DialogQueue(os.path.join(home, "dialog-answers"))
    stand_in = StandIn(options.stand_in, os.path.join(home, "stand-in"))
    harness = Harness(options.app, home=home, extra_env={
        "API_BASE_URL": stand_in.base,
        "VORLANE_AUTOMATION_DIALOG_ANSWERS": dialogs.path,
    })
    try:
        session = harness.start()
        page = CuttingPage(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench")
        page.resize(1440, 900)
        page.skin("light")
        page.open_cutting()

        # The output folder, through the folder dialog.
        dialogs.answer(output)
        page.click(".cp-output-change")
        page.wait_toast("已设置保存位置")
        assert page.js("return document.querySelector('.cp-output-path').textContent") == output
        assert dialogs.asked()[-1] == {"command": "open", "options": {"directory": True, "multiple": False, "title": "选择剪辑存放位置"}}, dialogs.asked()

        # Recognition through the vendor relay, times written in milliseconds.
        stand_in.call("DELETE", "/__stand_in/requests")
        stand_in.call("POST", "/__stand_in/asr", {"text": transcript, "segments": segments, "units": "ms"})
        page.import_talk(dialogs, video)
        assert dialogs.asked()[-1]["options"] == {"multiple": False, "filters": [{"name": "Video", "extensions": ["mp4", "mov", "avi", "mkv", "webm"]}]}
        asked = stand_in.requests_to("/api/client/asr/process", "POST")
        assert len(asked) == 1, asked
        body = json.loads(asked[0]["body"])
        talk_seconds = probe_duration(video)
        assert body["durationSeconds"] >= talk_seconds and body["durationSeconds"] - talk_seconds < 1.5, (body["durationSeconds"], talk_seconds)
        assert len(body["audioBase64"]) > 1000 and body["taskId"].startswith("asr-process:")
        assert any(name.lower() == "authorization" and value.startswith("Bearer ") for name, value in asked[0]["headers"]), asked[0]["headers"]
        lines = page.lines()
        assert lines == ["大家好。", "嗯", "今天我们聊剪辑。", "今天我们聊剪辑。", "谢谢大家。"], lines
        assert page.js("return document.querySelector('.cp-file').textContent") == "口播测试.mp4"
        session.screenshot(os.path.join(options.artifacts, "cutting-before-light.png"))
        page.skin("dark-corvan")
        session.screenshot(os.path.join(options.artifacts, "cutting-before-dark-corvan.png"))
        page.skin("light")

        # "一键处理全部": the semantic pass deletes the repeated sentence.
        stand_in.call("POST", "/__stand_in/llm", {"result": '```json\n[{"index":0,"action":"keep"},{"index":3,"action":"delete","reason":"重复复述"}]\n```'})
        page.clear_toasts()
        page.click(".po-run-all")
        page.wait_toast("一键处理完成", timeout=120)
        prompt = json.loads(stand_in.requests_to("/api/client/vendor/call/llm", "POST")[0]["body"])
        assert prompt["maxTokens"] == 4096, prompt
        assert re.search(r"^\[3\] \d+\.\d\d~\d+\.\d\d 今天我们聊剪辑。$", prompt["prompt"], re.M), prompt["prompt"]
        summary = page.js("return document.querySelector('.cp-summary').textContent")
        assert summary.startswith("去气口；繁转简；错词修正；去语气词；口误重复；邻句复述；语义精剪") and summary.endswith("语义精剪建议 删除 1 句，压缩 0 句，复核 0 句"), summary
        selected = page.js("return [...document.querySelectorAll('.tv-word.selected')].map((e) => e.textContent).join('')")
        assert selected == "今天我们聊剪辑。", selected
        # The pauses and the filler as well.
        page.click(".cp-smart-clean")
        page.wait_toast("智能去废话已完成")
        selected = page.js("return [...document.querySelectorAll('.tv-word.selected')].map((e) => e.textContent).join('')")
        assert selected == "嗯今天我们聊剪辑。", selected
        session.screenshot(os.path.join(options.artifacts, "cutting-after-light.png"))
        page.skin("dark-corvan")
        session.screenshot(os.path.join(options.artifacts, "cutting-after-dark-corvan.png"))
        page.skin("light")

        # The cut: the toast names what ffprobe reads from the written video.
        page.clear_toasts()
        page.click(".cc-execute")
        toast = page.wait_toast("精剪完成", timeout=180)
        cut = os.path.join(output, "口播测试_精剪版.mp4")
        assert os.path.exists(cut), os.listdir(output)
        assert os.path.exists(os.path.join(output, "口播测试_精剪版.srt")), os.listdir(output)
        match = re.fullmatch(r"精剪完成，成片 (\d+\.\d) 秒，已同步生成对齐字幕", toast)
        assert match, toast
        probed = probe_duration(cut)
        assert abs(float(match.group(1)) - probed) <= 0.051, (toast, probed)
        assert probed < talk_seconds - 2, (probed, talk_seconds)
        assert page.mode() == "ready"

        # The personal word library: add, edit, disable.
        database = os.path.join(home, "data", "com.vorlaneai.app", "database", "vorlane.db")
        page.click(".po-library")
        page.wait("return !!document.querySelector('.text-correction-dialog .tc-table') && __t.visible(document.querySelector('.tc-submit'))",
                  "the word library")
        page.clear_toasts()
        session.send_keys(".tc-wrong input", "剪吉")
        session.send_keys(".tc-correct input", "剪辑")
        page.click(".tc-submit")
        page.wait_toast("词条已加入个人词库")
        assert library_rows(database, "剪吉") == [("剪吉", "剪辑", "manual", 1)], library_rows(database, "剪吉")
        row = "[...document.querySelectorAll('.tc-table .el-table__body tr')].find((r) => r.textContent.includes('剪吉'))"
        page.wait(f"return !!{row}", "the new row")
        page.js(f"{row}.querySelector('.tc-edit').click()")
        page.wait("return document.querySelector('.tc-submit').textContent.trim() === '更新'", "the edit form")
        page.js("const input = document.querySelector('.tc-correct input'); input.value = ''; input.dispatchEvent(new Event('input'))")
        session.send_keys(".tc-correct input", "剪辑师")
        page.clear_toasts()
        page.click(".tc-submit")
        page.wait_toast("词条已更新")
        assert library_rows(database, "剪吉") == [("剪吉", "剪辑师", "manual", 1)], library_rows(database, "剪吉")
        page.wait(f"return ({row}).textContent.includes('剪辑师')", "the edited row")
        page.js(f"{row}.querySelector('.tc-enabled').click()")
        session.wait_for(lambda: library_rows(database, "剪吉") == [("剪吉", "剪辑师", "manual", 0)], what="the disabled row")
        session.screenshot(os.path.join(options.artifacts, "cutting-word-library-light.png"))
        page.js("document.querySelector('.text-correction-dialog .el-dialog__headerbtn').click()")
        page.wait("return !__t.visible(document.querySelector('.text-correction-dialog .tc-submit'))", "the word library to close")

        # Local recognition, after choosing the local source and the local model folder (its asr folder empty).
        page.open_model_settings()
        dialogs.answer(models)
        page.click(".ms-pick-folder")
        page.wait(f"return document.querySelector('.ms-root-input input').value === {json.dumps(models)}", "the local model folder")
        choose_local_recognition(page)
        page.open_cutting()
        stand_in.call("DELETE", "/__stand_in/requests")
        page.clear_toasts()
        dialogs.answer(video)
        page.click(".cp-import")
        folder = os.path.join(models, "asr")
        failed = page.s.wait_for(lambda: next((text for text in page.toasts() if text.startswith("识别失败")), None),
                                 timeout=120, interval=0.2, what="the local recognition's failure")
        assert failed == ("识别失败: 本地语音识别没有可用的模型：请把 FunASR / Paraformer 语音识别模型放进本地模型目录的 asr 文件夹 "
                          f"{folder}；或在「模型设置 → 语音识别」中改用「供应商云端」或「自定义 API」。"), failed
        assert stand_in.requests_to("/api/client/asr/process", "POST") == []
        page.wait("return document.querySelector('.cutting-page').dataset.mode === 'idle'", "the page to go back to idle")
        session.screenshot(os.path.join(options.artifacts, "cutting-local-without-model-light.png"))

        session.close()
    finally:
        end_window_test(harness, stand_in, home)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
