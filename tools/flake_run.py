#!/usr/bin/env python3
"""Runs chosen CTest tests many times in parallel loops and prints how often
each passed and failed, to find flaky tests.

    tools/flake_run.py --build build -L e2e --runs 20 --jobs 6
    tools/flake_run.py --build build -R '^e2e\\.cutting$' --runs 10 --jobs 4

Tests are chosen as CTest chooses them (-R, -E, -L, -LE). The runs are
interleaved (every test once, then every test again, ...) and --jobs loops
take the next run as soon as they are free, so a test also runs beside
other runs of itself. Each run gets an artifacts folder of its own; the
output of every failed run is kept under --logs. Window tests bring up ports
and displays of their own: run the whole thing inside a private network
namespace (unshare -n) so nothing collides with other work on the machine.
The exit status is 1 when any run failed.

--load runs the whole thing on a loaded machine: CPU burners on every core
(Debian's stress-ng when it is installed, else busy Python processes), twice
as many as there are cores unless a count is given, started before the first
run and stopped after the last.

    tools/flake_run.py --build build -L e2e --runs 10 --jobs 6 --load
"""

import argparse
import collections
import contextlib
import json
import multiprocessing
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import threading
import time


def chosen_tests(build, selectors):
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1", *selectors],
                             check=True, capture_output=True, text=True)
    tests = []
    for test in json.loads(listing.stdout).get("tests", []):
        properties = {entry["name"]: entry["value"] for entry in test.get("properties", [])}
        tests.append({
            "name": test["name"],
            "command": test["command"],
            "timeout": float(properties.get("TIMEOUT", 1500)),
            "directory": properties.get("WORKING_DIRECTORY", build),
            "environment": properties.get("ENVIRONMENT", []),
        })
    return tests


def own_artifacts(command, folder):
    """The command with its --artifacts folder replaced by one for this run alone."""
    command = list(command)
    for index, argument in enumerate(command[:-1]):
        if argument == "--artifacts":
            command[index + 1] = folder
    return command


def run_once(test, number, logs):
    safe = re.sub(r"[^A-Za-z0-9_.-]", "_", test["name"])
    artifacts = os.path.join(logs, "artifacts", f"{safe}-{number}")
    os.makedirs(artifacts, exist_ok=True)
    environment = dict(os.environ)
    for entry in test["environment"]:
        name, _, value = entry.partition("=")
        environment[name] = value
    started = time.monotonic()
    try:
        # The test's own CTest time-out, as under ctest: a hang ends the run.
        done = subprocess.run(own_artifacts(test["command"], artifacts), cwd=test["directory"], env=environment,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=test["timeout"])
        passed, output = done.returncode == 0, done.stdout
        reason = "" if passed else f"exit status {done.returncode}"
    except subprocess.TimeoutExpired as expired:
        passed, output, reason = False, expired.stdout or b"", f"timed out after {test['timeout']:.0f} s"
    seconds = time.monotonic() - started
    log = ""
    if not passed:
        log = os.path.join(logs, f"{safe}-{number}.log")
        with open(log, "wb") as out:
            out.write(f"{test['name']} run {number}: {reason}\n".encode())
            out.write(output)
    return passed, seconds, reason, log


def burn(core):
    os.sched_setaffinity(0, {core})
    while True:
        pass


class Load:
    """CPU burners pinned to every core, for as long as the block runs."""

    def __init__(self, burners):
        self.burners = burners
        self.stress = None
        self.workers = []

    def __enter__(self):
        cores = sorted(os.sched_getaffinity(0))
        if shutil.which("stress-ng"):
            self.stress = subprocess.Popen(
                ["stress-ng", "--cpu", str(self.burners), "--taskset", ",".join(map(str, cores)), "--quiet"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, start_new_session=True)
            how = "stress-ng"
        else:
            context = multiprocessing.get_context("spawn")
            for index in range(self.burners):
                worker = context.Process(target=burn, args=(cores[index % len(cores)],), daemon=True)
                worker.start()
                self.workers.append(worker)
            how = "python burners"
        print(f"load: {self.burners} {how} on cores {cores[0]}-{cores[-1]}", flush=True)
        return self

    def __exit__(self, *exc):
        if self.stress:
            os.killpg(self.stress.pid, signal.SIGKILL)
            self.stress.wait()
        for worker in self.workers:
            worker.kill()
            worker.join()
        return False


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="the CMake build folder")
    parser.add_argument("--runs", type=int, default=20, help="runs of each test")
    parser.add_argument("--jobs", type=int, default=4, help="runs at the same time")
    parser.add_argument("--logs", help="where failed runs' output goes (default <build>/flake-logs)")
    parser.add_argument("-R", dest="include", help="CTest's -R")
    parser.add_argument("-E", dest="exclude", help="CTest's -E")
    parser.add_argument("-L", dest="label", help="CTest's -L")
    parser.add_argument("-LE", dest="label_exclude", help="CTest's -LE")
    parser.add_argument("--load", type=int, nargs="?", const=0, metavar="BURNERS",
                        help="run under CPU burners on every core (default: twice the core count)")
    options = parser.parse_args()
    if options.runs < 1 or options.jobs < 1:
        parser.error("--runs and --jobs must be at least 1")

    build = os.path.abspath(options.build)
    selectors = []
    for flag, value in (("-R", options.include), ("-E", options.exclude), ("-L", options.label), ("-LE", options.label_exclude)):
        if value:
            selectors += [flag, value]
    tests = chosen_tests(build, selectors)
    if not tests:
        print("no test matches", file=sys.stderr)
        return 2
    logs = os.path.abspath(options.logs or os.path.join(build, "flake-logs"))
    os.makedirs(logs, exist_ok=True)

    work = queue.Queue()
    for number in range(1, options.runs + 1):
        for test in tests:
            work.put((test, number))
    total = work.qsize()
    results = collections.defaultdict(list)
    lock = threading.Lock()
    started = time.monotonic()

    def loop():
        while True:
            try:
                test, number = work.get_nowait()
            except queue.Empty:
                return
            passed, seconds, reason, log = run_once(test, number, logs)
            with lock:
                results[test["name"]].append((passed, seconds, reason, log))
                finished = sum(len(entries) for entries in results.values())
                mark = "pass" if passed else f"FAIL ({reason}; {log})"
                print(f"[{finished}/{total}] {test['name']} run {number}: {mark} in {seconds:.1f} s", flush=True)

    load = contextlib.nullcontext()
    if options.load is not None:
        load = Load(options.load or 2 * len(os.sched_getaffinity(0)))
    with load:
        loops = [threading.Thread(target=loop) for _ in range(min(options.jobs, total))]
        for thread in loops:
            thread.start()
        for thread in loops:
            thread.join()

    width = max(len(test["name"]) for test in tests)
    print()
    print(f"{'test':<{width}}  passed  failed  mean s   max s")
    failed_runs = 0
    for test in tests:
        entries = results[test["name"]]
        passed = sum(1 for entry in entries if entry[0])
        failed = len(entries) - passed
        failed_runs += failed
        times = [entry[1] for entry in entries]
        print(f"{test['name']:<{width}}  {passed:>6}  {failed:>6}  {sum(times) / len(times):>6.1f}  {max(times):>6.1f}")
    print(f"\n{len(tests)} tests, {total} runs, {failed_runs} failed, {options.jobs} at a time, "
          f"{time.monotonic() - started:.0f} s in all")
    if failed_runs:
        print(f"output of the failed runs: {logs}")
    return 1 if failed_runs else 0


if __name__ == "__main__":
    sys.exit(main())
