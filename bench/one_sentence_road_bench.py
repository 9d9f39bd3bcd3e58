"""The whole one-sentence export road against the same picture made by one
ffmpeg command (not a test).

The road is driven through one vorlane-invoke process the way the page drives
it with dynamic preview on, for a 1080x1920 30 fps talk with sound:
  save      the project: a five-shot scene page (a title card a shot, a HUD and
            a progress line that change with the shots) over the talk, at the
            page's default export settings (libx264 fast, crf 23);
  render    the scene render with the page's moving text (a 1080x480 band, 12
            fps raw RGBA frames) streamed into it while it runs;
  register  the studio text (花字) frames, 12 periodic 900x300 PNG frames;
  native    the native text pass: two static texts, one sliding text, the
            studio text from the raster bridge, over the render.
The references, in the same rounds:
  skilled   one ffmpeg command drawing the same kinds of layers over the talk
            (the shot cards as stills with time windows, the band and the
            progress line as drawbox, the texts as drawtext, the studio frames
            looped), encoded once at the road's last encode (libx264 veryfast,
            crf 18, AAC 192k);
  plain     the talk re-encoded at the same settings;
  plain-render  the talk re-encoded at the render's settings (fast, crf 23),
            the floor of the render step.

Rounds are interleaved (each round runs every clip's road and references in a
rotating order); the figures are medians with the spread (lowest-highest).
Beside each wall time stands the processor time (user + system) of the whole
process tree that did the work: for a road step, the vorlane-invoke process
with every child it started (ffmpeg, node, Chromium), measured from /proc as
the step starts and ends; for a reference, the ffmpeg run as it was waited
for. Processor time is what load on a shared machine changes least.
The bench pins itself and its children to --cores (default 0-7). With
--before (another build's vorlane-invoke, such as the main branch's) that
build's road runs in the same rounds too, so that both meet the same load.

    python3 bench/one_sentence_road_bench.py --invoke build/bin/vorlane-invoke --clips 10,34,120 --rounds 3

It runs in a fresh temporary home and leaves nothing behind.
"""

import argparse
import base64
import resource
import json
import os
import shutil
import statistics
import subprocess
import tempfile
import time

from one_sentence_export_bench import Invoke, ffmpeg, send_frames
from one_sentence_scene_bench import scene_html

WIDTH, HEIGHT, FPS = 1080, 1920, 30
SHOTS = 5
BAND_W, BAND_H, OVERLAY_FPS = 1080, 480, 12
BAND_Y = HEIGHT - BAND_H - 200
FLOWER_W, FLOWER_H, FLOWER_FRAMES = 900, 300, 12
FLOWER_X, FLOWER_Y = 90, 1500
FONT = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
ROAD_ENCODE = ["-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k"]
RENDER_ENCODE = ["-c:v", "libx264", "-preset", "fast", "-crf", "23", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k"]
STATIC_TEXTS = [("第一行静态字幕", 90, 980), ("第二行静态字幕", 90, 1100)]
SLIDING_TEXT = ("滑入的字幕", 90, 1300)


def make_talk(path, seconds):
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={WIDTH}x{HEIGHT}:rate={FPS}:duration={seconds}",
           "-f", "lavfi", "-i", f"sine=frequency=300:duration={seconds}",
           "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path)


def band_frame(i):
    row = b"\x00\x00\x00\x00" * BAND_W
    bar = b"\xff\xff\xff\xff" * BAND_W
    top = (i * 7) % (BAND_H - 40)
    return row * top + bar * 40 + row * (BAND_H - top - 40)


def make_flower_frames(folder):
    """The studio text's frames: a bordered text that pulses, as PNG with transparency."""
    os.makedirs(folder, exist_ok=True)
    ffmpeg("-f", "lavfi", "-i", f"color=c=black@0.0:s={FLOWER_W}x{FLOWER_H}:r={OVERLAY_FPS}:d=1,format=rgba",
           "-vf", f"drawtext=fontfile={FONT}:text='花字标题':fontsize='150+4*n':fontcolor=yellow:borderw=10:bordercolor=red:"
                  "x=(w-tw)/2:y=(h-th)/2",
           "-frames:v", str(FLOWER_FRAMES), os.path.join(folder, "flower_%02d.png"))
    return [os.path.join(folder, f"flower_{i + 1:02d}.png") for i in range(FLOWER_FRAMES)]


def make_shot_stills(folder, seconds):
    """What the scene page shows in each shot, as stills for the skilled command: the card and the HUD."""
    stills = []
    for shot in range(SHOTS):
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, f"shot_{shot}.png")
        percent = round(shot * (seconds / SHOTS) / seconds * 100)
        top = 260 + 90 * shot
        ffmpeg("-f", "lavfi", "-i", f"color=c=black@0.0:s={WIDTH}x900,format=rgba", "-vf",
               f"drawbox=x=80:y={top}:w=760:h=220:color=0x0f172a@0.8:t=fill,"
               f"drawtext=fontfile={FONT}:text='镜头 {shot + 1}':fontsize=28:fontcolor=0x78b5ff:x=110:y={top + 26},"
               f"drawtext=fontfile={FONT}:text='第 {shot + 1} 个镜头的标题':fontsize=56:fontcolor=white:x=110:y={top + 66},"
               f"drawtext=fontfile={FONT}:text='字幕和卡片跟着口播走':fontsize=28:fontcolor=white:x=110:y={top + 150},"
               f"drawbox=x={WIDTH - 320}:y=120:w=260:h=120:color=0xffca63@0.4:t=4,"
               f"drawtext=fontfile={FONT}:text='{percent}%':expansion=none:fontsize=46:fontcolor=0xffca63:x={WIDTH - 240}:y=150",
               "-frames:v", "1", path)
        stills.append(path)
    return stills


def skilled_command(talk, stills, flower_dir, seconds, out):
    """One ffmpeg command for the same picture: every layer drawn over the talk in one encode."""
    span = seconds / SHOTS
    inputs = ["-i", talk]
    for still in stills:
        inputs += ["-i", still]
    inputs += ["-framerate", str(OVERLAY_FPS), "-i", os.path.join(flower_dir, "flower_%02d.png")]
    chains = ["[0:v]format=yuv420p[b0]"]
    current = "b0"
    for shot in range(SHOTS):
        chains.append(f"[{shot + 1}:v]format=yuva420p,loop=loop=-1:size=1[s{shot}]")
        chains.append(f"[{current}][s{shot}]overlay=0:0:format=yuv420:enable='between(t,{shot * span:.3f},{(shot + 1) * span:.3f})'[b{shot + 1}]")
        current = f"b{shot + 1}"
    draw = [f"drawbox=x=0:y={HEIGHT - 90}:w='iw*floor(t/{span:.3f})/{SHOTS}':h=10:color=0x38a8ff:t=fill",
            f"drawbox=x=0:y='{BAND_Y}+mod(floor(t*{OVERLAY_FPS})*7,{BAND_H - 40})':w={BAND_W}:h=40:color=white:t=fill"]
    for text, x, y in STATIC_TEXTS:
        draw.append(f"drawtext=fontfile={FONT}:text='{text}':fontsize=64:fontcolor=white:x={x}:y={y}")
    text, x, y = SLIDING_TEXT
    draw.append(f"drawtext=fontfile={FONT}:text='{text}':fontsize=64:fontcolor=white:x={x}:y='{y}+max(0,(0.8-t)/0.8)*120':alpha='min(1,t/0.8)'")
    chains.append(f"[{current}]{','.join(draw)}[drawn]")
    chains.append(f"[{SHOTS + 1}:v]format=yuva420p,loop=loop=-1:size={FLOWER_FRAMES}[flower]")
    chains.append(f"[drawn][flower]overlay={FLOWER_X}:{FLOWER_Y}:format=yuv420[v]")
    return ["-nostdin", *inputs, "-filter_complex", ";".join(chains), "-map", "[v]", "-map", "0:a", "-t", f"{seconds:.3f}", *ROAD_ENCODE, out]


def flower_manifest(frames, seconds):
    data = [base64.b64encode(open(frame, "rb").read()).decode() for frame in frames]
    rect = {"x": FLOWER_X, "y": FLOWER_Y, "width": FLOWER_W, "height": FLOWER_H, "rotate": 0}
    alpha = {"format": "png-rgba", "alpha": "straight", "premultiplied": False, "colorSpace": "srgb", "transparentBackground": True}
    asset = {
        "assetId": "studio-text-bench0001", "layerId": "flower", "renderer": "studio-raster-cache", "width": FLOWER_W, "height": FLOWER_H,
        "naturalWidth": FLOWER_W, "naturalHeight": FLOWER_H, "x": FLOWER_X, "y": FLOWER_Y, "rotate": 0, "scaleX": 1, "scaleY": 1,
        "sourceRect": {"x": 0, "y": 0, "width": FLOWER_W, "height": FLOWER_H, "rotate": 0}, "cropRect": {"x": 0, "y": 0, "width": FLOWER_W, "height": FLOWER_H, "rotate": 0},
        "destinationRect": rect, "layerRect": rect, "alphaContract": alpha, "frameKind": "periodic", "frameSelectionMode": "cycle-by-local-time",
        "sourceFrameCount": FLOWER_FRAMES, "zIndex": 20, "start": 0, "end": seconds, "fps": OVERLAY_FPS, "period": FLOWER_FRAMES / OVERLAY_FPS,
        "frameCount": FLOWER_FRAMES, "blendMode": "normal", "opacity": 1,
        "frames": [{"index": i, "time": i / OVERLAY_FPS, "dataUrl": "data:image/png;base64," + d, "alphaContract": alpha} for i, d in enumerate(data)],
    }
    return {"schemaVersion": "vorlane-native-raster-bridge-manifest-v1", "bridgeVersion": "vorlane-native-raster-bridge-v1",
            "canvas": {"width": WIDTH, "height": HEIGHT, "fps": OVERLAY_FPS}, "alphaContract": alpha, "assets": [asset]}


def text_layer(layer_id, text, x, y, seconds, z, animation=None):
    layer = {"id": layer_id, "type": "text", "textRenderMode": "native", "content": text,
             "rect": {"x": x, "y": y, "width": 900, "height": 100}, "start": 0, "end": seconds,
             "style": {"fontSize": 64, "color": "#ffffff", "textAlign": "left", "zIndex": z}}
    if animation:
        layer["animation"] = animation
    return layer


def native_composition(seconds, bridge):
    layers = [text_layer(f"static-{i}", text, x, y, seconds, 10 + i) for i, (text, x, y) in enumerate(STATIC_TEXTS)]
    text, x, y = SLIDING_TEXT
    layers.append(text_layer("sliding", text, x, y, seconds, 12, {"duration": 0.8, "enter": "slide_up", "exit": "none"}))
    layers.append({"id": "flower", "type": "text", "textLayerKind": "studio", "content": "花字标题",
                   "rect": {"x": FLOWER_X, "y": FLOWER_Y, "width": FLOWER_W, "height": FLOWER_H}, "start": 0, "end": seconds, "style": {"zIndex": 20}})
    manifest = dict(bridge, fps=OVERLAY_FPS, assets=bridge["assets"])
    return {"canvas": {"width": WIDTH, "height": HEIGHT}, "duration": seconds, "timelineLayers": layers,
            "nativeRasterBridge": bridge, "nativeRasterBridgeManifest": manifest}


CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def proc_cpu(pid):
    """User + system seconds of a process and of the children it has waited for, and its parent's id."""
    try:
        with open(f"/proc/{pid}/stat") as file:
            fields = file.read().rpartition(")")[2].split()
    except OSError:
        return 0.0, None
    # After the name: state ppid ... utime(14) stime cutime cstime, counted from the state (3).
    return sum(int(value) for value in fields[11:15]) / CLOCK_TICKS, int(fields[1])


def tree_cpu(root):
    """Processor seconds of a process tree: the root with all it has reaped, and every live descendant."""
    parents = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            parents[int(name)] = proc_cpu(int(name))
    total, tree, grew = parents.get(root, (0.0, None))[0], {root}, True
    while grew:
        grew = False
        for pid, (seconds, parent) in parents.items():
            if parent in tree and pid not in tree:
                tree.add(pid)
                total += seconds
                grew = True
    return total


class Steps:
    """Wall and processor seconds of the steps of one road."""

    def __init__(self, pid):
        self.pid, self.wall, self.cpu = pid, {}, {}
        self.started, self.started_cpu = time.perf_counter(), tree_cpu(pid)

    def mark(self):
        return time.perf_counter(), tree_cpu(self.pid)

    def done(self, step, mark):
        self.wall[step] = time.perf_counter() - mark[0]
        self.cpu[step] = tree_cpu(self.pid) - mark[1]


def road_round(invoke, talk, frames, seconds, out_dir):
    steps = Steps(invoke.process.pid)
    phases = steps.wall
    started = steps.mark()
    saved = invoke.call("save_one_sentence_vezozevudav_project", {
        "specText": "# bench", "htmlSource": scene_html(seconds, False, source=True), "sourceVideoPath": talk,
        "compositionJson": json.dumps({"duration": seconds, "canvas": {"width": WIDTH, "height": HEIGHT}}),
        "renderConfig": json.dumps({"width": WIDTH, "height": HEIGHT, "frameRate": FPS, "codec": "h264", "ffmpegPreset": "fast", "crf": 23,
                                    "pixelFormat": "yuv420p", "duration": seconds}),
    })
    steps.done("save", started)
    mark = steps.mark()
    stream = invoke.call("open_one_sentence_pixi_overlay_stream", {"width": BAND_W, "height": BAND_H, "overlayX": 0, "overlayY": BAND_Y,
                                                                   "fps": OVERLAY_FPS, "canvasWidth": WIDTH, "canvasHeight": HEIGHT})["sessionId"]
    rendered = os.path.join(out_dir, "road.render.mp4")
    invoke.start("render", "render_one_sentence_vezozevudav_project", {
        "projectDir": saved["projectDir"], "htmlRenderEnabled": True, "outputPath": rendered, "overlayStreamId": stream,
        # As the page says it: the native text pass encodes the render's video again.
        "reencodedAfter": True})
    send_frames(invoke, stream, int(OVERLAY_FPS * seconds), band_frame)
    steps.done("page text frames sent (inside render)", mark)
    invoke.wait("render", "render_one_sentence_vezozevudav_project")
    steps.done("render (scene + page text)", mark)
    mark = steps.mark()
    final = os.path.join(out_dir, "road.mp4")
    bridge = invoke.call("register_one_sentence_native_raster_bridge", {"outputPath": final, "manifestJson": json.dumps(flower_manifest(frames, seconds))})
    steps.done("register studio text", mark)
    mark = steps.mark()
    reply = invoke.call("overlay_one_sentence_native_text_layers", {"inputVideoPath": rendered, "outputPath": final,
                                                                    "compositionJson": json.dumps(native_composition(seconds, bridge))})
    if reply.get("error") or not reply.get("success"):
        raise SystemExit(f"native text pass failed: {reply.get('error')}")
    steps.done("native text pass", mark)
    steps.done("total", started)
    phases["native path"] = reply.get("backend", "?")
    phases["cpu"] = steps.cpu
    for path in (rendered, final):
        os.remove(path)
    shutil.rmtree(bridge["bridgeDir"], ignore_errors=True)
    return phases


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed_ffmpeg(args):
    started, cpu = time.perf_counter(), children_cpu()
    ffmpeg(*args)
    return {"total": time.perf_counter() - started, "cpu": {"total": children_cpu() - cpu}}


def spread(values):
    return f"{statistics.median(values):.2f} ({min(values):.2f}-{max(values):.2f})"


def walls(runs, step="total"):
    return [run[step] for run in runs]


def cpus(runs, step="total"):
    return [run["cpu"][step] for run in runs]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--invoke", default="build/bin/vorlane-invoke")
    parser.add_argument("--before", default="", help="another build's vorlane-invoke whose road runs in the same rounds")
    parser.add_argument("--clips", default="10,34,120")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cores", default="0-7", help="cores to pin to, as taskset takes them ('' for none)")
    options = parser.parse_args()
    if options.cores:
        cores = set()
        for part in options.cores.split(","):
            low, _, high = part.partition("-")
            cores.update(range(int(low), int(high or low) + 1))
        os.sched_setaffinity(0, cores)
    home = tempfile.mkdtemp(prefix="one-sentence-road-bench-")
    try:
        for sub in ("data", "config", "cache", "tmp", "media", "out"):
            os.makedirs(os.path.join(home, sub))
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
                   XDG_CACHE_HOME=f"{home}/cache", TMPDIR=f"{home}/tmp", LOG_FILTER="error")
        media, out_dir = os.path.join(home, "media"), os.path.join(home, "out")
        clips = [float(value) for value in options.clips.split(",")]
        frames = make_flower_frames(os.path.join(media, "flower"))
        talks, stills = {}, {}
        for seconds in clips:
            talks[seconds] = os.path.join(media, f"talk-{seconds:g}.mp4")
            make_talk(talks[seconds], seconds)
            stills[seconds] = make_shot_stills(os.path.join(media, f"shots-{seconds:g}"), seconds)
        roads = {"road": Invoke(os.path.abspath(options.invoke), env)}
        if options.before:
            roads["road before"] = Invoke(os.path.abspath(options.before), env)
        names = [*roads, "skilled", "plain", "plain-render"]
        results = {seconds: {name: [] for name in names} for seconds in clips}
        load = []
        for round_index in range(options.rounds):
            for seconds in clips:
                talk = talks[seconds]
                work = [(name, lambda invoke=invoke: road_round(invoke, talk, frames, seconds, out_dir)) for name, invoke in roads.items()]
                work += [
                    ("skilled", lambda: timed_ffmpeg(skilled_command(talk, stills[seconds], os.path.join(media, "flower"), seconds,
                                                                     os.path.join(out_dir, "skilled.mp4")))),
                    ("plain", lambda: timed_ffmpeg(["-i", talk, *ROAD_ENCODE, os.path.join(out_dir, "plain.mp4")])),
                    ("plain-render", lambda: timed_ffmpeg(["-i", talk, *RENDER_ENCODE, os.path.join(out_dir, "plain-render.mp4")])),
                ]
                shift = round_index % len(work)
                for name, run in work[shift:] + work[:shift]:
                    load.append(os.getloadavg()[0])
                    results[seconds][name].append(run())
                line = ", ".join(f"{name} {value[-1]['total']:.2f} s (cpu {value[-1]['cpu']['total']:.2f} s)" for name, value in results[seconds].items())
                print(f"round {round_index + 1}, {seconds:g} s: {line}", flush=True)
                for road in roads:
                    last = results[seconds][road][-1]
                    steps = ", ".join(f"{step} {value:.2f} (cpu {last['cpu'][step]:.2f})" for step, value in last.items() if isinstance(value, float))
                    print(f"  {road}: {steps}", flush=True)
        for invoke in roads.values():
            invoke.close()
        print(f"\ncores: {options.cores or 'all'}; rounds: {options.rounds}; load average at the runs' starts: "
              f"median {statistics.median(load):.1f} ({min(load):.1f}-{max(load):.1f}) on {os.cpu_count()} CPUs")
        for road in roads:
            print(f"{road}: native text path {results[clips[0]][road][0]['native path']}")
        print("\nWall seconds, then processor seconds (user + system of the process tree), median (lowest-highest).")
        print("\n| clip | road | road s | road cpu s | skilled s | skilled cpu s | plain s | plain cpu s | x skilled | x skilled cpu | x plain | x clip |")
        print("|---|---|---|---|---|---|---|---|---:|---:|---:|---:|")
        for seconds in clips:
            r = results[seconds]
            for road in roads:
                m, c = statistics.median(walls(r[road])), statistics.median(cpus(r[road]))
                print(f"| {seconds:g} s | {road} | {spread(walls(r[road]))} | {spread(cpus(r[road]))} | {spread(walls(r['skilled']))} | {spread(cpus(r['skilled']))} | "
                      f"{spread(walls(r['plain']))} | {spread(cpus(r['plain']))} | {m / statistics.median(walls(r['skilled'])):.2f} | "
                      f"{c / statistics.median(cpus(r['skilled'])):.2f} | {m / statistics.median(walls(r['plain'])):.2f} | {m / seconds:.2f} |")
        print("\n| clip | road | step | s | cpu s | x plain | x plain at the render's settings | cpu x plain at the render's settings | share |")
        print("|---|---|---|---|---|---:|---:|---:|---:|")
        for seconds in clips:
            r = results[seconds]
            plain, plain_render = statistics.median(walls(r["plain"])), statistics.median(walls(r["plain-render"]))
            plain_render_cpu = statistics.median(cpus(r["plain-render"]))
            for road in roads:
                total = statistics.median(walls(r[road]))
                for step in ("save", "render (scene + page text)", "page text frames sent (inside render)", "register studio text", "native text pass"):
                    m, c = statistics.median(walls(r[road], step)), statistics.median(cpus(r[road], step))
                    print(f"| {seconds:g} s | {road} | {step} | {spread(walls(r[road], step))} | {spread(cpus(r[road], step))} | {m / plain:.2f} | "
                          f"{m / plain_render:.2f} | {c / plain_render_cpu:.2f} | {m / total * 100:.0f} % |")
            print(f"| {seconds:g} s | | plain re-encode at the render's settings | {spread(walls(r['plain-render']))} | {spread(cpus(r['plain-render']))} | "
                  f"{plain_render / plain:.2f} | 1.00 | 1.00 | |")
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
