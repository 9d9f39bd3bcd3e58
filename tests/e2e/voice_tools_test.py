"""The tool pages of speech and media on the real window, against the stand-in
of the maker's server: the video converter converts a batch in which one file
is broken (outputs checked with ffprobe); the audio extractor extracts the
whole track, exports a trim and lists the effect clips found in the speech
gaps; the dialect clone page runs a cloud job whose segments are merged into
a local file; the local clone page checks its inputs; the window lets the
page record from a (mock) microphone. Screenshots of each
page in the light and a dark skin."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Harness, StandIn  # noqa: E402
from skins_test import Page  # noqa: E402
from cutting_test import DialogQueue  # noqa: E402

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def ffprobe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", path],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def make_media(folder):
    """Two short videos, a broken one, and a sound of clicks."""
    first = os.path.join(folder, "素材一.mov")
    second = os.path.join(folder, "clip two.mkv")
    run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=1", "-f", "lavfi", "-i", "sine=f=440:d=1",
        "-c:v", "mpeg4", "-c:a", "aac", "-shortest", first)
    run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=s=240x160:r=30:d=1", "-c:v", "mpeg4", second)
    broken = os.path.join(folder, "坏文件.mp4")
    with open(broken, "wb") as out:
        out.write(b"not a video at all" * 64)
    # Decaying clicks between true silences (6.5 s); the recogniser reports speech around three of them.
    talk = os.path.join(folder, "talk.wav")
    clicks = "+".join(f"if(between(t,{t},{t}+0.2),{a}*exp(-(t-{t})*12)*sin(2*PI*1000*(t-{t})),0)"
                      for t, a in ((0.10, 0.5), (1.50, 0.9), (3.00, 0.35), (4.50, 0.12), (5.50, 0.7)))
    run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", f"aevalsrc='{clicks}':s=44100:d=6.5", "-c:a", "pcm_s16le", talk)
    return first, second, broken, talk


class ToolPage(Page):
    def toasts(self):
        return self.s.toasts()

    def wait_toast(self, part, timeout=60):
        return self.s.wait_for(lambda: next((t for t in self.toasts() if part in t), None), timeout=timeout, interval=0.2,
                               what=f"the toast {part!r} (shown: {self.toasts()})")

    def clear_toasts(self):
        self.s.clear_toasts()

    def open_view(self, view, css):
        self.js("window.dispatchEvent(new CustomEvent('vorlane-open-view', { detail: arguments[0] }))", view)
        self.wait(f"return !!document.querySelector('{css}') && !document.querySelector('.route-loading')", f"the view {view}")

    def text(self, css):
        return self.js("const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null", css)

    def button(self, css, label):
        self.js("[...document.querySelectorAll(arguments[0])].find((b) => b.textContent.trim() === arguments[1]).click()", css, label)

    def set_value(self, css, value):
        self.js("""
            const field = document.querySelector(arguments[0]);
            field.focus();
            field.value = arguments[1];
            field.dispatchEvent(new Event('input', { bubbles: true }));
        """, css, value)

    def shots(self, artifacts, name):
        for skin in ("light", "dark-corvan"):
            self.skin(skin)
            time.sleep(0.3)
            self.s.screenshot(os.path.join(artifacts, f"{name}-{skin}.png"))
        self.skin("light")


def check_converter(page, dialogs, media, artifacts, failures):
    first, second, broken, _ = media
    page.open_view("video_converter", ".video-converter")
    dialogs.answer([first, broken, second])
    page.click(".vcv-add")
    page.wait_toast("已添加 3 个视频")
    page.wait("return document.querySelector('.vcv-fact-resolution')?.textContent.includes('240 × 160')", "the probe of the last file")
    page.clear_toasts()
    dialogs.answer([first])
    page.click(".vcv-add")
    page.wait_toast("所选文件已在列表中")
    if page.js("return document.querySelectorAll('.vcv-row').length") != 3:
        failures.append("the converter lists the same file twice")
    page.clear_toasts()
    page.click(".vcv-convert")
    page.wait_toast("转换完成：成功 2 个，失败 1 个，详见列表", timeout=120)
    marks = page.js("return [...document.querySelectorAll('.vcv-row')].map((r) => r.querySelector('.vcv-mark')?.className || '')")
    if not ("ok" in marks[0] and "failed" in marks[1] and "ok" in marks[2]):
        failures.append(f"the converter's marks: {marks}")
    for source in (first, second):
        output = os.path.join(os.path.dirname(first), os.path.splitext(os.path.basename(source))[0] + ".mp4")
        candidates = [name for name in os.listdir(os.path.dirname(first))
                      if name.startswith(os.path.splitext(os.path.basename(source))[0]) and name.endswith(".mp4") and name != os.path.basename(source)]
        if not candidates:
            failures.append(f"no MP4 written for {source}: {os.listdir(os.path.dirname(first))}")
            continue
        output = os.path.join(os.path.dirname(first), candidates[0])
        codecs = [stream["codec_name"] for stream in ffprobe(output)["streams"]]
        if codecs[0] != "h264":
            failures.append(f"{output} has the streams {codecs}")
    page.js("document.querySelectorAll('.vcv-row')[1].click()")
    page.wait("return !!document.querySelector('.vcv-error') && document.querySelector('.vcv-error').textContent.trim().length > 0", "the error")
    page.shots(artifacts, "video-converter")


def check_extractor(page, dialogs, stand_in, media, artifacts, failures):
    talk = media[3]
    page.open_view("video_audio_extractor", ".audio-extractor")
    page.clear_toasts()
    dialogs.answer(talk)
    page.click(".ae-open")
    page.wait("return document.querySelector('.ae-status')?.textContent.includes('已读取音轨')", "the probe")
    page.click(".ae-extract-whole")
    page.wait_toast("整条 WAV 音频已提取，可直接裁切试听")
    # A trim of 1 to 5 s, exported as MP3.
    page.set_value(".ae-end-range", "5")
    page.set_value(".ae-start-range", "1")
    page.button(".ae-format", "MP3")
    page.clear_toasts()
    page.click(".ae-export")
    page.wait_toast("音频导出完成")
    exported = page.text(".ae-last-name")
    folder = os.path.dirname(talk)
    mp3s = [name for name in os.listdir(folder) if name.endswith(".mp3")]
    if not mp3s:
        failures.append(f"no MP3 export in {os.listdir(folder)} (shown: {exported})")
    else:
        seconds = float(ffprobe(os.path.join(folder, mp3s[0]))["format"]["duration"])
        if abs(seconds - 4) > 0.3:
            failures.append(f"the trim export lasts {seconds} s")
    # The effect search on the whole range: speech from the recogniser, clicks between.
    page.click(".ae-select-all")
    stand_in.call("POST", "/__stand_in/asr", {"text": "你好世界再见", "segments": [
        {"start": 0.3, "end": 1.2, "text": "你好"}, {"start": 2.0, "end": 2.8, "text": "世界"}, {"start": 3.3, "end": 6.3, "text": "再见"}]})
    page.clear_toasts()
    page.click(".ae-search")
    page.s.wait_for(lambda: page.js("return !document.querySelector('.ae-search').disabled && "
                                    "document.querySelector('.ae-search').textContent.includes('识别字幕并查找音效')")
                    and page.js("return document.querySelector('.ae-status').textContent.trim()") not in ("", "正在识别语音..."),
                    timeout=90, interval=0.3, what="the effect search")
    status = page.text(".ae-status")
    clips = page.js("return document.querySelectorAll('.ae-clip').length")
    if not clips or "ASR 空隙" not in status:
        failures.append(f"the effect search ended with {status!r} and clips {starts}; toasts {page.toasts()}")
    asked = stand_in.requests_to("/api/client/asr/process", "POST")
    if asked:
        body = json.loads(asked[-1]["body"])
        if not (body.get("includeSegments") is True and body.get("taskId", "").startswith("asr-process")):
            failures.append(f"the recognition request: { {k: v for k, v in body.items() if k != 'audioBase64'} }")
    else:
        failures.append("the extractor sent no recognition request")
    page.shots(artifacts, "audio-extractor")


def check_dialect(page, dialogs, stand_in, home, artifacts, failures):
    stand_in.call("POST", "/__stand_in/voice-clone", {"result": "segmentUrls", "rounds": 1, "segments": 2})
    page.open_view("dialect_voice_clone", ".dialect-voice-clone")
    page.wait("return !!document.querySelector('.dvc-config') && !!document.querySelector('.dvc-load-sample')", "the configurations")
    page.click(".dvc-load-sample")
    page.wait("return document.querySelector('.dvc-status')?.textContent.includes('示例已载入')", "the sample", timeout=60)
    page.set_value(".dvc-target textarea", "大家好，欢迎来到成都。😀")
    page.wait("return !document.querySelector('.dvc-generate').disabled", "the generate button")
    page.click(".dvc-generate")
    page.wait("return !!document.querySelector('.dvc-result-path') && document.querySelector('.dvc-result-path').textContent.trim().length > 0",
              "the merged result", timeout=90)
    path = page.text(".dvc-result-path")
    if not os.path.isfile(path):
        failures.append(f"the dialect result {path!r} is not a local file")
    else:
        seconds = float(ffprobe(path)["format"]["duration"])
        if seconds < 0.5:
            failures.append(f"the merged clone lasts {seconds} s")
    start = stand_in.requests_to("/api/client/voice/clone-dialect/start", "POST")
    if not start or json.loads(start[-1]["body"])["targetText"] != "大家好，欢迎来到成都。":
        failures.append(f"the start request: {start[-1]['body'][:200] if start else None}")
    notice = page.text(".dvc-notice") or ""
    if "地方声音克隆完成" not in notice:
        failures.append(f"the dialect notice reads {notice!r}")
    page.shots(artifacts, "dialect-voice-clone")


def check_local_clone(page, artifacts, failures):
    page.open_view("voice_clone", ".voice-clone-page")
    page.clear_toasts()
    page.click(".vc-start")
    page.wait_toast("请先选择参考音频")
    page.shots(artifacts, "voice-clone")


def check_microphone(page, failures):
    """The window lets the page record from a microphone (WebKit's mock device here). Under WebDriver
    WebKit answers capture requests itself, so the window's refusal of cameras is not seen here."""
    asked = page.s.execute_async("""
        const done = arguments[arguments.length - 1];
        const ask = (constraints) => navigator.mediaDevices.getUserMedia(constraints).then((stream) => {
            const kinds = stream.getTracks().map((track) => track.kind);
            stream.getTracks().forEach((track) => track.stop());
            return kinds.join(',');
        }, (error) => 'refused:' + error.name);
        ask({ audio: true }).then(done, (error) => done(String(error)));
    """)
    if asked != "audio":
        failures.append(f"the capture requests gave {asked}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)

    home = tempfile.mkdtemp(prefix="vorlane-e2e-voice-tools-")
    folder = os.path.join(home, "素材")
    os.makedirs(folder)
    media = make_media(folder)
    dialogs = DialogQueue(os.path.join(home, "dialog-answers"))
    stand_in = StandIn(options.stand_in, os.path.join(home, "stand-in"))
    harness = Harness(options.app, home=home, extra_env={
        "API_BASE_URL": stand_in.base,
        "VORLANE_AUTOMATION_DIALOG_ANSWERS": dialogs.path,
        "VORLANE_AUTOMATION_MOCK_CAPTURE": "1",
        "VORLANE_RESOURCE_INSTALL_DIR": os.path.join(SOURCE, "tests", "fixtures", "resources"),
    })
    failures = []
    try:
        session = harness.start()
        page = ToolPage(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench")
        page.resize(1440, 900)
        page.skin("light")
        for check in (lambda: check_converter(page, dialogs, media, options.artifacts, failures),
                      lambda: check_extractor(page, dialogs, stand_in, media, options.artifacts, failures),
                      lambda: check_dialect(page, dialogs, stand_in, home, options.artifacts, failures),
                      lambda: check_local_clone(page, options.artifacts, failures),
                      lambda: check_microphone(page, failures)):
            try:
                check()
            except Exception as error:  # one page's failure must not hide the others'
                failures.append(f"{type(error).__name__}: {error}")
        english = page.english()
        if english:
            failures.append(f"the pages show {english}")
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
