"""Generation-history benchmark (not a test): fills `generated_audios` with
10,000 rows through `save_generated_audio_history_local` and reports the
insert throughput (rows/s, each save a full command: database opening with its
schema and migrations, file check, insert, read-back), then the latency of
`list_generated_audio_history_local` over the 10,000-row table at the default
limit (80) and the maximum (200), p50 and p99.

    python3 bench/library_history_bench.py --invoke build/bin/vorlane-invoke

It runs in a fresh temporary home and leaves nothing behind.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import tempfile
import threading
import time


def percentile(values, fraction):
    ordered = sorted(values)
    index = min(len(ordered) - 1, max(0, int(round(fraction * (len(ordered) - 1)))))
    return ordered[index]


def run_calls(invoke, env, calls):
    """Runs the calls in one tool process; returns each reply's arrival time."""
    process = subprocess.Popen([invoke, "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
    # Fed from a thread: the replies must be read while the calls are still being written.
    def feed():
        for name, args in calls:
            process.stdin.write(json.dumps({"cmd": name, "args": args}) + "\n")
        process.stdin.close()
    feeder = threading.Thread(target=feed)
    feeder.start()
    arrivals = []
    for line in process.stdout:
        reply = json.loads(line)
        if not reply.get("ok"):
            raise SystemExit(f"command failed: {reply.get('error')}")
        arrivals.append((time.perf_counter(), reply["value"]))
    feeder.join()
    process.wait()
    if len(arrivals) != len(calls):
        raise SystemExit(f"{len(arrivals)} replies for {len(calls)} calls")
    return arrivals


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--invoke", required=True)
    parser.add_argument("--rows", type=int, default=10000)
    parser.add_argument("--lists", type=int, default=200)
    options = parser.parse_args()

    home = tempfile.mkdtemp(prefix="vorlane-bench-")
    try:
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
                   XDG_CACHE_HOME=f"{home}/cache", TMPDIR=f"{home}/tmp", LOG_FILTER="error")
        os.makedirs(f"{home}/tmp")
        audio_dir = f"{home}/data/com.vorlaneai.app/generated-audio"
        os.makedirs(audio_dir)
        clip = f"{audio_dir}/clip.mp3"
        with open(clip, "wb") as stream:
            stream.write(b"ID3" + bytes(1024))

        saves = [("save_generated_audio_history_local",
                  {"input": {"filePath": clip, "text": f"第 {i} 条语音", "voice": "bench", "modelConfig": {"i": i}}})
                 for i in range(options.rows)]
        started = time.perf_counter()
        arrivals = run_calls(options.invoke, env, [("greet", {"name": "warm-up"})] + saves)
        elapsed = arrivals[-1][0] - arrivals[0][0]
        print(f"insert: {options.rows} rows in {elapsed:.2f} s = {options.rows / elapsed:.0f} rows/s "
              f"(tool start-up excluded; {time.perf_counter() - started:.2f} s with it)")

        for limit in (None, 200):
            args = {} if limit is None else {"limit": limit}
            calls = [("greet", {"name": "warm-up"})] + [("list_generated_audio_history_local", args)] * options.lists
            arrivals = run_calls(options.invoke, env, calls)
            latencies = [(arrivals[i][0] - arrivals[i - 1][0]) * 1000 for i in range(1, len(arrivals))]
            count = len(arrivals[-1][1])
            print(f"list (limit {limit or 'default'}, {count} of {options.rows} rows): "
                  f"p50 {statistics.median(latencies):.2f} ms, p99 {percentile(latencies, 0.99):.2f} ms over {options.lists} calls")
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
