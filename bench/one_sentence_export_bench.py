"""One-sentence export benchmark (not a test), through one vorlane-invoke
process, on a 10 s and a 30 s 1080p30 clip with sound:

- the export chain on the source route: the project save, the render with a
  voice-over, background music, the sound of a media layer and three sound
  effects, and the page's moving text layer as 12 fps RGBA frames of a
  quarter-canvas band, sent two ways:
    before: the frames as 8 MiB Base64 chunks inside JSON into a raw file
            session, then one more encode laying them over the render;
    after:  the frames as raw bytes into a stream the render's own encode
            reads while they arrive (one encode for picture and overlay);
- the same clip re-encoded plainly by ffmpeg at the render's settings
  (libx264 veryfast crf 20, AAC 192k): the reference;
- the script route at 1080p: the shipped render script drawing a scene page
  in headless Chromium, reported as frames per second (--script-seconds 0
  skips it).

    python3 bench/one_sentence_export_bench.py --invoke build/bin/vorlane-invoke

It prints the time of each phase and the ratios to the clip's length and to
the plain re-encode. It runs in a fresh temporary home and leaves nothing
behind. The machine is shared, so the figures are the best of --rounds rounds.
"""

import argparse
import base64
import json
import os
import shutil
import subprocess
import tempfile
import time

WIDTH, HEIGHT, FPS = 1920, 1080, 30
OVERLAY_FPS = 12
BAND_W, BAND_H = WIDTH // 2, HEIGHT // 2
CRF, AUDIO_BITRATE = "20", "192k"


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y", *args], check=True)


def make_media(folder, seconds):
    clip = os.path.join(folder, f"clip-{seconds}.mp4")
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={WIDTH}x{HEIGHT}:rate={FPS}:duration={seconds}",
           "-f", "lavfi", "-i", f"sine=frequency=300:duration={seconds}",
           "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip)
    voice = os.path.join(folder, "voice.mp3")
    if not os.path.exists(voice):
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=500:duration=8", voice)
    music = os.path.join(folder, "music.mp3")
    if not os.path.exists(music):
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=200:duration=4", music)
    return clip, voice, music


def overlay_frame(i):
    """One frame of the text band: a white bar that moves down, as raw RGBA."""
    row = b"\x00\x00\x00\x00" * BAND_W
    bar = b"\xff\xff\xff\xff" * BAND_W
    top = (i * 7) % (BAND_H - 40)
    return row * top + bar * 40 + row * (BAND_H - top - 40)


def send_frames(invoke, session, count, frame):
    """Writes `count` raw frames (frame(i) the bytes of the i-th) into an overlay session, then finishes it."""
    for i in range(count):
        reply = invoke.call("write_one_sentence_pixi_raw_overlay_frame", {"sessionId": session}, frame(i))
        if reply and reply.get("ended"):
            break
    invoke.call("finish_one_sentence_pixi_raw_overlay", {"sessionId": session})


class Invoke:
    def __init__(self, invoke, env):
        self.process = subprocess.Popen([invoke, "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.pending = {}

    def send(self, line, body=None):
        self.process.stdin.write((json.dumps(line) + "\n").encode())
        if body is not None:
            self.process.stdin.write(body)
        self.process.stdin.flush()

    def read(self):
        """The next reply of a call without an id; replies of calls with one are kept."""
        while True:
            reply = json.loads(self.process.stdout.readline())
            if "id" not in reply:
                return reply
            self.pending[reply["id"]] = reply

    def call(self, name, args, body=None):
        line = {"cmd": name, "args": args}
        if body is not None:
            line["bodyBytes"] = len(body)
        self.send(line, body)
        return self.value(name, self.read())

    def start(self, call_id, name, args):
        self.send({"id": call_id, "cmd": name, "args": args})

    def wait(self, call_id, name):
        while call_id not in self.pending:
            reply = json.loads(self.process.stdout.readline())
            if "id" in reply:
                self.pending[reply["id"]] = reply
        return self.value(name, self.pending.pop(call_id))

    @staticmethod
    def value(name, reply):
        if not reply.get("ok"):
            raise SystemExit(f"{name} failed: {reply.get('error')}")
        return reply["value"]

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def save(invoke, clip, seconds):
    return invoke.call("save_one_sentence_vezozevudav_project", {
        "specText": "# bench", "htmlSource": '<div class="stage-wrap without-source-video"><main class="stage"></main></div>',
        "compositionJson": json.dumps({"duration": seconds, "canvas": {"width": WIDTH, "height": HEIGHT}}),
        "sourceVideoPath": clip,
        "renderConfig": json.dumps({"width": WIDTH, "height": HEIGHT, "frameRate": FPS}),
    })


def render_args(project, voice, music, clip, out_dir, effects):
    return {
        "projectDir": project, "htmlRenderEnabled": False,
        "outputPath": os.path.join(out_dir, "rendered.mp4"),
        "voiceAudioFile": voice, "addBgm": True, "bgmFile": music, "bgmVolume": 40,
        "mediaAudioSources": [{"filePath": clip, "start": 2, "duration": 3, "volume": 80}],
        "soundEvents": [{"soundId": name, "time": 1 + i * 2.5, "volume": 60, "filePath": f"resources/sound-effects/{name}.wav"}
                        for i, name in enumerate(effects)],
    }


GEOMETRY = {"width": BAND_W, "height": BAND_H, "overlayX": WIDTH // 4, "overlayY": HEIGHT // 4, "fps": OVERLAY_FPS,
            "canvasWidth": WIDTH, "canvasHeight": HEIGHT}


def before_round(invoke, media, seconds, out_dir):
    """Render, then the frames as Base64 chunks in JSON and an overlay encode of their own."""
    clip, voice, music = media
    started = time.perf_counter()
    saved = save(invoke, clip, seconds)
    saved_at = time.perf_counter()
    rendered = invoke.call("render_one_sentence_vezozevudav_project", render_args(saved["projectDir"], voice, music, clip, out_dir, EFFECTS))
    rendered_at = time.perf_counter()
    final = os.path.join(out_dir, "final-before.mp4")
    session = invoke.call("prepare_one_sentence_pixi_raw_file", {"outputPath": final})["sessionId"]
    chunk, kept = 8 * 1024 * 1024, bytearray()
    for i in range(OVERLAY_FPS * seconds):
        kept += overlay_frame(i)
        if len(kept) >= chunk:
            invoke.call("append_one_sentence_pixi_raw_file_chunk", {"sessionId": session, "rgbaBase64": base64.b64encode(kept).decode()})
            kept = bytearray()
    if kept:
        invoke.call("append_one_sentence_pixi_raw_file_chunk", {"sessionId": session, "rgbaBase64": base64.b64encode(kept).decode()})
    sent_at = time.perf_counter()
    invoke.call("finish_one_sentence_pixi_raw_file_overlay", {"sessionId": session, "inputVideoPath": rendered["filePath"], "outputPath": final, **GEOMETRY})
    finished = time.perf_counter()
    os.remove(final)
    return {"total": finished - started, "save": saved_at - started, "render": rendered_at - saved_at,
            "frames sent": sent_at - rendered_at, "overlay encode": finished - sent_at}


def after_round(invoke, media, seconds, out_dir):
    """The frames as raw bytes into the render's own encode while it runs."""
    clip, voice, music = media
    started = time.perf_counter()
    saved = save(invoke, clip, seconds)
    saved_at = time.perf_counter()
    stream = invoke.call("open_one_sentence_pixi_overlay_stream", GEOMETRY)["sessionId"]
    args = render_args(saved["projectDir"], voice, music, clip, out_dir, EFFECTS)
    args["overlayStreamId"] = stream
    invoke.start("render", "render_one_sentence_vezozevudav_project", args)
    send_frames(invoke, stream, OVERLAY_FPS * seconds, overlay_frame)
    sent_at = time.perf_counter()
    invoke.wait("render", "render_one_sentence_vezozevudav_project")
    finished = time.perf_counter()
    return {"total": finished - started, "save": saved_at - started, "render + overlay (one encode)": finished - saved_at,
            "of which frames sent": sent_at - saved_at, "audio passes after the frames": finished - sent_at}


def reference_round(clip, out_dir):
    started = time.perf_counter()
    ffmpeg("-i", clip, "-c:v", "libx264", "-preset", "veryfast", "-crf", CRF, "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", AUDIO_BITRATE,
           os.path.join(out_dir, "plain.mp4"))
    return time.perf_counter() - started


def script_round(invoke, out_dir, seconds):
    html = """<!doctype html><html><body style="margin:0;background:#0b1020;font:bold 96px sans-serif;color:#fff">
<div class="stage-wrap without-source-video" style="position:absolute;inset:0">
<div id="t" style="position:absolute;left:10%;top:40%">一句话视频</div><div id="b" style="position:absolute;left:0;top:70%;height:40px;background:#38a8ff"></div></div>
<script src="./assets/gsap.min.js"></script>
<script>window.__previewSeek=function(t){document.getElementById('t').style.transform='translateX('+(t*120)+'px)';
document.getElementById('b').style.width=(t/%SECONDS%*100)+'%';};</script></body></html>""".replace("%SECONDS%", str(seconds))
    saved = invoke.call("save_one_sentence_vezozevudav_project", {
        "specText": "# bench", "htmlSource": html,
        "compositionJson": json.dumps({"duration": seconds, "canvas": {"width": WIDTH, "height": HEIGHT}}),
        "renderConfig": json.dumps({"width": WIDTH, "height": HEIGHT, "frameRate": FPS}),
    })
    started = time.perf_counter()
    invoke.call("render_one_sentence_vezozevudav_project", {"projectDir": saved["projectDir"], "outputPath": os.path.join(out_dir, "scene.mp4")})
    return time.perf_counter() - started


EFFECTS = ["pop", "ding", "whoosh"]


def best(rounds):
    return min(rounds, key=lambda phases: phases["total"])


def print_table(seconds, name, phases, reference):
    print(f"  {name}")
    for phase, value in phases.items():
        print(f"    {phase:<34} {value:7.2f} s")
    print(f"    {'x clip length':<34} {phases['total'] / seconds:7.2f}")
    print(f"    {'x plain re-encode':<34} {phases['total'] / reference:7.2f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--invoke", default="build/bin/vorlane-invoke")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--clips", default="10,30", help="clip lengths in seconds")
    parser.add_argument("--script-seconds", type=float, default=3)
    options = parser.parse_args()
    invoke_path = os.path.abspath(options.invoke)
    home = tempfile.mkdtemp(prefix="one-sentence-bench-")
    try:
        for sub in ("data", "config", "cache", "tmp", "media", "out"):
            os.makedirs(os.path.join(home, sub))
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
                   XDG_CACHE_HOME=f"{home}/cache", TMPDIR=f"{home}/tmp", LOG_FILTER="error")
        out_dir = os.path.join(home, "out")
        invoke = Invoke(invoke_path, env)
        for seconds in (int(value) for value in options.clips.split(",")):
            media = make_media(os.path.join(home, "media"), seconds)
            befores, afters, references = [], [], []
            for _ in range(options.rounds):
                befores.append(before_round(invoke, media, seconds, out_dir))
                afters.append(after_round(invoke, media, seconds, out_dir))
                references.append(reference_round(media[0], out_dir))
            reference = min(references)
            print(f"{seconds} s clip {WIDTH}x{HEIGHT}, {OVERLAY_FPS} fps overlay of {BAND_W}x{BAND_H} "
                  f"(plain re-encode, libx264 veryfast crf {CRF} + AAC {AUDIO_BITRATE}: {reference:.2f} s)")
            print_table(seconds, "before: Base64 chunks in JSON, overlay encode of its own", best(befores), reference)
            print_table(seconds, "after: raw bytes streamed into the render's encode", best(afters), reference)
        if options.script_seconds > 0:
            script = min(script_round(invoke, out_dir, options.script_seconds) for _ in range(max(1, options.rounds - 1)))
            frames = int(options.script_seconds * FPS)
            print(f"script route at {WIDTH}x{HEIGHT}: {frames} frames in {script:.2f} s = {frames / script:.1f} frames/s")
        invoke.close()
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
