"""Generation-history benchmark (not a test): fills `generated_audios` with
10,000 rows through `save_generated_audio_history_local` and reports the
insert throughput (rows/s, each save a full command: database opening, file
check, insert, read-back), then the latency of
`list_generated_audio_history_local` over the 10,000-row table at the default
limit (80) and the maximum (200), next to the sqlite3 program running the same
SELECT on the same file (its JSON output, the closest to the command's reply,
and its plain list output). The rounds alternate program and reference; each
line gives the median and the best round of each, as the machine is shared:
only the ratios count, and the best rounds are the least disturbed.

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

COLUMNS = ("id, title, text, audioType, voice, voiceModel, model, emotion, speed, promptUrl, promptText, filePath, fileUrl, "
           "mimeType, durationSeconds, fileSize, status, modelConfig, result, createdAt, updatedAt")


def run_calls(invoke, env, calls):
    """Runs the calls in one tool process; returns each reply's arrival time and reply."""
    process = subprocess.Popen([invoke, "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    # Fed from a thread: the replies must be read while the calls are still being written.
    def feed():
        for name, args in calls:
            process.stdin.write((json.dumps({"cmd": name, "args": args}) + "\n").encode())
        process.stdin.close()
    feeder = threading.Thread(target=feed)
    feeder.start()
    # Lines are stamped as they arrive and parsed afterwards, so that the
    # parsing here is not counted against the command.
    arrivals = []
    for line in process.stdout:
        arrivals.append((time.perf_counter(), line))
    feeder.join()
    process.wait()
    if len(arrivals) != len(calls):
        raise SystemExit(f"{len(arrivals)} replies for {len(calls)} calls")
    replies = []
    for stamp, line in arrivals:
        reply = json.loads(line)
        if not reply.get("ok"):
            raise SystemExit(f"command failed: {reply.get('error')}")
        replies.append((stamp, reply["value"]))
    return replies


def tool_seconds(invoke, env, calls):
    """Wall time of one tool process running the calls, its replies going nowhere."""
    text = "".join(json.dumps({"cmd": name, "args": args}) + "\n" for name, args in calls).encode()
    started = time.perf_counter()
    subprocess.run([invoke, "-"], input=text, stdout=subprocess.DEVNULL, env=env, check=True)
    return time.perf_counter() - started


def list_latency(invoke, env, args, calls):
    """Time per list command of a tool process running `calls` of them, its start-up taken off
    (measured the same way as the sqlite3 program's, replies written but not read)."""
    empty = min(tool_seconds(invoke, env, [("greet", {"name": "warm-up"})]) for _ in range(3))
    busy = tool_seconds(invoke, env, [("greet", {"name": "warm-up"})] + [("list_generated_audio_history_local", args)] * calls)
    return max(0.0, busy - empty) / calls * 1000


def sqlite3_latency(database, limit, calls, mode):
    """Time per SELECT of the sqlite3 program running it `calls` times, its start-up taken off."""
    select = f"SELECT {COLUMNS} FROM generated_audios ORDER BY createdAt DESC LIMIT {limit};\n"
    def run(script):
        started = time.perf_counter()
        subprocess.run(["sqlite3", mode, database], input=script.encode(), stdout=subprocess.DEVNULL, check=True)
        return time.perf_counter() - started
    empty = min(run("") for _ in range(3))
    return max(0.0, run(select * calls) - empty) / calls * 1000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--invoke", required=True)
    parser.add_argument("--rows", type=int, default=10000)
    parser.add_argument("--lists", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=6)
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
        database = f"{home}/data/com.vorlaneai.app/database/vorlane.db"

        saves = [("save_generated_audio_history_local",
                  {"input": {"filePath": clip, "text": f"第 {i} 条语音", "voice": "bench", "modelConfig": {"i": i}}})
                 for i in range(options.rows)]
        started = time.perf_counter()
        replies = run_calls(options.invoke, env, [("greet", {"name": "warm-up"})] + saves)
        elapsed = replies[-1][0] - replies[0][0]
        print(f"history insert through save_generated_audio_history_local: {options.rows / elapsed:.0f} rows/s "
              f"({options.rows} rows in {elapsed:.2f} s, tool start-up excluded; {time.perf_counter() - started:.2f} s with it)")

        for limit in (80, 200):
            args = {} if limit == 80 else {"limit": limit}
            count = len(run_calls(options.invoke, env, [("list_generated_audio_history_local", args)])[0][1])
            program, as_json, as_list = [], [], []
            for _ in range(options.rounds):
                program.append(list_latency(options.invoke, env, args, options.lists))
                as_json.append(sqlite3_latency(database, limit, options.lists, "-json"))
                as_list.append(sqlite3_latency(database, limit, options.lists, "-list"))
            for label, pick in (("median", statistics.median), ("best", min)):
                ours, json_ref, list_ref = pick(program), pick(as_json), pick(as_list)
                print(f"list of {count} ({options.rows} in the table), {label} of {options.rounds} rounds of {options.lists} calls: "
                      f"program {ours:.3f} ms | sqlite3 -json {json_ref:.3f} ms ({ours / json_ref:.2f} x) | "
                      f"sqlite3 -list {list_ref:.3f} ms ({ours / list_ref:.2f} x)")
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
