#!/usr/bin/env python3
"""Turns a shared video link or a local video into its spoken text.

    video_text_extractor.py (--url LINK [--browser-profile DIR] [--cookies-file FILE] | --video FILE)
        --temp-dir DIR [--skip-asr] [--prefer-audio --audio-threshold-mb N]

A link (or a whole pasted share text) is opened in a hidden browser, on the
user's Douyin profile when --browser-profile names one and the link is on
Douyin's own hosts (the user's login goes to no other site); the share link's redirects lead to the video's page,
whose media the browser reveals (video_page_resolver.cjs beside this script does
the browsing). A link that is itself a media file is downloaded without a
browser. With --prefer-audio, an audio-only stream the page offers is taken
instead of the video when it is no larger than the threshold. The audio is
extracted with ffmpeg; every file goes into --temp-dir under a name of its
own, so runs side by side never meet.

Unless --skip-asr, the speech is recognised by the local engine: FunASR (the
Python package `funasr` of the running Python) with the Paraformer model of
the "asr" folder of the user's local model folder, which the program passes
as VORLANE_LOCAL_ASR_DIR. Without a model there the run fails and says which
folder to fill, or to recognise in the cloud instead.

Prints one result object on the last line of stdout, exit code 0:
    {"success", "text", "segments": [{start, end, text}], "error", "video_path", "audio_path"}
(seconds in the segments). A run that cannot do its work reports success
false with the reason in "error"; log lines go to stderr.
"""

import argparse
import http.cookiejar
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.error
import urllib.parse
import urllib.request

# Hosts whose links are pages to be opened in the browser, never downloaded
# straight away: the short-video platforms and their share-link hosts.
PLATFORM_DOMAINS = ("douyin.com", "iesdouyin.com", "kuaishou.com", "chenzhongtech.com", "xiaohongshu.com", "xhslink.com",
                    "bilibili.com", "b23.tv")
# The hosts the user's Douyin profile is opened on: its login goes to no other site.
DOUYIN_DOMAINS = ("douyin.com", "iesdouyin.com")
MEDIA_EXTENSIONS = {"mp4", "mov", "webm", "mkv", "flv", "m4v", "avi", "m4a", "mp3", "aac", "wav", "ogg", "opus"}
VIDEO_TYPES = {"video/mp4": "mp4", "video/webm": "webm", "video/quicktime": "mov", "video/x-flv": "flv", "video/x-matroska": "mkv"}
AUDIO_TYPES = {"audio/mp4": "m4a", "audio/x-m4a": "m4a", "audio/mpeg": "mp3", "audio/mp3": "mp3", "audio/aac": "aac", "audio/wav": "wav",
               "audio/x-wav": "wav", "audio/ogg": "ogg", "audio/webm": "webm", "audio/opus": "opus"}
# Nothing this program works with is larger; a body beyond it is no video of a share page.
LARGEST_DOWNLOAD = 4 << 30
RESOLVER_TIMEOUT_SECONDS = 120
DOWNLOAD_TIMEOUT_SECONDS = 60
FFMPEG_TIMEOUT_SECONDS = 600
USER_AGENT = ("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36")

LOCAL_MODES = "「供应商云端」或「自定义 API」"


class Failure(Exception):
    """A run that cannot do its work: its reason goes to the page."""


def log(*parts):
    print("[video-text]", *parts, file=sys.stderr, flush=True)


def emit(result):
    print(json.dumps(result, ensure_ascii=False), flush=True)
    return 0


# ---------------------------------------------------------------------------
# Places
# ---------------------------------------------------------------------------

def resource_folders():
    """The resource folder the program uses, then the one this script came with."""
    folders = []
    configured = os.environ.get("VORLANE_RESOURCE_INSTALL_DIR", "").strip()
    if configured:
        folders.append(configured)
    own = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if own not in folders:
        folders.append(own)
    return folders


def find_program(name):
    """A tool the resource folder ships (native-tools), else the one on PATH."""
    for folder in resource_folders():
        candidate = os.path.join(folder, "native-tools", name)
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    return shutil.which(name)


def headless():
    if os.environ.get("VORLANE_FORCE_HIDDEN_BROWSER", "").strip() == "1":
        return True
    return os.environ.get("VORLANE_VIDEO_BROWSER_HEADLESS", "1").strip() != "0"


def own_file(folder, prefix, extension):
    """A new, empty file of this run in the work folder (created exclusively, for the owner alone)."""
    handle, path = tempfile.mkstemp(prefix=prefix, suffix="." + extension, dir=folder)
    os.close(handle)
    return path


def remove(path):
    try:
        if path:
            os.unlink(path)
    except OSError:
        pass


# ---------------------------------------------------------------------------
# Links
# ---------------------------------------------------------------------------

def share_link(text):
    """The first web address of a pasted share text, without the punctuation around it."""
    match = re.search(r"https?://[^\s\"'<>]+", text or "", re.I)
    if not match:
        return (text or "").strip()
    link = match.group(0)
    return link.rstrip(".,;:!?)]}，。；：！？、")


def host_of(link):
    return (urllib.parse.urlsplit(link).hostname or "").lower()


def on_domains(link, domains):
    host = host_of(link)
    return any(host == domain or host.endswith("." + domain) for domain in domains)


def is_platform_link(link):
    return on_domains(link, PLATFORM_DOMAINS)


def media_extension(content_type, address, kind):
    content_type = (content_type or "").split(";")[0].strip().lower()
    table = AUDIO_TYPES if kind == "audio" else VIDEO_TYPES
    if content_type in table:
        return table[content_type]
    path = urllib.parse.urlsplit(address).path
    extension = os.path.splitext(path)[1].lstrip(".").lower()
    if extension in MEDIA_EXTENSIONS:
        return extension
    return "m4a" if kind == "audio" else "mp4"


def is_media_type(content_type):
    content_type = (content_type or "").split(";")[0].strip().lower()
    return content_type.startswith(("video/", "audio/")) or content_type in ("application/octet-stream", "binary/octet-stream")


class Downloader:
    """HTTP downloads with the page's headers and the user's cookies."""

    def __init__(self, temp_dir, cookies_file):
        self.temp_dir = temp_dir
        self.jar = http.cookiejar.MozillaCookieJar()
        if cookies_file and cookies_file.strip():
            try:
                self.jar.load(cookies_file, ignore_discard=True, ignore_expires=True)
            except (OSError, http.cookiejar.LoadError) as error:
                log("the cookies file cannot be read; downloading without it:", error)
        self.opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(self.jar))

    def open(self, address, headers, method="GET"):
        request = urllib.request.Request(address, method=method, headers={
            "User-Agent": headers.get("User-Agent") or USER_AGENT,
            "Accept": "*/*",
            **({"Referer": headers["Referer"]} if headers.get("Referer") else {}),
            **({"Cookie": headers["Cookie"]} if headers.get("Cookie") else {}),
        })
        return self.opener.open(request, timeout=DOWNLOAD_TIMEOUT_SECONDS)

    def size(self, address, headers):
        try:
            with self.open(address, headers, method="HEAD") as response:
                return int(response.headers.get("Content-Length") or 0) or None
        except (OSError, ValueError, urllib.error.URLError):
            return None

    def fetch(self, address, headers, kind, response=None):
        """Downloads one media address (or reads the response already open
        for it) into a new file of the work folder; the file's path."""
        try:
            response = response or self.open(address, headers)
        except urllib.error.HTTPError as error:
            raise Failure(f"视频下载失败：服务器回复 HTTP {error.code}（{host_of(address)}）") from None
        except (OSError, urllib.error.URLError) as error:
            raise Failure(f"视频下载失败：无法连接 {host_of(address)}（{getattr(error, 'reason', error)}）") from None
        with response:
            content_type = response.headers.get("Content-Type", "")
            if not is_media_type(content_type) and not urllib.parse.urlsplit(address).path.lower().endswith(tuple(MEDIA_EXTENSIONS)):
                raise Failure(f"视频下载失败：链接返回的不是视频（{content_type.split(';')[0] or '未知类型'}）")
            path = own_file(self.temp_dir, "video-" if kind == "video" else "audio-download-",
                            media_extension(content_type, response.geturl(), kind))
            try:
                written = 0
                with open(path, "wb") as out:
                    while True:
                        block = response.read(1 << 20)
                        if not block:
                            break
                        written += len(block)
                        if written > LARGEST_DOWNLOAD:
                            raise Failure("视频下载失败：文件超过 4 GB")
                        out.write(block)
                if written == 0:
                    raise Failure("视频下载失败：下载到的文件是空的")
            except (OSError, urllib.error.URLError) as error:
                remove(path)
                raise Failure(f"视频下载失败：{error}") from None
            except Failure:
                remove(path)
                raise
        streams = media_streams(path)
        if not streams:
            remove(path)
            raise Failure("视频下载失败：下载到的文件不是可播放的视频或音频")
        log(f"downloaded {written} bytes from {host_of(address)} ({'+'.join(sorted(streams))})")
        return path


# ---------------------------------------------------------------------------
# The browser
# ---------------------------------------------------------------------------

def resolve_page(link, profile, temp_dir):
    """The page's media as video_page_resolver.cjs reports it; a fresh profile
    is tried when the browser cannot start on the user's (another browser may
    hold it open)."""
    resolver = os.path.join(os.path.dirname(os.path.abspath(__file__)), "video_page_resolver.cjs")
    node = shutil.which("node")
    if not node or not os.path.isfile(resolver):
        raise Failure("视频下载失败：缺少浏览器自动化组件（Node.js 或 video_page_resolver.cjs）")
    profiles = [profile] if profile else []
    profiles.append(None)
    last = None
    for chosen in profiles:
        scratch = None
        if chosen is None:
            scratch = tempfile.mkdtemp(prefix="browser-profile-", dir=temp_dir)
        try:
            command = [node, resolver, "--url", link, "--browser-profile", chosen or scratch, "--headless", "1" if headless() else "0"]
            try:
                run = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=RESOLVER_TIMEOUT_SECONDS)
            except subprocess.TimeoutExpired:
                raise Failure(f"视频下载失败：打开视频页面超过 {RESOLVER_TIMEOUT_SECONDS} 秒") from None
            errors = run.stderr.decode("utf-8", "replace").strip()
            if errors:
                log(errors)
            result = None
            for line in reversed(run.stdout.decode("utf-8", "replace").splitlines()):
                if line.strip().startswith("{"):
                    try:
                        result = json.loads(line)
                    except ValueError:
                        result = None
                    break
            if result is None:
                raise Failure(f"视频下载失败：浏览器没有返回结果（退出码 {run.returncode}）")
            if result.get("launchFailed") and chosen is not None:
                log("the browser did not start on the given profile; trying a fresh one:", result.get("error", ""))
                last = result
                continue
            return result
        finally:
            if scratch:
                shutil.rmtree(scratch, ignore_errors=True)
    raise Failure("视频下载失败：" + str((last or {}).get("error") or "浏览器无法启动"))


def pick_audio(result, downloader, threshold_bytes, headers_for):
    for item in result.get("audios") or []:
        size = item.get("size") or downloader.size(item["url"], headers_for(item["url"]))
        if size and size <= threshold_bytes:
            return item
    return None


def fetch_link(args, downloader):
    """(video path, audio path) of a link; one of them may be None."""
    link = share_link(args.url)
    if not re.match(r"https?://", link, re.I):
        raise Failure("视频下载失败：不是可打开的视频链接")
    log("link on", host_of(link))
    if not is_platform_link(link):
        # A plain link to a media file needs no browser.
        try:
            response = downloader.open(link, {})
        except (OSError, urllib.error.URLError):
            response = None
        if response is not None:
            if is_media_type(response.headers.get("Content-Type", "")):
                return downloader.fetch(link, {}, "video", response), None
            response.close()

    profile = args.browser_profile
    if profile and not on_domains(link, DOUYIN_DOMAINS):
        log("the link is not on the platform's own hosts: it is opened without the user's profile")
        profile = None
    result = resolve_page(link, profile, args.temp_dir)
    if not result.get("success"):
        raise Failure("视频下载失败：" + str(result.get("error") or "页面上没有找到可下载的视频"))
    page = result.get("pageUrl") or link
    cookies = result.get("cookies") or {}

    def headers_for(address):
        return {"User-Agent": result.get("userAgent") or USER_AGENT, "Referer": page, "Cookie": cookies.get(address, "")}

    if args.prefer_audio:
        audio = pick_audio(result, downloader, args.audio_threshold_mb * 1024 * 1024, headers_for)
        if audio:
            return None, downloader.fetch(audio["url"], headers_for(audio["url"]), "audio")
    failures = []
    for item in result.get("videos") or []:
        try:
            return downloader.fetch(item["url"], headers_for(item["url"]), "video"), None
        except Failure as failure:
            failures.append(str(failure))
    for item in result.get("audios") or []:
        try:
            return None, downloader.fetch(item["url"], headers_for(item["url"]), "audio")
        except Failure as failure:
            failures.append(str(failure))
    raise Failure(failures[0] if failures else "视频下载失败：页面上没有找到可下载的视频")


# ---------------------------------------------------------------------------
# Media
# ---------------------------------------------------------------------------

def media_streams(path):
    """The kinds of stream ffprobe finds in a file ("video", "audio"); empty when it reads none."""
    ffprobe = find_program("ffprobe")
    if not ffprobe:
        raise Failure("缺少 ffprobe，无法检查视频文件")
    try:
        run = subprocess.run([ffprobe, "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", path],
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        return set()
    if run.returncode != 0:
        return set()
    return {line.strip() for line in run.stdout.decode("utf-8", "replace").splitlines() if line.strip() in ("video", "audio")}


def extract_audio(video, temp_dir, rate=16000, extension="mp3"):
    """The audio of a video as mono audio in a new file of the work folder; None when it has none."""
    ffmpeg = find_program("ffmpeg")
    if not ffmpeg:
        raise Failure("缺少 ffmpeg，无法提取音频")
    path = own_file(temp_dir, "audio-", extension)
    command = [ffmpeg, "-nostdin", "-v", "error", "-y", "-i", video, "-vn", "-ac", "1", "-ar", str(rate)]
    command += ["-ab", "64k"] if extension == "mp3" else ["-c:a", "pcm_s16le"]
    try:
        run = subprocess.run(command + [path], stdin=subprocess.DEVNULL, capture_output=True, timeout=FFMPEG_TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        remove(path)
        raise Failure(f"音频提取超过 {FFMPEG_TIMEOUT_SECONDS} 秒") from None
    if run.returncode != 0 or os.path.getsize(path) == 0:
        remove(path)
        reason = run.stderr.decode("utf-8", "replace").strip().splitlines()
        log("no audio extracted:", reason[-1] if reason else f"exit {run.returncode}")
        return None
    return path


# ---------------------------------------------------------------------------
# Recognition
# ---------------------------------------------------------------------------

def is_model_folder(folder):
    return os.path.isfile(os.path.join(folder, "config.yaml")) or os.path.isfile(os.path.join(folder, "configuration.json"))


def asr_models(slot):
    """(recognition model, voice-activity model, punctuation model) of the asr folder: the folder
    itself or a subfolder holds the recognition model; subfolders named for vad and punc the others."""
    subfolders = sorted(os.path.join(slot, name) for name in os.listdir(slot) if os.path.isdir(os.path.join(slot, name)))
    models = [folder for folder in subfolders if is_model_folder(folder)]
    vad = next((folder for folder in models if "vad" in os.path.basename(folder).lower()), None)
    punc = next((folder for folder in models if "punc" in os.path.basename(folder).lower()), None)
    main = slot if is_model_folder(slot) else next((folder for folder in models if folder not in (vad, punc)), None)
    return main, vad, punc


def seconds(value):
    try:
        return round(float(value) / 1000.0, 3)
    except (TypeError, ValueError):
        return None


def tidy(text):
    # The recogniser spaces out Chinese characters it returns one by one.
    text = re.sub(r"(?<=[\u3000-\u9fff\uff00-\uffef])\s+(?=[\u3000-\u9fff\uff00-\uffef])", "", str(text or ""))
    return text.strip()


def recognise(audio, temp_dir):
    slot = os.environ.get("VORLANE_LOCAL_ASR_DIR", "").strip()
    if not slot:
        raise Failure("本地语音识别没有可用的模型：尚未设置本地模型目录。请在「模型设置 → 本地模型目录」中选择一个文件夹，"
                      "把 FunASR / Paraformer 语音识别模型放进其中的 asr 文件夹；或在「模型设置 → 语音识别」中改用" + LOCAL_MODES + "。")
    main = vad = punc = None
    if os.path.isdir(slot):
        main, vad, punc = asr_models(slot)
    if not main:
        raise Failure("本地语音识别没有可用的模型：请把 FunASR / Paraformer 语音识别模型放进本地模型目录的 asr 文件夹 " + slot
                      + "；或在「模型设置 → 语音识别」中改用" + LOCAL_MODES + "。")
    try:
        from funasr import AutoModel  # noqa: PLC0415 (only when the engine is installed)
    except ImportError as error:
        raise Failure("本地语音识别引擎未安装：请在程序的 Python 运行环境（python-runtime）中安装 FunASR（Python 包 funasr 及其依赖）；"
                      "或在「模型设置 → 语音识别」中改用" + LOCAL_MODES + "。（" + str(error) + "）") from None
    if not audio:
        raise Failure("视频中没有可识别的音频")
    wav = extract_audio(audio, temp_dir, extension="wav")
    if not wav:
        raise Failure("视频中没有可识别的音频")
    try:
        options = {"model": main, "disable_update": True, "device": "cpu"}
        if vad:
            options["vad_model"] = vad
        if punc:
            options["punc_model"] = punc
        log("recognising with", main)
        engine = AutoModel(**options)
        results = engine.generate(input=wav, batch_size_s=300, sentence_timestamp=bool(vad and punc))
    except Exception as error:  # noqa: BLE001 (any engine failure is reported the same way)
        raise Failure("本地语音识别失败：" + str(error)) from None
    finally:
        remove(wav)
    texts, segments = [], []
    for result in results or []:
        if not isinstance(result, dict):
            continue
        text = tidy(result.get("text"))
        if text:
            texts.append(text)
        sentences = result.get("sentence_info") or []
        for sentence in sentences:
            start, end, words = seconds(sentence.get("start")), seconds(sentence.get("end")), tidy(sentence.get("text"))
            if start is not None and end is not None and words:
                segments.append({"start": start, "end": end, "text": words})
        stamps = result.get("timestamp") or []
        if not sentences and text and stamps and isinstance(stamps[0], (list, tuple)) and isinstance(stamps[-1], (list, tuple)):
            start, end = seconds(stamps[0][0]), seconds(stamps[-1][-1])
            if start is not None and end is not None:
                segments.append({"start": start, "end": end, "text": text})
    return "".join(texts), segments


# ---------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description="video text extractor", allow_abbrev=False)
    parser.add_argument("--url")
    parser.add_argument("--video")
    parser.add_argument("--browser-profile")
    parser.add_argument("--cookies-file")
    parser.add_argument("--temp-dir", required=True)
    parser.add_argument("--skip-asr", action="store_true")
    parser.add_argument("--prefer-audio", action="store_true")
    parser.add_argument("--audio-threshold-mb", type=float, default=5.0)
    args = parser.parse_args()

    video = audio = None
    try:
        os.makedirs(args.temp_dir, mode=0o700, exist_ok=True)
        if args.url:
            video, audio = fetch_link(args, Downloader(args.temp_dir, args.cookies_file))
        elif args.video:
            if not os.path.isfile(args.video):
                raise Failure("视频文件不存在：" + args.video)
            video = args.video
        else:
            raise Failure("没有输入：请给出 --url 或 --video")
        if video and not audio:
            audio = extract_audio(video, args.temp_dir)
        text, segments = "", []
        if not args.skip_asr:
            text, segments = recognise(audio, args.temp_dir)
        return emit({"success": True, "text": text, "segments": segments, "error": None, "video_path": video, "audio_path": audio})
    except Failure as failure:
        log(str(failure))
        return emit({"success": False, "text": "", "segments": [], "error": str(failure), "video_path": video, "audio_path": audio})


if __name__ == "__main__":
    sys.exit(main())
