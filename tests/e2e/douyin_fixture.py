"""A stand-in of the video platform's web site on 127.0.0.1, for the page
extractors: search-result pages that render their video cards with a script
and load more on scrolling, a creator's home page, a login wall, a page that
never answers, and the videos' media and pictures.

The pages are served over TLS (the browser keeps the platform's hosts on
HTTPS whatever the address says) with a certificate made for the run; the
browser reaches them under the platform's own host names through a small
launcher script (`browser_launcher`) that maps those names to this server and
accepts that certificate. Media and pictures come from a plain HTTP server on
127.0.0.1, as the application downloads them itself.

    /jingxuan/search/<keyword>, /search/<keyword>   30 videos, 12 at first, 12 more per scroll
        keyword "登录墙"   the login wall (no videos)
        keyword "空结果"   a page without videos
        keyword "不响应"   never answers
    /user/<id>                                     a creator's page with 8 videos
    /video/<id>                                    the video's page (its player and its data)
    v.douyin.com/<code>/                           a share link: redirects to the share page
        code "login"   a share page behind the login wall
    www.iesdouyin.com/share/video/<id>/            the share page: its data names the media, its player plays it
    media server: /media/<id>.mp4                  the video's media (the clip given, else 404)
                  /media/<id>.m4a                  its audio-only stream (the audio given, else 404)
                  /video/<id>                      the same media
    /cover/<id>.svg, /avatar/<n>.svg               pictures

`share_text(id)` is a share text as the app hands it out, with a share link
of the video.
"""

import html
import http.server
import json
import os
import shutil
import ssl
import subprocess
import tempfile
import threading
import time
import urllib.parse

TOPICS = ["反应测试", "养猫避坑", "治愈日常"]
HOSTS = ["www.douyin.com", "douyin.com", "v.douyin.com", "www.iesdouyin.com"]


def video_records(base, count=30, author=None):
    videos = []
    for index in range(count):
        topic = TOPICS[index % len(TOPICS)]
        number = 7301000 + index
        title = f"猫咪第{index + 1}次{topic}，结果太意外了 #{topic}"
        likes = f"{1 + index % 9}.{index % 10}万" if index % 4 else str(300 + index)
        if index == 5:
            # No count on the card: the page shows the figure inside the caption.
            title = f"1.5w人都在看的{topic}现场 #{topic}"
            likes = "0"
        videos.append({
            "id": str(number),
            "url": f"https://www.douyin.com/video/{number}",
            "title": title,
            "author": author or ["喵星人日记", "橘猫阿福", "猫咪研究所"][index % 3],
            "avatar": f"{base}/avatar/{index % 3}.svg",
            "cover": f"{base}/cover/{number}.svg",
            "duration": f"00:{12 + index:02d}",
            "time": f"{index + 1}天前",
            "likes": likes,
            "comments": str(40 + index * 3),
            "collects": str(10 + index),
        })
    return videos


PAGE = """<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>{title}</title>
<style>
body {{ font-family: sans-serif; margin: 0; }}
ul {{ list-style: none; padding: 0; display: grid; grid-template-columns: repeat(4, 1fr); gap: 12px; }}
li {{ height: 420px; border: 1px solid #ddd; }}
img.cover {{ width: 100%; height: 260px; }}
</style></head>
<body>
<header><h1>{heading}</h1></header>
<ul id="results" data-e2e="scroll-list"></ul>
<script id="data" type="application/json">{data}</script>
<script>
const videos = JSON.parse(document.getElementById('data').textContent);
const list = document.getElementById('results');
let shown = 0;
function card(video) {{
  const item = document.createElement('li');
  item.setAttribute('data-e2e', 'search-result-card');
  item.innerHTML = `<a href="${{video.url}}"><img class="cover" src="${{video.cover}}" alt=""><span data-e2e="video-duration">${{video.duration}}</span></a>
    <p data-e2e="video-desc"></p>
    <div data-e2e="video-author"><img src="${{video.avatar}}" width="24" height="24"><span></span></div>
    <span data-e2e="video-time">${{video.time}}</span>
    <span data-e2e="video-likes">${{video.likes}}</span>
    <span data-e2e="video-comments">${{video.comments}}</span>
    <span data-e2e="video-collects">${{video.collects}}</span>`;
  item.querySelector('img.cover').alt = video.title;
  item.querySelector('[data-e2e="video-desc"]').textContent = video.title;
  item.querySelector('[data-e2e="video-author"] span').textContent = '@' + video.author;
  return item;
}}
function more() {{
  for (const video of videos.slice(shown, shown + 12)) list.appendChild(card(video));
  shown = Math.min(videos.length, shown + 12);
}}
more();
let loading = false;
window.addEventListener('scroll', () => {{
  if (loading || shown >= videos.length) return;
  if (window.innerHeight + window.scrollY < document.documentElement.scrollHeight - 200) return;
  loading = true;
  setTimeout(() => {{ more(); loading = false; }}, 150);
}});
</script>
</body></html>
"""

LOGIN_WALL = """<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>抖音-记录美好生活</title></head>
<body>
<div id="login-panel-new" data-e2e="login-panel">
  <h2>登录后即可观看更多精彩视频</h2>
  <p>扫码登录</p>
</div>
</body></html>
"""

EMPTY = """<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>搜索结果</title></head>
<body><p>暂时没有找到相关视频</p></body></html>
"""

# A desktop video page: the player is made by the page's script a moment
# after the document, from the page's own data (as the platform's player does).
VIDEO_PAGE = """<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>{title} - 抖音</title></head>
<body>
<div id="player"></div>
<script id="RENDER_DATA" type="application/json">{data}</script>
<script>
setTimeout(() => {{
  const data = JSON.parse(decodeURIComponent(document.getElementById('RENDER_DATA').textContent));
  const video = document.createElement('video');
  video.muted = true;
  video.autoplay = true;
  video.src = data.app.videoDetail.video.playAddr[0].src;
  document.getElementById('player').appendChild(video);
}}, 400);
</script>
</body></html>
"""

# The share page a share link leads to: its data carries the play addresses.
SHARE_PAGE = """<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>{title}</title></head>
<body>
<div id="root"></div>
<script>window._ROUTER_DATA = {data};</script>
<script>
setTimeout(() => {{
  const item = window._ROUTER_DATA.loaderData['video_(id)/page'].videoInfoRes.item_list[0];
  const video = document.createElement('video');
  video.muted = true;
  video.src = item.video.play_addr.url_list[0];
  document.getElementById('root').appendChild(video);
}}, 300);
</script>
</body></html>
"""

SVG = """<svg xmlns="http://www.w3.org/2000/svg" width="270" height="360" viewBox="0 0 270 360">
<rect width="270" height="360" fill="{color}"/><text x="135" y="190" font-size="40" text-anchor="middle" fill="#fff">{label}</text></svg>"""


class DouyinFixture:
    def __init__(self, clip=None, audio=None):
        self.clip = clip
        self.audio = audio
        self.requests = []
        fixture = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                fixture.requests.append(self.path)
                fixture.answer(self, secure=self.server is fixture.server)

            def do_HEAD(self):
                self.head_only = True
                self.do_GET()

        self.media = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.media.daemon_threads = True
        self.base = f"http://127.0.0.1:{self.media.server_address[1]}"
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.folder = tempfile.mkdtemp(prefix="douyin-fixture-")
        certificate, key = os.path.join(self.folder, "site.crt"), os.path.join(self.folder, "site.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=www.douyin.com",
                        "-addext", "subjectAltName=" + ",".join(f"DNS:{host}" for host in HOSTS), "-keyout", key, "-out", certificate],
                       check=True, capture_output=True)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        for server in (self.media, self.server):
            threading.Thread(target=server.serve_forever, daemon=True).start()

    def host_rules(self):
        return ", ".join(f"MAP {host} 127.0.0.1:{self.port}" for host in HOSTS)

    def browser_launcher(self, folder, browser="/usr/bin/chromium"):
        """A program that starts the browser with the platform's hosts mapped here."""
        path = os.path.join(folder, "chromium-douyin-fixture")
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"#!/bin/sh\nexec {browser} '--host-resolver-rules={self.host_rules()}' --ignore-certificate-errors \"$@\"\n")
        os.chmod(path, 0o755)
        return path

    def share_link(self, video_id):
        return f"https://v.douyin.com/iR{video_id}/"

    def share_text(self, video_id, title="猫咪第1次反应测试，结果太意外了 #反应测试"):
        return f"7.43 复制打开抖音，看看【喵星人日记的作品】{title} {self.share_link(video_id)} 02/19 G@i.Pk lPx:/ 复制此链接，打开Dou音搜索，直接观看视频！"

    def media_url(self, video_id):
        return f"{self.base}/media/{video_id}.mp4"

    def answer(self, handler, secure):
        parsed = urllib.parse.urlparse(handler.path)
        path = urllib.parse.unquote(parsed.path)
        host = (handler.headers.get("Host") or "").split(":")[0]
        if secure and host == "v.douyin.com":
            code = path.strip("/")
            if code == "login":
                return self.send(handler, 200, "text/html; charset=utf-8", LOGIN_WALL)
            if not code.startswith("iR"):
                return self.send(handler, 404, "text/plain", "not found")
            target = f"https://www.iesdouyin.com/share/video/{code[2:]}/?region=CN&from=web_code_link"
            handler.send_response(302)
            handler.send_header("Location", target)
            handler.send_header("Content-Length", "0")
            handler.end_headers()
            return
        if secure and host == "www.iesdouyin.com" and path.startswith("/share/video/"):
            video_id = path.strip("/").rsplit("/", 1)[-1]
            item = {"aweme_id": video_id, "desc": f"猫咪的第{video_id[-1:]}次反应测试",
                    "video": {"play_addr": {"uri": video_id, "url_list": [self.media_url(video_id)]}, "duration": 2000}}
            if self.audio:
                # The audio-only stream, as the platform offers it beside the video.
                item["video"]["bit_rate_audio"] = [{"audio_meta": {"url_list": {"main_url": f"{self.base}/media/{video_id}.m4a"}}}]
            data = {"loaderData": {"video_(id)/page": {"videoInfoRes": {"item_list": [item]}}}}
            text = json.dumps(data, ensure_ascii=False).replace("</", "<\\/")
            return self.send(handler, 200, "text/html; charset=utf-8", SHARE_PAGE.format(title=html.escape(item["desc"]), data=text))
        if secure and path.startswith("/video/"):
            video_id = path.strip("/").rsplit("/", 1)[-1]
            detail = {"app": {"videoDetail": {"awemeId": video_id, "desc": f"猫咪视频 {video_id}", "video": {"playAddr": [{"src": self.media_url(video_id)}]}}}}
            data = urllib.parse.quote(json.dumps(detail, ensure_ascii=False))
            return self.send(handler, 200, "text/html; charset=utf-8", VIDEO_PAGE.format(title=html.escape(detail["app"]["videoDetail"]["desc"]), data=data))
        if path.startswith("/media/") and path.endswith(".m4a"):
            if not self.audio:
                return self.send(handler, 404, "text/plain", "no media")
            with open(self.audio, "rb") as media:
                return self.send(handler, 200, "audio/mp4", media.read())
        if path.startswith("/media/"):
            if not self.clip:
                return self.send(handler, 404, "text/plain", "no media")
            with open(self.clip, "rb") as media:
                return self.send(handler, 200, "video/mp4", media.read())
        if path.startswith(("/jingxuan/search/", "/search/")):
            keyword = path.rstrip("/").rsplit("/", 1)[-1]
            if keyword == "不响应":
                time.sleep(120)
                return
            if keyword == "登录墙":
                return self.send(handler, 200, "text/html; charset=utf-8", LOGIN_WALL)
            if keyword == "空结果":
                return self.send(handler, 200, "text/html; charset=utf-8", EMPTY)
            return self.page(handler, f"{keyword} - 抖音搜索", f"搜索：{keyword}", video_records(self.base))
        if path.startswith("/user/"):
            return self.page(handler, "橘猫阿福的主页 - 抖音", "橘猫阿福", video_records(self.base, 8, "橘猫阿福"))
        if path.startswith("/video/"):
            if not self.clip:
                return self.send(handler, 404, "text/plain", "no media")
            with open(self.clip, "rb") as media:
                return self.send(handler, 200, "video/mp4", media.read())
        if path.startswith(("/cover/", "/avatar/")):
            name = os.path.splitext(os.path.basename(path))[0]
            color = ["#f08a5d", "#b83b5e", "#6a2c70", "#3f72af"][sum(map(ord, name)) % 4]
            return self.send(handler, 200, "image/svg+xml", SVG.format(color=color, label=html.escape(name[-2:])))
        self.send(handler, 404, "text/plain", "not found")

    def page(self, handler, title, heading, videos):
        data = json.dumps(videos, ensure_ascii=False).replace("</", "<\\/")
        body = PAGE.format(title=html.escape(title), heading=html.escape(heading), data=data)
        self.send(handler, 200, "text/html; charset=utf-8", body)

    @staticmethod
    def send(handler, status, content_type, body):
        data = body.encode("utf-8") if isinstance(body, str) else body
        try:
            handler.send_response(status)
            handler.send_header("Content-Type", content_type)
            handler.send_header("Content-Length", str(len(data)))
            handler.end_headers()
            if not getattr(handler, "head_only", False):
                handler.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def stop(self):
        self.server.shutdown()
        self.media.shutdown()
        shutil.rmtree(self.folder, ignore_errors=True)
