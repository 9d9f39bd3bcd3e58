"""Window benchmark (not a test): cold start to first page paint, median of 5
starts, and the bridge round trip of `greet` through the real window:
2,000 sequential and 2,000 concurrent calls, p50 and p99.

    python3 bench/window_bench.py --app build/bin/vorlaneai
"""

import argparse
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from webdriver import Harness  # noqa: E402

ROUND_TRIPS = """
const done = arguments[arguments.length - 1];
const shell = window.__VORLANE_SHELL__;
const count = arguments[0];
const concurrent = arguments[1];
function roundTrip() {
  const started = performance.now();
  return shell.post(JSON.stringify({ kind: 'invoke', cmd: 'greet', args: { name: 'bench' }, key: shell.info.invokeKey }))
    .then((text) => { if (!JSON.parse(text).ok) throw new Error(text); return performance.now() - started; });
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


def percentile(values, fraction):
    ordered = sorted(values)
    index = min(len(ordered) - 1, max(0, int(round(fraction * (len(ordered) - 1)))))
    return ordered[index]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--starts", type=int, default=5)
    parser.add_argument("--calls", type=int, default=2000)
    options = parser.parse_args()

    first_paints = []
    harness = Harness(options.app)
    display = harness.start_display()
    harness.extra_env["DISPLAY"] = display
    try:
        for _ in range(options.starts):
            started = time.time()
            session = harness.start()
            session.wait_for(lambda: session.execute("return document.querySelector('#app') && document.querySelector('#app').children.length > 0"),
                             interval=0.005, what="the first paint")
            spawn_to_mount = time.time() - started
            paint = session.execute("const p = performance.getEntriesByName('first-contentful-paint')[0] || performance.getEntriesByType('paint')[0]; return p ? p.startTime : null")
            first_paints.append(spawn_to_mount)
            print(f"start: spawn to mounted page {spawn_to_mount * 1000:.0f} ms (first contentful paint at {paint} ms after navigation)")
            if len(first_paints) < options.starts:
                session.close()
                # WebDriver's own process stays; only the app restarts.
                harness.processes[-1].terminate()
                harness.processes[-1].wait()
                harness.processes.pop()
        print(f"cold start to first page paint: median {statistics.median(first_paints) * 1000:.0f} ms over {len(first_paints)} starts")

        for concurrent in (False, True):
            result = json.loads(session.execute_async(ROUND_TRIPS, options.calls, concurrent))
            if "error" in result:
                raise SystemExit(result["error"])
            times = result["times"]
            label = "concurrent" if concurrent else "sequential"
            print(f"greet x{options.calls} {label}: p50 {percentile(times, 0.5):.2f} ms, p99 {percentile(times, 0.99):.2f} ms, "
                  f"wall {result['wall']:.0f} ms")
        session.close()
    finally:
        harness.cleanup()


if __name__ == "__main__":
    main()
