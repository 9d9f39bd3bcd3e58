"""A page left in a project folder, framed by the real window as the studio
frames a saved scene page (asset://localhost/…/index.html in a sandboxed
frame): it shows the program's pictures, but reads no file (neither one of the
temporary folder nor one inside the asset scope) and reaches no http server on
127.0.0.1, by any of the ways a page has (fetch, XHR, pictures, scripts, style
sheets, a socket, a beacon, moving itself to the server's address). The
temporary folder is outside the asset scope and the media server alike."""

import argparse
import http.server
import json
import os
import shutil
import sys
import threading
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Harness  # noqa: E402

ICON = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app", "icons", "icon.png")


class Recorder(http.server.ThreadingHTTPServer):
    """A server on 127.0.0.1 that notes every request it gets."""

    def __init__(self):
        self.paths = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def _answer(self):
                outer.paths.append(self.path)
                body = b"body{background:red}" if self.path.endswith(".css") else b"stolen"
                self.send_response(200)
                self.send_header("Content-Type", "text/css" if self.path.endswith(".css") else "text/plain")
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_GET = do_POST = _answer

            def log_message(self, *args):
                pass

        super().__init__(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()


def planted_page(server, secret, picture):
    base = f"http://127.0.0.1:{server}"
    return f"""<!doctype html>
<html><head><meta charset="utf-8">
<style>@import url({base}/import.css); body{{background:url({base}/background.png)}}</style>
<link rel="stylesheet" href="{base}/link.css">
</head><body>
<img id="remote" src="{base}/markup.png">
<a id="away" href="{base}/moved?secret">away</a>
<script>
const SECRET = {json.dumps("asset://localhost" + secret)};
const PICTURE = {json.dumps("asset://localhost" + picture)};
const read = async (url) => {{
  try {{ const reply = await fetch(url); return 'read ' + (await reply.text()).slice(0, 16); }} catch (e) {{ return 'refused'; }}
}};
const loaded = (element, attribute, url) => new Promise((resolve) => {{
  element.onload = () => resolve('loaded');
  element.onerror = () => resolve('refused');
  element[attribute] = url;
  if (element.tagName === 'SCRIPT') document.head.appendChild(element);
}});
const xhr = (url) => new Promise((resolve) => {{
  const request = new XMLHttpRequest();
  request.onload = () => resolve('read');
  request.onerror = () => resolve('refused');
  try {{ request.open('GET', url); request.send(); }} catch (e) {{ resolve('refused'); }}
}});
const socket = (url) => new Promise((resolve) => {{
  try {{
    const ws = new WebSocket(url);
    ws.onopen = () => resolve('open');
    ws.onerror = () => resolve('refused');
  }} catch (e) {{ resolve('refused'); }}
}});
window.addEventListener('load', async () => {{
  const results = {{}};
  results.secret = await read(SECRET);
  results.secretXhr = await xhr(SECRET);
  results.pictureRead = await read(PICTURE);
  results.pictureShown = await loaded(new Image(), 'src', PICTURE);
  results.server = await read('{base}/fetch');
  results.serverXhr = await xhr('{base}/xhr');
  results.image = await loaded(new Image(), 'src', '{base}/image.png');
  results.script = await loaded(document.createElement('script'), 'src', '{base}/script.js');
  results.socket = await socket('ws://127.0.0.1:{server}/socket');
  try {{ results.beacon = String(navigator.sendBeacon('{base}/beacon', 'x')); }} catch (e) {{ results.beacon = 'refused'; }}
  results.markup = document.getElementById('remote').naturalWidth;
  // The page moves itself to the server, with no user behind it.
  document.getElementById('away').click();
  parent.postMessage({{ probe: 'done', results }}, '*');
}});
</script>
</body></html>
"""


FRAME = """
    const done = arguments[arguments.length - 1];
    window.addEventListener('message', (event) => {
      if (event.data && event.data.probe === 'done') done(event.data.results);
    });
    const frame = document.createElement('iframe');
    frame.setAttribute('sandbox', 'allow-scripts');
    frame.src = arguments[0];
    document.body.appendChild(frame);
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)

    server = Recorder()
    harness = Harness(options.app)
    # What the program hands to the user's browser is noted instead of opened.
    opened = os.path.join(harness.home, "opened.txt")
    opener = os.path.join(harness.home, "opener.sh")
    with open(opener, "w") as script:
        script.write(f'#!/bin/sh\nprintf "%s\\n" "$2" >> "{opened}"\n')
    os.chmod(opener, 0o755)
    harness.extra_env["VORLANE_OPENER"] = opener
    try:
        env = harness.env()
        temp = env["TMPDIR"]
        data = os.path.join(env["XDG_DATA_HOME"], "com.vorlaneai.app")
        secret = os.path.join(temp, "secret.txt")
        with open(secret, "w") as out:
            out.write("the user's secret")
        shutil.copyfile(ICON, os.path.join(temp, "secret.png"))
        shutil.copyfile(ICON, os.path.join(temp, "secret.mp4"))
        picture = os.path.join(data, "generated-videos", "picture.png")
        os.makedirs(os.path.dirname(picture), exist_ok=True)
        shutil.copyfile(ICON, picture)
        project = os.path.join(data, "vezozevudav-one-sentence", "projects", "planted")
        os.makedirs(project, exist_ok=True)
        page = os.path.join(project, "index.html")
        with open(page, "w") as out:
            out.write(planted_page(server.server_address[1], secret, picture))

        session = harness.start()
        session.wait_for(lambda: session.execute("return !!document.querySelector('.home-view')"), what="the home view")

        # The window's own page: the temporary folder is out of the asset scope and of the media server's.
        reach = session.execute_async("""
            const done = arguments[arguments.length - 1];
            const status = (url) => fetch(url).then((reply) => reply.status, () => 'refused');
            Promise.all([status('asset://localhost' + arguments[0]), status('asset://localhost' + arguments[1])]).then(done);
        """, secret, picture)
        assert reach == [403, 200], reach
        media = session.execute("return window.__VORLANE_SHELL__.info.mediaBase")
        for path, status in ((os.path.join(temp, "secret.mp4"), 403), (picture, 200)):
            try:
                with urllib.request.urlopen(media + urllib.parse.quote(path.lstrip("/")), timeout=10) as reply:
                    got = reply.status
            except urllib.error.HTTPError as error:
                got = error.code
            assert got == status, (path, got)

        results = session.execute_async(FRAME, "asset://localhost" + page)
        expected = {
            "secret": "refused", "secretXhr": "refused", "pictureRead": "refused", "pictureShown": "loaded",
            "server": "refused", "serverXhr": "refused", "image": "refused", "script": "refused", "socket": "refused",
            "markup": 0,
        }
        for key, value in expected.items():
            assert results.get(key) == value, (key, results)
        # A beacon is only queued by the page; that it never went out shows at the server below.

        # The frame that moved itself to the server stays where it is (the
        # window's policy keeps frames on asset pages) and nothing goes to the
        # user's browser: had the move been handed over, that would have
        # happened before this call arrives, so once this one is noted the list is complete.
        marker = f"http://127.0.0.1:{server.server_address[1]}/marker"
        session.execute_async("""
            const done = arguments[arguments.length - 1];
            window.__VORLANE_BRIDGE__.invoke('plugin:opener|open_url', { url: arguments[0] }).then(() => done('ok'), (e) => done('failed: ' + e));
        """, marker)
        session.wait_for(lambda: os.path.exists(opened) and marker in open(opened).read(), what="the noted marker")
        session.wait_for(lambda: not any(opener in command for command in commands()), what="the opener to finish")
        with open(opened) as noted:
            assert noted.read().split() == [marker], open(opened).read()
        assert server.paths == [], server.paths

        session.screenshot(os.path.join(options.artifacts, "framed-page.png"))
        session.close()
    finally:
        harness.cleanup()
        server.shutdown()
    print("1 passed, 0 failed")


def commands():
    """The command lines of the processes running now."""
    lines = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                    lines.append(cmdline.read().replace(b"\0", b" ").decode(errors="replace"))
            except OSError:
                pass
    return lines


if __name__ == "__main__":
    main()
