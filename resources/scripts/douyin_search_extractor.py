#!/usr/bin/env python3
"""Lists the videos of one Douyin page (a search-result page or a creator's
home page): a second opinion beside the Node.js extractor, on Python's
standard library alone.

    douyin_search_extractor.py --search-url URL --limit N --offset N
        --browser-profile DIR --headless 1 [--edge BROWSER]

The browser renders the page headless on the user's Douyin profile (so the
user's login applies) and hands over the finished document; the video cards
are read from it. Prints one ScriptSearchResult as compact JSON on a line of
its own and exits 0 when the result is to be used; a page that wants a login
or a check is reported with pageStatus "need_login" or "need_verify" and
needUserAction. Without a browser, or when the page cannot be rendered, it
exits 1 with the reason in `error`.
"""

import argparse
import html.parser
import json
import os
import re
import shutil
import subprocess
import sys
import urllib.parse

RENDER_TIMEOUT_SECONDS = 50
# How long the page's own scripts may run before the document is taken.
SCRIPT_TIME_BUDGET_MS = 6000
BROWSER_NAMES = ("chromium", "chromium-browser", "google-chrome", "microsoft-edge")
VOID_ELEMENTS = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track", "wbr"}


class Node:
    __slots__ = ("tag", "attrs", "parent", "children", "text")

    def __init__(self, tag, attrs, parent):
        self.tag = tag
        self.attrs = dict(attrs)
        self.parent = parent
        self.children = []
        self.text = []

    def walk(self):
        stack = [self]
        while stack:
            node = stack.pop()
            yield node
            stack.extend(reversed(node.children))

    def text_content(self):
        parts = []
        stack = [self]
        while stack:
            node = stack.pop()
            if isinstance(node, str):
                parts.append(node)
                continue
            # Text and child elements in document order.
            stack.extend(reversed(node.text))
        return re.sub(r"\s+", " ", "".join(parts)).strip()

    def find(self, predicate):
        return next((node for node in self.walk() if node is not self and predicate(node)), None)


class TreeBuilder(html.parser.HTMLParser):
    """A plain element tree of the rendered document (no scripts, no styles)."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.root = Node("#document", [], None)
        self.current = self.root
        self.skipping = 0

    def handle_starttag(self, tag, attrs):
        if tag in ("script", "style"):
            self.skipping += 1
            return
        node = Node(tag, attrs, self.current)
        self.current.children.append(node)
        self.current.text.append(node)
        if tag not in VOID_ELEMENTS:
            self.current = node

    def handle_startendtag(self, tag, attrs):
        node = Node(tag, attrs, self.current)
        self.current.children.append(node)
        self.current.text.append(node)

    def handle_endtag(self, tag):
        if tag in ("script", "style"):
            self.skipping = max(0, self.skipping - 1)
            return
        node = self.current
        while node is not self.root and node.tag != tag:
            node = node.parent
        if node is not self.root:
            self.current = node.parent

    def handle_data(self, data):
        if not self.skipping:
            self.current.text.append(data)


def attribute(node, name):
    return (node.attrs.get(name) or "") if node else ""


def by_e2e(root, value):
    return root.find(lambda node: attribute(node, "data-e2e") == value)


def parse_count(text):
    match = re.search(r"([\d.,]+)\s*([万wW])?", text or "")
    if not match:
        return None
    try:
        number = float(match.group(1).replace(",", ""))
    except ValueError:
        return None
    return round(number * 10000 if match.group(2) else number)


def card_of(link):
    node = link
    while node is not None and node.tag != "#document":
        e2e = attribute(node, "data-e2e")
        if node.tag == "li" or e2e.endswith("-card") or e2e.endswith("-item"):
            return node
        node = node.parent
    return link


def read_cards(root, base_url):
    seen = set()
    cards = []
    for link in root.walk():
        if link.tag != "a":
            continue
        href = attribute(link, "href")
        match = re.search(r"/video/([\w-]+)", href)
        if not match or match.group(1) in seen:
            continue
        seen.add(match.group(1))
        card = card_of(link)
        author = by_e2e(card, "video-author")
        avatar = (author.find(lambda node: node.tag == "img") if author else None) or \
            card.find(lambda node: node.tag == "img" and attribute(node, "data-e2e") == "author-avatar")
        cover = card.find(lambda node: node.tag == "img" and node is not avatar)

        def text(name):
            found = by_e2e(card, name)
            return found.text_content() if found else ""

        cards.append({
            "id": match.group(1),
            "url": urllib.parse.urljoin(base_url, href),
            "title": text("video-desc") or attribute(cover, "alt") or attribute(link, "title"),
            "author": (author.text_content() if author else "").lstrip("@"),
            "authorAvatar": urllib.parse.urljoin(base_url, attribute(avatar, "src")) if avatar else "",
            "coverUrl": urllib.parse.urljoin(base_url, attribute(cover, "src")) if cover else "",
            "durationText": text("video-duration"),
            "publishTime": text("video-time"),
            "likes": parse_count(text("video-likes")),
            "comments": parse_count(text("video-comments")),
            "collects": parse_count(text("video-collects")),
        })
    return cards


def page_marks(root):
    def login(node):
        element_id = attribute(node, "id")
        return attribute(node, "data-e2e") == "login-panel" or element_id.startswith(("login-panel", "login-pannel"))

    def check(node):
        return attribute(node, "data-e2e") == "captcha" or attribute(node, "id") in ("captcha_container", "captcha-verify-image")

    return root.find(login) is not None, root.find(check) is not None


def keyword_of(address):
    match = re.search(r"/search/([^/?#]+)", address)
    return urllib.parse.unquote(match.group(1)).strip() if match else ""


def to_video(card, keyword, missing):
    for name, present in (("title", card["title"]), ("author", card["author"]), ("likes", card["likes"] is not None),
                          ("coverUrl", card["coverUrl"])):
        if not present and name not in missing:
            missing.append(name)
    title = card["title"] or f"抖音视频 {card['id']}"
    hashtag = re.search(r"#([^#\s]+)", title)
    label = re.sub(r"#\S+", "", title).strip() or title
    complete = bool(card["title"] and card["author"] and card["likes"] is not None)
    return {
        "id": card["id"],
        "url": card["url"],
        "title": title,
        "author": card["author"] or "未知作者",
        "authorAvatar": card["authorAvatar"],
        "coverLabel": label[:12],
        "coverUrl": card["coverUrl"],
        "durationText": card["durationText"],
        "publishTime": card["publishTime"],
        "likes": card["likes"] or 0,
        "comments": card["comments"] or 0,
        "collects": card["collects"] or 0,
        "topic": hashtag.group(1) if hashtag else (keyword or "热门视频"),
        "summary": title,
        "status": "ok" if complete else "partial",
    }


def find_browser(configured):
    # The program passes the browser it found both as --edge and as
    # VORLANE_BROWSER in the environment.
    for candidate in (configured, os.environ.get("VORLANE_BROWSER", "").strip()):
        if candidate and os.path.isfile(candidate):
            return candidate
        if candidate and os.sep not in candidate and shutil.which(candidate):
            return shutil.which(candidate)
    for name in BROWSER_NAMES:
        found = shutil.which(name)
        if found:
            return found
    return None


def extra_browser_arguments():
    """VORLANE_BROWSER_ARGS: a JSON array of extra browser arguments (anything else is ignored)."""
    text = os.environ.get("VORLANE_BROWSER_ARGS", "").strip()
    if not text:
        return []
    try:
        values = json.loads(text)
    except ValueError:
        values = None
    if isinstance(values, list) and all(isinstance(value, str) for value in values):
        return values
    print("[douyin-search] VORLANE_BROWSER_ARGS is not a JSON array of texts; it is ignored", file=sys.stderr, flush=True)
    return []


def render(browser, profile, address, headless):
    command = [browser]
    if headless:
        command.append("--headless")
    command += ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-breakpad", f"--user-data-dir={profile}", f"--virtual-time-budget={SCRIPT_TIME_BUDGET_MS}"]
    command += extra_browser_arguments() + ["--dump-dom", address]
    # The browser keeps its sandbox (the page is a third-party site, the
    # profile holds the user's login); only for the root user, for whom it
    # cannot start, does it run without.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        print("[douyin-search] running as root: the browser runs without its sandbox", file=sys.stderr, flush=True)
        command.insert(1, "--no-sandbox")
    # The browser stays in this process's group: whoever stops this run by
    # its group stops the browser with it.
    run = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=RENDER_TIMEOUT_SECONDS)
    return run.returncode, run.stdout.decode("utf-8", errors="replace"), run.stderr.decode("utf-8", errors="replace")


def emit(result, code):
    print(json.dumps(result, ensure_ascii=False, separators=(",", ":")), flush=True)
    return code


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--search-url", default="")
    parser.add_argument("--limit", type=int, default=15)
    parser.add_argument("--offset", type=int, default=0)
    parser.add_argument("--browser-profile", default="")
    parser.add_argument("--headless", default="1")
    parser.add_argument("--edge", default="")
    args, _ = parser.parse_known_args()
    if not args.search_url:
        return emit({"success": False, "videos": [], "error": "缺少 --search-url 参数"}, 2)
    browser = find_browser(args.edge)
    if not browser:
        return emit({"success": False, "videos": [], "error": "未找到可用的浏览器（Chromium / Chrome / Edge）"}, 1)
    profile = args.browser_profile or os.path.join(os.path.expanduser("~"), ".cache", "douyin-search-profile")

    print(f"[douyin-search] rendering {args.search_url}", file=sys.stderr, flush=True)
    try:
        code, document, errors = render(browser, profile, args.search_url, args.headless != "0")
    except subprocess.TimeoutExpired:
        return emit({"success": False, "videos": [], "error": f"页面渲染超过 {RENDER_TIMEOUT_SECONDS} 秒"}, 1)
    except OSError as error:
        return emit({"success": False, "videos": [], "error": f"浏览器启动失败：{error}"}, 1)
    if code != 0 or "<html" not in document.lower():
        reason = errors.strip().splitlines()[-1] if errors.strip() else f"浏览器退出码 {code}"
        return emit({"success": False, "videos": [], "error": f"页面渲染失败：{reason}"}, 1)

    builder = TreeBuilder()
    builder.feed(document)
    builder.close()
    cards = read_cards(builder.root, args.search_url)
    login_wall, verification = page_marks(builder.root)
    keyword = keyword_of(args.search_url)
    limit = max(1, args.limit)
    offset = max(0, args.offset)
    missing = []
    videos = [to_video(card, keyword, missing) for card in cards[offset:offset + limit]]
    result = {
        "success": True,
        "videos": videos,
        "total": len(videos),
        "sourceMode": "douyin_rendered_page",
        "foundCount": len(cards),
        "validCount": sum(1 for card in cards if card["title"] and card["author"] and card["likes"] is not None),
        "missingFields": missing,
    }
    if videos:
        result.update(pageStatus="ok", pageStatusText=f"已抓取到 {len(videos)} 条视频")
    elif login_wall:
        result.update(pageStatus="need_login", pageStatusText="抖音要求登录后才能查看该页面，请先完成抖音登录", needUserAction=True)
    elif verification:
        result.update(pageStatus="need_verify", pageStatusText="抖音要求完成安全验证，请在浏览器中验证后重试", needUserAction=True)
    else:
        result.update(pageStatus="empty", pageStatusText="页面上没有找到视频")
    return emit(result, 0)


if __name__ == "__main__":
    sys.exit(main())
