"""Overlay frames through the real window (not a test): 8 MiB of RGBA into a
raw file session (`append_one_sentence_pixi_raw_file_chunk`) from the page,
sent two ways in alternating rounds:
- as before: Base64-encoded in the page and sent inside a JSON message of the
  command bridge (the encoding's own time shown apart);
- as now: the bytes as the body of a request to the page's own origin.
Medians and best of the rounds per chunk, in milliseconds. Then one export
step as the page runs it: a 10 s 1080p source rendered with a 12 fps overlay
band of 960 x 540 streamed into the render's own encode from the page (the
render's command and the frames' requests at the same time), against ffmpeg
encoding the same clip plainly at the render's settings.

    unshare -n sh -c 'ip link set lo up && python3 bench/overlay_frames_window_bench.py --app build/bin/vorlaneai'

The machine may be shared: only the ratio of one run counts.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from webdriver import Harness  # noqa: E402

SEND = """
const done = arguments[arguments.length - 1];
const [chunks, mode, output] = arguments;
const shell = window.__VORLANE_SHELL__;
const call = async (cmd, args) => {
  const answer = JSON.parse(await shell.post(JSON.stringify({ kind: 'invoke', cmd, args, key: shell.info.invokeKey })));
  if (!answer.ok) throw new Error(JSON.stringify(answer));
  return answer.value;
};
(async () => {
  const bytes = new Uint8Array(8 * 1024 * 1024);
  for (let i = 0; i < bytes.length; i += 4096) bytes[i] = i & 255;
  const { sessionId } = await call('prepare_one_sentence_pixi_raw_file', { outputPath: output });
  const times = [], encodes = [];
  for (let i = 0; i < chunks; ++i) {
    const started = performance.now();
    if (mode === 'base64') {
      let binary = '';
      for (let at = 0; at < bytes.length; at += 32768) binary += String.fromCharCode(...bytes.subarray(at, at + 32768));
      const text = btoa(binary);
      encodes.push(performance.now() - started);
      await call('append_one_sentence_pixi_raw_file_chunk', { sessionId, rgbaBase64: text });
    } else {
      const response = await fetch(`/__raw/append_one_sentence_pixi_raw_file_chunk?sessionId=${sessionId}`,
        { method: 'POST', headers: { 'X-Vorlane-Key': shell.info.invokeKey }, body: bytes });
      const answer = JSON.parse(await response.text());
      if (!answer.ok) throw new Error(JSON.stringify(answer));
    }
    times.push(performance.now() - started);
  }
  await call('cancel_one_sentence_pixi_raw_file', { sessionId });
  done(JSON.stringify({ times, encodes }));
})().catch((e) => done(JSON.stringify({ error: String(e) })));
"""


STREAM = """
const done = arguments[arguments.length - 1];
const [source, output, seconds] = arguments;
const shell = window.__VORLANE_SHELL__;
const call = async (cmd, args) => {
  const answer = JSON.parse(await shell.post(JSON.stringify({ kind: 'invoke', cmd, args, key: shell.info.invokeKey })));
  if (!answer.ok) throw new Error(JSON.stringify(answer));
  return answer.value;
};
(async () => {
  const started = performance.now();
  const saved = await call('save_one_sentence_vezozevudav_project', { specText: '# bench', htmlSource: '<div class="stage"></div>',
    compositionJson: JSON.stringify({ duration: seconds, canvas: { width: 1920, height: 1080 } }), sourceVideoPath: source,
    renderConfig: JSON.stringify({ width: 1920, height: 1080, frameRate: 30 }) });
  const { sessionId } = await call('open_one_sentence_pixi_overlay_stream', { width: 960, height: 540, overlayX: 480, overlayY: 270, fps: 12, canvasWidth: 1920, canvasHeight: 1080 });
  const render = call('render_one_sentence_vezozevudav_project', { projectDir: saved.projectDir, htmlRenderEnabled: false, outputPath: output, overlayStreamId: sessionId });
  const frame = new Uint8Array(960 * 540 * 4);
  let sent = 0;
  for (let i = 0; i < seconds * 12; ++i) {
    frame.fill(0);
    frame.fill(255, ((i * 7) % 500) * 960 * 4, ((i * 7) % 500 + 40) * 960 * 4);
    const response = await fetch(`/__raw/write_one_sentence_pixi_raw_overlay_frame?sessionId=${sessionId}`,
      { method: 'POST', headers: { 'X-Vorlane-Key': shell.info.invokeKey }, body: frame });
    const answer = JSON.parse(await response.text());
    if (!answer.ok) throw new Error(JSON.stringify(answer));
    sent++;
    if (answer.value && answer.value.ended) break;
  }
  await call('finish_one_sentence_pixi_raw_overlay', { sessionId });
  await render;
  done(JSON.stringify({ ms: performance.now() - started, sent }));
})().catch((e) => done(JSON.stringify({ error: String(e) })));
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--chunks", type=int, default=4)
    options = parser.parse_args()
    harness = Harness(os.path.abspath(options.app), extra_env={"API_BASE_URL": "http://127.0.0.1:9"})
    try:
        session = harness.start()
        found = {"base64": [], "raw": []}
        encodes = []
        for _ in range(options.rounds):
            for mode in ("base64", "raw"):
                result = json.loads(session.execute_async(SEND, options.chunks, mode, os.path.join(harness.home, "overlay-bench-out.mp4")))
                if "error" in result:
                    raise SystemExit(f"{mode}: {result['error']}")
                found[mode] += result["times"]
                encodes += result["encodes"]
        for mode, label in (("base64", "Base64 in a JSON message"), ("raw", "raw request body")):
            print(f"8 MiB chunk, {label:<26} median {statistics.median(found[mode]):7.1f} ms, best {min(found[mode]):7.1f} ms")
        print(f"  of which Base64 encoding in the page: median {statistics.median(encodes):.1f} ms")
        print(f"ratio (median): {statistics.median(found['base64']) / statistics.median(found['raw']):.1f}x")
        seconds = 10
        source = os.path.join(harness.home, "source.mp4")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", f"testsrc2=size=1920x1080:rate=30:duration={seconds}",
                        "-f", "lavfi", "-i", f"sine=frequency=300:duration={seconds}", "-c:v", "libx264", "-preset", "veryfast",
                        "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", source], check=True)
        streamed, plain = [], []
        for index in range(max(1, options.rounds // 2)):
            result = json.loads(session.execute_async(STREAM, source, os.path.join(harness.home, f"streamed-{index}.mp4"), seconds))
            if "error" in result:
                raise SystemExit(f"stream: {result['error']}")
            streamed.append(result["ms"] / 1000)
            started = time.perf_counter()
            subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source, "-c:v", "libx264", "-preset", "veryfast", "-crf", "20",
                            "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", os.path.join(harness.home, "plain.mp4")], check=True)
            plain.append(time.perf_counter() - started)
        print(f"{seconds} s 1080p source + overlay stream from the page: best {min(streamed):.2f} s; plain re-encode best {min(plain):.2f} s;"
              f" ratio {min(streamed) / min(plain):.2f}x, {min(streamed) / seconds:.2f}x the clip")
        session.close()
    finally:
        harness.cleanup()


if __name__ == "__main__":
    main()
