"""Overlay frames through the real window (not a test): 8 MiB of RGBA into a
raw file session (`append_one_sentence_pixi_raw_file_chunk`) from the page,
sent two ways in alternating rounds:
- as before: Base64-encoded in the page and sent inside a JSON message of the
  command bridge (the encoding's own time shown apart);
- as now: the bytes as the body of a request to the page's own origin.
Medians and best of the rounds per chunk, in milliseconds.

    unshare -n sh -c 'ip link set lo up && python3 bench/overlay_frames_window_bench.py --app build/bin/vorlaneai'

The machine may be shared: only the ratio of one run counts.
"""

import argparse
import json
import os
import statistics
import sys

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
        session.close()
    finally:
        harness.cleanup()


if __name__ == "__main__":
    main()
