"""The video text extractor as the program ships it, on the loopback stand-in
of the platform's site (its share links, share pages and video pages, opened
in Debian's Chromium): a share text and a video page end in a downloaded
video and its audio in the work folder, also when another browser holds the
user's profile; --prefer-audio takes the audio-only
stream under the threshold; a login wall and a body that is no media fail
with their reasons and leave nothing behind; a plain media link is
downloaded without a browser, a page elsewhere in the browser but never on
the user's Douyin profile. Local recognition says which folder to fill
without a model, and reads the engine's sentences with one (the engine is a
stand-in module here: no speech model is to be had on this machine)."""

import argparse
import functools
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(__file__))
from douyin_fixture import DouyinFixture  # noqa: E402

# A stand-in of the recognition engine's Python package: records how it was
# made and what it was given, and answers in the engine's own shapes
# (milliseconds, characters spaced out).
FAKE_ENGINE = '''
import json, os, wave
class AutoModel:
    def __init__(self, **options):
        self.options = options
    def generate(self, input, **kwargs):
        with wave.open(input) as sound:
            heard = {"rate": sound.getframerate(), "channels": sound.getnchannels(), "frames": sound.getnframes()}
        with open(os.environ["FAKE_ENGINE_LOG"], "w") as out:
            json.dump({"options": self.options, "kwargs": kwargs, "input": input, "heard": heard}, out)
        return [{"key": "a", "text": "大 家 好 ， 今 天 聊 剪 辑 。",
                 "sentence_info": [{"text": "大 家 好 ，", "start": 120, "end": 880}, {"text": "今 天 聊 剪 辑 。", "start": 950, "end": 1900}]}]
'''


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def media(folder):
    clip = os.path.join(folder, "clip.mp4")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x3268f6:s=320x568:d=2", "-f", "lavfi", "-i",
                    "sine=frequency=440:duration=2", "-shortest", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", clip], check=True)
    audio = os.path.join(folder, "voice.m4a")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=330:duration=2", "-c:a", "aac", audio],
                   check=True)
    with open(os.path.join(folder, "broken.mp4"), "wb") as out:
        out.write(os.urandom(4096))
    with open(os.path.join(folder, "page.html"), "w", encoding="utf-8") as out:
        out.write('<!doctype html><title>别处的视频</title><video src="/clip.mp4" muted></video>')
    return clip, audio


def streams(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", path],
                         capture_output=True, text=True).stdout
    return sorted(line.strip() for line in out.splitlines() if line.strip())


class Tool:
    def __init__(self, script, env):
        self.script = script
        self.env = env

    def run(self, *arguments, env=None):
        run = subprocess.run(["python3", "-B", self.script, *arguments], env=dict(self.env, **(env or {})), capture_output=True,
                             text=True, timeout=240)
        lines = [line for line in run.stdout.splitlines() if line.startswith('{"success"')]
        assert run.returncode == 0 and len(lines) == 1, (run.returncode, run.stdout[-600:], run.stderr[-1500:])
        return json.loads(lines[0])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scripts", required=True)
    options = parser.parse_args()
    home = tempfile.mkdtemp(prefix="vorlane-extractor-")
    clip, audio = media(home)
    fixture = DouyinFixture(clip=clip, audio=audio)
    files = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(QuietHandler, directory=home))
    threading.Thread(target=files.serve_forever, daemon=True).start()
    work = os.path.join(home, "work")
    tool = Tool(os.path.join(options.scripts, "video_text_extractor.py"), dict(
        os.environ, HOME=home, TMPDIR=home, XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
        VORLANE_BROWSER="/usr/bin/chromium", VORLANE_BROWSER_ARGS=json.dumps([f"--host-resolver-rules={fixture.host_rules()}", "--ignore-certificate-errors"]),
        VORLANE_VIDEO_BROWSER_HEADLESS="1", VORLANE_FORCE_HIDDEN_BROWSER="1"))
    failures = []

    def check(what, condition, detail=""):
        if not condition:
            failures.append(f"{what}: {detail}")

    def work_files():
        return sorted(os.listdir(work)) if os.path.isdir(work) else []

    try:
        with open(clip, "rb") as handle:
            clip_bytes = handle.read()
        # A share text and a video page (on a profile of the user's), each to its own files.
        profile = os.path.join(home, "douyin-profile")
        downloads = []
        for label, link, extra in (("share text", fixture.share_text("7301003"), []),
                                   ("video page", "https://www.douyin.com/video/7301004", ["--browser-profile", profile])):
            result = tool.run("--url", link, "--temp-dir", work, "--skip-asr", *extra)
            check(label, result["success"] and result["error"] is None and result["text"] == "" and result["segments"] == [], result)
            if not result["success"]:
                continue
            video, sound = result["video_path"], result["audio_path"]
            check(f"{label} video", os.path.dirname(video) == work and open(video, "rb").read() == clip_bytes, video)
            check(f"{label} audio", os.path.dirname(sound) == work and streams(sound) == ["audio"], sound)
            downloads += [video, sound]
        check("unique names", len(set(downloads)) == len(downloads) == 4, downloads)
        check("the share page was opened", any(path.startswith("/share/video/7301003/") for path in fixture.requests), fixture.requests)
        check("the profile was used", os.path.isdir(os.path.join(profile, "Default")), os.listdir(home))
        check("no browser profile left in the work folder", not [name for name in work_files() if name.startswith("browser-profile")],
              work_files())

        # A login window still open on the profile: the page is opened on a fresh profile instead.
        held = subprocess.Popen(["/usr/bin/chromium", "--headless", "--disable-gpu", *(["--no-sandbox"] if os.geteuid() == 0 else []),
                                 f"--user-data-dir={profile}", "--remote-debugging-port=0", "about:blank"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            # The browser names its debugging address once it holds the profile.
            for line in held.stderr:
                if b"DevTools listening" in line:
                    break
            result = tool.run("--url", "https://www.douyin.com/video/7301007", "--browser-profile", profile, "--temp-dir", work, "--skip-asr")
            check("profile in use", result["success"] and open(result["video_path"], "rb").read() == clip_bytes, result)
        finally:
            held.kill()
            held.wait()

        # --prefer-audio: the audio-only stream under the threshold, else the video.
        result = tool.run("--url", fixture.share_link("7301005"), "--temp-dir", work, "--skip-asr", "--prefer-audio",
                          "--audio-threshold-mb", "5")
        check("preferred audio", result["success"] and result["video_path"] is None and result["audio_path"].endswith(".m4a")
              and open(result["audio_path"], "rb").read() == open(audio, "rb").read(), result)
        result = tool.run("--url", fixture.share_link("7301005"), "--temp-dir", work, "--skip-asr", "--prefer-audio",
                          "--audio-threshold-mb", "0.001")
        check("audio over the threshold", result["success"] and result["video_path"] and streams(result["video_path"]) == ["audio", "video"],
              result)

        # Failures leave nothing new behind.
        before = work_files()
        result = tool.run("--url", "https://v.douyin.com/login/", "--temp-dir", work, "--skip-asr")
        check("login wall", not result["success"] and result["error"] == "视频下载失败：页面要求登录后才能观看，请先完成抖音登录", result)
        base = f"http://127.0.0.1:{files.server_address[1]}"
        result = tool.run("--url", f"{base}/broken.mp4", "--temp-dir", work, "--skip-asr")
        check("not media", not result["success"] and result["error"] == "视频下载失败：下载到的文件不是可播放的视频或音频", result)
        check("nothing left by the failures", work_files() == before, (before, work_files()))

        # A plain media link needs no browser.
        asked = len(fixture.requests)
        result = tool.run("--url", f"看看 {fixture.media_url('7301006')}，", "--temp-dir", work, "--skip-asr")
        check("plain link", result["success"] and open(result["video_path"], "rb").read() == clip_bytes, result)
        check("plain link without a page", fixture.requests[asked:] == ["/media/7301006.mp4"], fixture.requests[asked:])

        # A page elsewhere is opened in the browser too, but never on the user's profile.
        elsewhere = os.path.join(home, "elsewhere-profile")
        result = tool.run("--url", f"{base}/page.html?from=douyin.com", "--browser-profile", elsewhere, "--temp-dir", work, "--skip-asr")
        check("page elsewhere", result["success"] and open(result["video_path"], "rb").read() == clip_bytes, result)
        check("no profile for a page elsewhere", not os.path.exists(elsewhere), os.listdir(home))

        # Local recognition: which folder to fill, then the engine's sentences.
        result = tool.run("--video", clip, "--temp-dir", work)
        check("no local model folder", not result["success"] and "尚未设置本地模型目录" in result["error"]
              and "「供应商云端」或「自定义 API」" in result["error"] and result["audio_path"], result)
        slot = os.path.join(home, "models", "asr")
        os.makedirs(slot)
        result = tool.run("--video", clip, "--temp-dir", work, env={"VORLANE_LOCAL_ASR_DIR": slot})
        check("empty asr folder", not result["success"] and result["error"] == (
            f"本地语音识别没有可用的模型：请把 FunASR / Paraformer 语音识别模型放进本地模型目录的 asr 文件夹 {slot}；"
            "或在「模型设置 → 语音识别」中改用「供应商云端」或「自定义 API」。"), result)
        for name in ("paraformer-zh", "fsmn-vad", "ct-punc"):
            os.makedirs(os.path.join(slot, name))
            open(os.path.join(slot, name, "config.yaml"), "w").close()
        engine = os.path.join(home, "engine")
        os.makedirs(os.path.join(engine, "funasr"))
        with open(os.path.join(engine, "funasr", "__init__.py"), "w", encoding="utf-8") as out:
            out.write(FAKE_ENGINE)
        result = tool.run("--video", clip, "--temp-dir", work, env={"VORLANE_LOCAL_ASR_DIR": slot})
        check("without the engine", not result["success"] and result["error"].startswith("本地语音识别引擎未安装：请在程序的 Python 运行环境"), result)
        engine_log = os.path.join(home, "engine.json")
        before = work_files()
        result = tool.run("--video", clip, "--temp-dir", work, env={"VORLANE_LOCAL_ASR_DIR": slot, "PYTHONPATH": engine,
                                                                     "FAKE_ENGINE_LOG": engine_log})
        check("recognised", result["success"] and result["text"] == "大家好，今天聊剪辑。" and result["video_path"] == clip
              and result["segments"] == [{"start": 0.12, "end": 0.88, "text": "大家好，"}, {"start": 0.95, "end": 1.9, "text": "今天聊剪辑。"}],
              result)
        made = json.load(open(engine_log, encoding="utf-8"))
        check("the engine's models", made["options"] == {"model": os.path.join(slot, "paraformer-zh"), "vad_model": os.path.join(slot, "fsmn-vad"),
                                                         "punc_model": os.path.join(slot, "ct-punc"), "disable_update": True, "device": "cpu"},
              made["options"])
        check("the engine heard 16 kHz mono", made["heard"]["rate"] == 16000 and made["heard"]["channels"] == 1
              and made["heard"]["frames"] > 16000, made["heard"])
        check("the engine's input is removed, the audio kept", not os.path.exists(made["input"])
              and [name for name in work_files() if name not in before] == [os.path.basename(result["audio_path"])], work_files())
    finally:
        fixture.stop()
        files.shutdown()
        shutil.rmtree(home, ignore_errors=True)
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
