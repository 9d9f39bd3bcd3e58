"""Window benchmark (not a test): the program's real window next to a bare
WebKitGTK window (bench/bare_window.cpp) with a Vite + Vue + Element Plus page
(bench/bare_page), both started the same way through WebDriver under one
Xvfb, in alternating rounds; medians of the rounds.

Rows:
- spawn -> first contentful paint (session request to the paint entry);
- 1 MB and 8 MiB replies through the bridge (`read_file_as_base64` of a
  768 KB and a 6 MiB file; the bare window reads the same file and answers
  its Base64 text in the same envelope);
- 2,000 concurrent `greet` (wall time and per call), and 2,000 sequential
  (p50, p99); the bare window parses the same message and answers the same
  greeting;
- the main threads' CPU time per call of the burst, of the program (where
  the bridge answers) and of its web process;
- whole-program PSS and USS at rest (the process and every child of it),
  read while all programs run. File pages count as shared only while another
  process maps them too (another WebKit window on the machine maps the same
  fonts), so only the differences of one run count.

    python3 bench/window_bench.py --app build/bin/vorlaneai --bare build/bin/bare-window [--rounds 4]
    python3 bench/window_bench.py --app before=old/bin/vorlaneai --app after=build/bin/vorlaneai --bare ...

The bare page is built with the front end's own Vite into a temporary folder.
The machine may be shared: only the ratios of one run count.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from webdriver import Harness  # noqa: E402

ROUND_TRIPS = """
const done = arguments[arguments.length - 1];
const shell = window.__VORLANE_SHELL__;
const [count, concurrent, cmd, args] = arguments;
const message = JSON.stringify({ kind: 'invoke', cmd, args, key: shell.info.invokeKey });
function roundTrip() {
  const started = performance.now();
  return shell.post(message)
    .then((text) => { const answer = JSON.parse(text); if (!answer.ok) throw new Error(text); return performance.now() - started; });
}
(async () => {
  const times = [];
  const wall = performance.now();
  if (concurrent) {
    times.push(...await Promise.all(Array.from({ length: count }, roundTrip)));
  } else {
    for (let i = 0; i < count; ++i) times.push(await roundTrip());
  }
  done(JSON.stringify({ times, wall: performance.now() - wall }));
})().catch((e) => done(JSON.stringify({ error: String(e) })));
"""

FIRST_PAINT = """
const paint = performance.getEntriesByName('first-contentful-paint')[0];
return paint ? performance.timeOrigin + paint.startTime : null;
"""

# File sizes of the large replies: their Base64 text is 1 MB and 8 MiB.
LARGE_REPLIES = (("megabyte", 786432, 20), ("8 MiB reply", 6291456, 8))


def percentile(values, fraction):
    ordered = sorted(values)
    index = min(len(ordered) - 1, max(0, int(round(fraction * (len(ordered) - 1)))))
    return ordered[index]


def build_bare_page(app_web, out):
    """Builds bench/bare_page with the front end's installed Vite."""
    source = tempfile.mkdtemp(prefix="vorlane-bare-page-")
    try:
        for name in os.listdir(os.path.join(HERE, "bare_page")):
            shutil.copy(os.path.join(HERE, "bare_page", name), source)
        os.symlink(os.path.join(app_web, "node_modules"), os.path.join(source, "node_modules"))
        subprocess.run(["node", os.path.join(app_web, "node_modules", "vite", "bin", "vite.js"), "build", "--base", "./",
                        "--outDir", out, "--emptyOutDir", "--logLevel", "error"], cwd=source, check=True)
    finally:
        shutil.rmtree(source, ignore_errors=True)


def descendants(root):
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(name))
        except OSError:
            continue
    found, todo = [], list(children.get(root, []))
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def memory_by_process(driver_pid):
    """PSS and USS (private pages) in MB of every process the WebDriver
    started (the program and its children), by process name. PSS splits
    shared library pages with every other process that maps them, also
    those of other programs on the machine; USS does not depend on them."""
    totals = {}
    for pid in descendants(driver_pid):
        try:
            with open(f"/proc/{pid}/comm") as comm:
                name = comm.read().strip()
            fields = {}
            with open(f"/proc/{pid}/smaps_rollup") as rollup:
                for line in rollup:
                    parts = line.split()
                    if len(parts) >= 2 and parts[0].endswith(":"):
                        fields[parts[0][:-1]] = int(parts[1])
        except OSError:
            continue
        pss, uss = totals.get(name, (0, 0))
        totals[name] = (pss + fields.get("Pss", 0) / 1024, uss + (fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0)) / 1024)
    return totals


class Subject:
    """One program under test with its own fresh home, started once per round."""

    def __init__(self, label, binary, args, display):
        self.label = label
        self.args = args
        self.harness = Harness(binary, extra_env={"DISPLAY": display, "API_BASE_URL": "http://127.0.0.1:9"})
        self.rows = {}

    def add(self, row, value):
        self.rows.setdefault(row, []).append(value)

    def start(self, settle):
        """Starts the program, records its first paint and lets it come to rest."""
        started = time.time()
        self.session = self.harness.start(self.args)
        session = self.session
        painted = session.wait_for(lambda: session.execute(FIRST_PAINT), timeout=30, interval=0.02, what="the first paint")
        self.add("first paint", painted - started * 1000)
        # At rest: start-up work done, the splash gone, nothing called yet.
        time.sleep(settle)

    def measure_memory(self):
        memory = memory_by_process(self.harness.processes[-1].pid)
        self.add("pss", sum(pss for pss, _ in memory.values()))
        self.add("uss", sum(uss for _, uss in memory.values()))
        for name, (pss, uss) in memory.items():
            self.add("pss " + name, pss)
            self.add("uss " + name, uss)

    def main_thread_cpu(self):
        """CPU time in ns of the main thread of the program (where the bridge
        answers) and of its web process (where the page runs)."""
        times = {}
        for pid in descendants(self.harness.processes[-1].pid):
            try:
                with open(f"/proc/{pid}/comm") as comm:
                    name = comm.read().strip()
                with open(f"/proc/{pid}/schedstat") as schedstat:
                    spent = int(schedstat.read().split()[0])
            except (OSError, ValueError, IndexError):
                continue
            if name.startswith("WebKitWebProces"):
                times["web"] = spent
            elif not name.startswith("WebKit") and name != "bwrap":
                times["ui"] = spent
        return times

    def measure_bridge(self, calls):
        session = self.session
        for row, size, count in LARGE_REPLIES:
            path = os.path.join(self.harness.environment["TMPDIR"], f"reply-{size}.bin")
            with open(path, "wb") as out:
                out.write(os.urandom(size))
            result = json.loads(session.execute_async(ROUND_TRIPS, count, False, "read_file_as_base64", {"filePath": path}))
            if "error" in result:
                raise SystemExit(f"{self.label}: {result['error']}")
            self.add(row, statistics.median(result["times"]))
        for concurrent in (False, True):
            before = self.main_thread_cpu()
            result = json.loads(session.execute_async(ROUND_TRIPS, calls, concurrent, "greet", {"name": "bench"}))
            after = self.main_thread_cpu()
            if "error" in result:
                raise SystemExit(f"{self.label}: {result['error']}")
            if concurrent:
                self.add("greet concurrent", result["wall"])
                self.add("greet per call", result["wall"] * 1000 / calls)
                for side in ("ui", "web"):
                    if side in before and side in after:
                        self.add(f"greet {side} cpu", (after[side] - before[side]) / 1000 / calls)
            else:
                self.add("greet p50", percentile(result["times"], 0.5))
                self.add("greet p99", percentile(result["times"], 0.99))

    def stop(self):
        self.session.close()
        # WebDriver's process goes with the program; the display stays.
        driver = self.harness.processes.pop()
        driver.terminate()
        driver.wait()

    def median(self, row):
        values = self.rows.get(row, [])
        return statistics.median(values) if values else float("nan")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True, action="append",
                        help="the program; LABEL=PATH, and given again for builds measured side by side (say, before and after a change)")
    parser.add_argument("--bare", required=True, help="the bare-window binary built from bench/bare_window.cpp")
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--settle", type=float, default=4.0, help="seconds of rest after the first paint")
    options = parser.parse_args()

    page = tempfile.mkdtemp(prefix="vorlane-bare-dist-")
    build_bare_page(os.path.join(HERE, "..", "app", "web"), page)
    apps = [app.split("=", 1) if "=" in app else ["program", app] for app in options.app]
    display_owner = Harness(apps[0][1])
    display = display_owner.start_display()
    programs = [Subject(label, path, [], display) for label, path in apps]
    reference = Subject("bare window", options.bare, ["--page=" + page], display)
    subjects = programs + [reference]
    try:
        for round_number in range(options.rounds):
            # Each round starts them in another order. One starts while the
            # others rest; memory is read while all run, so that the library
            # pages they share are split between them alike.
            shift = round_number % len(subjects)
            order = subjects[shift:] + subjects[:shift]
            try:
                for subject in order:
                    subject.start(options.settle)
                for subject in order:
                    subject.measure_memory()
                for subject in order:
                    subject.measure_bridge(options.calls)
            finally:
                for subject in order:
                    if getattr(subject, "session", None):
                        subject.stop()
                        subject.session = None
            def last(row, unit, digits=0):
                return " / ".join(f"{subject.rows[row][-1]:.{digits}f}" for subject in subjects) + " " + unit
            print(f"round {round_number + 1}: first paint {last('first paint', 'ms')}, 1 MB reply {last('megabyte', 'ms', 1)}, "
                  f"8 MiB reply {last('8 MiB reply', 'ms', 1)}, greet x{options.calls} concurrent {last('greet concurrent', 'ms')}, "
                  f"PSS {last('pss', 'MB')}", flush=True)
    finally:
        for subject in subjects:
            subject.harness.cleanup()
        display_owner.cleanup()
        shutil.rmtree(page, ignore_errors=True)

    labels = [subject.label for subject in subjects]
    print(f"\nmedians of {options.rounds} rounds" + " " * 20 + "".join(f"{label:>14}" for label in labels)
          + "".join(f"{'vs bare: ' + label:>22}" for label in labels[:-1]) + "   target")
    rows = [
        ("spawn -> first contentful paint, ms", "first paint", "ratio", "<= 1.10x"),
        ("1 MB reply through the bridge, ms", "megabyte", "ratio", "<= 1.30x"),
        ("8 MiB reply through the bridge, ms", "8 MiB reply", "ratio", "<= 1.30x"),
        (f"{options.calls} concurrent greet, wall ms", "greet concurrent", "ratio", ""),
        ("  per call of the burst, us", "greet per call", "ratio", "<= 1.20x"),
        ("  main-thread CPU per call, UI, us", "greet ui cpu", "ratio", ""),
        ("  main-thread CPU per call, web, us", "greet web cpu", "ratio", ""),
        (f"{options.calls} sequential greet p50, ms", "greet p50", "ratio", ""),
        (f"{options.calls} sequential greet p99, ms", "greet p99", "ratio", ""),
        ("whole-program PSS at rest, MB", "pss", "difference", "<= +20 MB"),
        ("whole-program USS at rest, MB", "uss", "difference", ""),
    ]
    for title, row, compare, target in rows:
        values = [subject.median(row) for subject in subjects]
        bare = values[-1]
        if compare == "ratio":
            relations = [f"{mine / bare:5.2f}x" if bare else "-" for mine in values[:-1]]
        else:
            relations = [f"{mine - bare:+6.1f}" for mine in values[:-1]]
        print(f"{title:<38}" + "".join(f"{value:14.1f}" for value in values) + "".join(f"{relation:>22}" for relation in relations)
              + f"   {target}")
    names = sorted({row[4:] for subject in subjects for row in subject.rows if row.startswith("pss ")})
    print("PSS / USS by process, MB")
    for name in names:
        print(f"  {name:<36}" + "".join(f"{subject.median('pss ' + name):7.1f} /{subject.median('uss ' + name):5.1f}" for subject in subjects))


if __name__ == "__main__":
    main()
