"""One-sentence page export benchmark (not a test).

1. In Debian's Chromium (headless, software WebGL) through the page's browser
   runner: the PIXI overlay loop of a 10 s 1080p export (frames per second,
   megabytes per second read back) and one studio text layer rasterised by
   the module worker at 12 frames a second.
2. With --invoke: the raw file session's chunk path over the command layer
   (`prepare_one_sentence_pixi_raw_file`, 8 MiB chunks through
   `append_one_sentence_pixi_raw_file_chunk`, then `cancel_one_sentence_pixi_raw_file`),
   as megabytes per second, the chunks as Base64 inside JSON and as raw bytes.

    python3 bench/one_sentence_page_export_bench.py [--frames 60] [--invoke build/bin/vorlane-invoke] [--chunks 8]

It runs in a fresh temporary home and leaves nothing behind.
"""

import argparse
import base64
import json
import os
import shutil
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def browser_part(frames):
    runner = os.path.join(ROOT, "app", "web", "browser-tests", "run.mjs")
    result = subprocess.run(
        ["node", runner, "--bench", os.path.join(HERE, "one_sentence_page_export_bench.ts"), "--param", f"frames={frames}"],
        cwd=os.path.join(ROOT, "app", "web"), capture_output=True, text=True, check=True)
    return result.stdout.strip()


def bridge_part(invoke, chunks):
    home = tempfile.mkdtemp(prefix="vorlane-page-export-bench-")
    try:
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), XDG_CONFIG_HOME=os.path.join(home, "config"))
        raw = os.urandom(8 * 1024 * 1024)
        text = base64.b64encode(raw).decode()
        output = os.path.join(home, "out.mp4")
        process = subprocess.Popen([invoke, "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)

        def call(line, body=None):
            process.stdin.write((json.dumps(line) + "\n").encode())
            if body is not None:
                process.stdin.write(body)
            process.stdin.flush()
            reply = json.loads(process.stdout.readline())
            if not reply.get("ok", True):
                raise RuntimeError(reply)
            return reply.get("value")

        results = []
        for name, line, body in (("Base64 in JSON", lambda session: {"cmd": "append_one_sentence_pixi_raw_file_chunk", "args": {"sessionId": session, "rgbaBase64": text}}, None),
                                 ("raw bytes", lambda session: {"cmd": "append_one_sentence_pixi_raw_file_chunk", "args": {"sessionId": session}, "bodyBytes": len(raw)}, raw)):
            session = call({"cmd": "prepare_one_sentence_pixi_raw_file", "args": {"outputPath": output}})["sessionId"]
            started = time.perf_counter()
            for _ in range(chunks):
                call(line(session), body)
            seconds = time.perf_counter() - started
            call({"cmd": "cancel_one_sentence_pixi_raw_file", "args": {"sessionId": session}})
            results.append(f"raw file chunks over the command layer, {name}: {chunks} x 8 MiB in {seconds:.2f} s, {chunks * 8 / seconds:.0f} MB/s")
        process.stdin.close()
        process.wait(timeout=30)
        return "\n".join(results)
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--frames", type=int, default=60)
    parser.add_argument("--invoke")
    parser.add_argument("--chunks", type=int, default=8)
    options = parser.parse_args()
    print(browser_part(options.frames))
    if options.invoke:
        print(bridge_part(options.invoke, options.chunks))


if __name__ == "__main__":
    main()
