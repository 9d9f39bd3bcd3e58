"""One-sentence bridge benchmark (not a test), in one run:

1. the media bridge of a 10 s 1080p video layer (`prepare_one_sentence_media_layer_bridge`,
   cover fit into a 1080 x 1920 box, 24 frames a second: 240 PNG frames) next to
   ffmpeg doing the same extraction alone (the same filter and output), as the
   ratio of their times;
2. the registration of 240 1080p PNG frames (`register_one_sentence_native_raster_bridge`,
   one document of inline data URLs), as frames per second.

Rounds alternate program and reference; each line gives the median and the best
round, as the machine is shared: only the ratios count.

    python3 bench/one_sentence_bridge_bench.py --invoke build/bin/vorlane-invoke [--rounds 3]

It runs in a fresh temporary home and leaves nothing behind.
"""

import argparse
import base64
import json
import os
import shutil
import statistics
import subprocess
import tempfile
import time


def run(arguments, env=None, stdin=None):
    started = time.perf_counter()
    done = subprocess.run(arguments, env=env, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - started
    if done.returncode != 0:
        raise SystemExit(f"{arguments[0]} failed: {done.stderr.decode(errors='replace')[-2000:]}")
    return elapsed, done.stdout


def summary(times):
    return f"median {statistics.median(times):.3f} s, best {min(times):.3f} s"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--invoke", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    options = parser.parse_args()
    invoke = os.path.abspath(options.invoke)

    home = tempfile.mkdtemp(prefix="vorlane-bridge-bench-")
    try:
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
                   XDG_CONFIG_HOME=f"{home}/config", TMPDIR=f"{home}/tmp")
        os.makedirs(f"{home}/tmp")
        video = f"{home}/source.mp4"
        run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=10",
             "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", video])

        # 1. Media bridge against ffmpeg alone.
        layers = json.dumps([{"id": "clip", "kind": "video", "path": video, "start": 0, "end": 10, "x": 0, "y": 0,
                              "width": 1080, "height": 1920, "fit": "cover"}])
        arguments = json.dumps({"layersJson": layers, "fps": 24, "canvasWidth": 1080, "canvasHeight": 1920})
        reference_dir = f"{home}/reference"
        bridge_times, reference_times = [], []
        for _ in range(options.rounds):
            elapsed, out = run([invoke, "prepare_one_sentence_media_layer_bridge", arguments], env)
            reply = json.loads(out)
            frames = len(reply["assets"][0]["frames"])
            bridge_times.append(elapsed)
            shutil.rmtree(reply["bridgeDir"], ignore_errors=True)
            shutil.rmtree(reference_dir, ignore_errors=True)
            os.makedirs(reference_dir)
            elapsed, _ = run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-ss", "0.000", "-t", "10.000", "-i", video, "-vf",
                              "scale=1080:1920:force_original_aspect_ratio=increase,crop=1080:1920,fps=24.000",
                              "-f", "image2", "-start_number", "0", f"{reference_dir}/frame-%05d.png"])
            reference_times.append(elapsed)
        print(f"media bridge, 10 s 1080p video layer, {frames} frames: {summary(bridge_times)}")
        print(f"ffmpeg alone, same extraction:                   {summary(reference_times)}")
        print(f"ratio (bridge / ffmpeg): median {statistics.median(bridge_times) / statistics.median(reference_times):.3f}x, "
              f"best {min(bridge_times) / min(reference_times):.3f}x")

        # 2. Registration of 240 1080p frames: the reference frames, as the page would send them.
        names = sorted(os.listdir(reference_dir))[:240]
        frames = []
        for index, name in enumerate(names):
            with open(os.path.join(reference_dir, name), "rb") as file:
                frames.append({"index": index, "time": index / 24,
                               "dataUrl": "data:image/png;base64," + base64.b64encode(file.read()).decode()})
        manifest = json.dumps({"assets": [{"assetId": "studio-text-bench", "layerId": "bench", "frames": frames}]})
        payload = json.dumps({"cmd": "register_one_sentence_native_raster_bridge",
                              "args": {"outputPath": f"{home}/out.mp4", "manifestJson": manifest}}).encode() + b"\n"
        megabytes = len(manifest) / 1e6
        times = []
        for _ in range(options.rounds):
            elapsed, out = run([invoke, "-"], env, payload)
            line = json.loads(out.splitlines()[0])
            if not line.get("ok"):
                raise SystemExit(f"registration failed: {line.get('error')}")
            times.append(elapsed)
            shutil.rmtree(line["value"]["bridgeDir"], ignore_errors=True)
        print(f"raster registration, {len(frames)} 1080p frames ({megabytes:.0f} MB of document): {summary(times)}, "
              f"{len(frames) / statistics.median(times):.0f} frames/s median, {len(frames) / min(times):.0f} frames/s best")
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
