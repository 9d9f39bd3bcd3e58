"""One-sentence export benchmark (not a test). In one run:

1. a 10 s 1080p30 clip with sound goes through the project save and the
   render on the source route with a voice-over, background music, the sound
   of a media layer and three sound effects, then through a raw-file overlay
   of 12 fps RGBA frames (the page's text layer), all through one
   vorlane-invoke process;
2. the same clip re-encoded plainly by ffmpeg (libx264 veryfast, AAC), the
   reference: the export chain re-encodes the picture twice (text frames'
   overlay aside) and the sound four times, so about 2-3x is its floor;
3. the script route at 1080p: the shipped render script drawing a scene page
   in headless Chromium, reported as frames per second.

    python3 bench/one_sentence_export_bench.py --invoke build/bin/vorlane-invoke

It runs in a fresh temporary home and leaves nothing behind. The machine is
shared, so the figures are the best of --rounds rounds.
"""

import argparse
import base64
import json
import os
import shutil
import subprocess
import tempfile
import time

WIDTH, HEIGHT, FPS, SECONDS = 1920, 1080, 30, 10


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y", *args], check=True)


def make_media(folder):
    clip = os.path.join(folder, "clip.mp4")
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={WIDTH}x{HEIGHT}:rate={FPS}:duration={SECONDS}",
           "-f", "lavfi", "-i", f"sine=frequency=300:duration={SECONDS}",
           "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip)
    voice = os.path.join(folder, "voice.mp3")
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=500:duration=8", voice)
    music = os.path.join(folder, "music.mp3")
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=200:duration=4", music)
    return clip, voice, music


def overlay_chunks(width, height, frames):
    """A 12 fps text band: a white bar that moves down, as raw RGBA."""
    row = b"\x00\x00\x00\x00" * width
    bar = b"\xff\xff\xff\xff" * width
    data = bytearray()
    for i in range(frames):
        top = (i * 7) % (height - 40)
        data += row * top + bar * 40 + row * (height - top - 40)
    return bytes(data)


class Invoke:
    def __init__(self, invoke, env):
        self.process = subprocess.Popen([invoke, "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)

    def call(self, name, args):
        self.process.stdin.write((json.dumps({"cmd": name, "args": args}) + "\n").encode())
        self.process.stdin.flush()
        reply = json.loads(self.process.stdout.readline())
        if not reply.get("ok"):
            raise SystemExit(f"{name} failed: {reply.get('error')}")
        return reply["value"]

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def export_round(invoke, clip, voice, music, effects, out_dir):
    started = time.perf_counter()
    saved = invoke.call("save_one_sentence_vezozevudav_project", {
        "specText": "# bench", "htmlSource": '<div class="stage-wrap without-source-video"><main class="stage"></main></div>',
        "compositionJson": json.dumps({"duration": SECONDS, "canvas": {"width": WIDTH, "height": HEIGHT}}),
        "sourceVideoPath": clip,
        "renderConfig": json.dumps({"width": WIDTH, "height": HEIGHT, "frameRate": FPS}),
    })
    rendered = invoke.call("render_one_sentence_vezozevudav_project", {
        "projectDir": saved["projectDir"], "htmlRenderEnabled": False,
        "outputPath": os.path.join(out_dir, "rendered.mp4"),
        "voiceAudioFile": voice, "addBgm": True, "bgmFile": music, "bgmVolume": 40,
        "mediaAudioSources": [{"filePath": clip, "start": 2, "duration": 3, "volume": 80}],
        "soundEvents": [{"soundId": name, "time": 1 + i * 2.5, "volume": 60, "filePath": f"resources/sound-effects/{name}.wav"}
                        for i, name in enumerate(effects)],
    })
    render_done = time.perf_counter()
    # The page's text layer at 12 fps over the whole clip, at a quarter of
    # the canvas (its band), in 8 MiB chunks as the page sends them.
    band_w, band_h = WIDTH // 2, HEIGHT // 2
    frames = overlay_chunks(band_w, band_h, 12 * SECONDS)
    final = os.path.join(out_dir, "final.mp4")
    session = invoke.call("prepare_one_sentence_pixi_raw_file", {"outputPath": final})["sessionId"]
    chunk = 8 * 1024 * 1024
    for at in range(0, len(frames), chunk):
        invoke.call("append_one_sentence_pixi_raw_file_chunk",
                    {"sessionId": session, "rgbaBase64": base64.b64encode(frames[at:at + chunk]).decode()})
    appended = time.perf_counter()
    invoke.call("finish_one_sentence_pixi_raw_file_overlay", {
        "sessionId": session, "inputVideoPath": rendered["filePath"], "outputPath": final,
        "width": band_w, "height": band_h, "overlayX": WIDTH // 4, "overlayY": HEIGHT // 4, "fps": 12,
        "canvasWidth": WIDTH, "canvasHeight": HEIGHT})
    finished = time.perf_counter()
    return finished - started, render_done - started, finished - render_done, appended - render_done


def reference_round(clip, out_dir):
    started = time.perf_counter()
    ffmpeg("-i", clip, "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac",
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
    invoke.call("render_one_sentence_vezozevudav_project",
                {"projectDir": saved["projectDir"], "outputPath": os.path.join(out_dir, "scene.mp4")})
    return time.perf_counter() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--invoke", default="build/bin/vorlane-invoke")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--script-seconds", type=float, default=3)
    options = parser.parse_args()
    invoke_path = os.path.abspath(options.invoke)
    home = tempfile.mkdtemp(prefix="one-sentence-bench-")
    try:
        for sub in ("data", "config", "cache", "tmp", "media", "out"):
            os.makedirs(os.path.join(home, sub))
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
                   XDG_CACHE_HOME=f"{home}/cache", TMPDIR=f"{home}/tmp", LOG_FILTER="error")
        clip, voice, music = make_media(os.path.join(home, "media"))
        out_dir = os.path.join(home, "out")
        invoke = Invoke(invoke_path, env)
        exports, references = [], []
        for _ in range(options.rounds):
            exports.append(export_round(invoke, clip, voice, music, ["pop", "ding", "whoosh"], out_dir))
            references.append(reference_round(clip, out_dir))
        script = min(script_round(invoke, out_dir, options.script_seconds) for _ in range(max(1, options.rounds - 1)))
        invoke.close()
        best = min(exports)
        reference = min(references)
        print(f"export (save + render with 4 audio passes + 12 fps raw-file overlay): {best[0]:.2f} s "
              f"(render {best[1]:.2f} s, overlay {best[2]:.2f} s of which appends {best[3]:.2f} s)")
        print(f"plain ffmpeg re-encode (libx264 veryfast, AAC):                      {reference:.2f} s")
        print(f"ratio: {best[0] / reference:.2f}x")
        frames = int(options.script_seconds * FPS)
        print(f"script route at {WIDTH}x{HEIGHT}: {frames} frames in {script:.2f} s = {frames / script:.1f} frames/s")
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
