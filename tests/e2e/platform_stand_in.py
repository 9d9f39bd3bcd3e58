"""Stand-in pages of the four video platforms, served over HTTPS on 127.0.0.1
for the publishing runtime. The browser reaches them under the platforms' own
host names (its host resolver maps every host to loopback), so a login here
leaves a cookie under the platform's domain in the profile's cookie store.

Per platform: the login page sets the session cookie at once (a scan that
always succeeds) unless logins of that platform are refused, and then closes
its window as the user would; the upload page
sends a browser without the cookie to the login page; with it, it shows a
video input, and after a video the title, description and cover fields and a
"发布" button. Publishing records what was filled in and moves to the
platform's published page. With `auto_confirm` the page presses "发布" by
itself once the post has been left alone for a moment (the user's own check
and click after the runtime filled it in)."""

import http.server
import json
import os
import secrets
import ssl
import subprocess
import threading
import urllib.parse

PLATFORMS = {
    "douyin": {"domain": "douyin.com", "host": "creator.douyin.com", "login": "/login",
               "upload": "/creator-micro/content/upload", "published": "/creator-micro/content/manage"},
    "xiaohongshu": {"domain": "xiaohongshu.com", "host": "creator.xiaohongshu.com", "login": "/login",
                    "upload": "/publish/publish", "published": "/publish/success"},
    "kuaishou": {"domain": "kuaishou.com", "host": "cp.kuaishou.com", "login": "/profile/login",
                 "upload": "/article/publish/video", "published": "/article/manage/video"},
    "channels": {"domain": "weixin.qq.com", "host": "channels.weixin.qq.com", "login": "/login.html",
                 "upload": "/platform/post/create", "published": "/platform/post/list"},
}

# Every host to loopback, a stand-in certificate accepted, and the browser
# kept off the network otherwise.
BROWSER_ARGS = ["--host-resolver-rules=MAP * 127.0.0.1", "--ignore-certificate-errors", "--disable-gpu", "--disable-quic",
                "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"]

UPLOAD_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>发布作品</title></head><body>
<h1>发布作品</h1>
<input type="file" id="video" accept="video/mp4,video/*">
<div id="form" hidden>
  <input id="title" placeholder="填写作品标题">
  <div id="description" contenteditable="true" data-placeholder="添加作品描述" style="min-height:40px;border:1px solid #ccc"></div>
  <input type="file" id="cover" accept="image/png,image/jpeg">
  <button id="publish">发布</button>
</div>
<script>
const AUTO = __AUTO__;
const fileOf = (input) => input.files[0] ? { name: input.files[0].name, size: input.files[0].size } : null;
let timer = null;
function settle() {
  if (!AUTO) return;
  clearTimeout(timer);
  timer = setTimeout(() => {
    if (fileOf(video) && title.value && description.textContent) publish.click();
  }, 1500);
}
video.addEventListener('change', () => { setTimeout(() => { form.hidden = false; settle(); }, 200); });
for (const field of [title, description, cover]) { field.addEventListener('input', settle); field.addEventListener('change', settle); }
publish.addEventListener('click', async () => {
  const body = { video: fileOf(video), title: title.value, description: description.textContent, cover: fileOf(cover) };
  await fetch('/__stand_in/published', { method: 'POST', body: JSON.stringify(body) });
  location.href = '__PUBLISHED__';
});
</script></body></html>"""


def make_certificate(folder):
    key = os.path.join(folder, "stand-in-key.pem")
    cert = os.path.join(folder, "stand-in-cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
                    "-subj", "/CN=platform-stand-in"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


class PlatformStandIn:
    def __init__(self, folder, auto_confirm=False, close_after_login=True):
        self.auto_confirm = auto_confirm
        self.close_after_login = close_after_login
        self.refused_logins = set()
        self.logins = []      # platforms, in the order of their logins
        self.published = []   # (platform, body)
        self.lock = threading.Lock()
        stand_in = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def platform(self):
                host = (self.headers.get("Host") or "").split(":")[0]
                for key, entry in PLATFORMS.items():
                    if host == entry["domain"] or host.endswith("." + entry["domain"]):
                        return key, entry
                return None, None

            def send(self, status, body=b"", headers=()):
                self.send_response(status)
                for name, value in headers:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def page(self, text, headers=()):
                self.send(200, text.encode(), [("Content-Type", "text/html; charset=utf-8"), *headers])

            def logged_in(self):
                return "vl_session=" in (self.headers.get("Cookie") or "")

            def do_GET(self):
                key, entry = self.platform()
                if not key:
                    return self.send(404)
                path = urllib.parse.urlsplit(self.path).path
                if path == entry["login"]:
                    # Only a login window scans; a page sent here by a missing login does not.
                    if key in stand_in.refused_logins or "redirect=" in urllib.parse.urlsplit(self.path).query:
                        return self.page("<html><body><h1>扫码登录</h1></body></html>")
                    with stand_in.lock:
                        stand_in.logins.append(key)
                    cookie = (f"vl_session={secrets.token_hex(8)}; Domain=.{entry['domain']}; Path=/; Max-Age=2592000; "
                              "Secure; HttpOnly; SameSite=Lax")
                    # The user closes the window once the scan has gone through.
                    closing = "<script>setTimeout(() => window.close(), 800)</script>" if stand_in.close_after_login else ""
                    return self.page(f"<html><body><h1>登录成功</h1>{closing}</body></html>", [("Set-Cookie", cookie)])
                if path == entry["upload"]:
                    if not self.logged_in():
                        return self.send(302, headers=[("Location", entry["login"] + "?redirect=upload")])
                    page = UPLOAD_PAGE.replace("__AUTO__", "true" if stand_in.auto_confirm else "false")
                    return self.page(page.replace("__PUBLISHED__", entry["published"]))
                if path == entry["published"]:
                    return self.page("<html><body><h1>发布成功</h1></body></html>")
                return self.page("<html><body>首页</body></html>")

            def do_POST(self):
                key, _ = self.platform()
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length)
                if key and self.path == "/__stand_in/published":
                    with stand_in.lock:
                        stand_in.published.append((key, json.loads(body)))
                    return self.send(204)
                self.send(404)

        cert, key = make_certificate(folder)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def environment(self):
        """The runtime's settings that send it to these pages."""
        env = {"VORLANE_BROWSER_ARGS": json.dumps(BROWSER_ARGS)}
        for key, entry in PLATFORMS.items():
            base = f"https://{entry['host']}:{self.port}"
            env[f"VORLANE_PUBLISH_LOGIN_URL_{key.upper()}"] = base + entry["login"]
            env[f"VORLANE_PUBLISH_UPLOAD_URL_{key.upper()}"] = base + entry["upload"]
        return env

    def stop(self):
        self.server.shutdown()


def browsers_on(profile):
    """The main browser processes whose --user-data-dir is the profile."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/cmdline", "rb") as handle:
                arguments = handle.read().split(b"\0")
            with open(f"/proc/{name}/stat") as handle:
                state = handle.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if state != "Z" and f"--user-data-dir={profile}".encode() in arguments and not any(a.startswith(b"--type=") for a in arguments):
            found.append(int(name))
    return found


def drivers_on(profile):
    """The runtimes (Node.js) driving a browser on the profile."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/cmdline", "rb") as handle:
                arguments = handle.read().split(b"\0")
        except OSError:
            continue
        for index in range(len(arguments) - 1):
            if arguments[index] == b"--userDataDir" and arguments[index + 1] == profile.encode():
                found.append(int(name))
    return found


def close_window(profile, timeout=20):
    """What closing the login window does: the runtime closes its browser in
    order (closing the window from outside is done through the runtime, as the
    program's own browser stop does)."""
    import signal
    import time
    for pid in drivers_on(profile):
        os.kill(pid, signal.SIGTERM)
    deadline = time.time() + timeout
    while browsers_on(profile) or drivers_on(profile):
        if time.time() > deadline:
            raise AssertionError(f"the browser on {profile} did not end")
        time.sleep(0.1)


def cookie_hosts(profile):
    """The hosts of the cookies in the profile's store, read as the program reads it."""
    import sqlite3
    for relative in ("Default/Network/Cookies", "Default/Cookies"):
        path = os.path.join(profile, relative)
        if os.path.exists(path):
            uri = "file:" + urllib.parse.quote(path) + "?mode=ro&immutable=1"
            with sqlite3.connect(uri, uri=True) as db:
                return sorted(host for (host,) in db.execute("SELECT host_key FROM cookies"))
    return []
