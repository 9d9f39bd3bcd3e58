"""Scene capture benchmark of the one-sentence export (not a test).

A talk video (1080x1920, 30 fps, with sound) under a scene page like the
export's (five shot sections with a title card each, a HUD and a progress
line) is saved as a project through vorlane-invoke, and the render framework's
script draws it; for each page count of --pages it prints the capture time,
the frames per second, the ratio to the clip's length and the ratio to a
plain re-encode of the talk at the same crf and audio bitrate.

    python3 bench/one_sentence_scene_bench.py --invoke build/bin/vorlane-invoke --seconds 10 --pages 1,4

--exports 10,34 times the export's road for clips of those lengths instead,
through the back end as the page drives it with dynamic preview on, two ways:
    before: the project save, the scene render over the talk (capture, run
            encodes, join with its sound), then the page's moving text (12 fps
            RGBA frames of a band, as raw bytes) laid over the render by an
            encode of its own;
    after:  the same frames streamed into the render, whose run encodes draw
            them with the scene (one encode less).
It prints each phase and the ratios to the clip length and to a plain
re-encode at the render's crf and audio bitrate. The whole road (with the
native text pass and the studio text, against one ffmpeg command for the same
picture, in interleaved rounds) is bench/one_sentence_road_bench.py.
"""

import argparse
import json
import os
import shutil
import subprocess
import tempfile
import time

from one_sentence_export_bench import Invoke, ffmpeg, send_frames

WIDTH, HEIGHT, FPS, CRF = 1080, 1920, 30, 23
SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))


def make_talk(path, seconds):
    # x264's default key frame interval, as most recorded talks have one of seconds.
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={WIDTH}x{HEIGHT}:rate={FPS}:duration={seconds}",
           "-f", "lavfi", "-i", f"sine=frequency=300:duration={seconds}",
           "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path)


def scene_html(seconds, ticking, source=False):
    shots = 5
    span = seconds / shots
    sections = "".join(
        f'<section class="composition-shot" data-start="{i * span:.3f}" data-end="{(i + 1) * span:.3f}">'
        f'<div class="card" style="left:80px;top:{260 + 90 * i}px"><small>镜头 {i + 1}</small><strong>第 {i + 1} 个镜头的标题</strong>'
        f'<p>字幕和卡片跟着口播走</p></div></section>'
        for i in range(shots))
    return f"""<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><style>
html,body{{width:100%;height:100%;margin:0;background:transparent;overflow:hidden;font-family:"Noto Sans CJK SC",sans-serif}}
.stage-wrap{{position:relative;width:100%;height:100%;overflow:hidden}}
.stage-wrap>video.source-video{{position:absolute;inset:0;width:100%;height:100%;object-fit:contain;background:#000}}
.stage{{position:absolute;left:50%;top:50%;width:{WIDTH}px;height:{HEIGHT}px;transform:translate(-50%,-50%)}}
.composition-shot{{position:absolute;inset:0;opacity:0}}.composition-shot.active{{opacity:1}}
.card{{position:absolute;width:760px;padding:26px 30px;border-radius:18px;color:#fff;background:linear-gradient(135deg,rgba(7,14,23,.86),rgba(15,23,42,.62));
box-shadow:0 18px 44px rgba(0,0,0,.28);text-shadow:0 4px 12px rgba(0,0,0,.68)}}
.card small{{color:#78b5ff;font-size:28px;font-weight:900}}.card strong{{display:block;font-size:56px}}.card p{{font-size:28px;margin:8px 0 0}}
.hud{{position:absolute;right:60px;top:120px;width:260px;height:120px;border-radius:12px;background:rgba(255,202,99,.14);border:2px solid rgba(255,202,99,.42);
color:#ffca63;font-size:46px;display:grid;place-items:center}}
.bar{{position:absolute;left:0;bottom:80px;height:10px;background:linear-gradient(90deg,#38a8ff,#50ed72)}}
</style></head><body><div class="stage-wrap">{'<video id="sourceVideo" class="source-video" src="source.mp4" muted playsinline></video>' if source else ''}<main class="stage">{sections}<div class="hud" id="hud"></div><div class="bar" id="bar"></div></main></div>
<script>
var shots=[].slice.call(document.querySelectorAll('.composition-shot'));
window.__previewSeek=function(t){{
  var source=document.getElementById('sourceVideo'); if(source&&Math.abs(source.currentTime-t)>0.001) source.currentTime=t;
  shots.forEach(function(s){{s.classList.toggle('active',+s.dataset.start<=t&&t<+s.dataset.end);}});
  var at={'t' if ticking else 'Math.floor(t/' + str(seconds / 5) + ')*' + str(seconds / 5)};
  document.getElementById('hud').textContent=Math.round(at/{seconds}*100)+'%';
  document.getElementById('bar').style.width=(at/{seconds}*100)+'%';
}};
window.__previewPause=function(){{var source=document.getElementById('sourceVideo'); if(source) source.pause();}};
</script></body></html>"""


def capture_round(invoke, script, env, talk, seconds, pages, ticking, out):
    saved = invoke.call("save_one_sentence_vezozevudav_project", {
        "specText": "# bench", "htmlSource": scene_html(seconds, ticking), "sourceVideoPath": talk,
        "compositionJson": json.dumps({"duration": seconds, "canvas": {"width": WIDTH, "height": HEIGHT}}),
        "renderConfig": json.dumps({"width": WIDTH, "height": HEIGHT, "frameRate": FPS, "crf": CRF, "ffmpegPreset": "veryfast"}),
    })
    started = time.perf_counter()
    subprocess.run(["node", script, saved["projectDir"], out, "ffmpeg"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   env=dict(env, VORLANE_RENDER_PAGES=str(pages)))
    elapsed = time.perf_counter() - started
    shutil.rmtree(saved["projectDir"], ignore_errors=True)
    return elapsed


def reference_round(talk, out, crf=CRF):
    started = time.perf_counter()
    ffmpeg("-i", talk, "-c:v", "libx264", "-preset", "veryfast", "-crf", str(crf), "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", out)
    return time.perf_counter() - started


OVERLAY_FPS, BAND_H = 12, 480
EXPORT_CRF, AUDIO_BITRATE = 20, "192k"


def band_frame(i):
    """One frame of the page's moving text band (full width): a white bar that moves down, as raw RGBA."""
    row = b"\x00\x00\x00\x00" * WIDTH
    bar = b"\xff\xff\xff\xff" * WIDTH
    top = (i * 7) % (BAND_H - 40)
    return row * top + bar * 40 + row * (BAND_H - top - 40)


BAND = {"width": WIDTH, "height": BAND_H, "overlayX": 0, "overlayY": HEIGHT - BAND_H - 200, "fps": OVERLAY_FPS, "canvasWidth": WIDTH, "canvasHeight": HEIGHT}


def save_scene(invoke, talk, seconds):
    return invoke.call("save_one_sentence_vezozevudav_project", {
        "specText": "# bench", "htmlSource": scene_html(seconds, False, source=True), "sourceVideoPath": talk,
        "compositionJson": json.dumps({"duration": seconds, "canvas": {"width": WIDTH, "height": HEIGHT}}),
        "renderConfig": json.dumps({"width": WIDTH, "height": HEIGHT, "frameRate": FPS, "crf": EXPORT_CRF, "ffmpegPreset": "veryfast"}),
    })


def export_round(invoke, talk, seconds, out_dir):
    """The export's road with dynamic preview on: save, scene render, the page's text in an encode of its own."""
    started = time.perf_counter()
    saved = save_scene(invoke, talk, seconds)
    saved_at = time.perf_counter()
    rendered = invoke.call("render_one_sentence_vezozevudav_project", {
        "projectDir": saved["projectDir"], "htmlRenderEnabled": True, "outputPath": os.path.join(out_dir, "export.render.mp4")})
    rendered_at = time.perf_counter()
    final = os.path.join(out_dir, "export.mp4")
    session = invoke.call("begin_one_sentence_pixi_raw_overlay", {"inputVideoPath": rendered["filePath"], "outputPath": final, **BAND})["sessionId"]
    send_frames(invoke, session, int(OVERLAY_FPS * seconds), band_frame)
    finished = time.perf_counter()
    for path in (rendered["filePath"], final):
        os.remove(path)
    return {"total": finished - started, "save": saved_at - started, "scene render (capture, run encodes, join)": rendered_at - saved_at,
            "page text overlay (its own encode)": finished - rendered_at}


def streamed_export_round(invoke, talk, seconds, out_dir):
    """The same road with the page's text streamed into the scene render's run encodes."""
    started = time.perf_counter()
    saved = save_scene(invoke, talk, seconds)
    saved_at = time.perf_counter()
    stream = invoke.call("open_one_sentence_pixi_overlay_stream", BAND)["sessionId"]
    final = os.path.join(out_dir, "export.mp4")
    invoke.start("render", "render_one_sentence_vezozevudav_project", {
        "projectDir": saved["projectDir"], "htmlRenderEnabled": True, "outputPath": final, "overlayStreamId": stream})
    send_frames(invoke, stream, int(OVERLAY_FPS * seconds), band_frame)
    sent_at = time.perf_counter()
    invoke.wait("render", "render_one_sentence_vezozevudav_project")
    finished = time.perf_counter()
    os.remove(final)
    return {"total": finished - started, "save": saved_at - started, "page text frames kept for the render": sent_at - saved_at,
            "scene render with the text (capture, run encodes, join)": finished - sent_at}


def export_table(invoke, home, clips, rounds):
    out_dir = os.path.join(home, "out")
    for seconds in clips:
        talk = os.path.join(home, "media", f"talk-{seconds:g}.mp4")
        make_talk(talk, seconds)
        plain = os.path.join(out_dir, "plain.mp4")
        reference = min(reference_round(talk, plain, EXPORT_CRF) for _ in range(rounds))
        os.remove(plain)
        print(f"export of a {seconds:g} s {WIDTH}x{HEIGHT} talk with scene layers, {OVERLAY_FPS} fps page text band {WIDTH}x{BAND_H}; "
              f"plain re-encode (libx264 veryfast crf {EXPORT_CRF}, AAC {AUDIO_BITRATE}): {reference:.2f} s")
        print("| road | phase | s | x clip length | x plain re-encode |")
        print("|---|---|---:|---:|---:|")
        for road, measure in (("before: text by its own encode", export_round), ("after: text in the scene's encodes", streamed_export_round)):
            best = min((measure(invoke, talk, seconds, out_dir) for _ in range(rounds)), key=lambda phases: phases["total"])
            for phase, value in best.items():
                print(f"| {road} | {phase} | {value:.2f} | {value / seconds:.2f} | {value / reference:.2f} |")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--invoke", default="build/bin/vorlane-invoke")
    parser.add_argument("--script", default=os.path.join(SOURCE, "resources", "vezozevudav-framework", "scripts", "render-project.mjs"))
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--pages", default="1,4")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--exports", default="", help="clip lengths in seconds: time the export's road instead")
    options = parser.parse_args()
    home = tempfile.mkdtemp(prefix="one-sentence-scene-bench-")
    try:
        for sub in ("data", "config", "cache", "tmp", "media", "out"):
            os.makedirs(os.path.join(home, sub))
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
                   XDG_CACHE_HOME=f"{home}/cache", TMPDIR=f"{home}/tmp", LOG_FILTER="error")
        if options.exports:
            invoke = Invoke(os.path.abspath(options.invoke), env)
            export_table(invoke, home, [float(value) for value in options.exports.split(",")], options.rounds)
            invoke.close()
            return
        talk = os.path.join(home, "media", "talk.mp4")
        make_talk(talk, options.seconds)
        out = os.path.join(home, "out", "scene.mp4")
        invoke = Invoke(os.path.abspath(options.invoke), env)
        reference = min(reference_round(talk, os.path.join(home, "out", "plain.mp4")) for _ in range(options.rounds))
        frames = int(round(options.seconds * FPS))
        print(f"scene capture of a {options.seconds:g} s {WIDTH}x{HEIGHT} talk ({frames} frames), script {os.path.relpath(options.script)}")
        print(f"plain re-encode (libx264 veryfast crf {CRF}, AAC 192k): {reference:.2f} s")
        print("| scene | pages | capture s | frames/s | x clip length | x plain re-encode |")
        print("|---|---:|---:|---:|---:|---:|")
        # A HUD that changes every frame, and one that changes with the shots only (most scenes).
        for ticking in (True, False):
            for pages in (int(value) for value in options.pages.split(",")):
                best = min(capture_round(invoke, options.script, env, talk, options.seconds, pages, ticking, out) for _ in range(options.rounds))
                scene = "changes every frame" if ticking else "changes with the shots"
                print(f"| {scene} | {pages} | {best:.2f} | {frames / best:.1f} | {best / options.seconds:.2f} | {best / reference:.2f} |")
        invoke.close()
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
