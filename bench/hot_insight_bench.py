"""Hot-video research benchmark (not a test): fills `industry_hot_video_samples`
with 10,000 rows through `save_industry_hot_video_samples` (batches of 500),
then times `list_industry_hot_video_samples` at limit 200 without a filter word
and with one (a LIKE over keyword, source key, title and author), and times
`fetch_webpage_content` on a 5 MB page served from 127.0.0.1 (scripts, styles,
tags and references to clean; the request on loopback is part of the time).
Each line gives the median and the best of the rounds, as the machine is shared.

    python3 bench/hot_insight_bench.py --invoke build/bin/vorlane-invoke

It runs in a fresh temporary home and leaves nothing behind.
"""

import argparse
import http.server
import os
import shutil
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from library_history_bench import run_calls  # noqa: E402

KEYWORDS = ["咖啡", "猫咪", "健身", "美食", "旅行"]


def timed(invoke, env, call, rounds):
    """Per-call latency of `rounds` identical calls in one tool process, the first (warm-up) dropped."""
    replies = run_calls(invoke, env, [call] * (rounds + 1))
    stamps = [stamp for stamp, _ in replies]
    gaps = [later - earlier for earlier, later in zip(stamps, stamps[1:])]
    return gaps, replies[-1][1]


def big_page(size):
    block = ("<div class='post'><h2>第{n}段 &amp; 标题</h2><p>这是一段正文，讲的是咖啡探店的经验 &lt;要点&gt; 与&nbsp;心得。</p>"
             "<script>var data = {{n: {n}, html: '<b>x</b>'}};</script><style>.post{{margin:0}}</style></div>\n")
    parts = ["<html><head><title>长文</title><meta name=\"description\" content=\"一篇很长的文章\"></head><body>"]
    total = len(parts[0])
    n = 0
    while total < size:
        text = block.format(n=n)
        parts.append(text)
        total += len(text.encode())
        n += 1
    parts.append("</body></html>")
    return "".join(parts).encode()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--invoke", required=True)
    parser.add_argument("--rounds", type=int, default=20)
    options = parser.parse_args()
    home = tempfile.mkdtemp(prefix="vorlane-hot-bench-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_CACHE_HOME=os.path.join(home, "cache"))
    try:
        saves = []
        for batch in range(20):
            videos = [{"id": str(batch * 500 + i), "url": f"https://www.douyin.com/video/{batch * 500 + i}",
                       "title": f"{KEYWORDS[i % 5]}视频第{i}条", "author": f"作者{i % 37}", "likes": i, "summary": "摘要" * 20}
                      for i in range(500)]
            saves.append(("save_industry_hot_video_samples", {"input": {"keyword": KEYWORDS[batch % 5], "sourceKey": f"来源{batch}",
                                                                        "videos": videos}}))
        started = time.perf_counter()
        run_calls(options.invoke, env, saves)
        print(f"saved 10,000 samples in {time.perf_counter() - started:.2f} s")

        for label, word in (("without a filter word", ""), ("with the filter word 咖啡", "咖啡")):
            gaps, reply = timed(options.invoke, env, ("list_industry_hot_video_samples", {"input": {"limit": 200, "keyword": word}}),
                                options.rounds)
            print(f"list 200 of 10,000 {label}: median {statistics.median(gaps) * 1000:.1f} ms, best {min(gaps) * 1000:.1f} ms "
                  f"({reply['total']} records)")

        page = big_page(5 * 1024 * 1024)

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        url = f"http://127.0.0.1:{server.server_address[1]}/long"
        gaps, reply = timed(options.invoke, env, ("fetch_webpage_content", {"input": {"url": url}}), max(3, options.rounds // 4))
        server.shutdown()
        content = reply["articles"][0]["content"]
        print(f"fetch and clean a {len(page) / 1048576:.1f} MB page: median {statistics.median(gaps) * 1000:.0f} ms, "
              f"best {min(gaps) * 1000:.0f} ms ({len(content.encode()) / 1048576:.1f} MB of text)")
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
