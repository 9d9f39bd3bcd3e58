"""The publishing runtime itself, on Debian's Chromium under Xvfb, against the
platforms' stand-in pages: a login window leaves the platform's cookie in the
profile once it is closed; a publish fills in video, title, description,
tags and cover and reports success, whether it presses "发布" itself or the
user does; a platform without a login, a post left unconfirmed and a missing
video are reported as they are."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from platform_stand_in import PlatformStandIn, close_window, cookie_hosts  # noqa: E402
from webdriver import Harness  # noqa: E402

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
RUNTIME = os.path.join(SOURCE, "resources", "scripts", "vl_publish_runtime.cjs")


def make_media(folder):
    video = os.path.join(folder, "成片.mp4")
    cover = os.path.join(folder, "cover.png")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x3268f6:s=320x568:d=1",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", video], check=True)
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0xff8800:s=320x568", "-frames:v", "1", cover],
                   check=True)
    return video, cover


def main():
    parser = argparse.ArgumentParser()
    parser.parse_args()
    home = tempfile.mkdtemp(prefix="vorlane-runtime-")
    stand_in = PlatformStandIn(home)
    harness = Harness(None, home=home)
    failures = []
    try:
        env = dict(os.environ, DISPLAY=harness.start_display(), HOME=home, VORLANE_BROWSER=shutil.which("chromium"),
                   VORLANE_PUBLISH_STEP_TIMEOUT_SECONDS="20", **stand_in.environment())
        video, cover = make_media(home)
        profiles = {key: os.path.join(home, "profiles", f"{key}-local") for key in ("douyin", "xiaohongshu")}
        for profile in profiles.values():
            os.makedirs(profile, mode=0o700)

        # Login mode: one result line, then the runtime lives until the window closes.
        login = subprocess.Popen(["node", RUNTIME, "--mode", "login", "--platform", "douyin", "--userDataDir", profiles["douyin"]],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        line = login.stdout.readline().decode()
        login.stdout.close()
        result = json.loads(line)
        if result != {"success": True, "url": f"https://creator.douyin.com:{stand_in.port}/login"}:
            failures.append(f"the login reported {line!r}")
        time.sleep(1)
        if login.poll() is not None:
            failures.append("the login runtime ended while its window was open")
        close_window(profiles["douyin"])
        try:
            login.wait(timeout=20)
        except subprocess.TimeoutExpired:
            login.kill()
            failures.append("the login runtime outlived its window")
        if ".douyin.com" not in cookie_hosts(profiles["douyin"]):
            failures.append(f"no douyin cookie after the login: {cookie_hosts(profiles['douyin'])}")

        def publish(platform, auto_publish, video_path=video, extra_env=None):
            arguments = ["node", RUNTIME, "--mode", "publish", "--platform", platform, "--userDataDir", profiles.get(platform, profiles["douyin"]),
                         "--videoPath", video_path, "--coverPath", cover, "--title", "-三个效率方法", "--description", "早起、复盘、专注",
                         "--tags", json.dumps(["效率", "早起"], ensure_ascii=False, separators=(",", ":")), "--autoPublish", auto_publish]
            run = subprocess.run(arguments, capture_output=True, env=dict(env, **(extra_env or {})), timeout=120)
            lines = [text for text in run.stdout.decode().splitlines() if text.strip()]
            if run.returncode != 0 or len(lines) != 1:
                failures.append(f"{platform} publish printed {lines} (exit {run.returncode}): {run.stderr.decode()[-2000:]}")
                return {}
            return json.loads(lines[0])

        expected_post = {"video": {"name": "成片.mp4", "size": os.path.getsize(video)}, "title": "-三个效率方法",
                         "description": "早起、复盘、专注 #效率 #早起", "cover": {"name": "cover.png", "size": os.path.getsize(cover)}}
        done = publish("douyin", "true")
        if done != {"success": True, "status": "success", "message": "抖音发布成功"}:
            failures.append(f"the douyin publish reported {done}")
        if stand_in.published != [("douyin", expected_post)]:
            failures.append(f"douyin received {stand_in.published}")

        # The user presses 发布 in the window.
        stand_in.auto_confirm = True
        confirmed = publish("douyin", "false")
        if confirmed.get("status") != "success" or len(stand_in.published) != 2:
            failures.append(f"the confirmed publish reported {confirmed}; received {len(stand_in.published)} posts")
        stand_in.auto_confirm = False
        pending = publish("douyin", "false", extra_env={"VORLANE_PUBLISH_CONFIRM_TIMEOUT_SECONDS": "2"})
        if pending != {"success": True, "status": "manual_pending", "message": "已在抖音填写发布信息，请在平台确认发布结果"}:
            failures.append(f"the unconfirmed publish reported {pending}")

        refused = publish("xiaohongshu", "true")
        if refused != {"success": False, "status": "failed", "message": "小红书未登录或登录已失效，请先在账号管理中登录"}:
            failures.append(f"a publish without a login reported {refused}")
        missing = publish("douyin", "true", video_path=os.path.join(home, "none.mp4"))
        if missing.get("success") is not False or "视频文件不存在" not in missing.get("message", ""):
            failures.append(f"a missing video reported {missing}")
        if len(stand_in.published) != 2:
            failures.append(f"posts received: {stand_in.published}")
    finally:
        harness.cleanup()
        stand_in.stop()
        shutil.rmtree(home, ignore_errors=True)
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
