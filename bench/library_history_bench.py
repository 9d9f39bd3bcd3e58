"""Generation-history benchmark (not a test), the program next to the sqlite3
program doing the same statements on the same file:

- insert: `save_generated_audio_history_local` (a full command: database
  opening, file check, INSERT, read-back by id, the record as the reply)
  against sqlite3 running, per row, the same INSERT with the same values and
  the same read-back (`SELECT <all columns> ... WHERE id = last_insert_rowid()`,
  its JSON output), with the program's own setting `synchronous = NORMAL`;
- list: `list_generated_audio_history_local` at the default limit (80) and the
  maximum (200) over the filled table, against sqlite3 running the same SELECT
  (the limit written into it), JSON output.

Both sides run as one process per round, fed through a pipe and their output
read through a pipe in large reads (not parsed), and both have their start-up
and the opening of the database left out: the tool's time runs from its reply
to an opening call to its last reply, the sqlite3 program's is its run less
an empty run that opens the same file (best of three; it starts in a few
milliseconds). The rounds alternate program and reference (the insert rounds
fill the table in equal shares, `--rows` in all); each line gives the median
and the best round of each, as the machine is shared: only the ratios count.

    python3 bench/library_history_bench.py --invoke build/bin/vorlane-invoke

It runs in a fresh temporary home and leaves nothing behind.
"""

import argparse
import json
import os
import shutil
import sqlite3
import statistics
import subprocess
import tempfile
import threading
import time

COLUMNS = ("id, title, text, audioType, voice, voiceModel, model, emotion, speed, promptUrl, promptText, filePath, fileUrl, "
           "mimeType, durationSeconds, fileSize, status, modelConfig, result, createdAt, updatedAt")
INSERTED = COLUMNS.split(", ", 1)[1]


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


def drain(process):
    """Reads the process's output to its end in large reads, as the tool's is read."""
    descriptor = process.stdout.fileno()
    while os.read(descriptor, 1 << 20):
        pass


def timed_run(argv, text, env=None):
    """Wall time of one process reading `text` on stdin, its output drained
    through a pipe like the tool's replies."""
    started = time.perf_counter()
    process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    feeder = threading.Thread(target=lambda: (process.stdin.write(text.encode()), process.stdin.close()))
    feeder.start()
    drain(process)
    feeder.join()
    if process.wait() != 0:
        raise SystemExit(f"{argv[0]} failed")
    return time.perf_counter() - started


def net_seconds(argv, opening, work, env=None):
    """Time of `work` in a process that first runs `opening`, the same process
    with `opening` alone taken off (best of three). For the sqlite3 program,
    whose start-up is short and steady."""
    empty = min(timed_run(argv, opening, env) for _ in range(3))
    return max(0.0, timed_run(argv, opening + work, env) - empty)


def reply_seconds(argv, opening, work, env):
    """Time from the reply to the one opening call to the last reply of
    `work` in one tool process: its start-up (long, and noisy on a shared
    machine) is left out exactly. The replies are drained in large reads and
    not parsed, so that reading them costs the tool next to nothing."""
    process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    expected = opening.count("\n") + work.count("\n")
    def feed():
        process.stdin.write((opening + work).encode())
        process.stdin.close()
    feeder = threading.Thread(target=feed)
    feeder.start()
    lines, first, last = 0, None, None
    descriptor = process.stdout.fileno()
    while True:
        chunk = os.read(descriptor, 1 << 20)
        if not chunk:
            break
        lines += chunk.count(b"\n")
        if first is None and lines >= 1:
            first = time.perf_counter()
        if lines >= expected:
            last = time.perf_counter()
    feeder.join()
    process.wait()
    if last is None:
        raise SystemExit(f"{lines} replies for {expected} calls")
    return last - first


def calls_text(calls):
    return "".join(json.dumps({"cmd": name, "args": args}, ensure_ascii=False) + "\n" for name, args in calls)


def sql_text(value):
    if value is None:
        return "NULL"
    if isinstance(value, (int, float)):
        return repr(value)
    return "'" + value.replace("'", "''") + "'"


class Bench:
    def __init__(self, invoke, env, database, clip):
        self.invoke = [invoke, "-"]
        self.env = env
        self.database = database
        self.clip = clip
        # Both sides open the database before the measured work.
        self.program_opening = calls_text([("list_generated_audio_history_local", {"limit": 1})])
        # The program never closes its connections; sqlite3 would otherwise
        # checkpoint the whole log into the file when it closes.
        self.sqlite3_opening = ".dbconfig no_ckpt_on_close on\nPRAGMA synchronous = NORMAL;\nSELECT id FROM generated_audios LIMIT 1;\n"
        self.template = None

    def saves(self, first, count):
        return [("save_generated_audio_history_local",
                 {"input": {"filePath": self.clip, "text": f"第 {i} 条语音", "voice": "bench", "modelConfig": {"i": i}}})
                for i in range(first, first + count)]

    def program_insert(self, first, count):
        return reply_seconds(self.invoke, self.program_opening, calls_text(self.saves(first, count)), self.env)

    def learn_row(self):
        """The values the program stored for its first save: the reference inserts the same."""
        with sqlite3.connect(self.database) as connection:
            row = connection.execute(f"SELECT {INSERTED} FROM generated_audios ORDER BY id LIMIT 1").fetchone()
        self.template = dict(zip(INSERTED.split(", "), row))

    def sqlite3_insert(self, first, count):
        lines = []
        for i in range(first, first + count):
            row = dict(self.template, title=f"第 {i} 条语音", text=f"第 {i} 条语音", modelConfig=json.dumps({"i": i}, separators=(",", ":")),
                       createdAt=int(time.time() * 1000), updatedAt=int(time.time() * 1000))
            values = ", ".join(sql_text(row[column]) for column in INSERTED.split(", "))
            lines.append(f"INSERT INTO generated_audios ({INSERTED}) VALUES ({values});\n"
                         f"SELECT {COLUMNS} FROM generated_audios WHERE id = last_insert_rowid();\n")
        return net_seconds(["sqlite3", "-json", self.database], self.sqlite3_opening, "".join(lines))

    def program_list(self, args, calls):
        work = calls_text([("list_generated_audio_history_local", args)] * calls)
        return reply_seconds(self.invoke, self.program_opening, work, self.env) / calls * 1000

    def sqlite3_list(self, limit, calls):
        # The limit as a literal: the shell's own parameters would cost it a
        # look-up query per statement, which the program does not pay.
        work = f"SELECT {COLUMNS} FROM generated_audios ORDER BY createdAt DESC LIMIT {limit};\n" * calls
        return net_seconds(["sqlite3", "-json", self.database], self.sqlite3_opening, work) / calls * 1000


def report(label, program, reference, unit, per_row):
    for name, pick in (("median", statistics.median), ("best", min)):
        ours, theirs = pick(program), pick(reference)
        if per_row:
            print(f"{label}, {name}: program {1 / ours:,.0f} rows/s | sqlite3 {1 / theirs:,.0f} rows/s "
                  f"({ours / theirs:.2f} x the time per row)")
        else:
            print(f"{label}, {name}: program {ours:.3f} {unit} | sqlite3 -json {theirs:.3f} {unit} ({ours / theirs:.2f} x)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--invoke", required=True)
    parser.add_argument("--rows", type=int, default=10000)
    parser.add_argument("--lists", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=5)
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
        bench = Bench(options.invoke, env, f"{home}/data/com.vorlaneai.app/database/vorlane.db", clip)

        # One save makes the database and shows the values the reference inserts.
        run_calls(options.invoke, env, bench.saves(0, 1))
        bench.learn_row()
        each = max(1, (options.rows - 1) // (2 * options.rounds))
        program, reference = [], []
        next_row = 1
        for _ in range(options.rounds):
            program.append(bench.program_insert(next_row, each) / each)
            next_row += each
            reference.append(bench.sqlite3_insert(next_row, each) / each)
            next_row += each
        with sqlite3.connect(bench.database) as connection:
            total = connection.execute("SELECT COUNT(*) FROM generated_audios").fetchone()[0]
        report(f"history insert + read-back, {options.rounds} rounds of {each} rows each side", program, reference, "", True)

        for limit in (80, 200):
            args = {} if limit == 80 else {"limit": limit}
            count = len(run_calls(options.invoke, env, [("list_generated_audio_history_local", args)])[0][1])
            program, reference = [], []
            for _ in range(options.rounds):
                program.append(bench.program_list(args, options.lists))
                reference.append(bench.sqlite3_list(limit, options.lists))
            report(f"list of {count} ({total} in the table), {options.rounds} rounds of {options.lists} calls", program, reference, "ms", False)
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
