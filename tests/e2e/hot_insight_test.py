"""The industry hot-video insight page on the real window, with our Node.js
extractor driving headless Chromium on the loopback stand-in of the platform's
site and the stand-in of the maker's server for the language model: a search
fills the pool and is stored as a task; reopening the page reloads it; six
videos are analysed (the analysis answer has prose around its JSON, the
rewrite answer no braces at all, so the scripts are the fallbacks); the chosen
script is imported by the voice-agent page; a login-wall page shows
the diagnostics with the login button; "本地播放" downloads a video through
the program's video text extractor (its page opened on the stand-in) and
plays it. The videos of the analysis are downloaded by the same extractor.
The search extractors are also run alone on the fixture pages. Screenshots
of the pool, the player, the diagnostics and the rewrite dialog in the light
and a dark skin."""

import argparse
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from copy_extraction_test import make_clip  # noqa: E402
from douyin_fixture import DouyinFixture  # noqa: E402
from webdriver import Harness, StandIn  # noqa: E402
from skins_test import Page  # noqa: E402

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SEARCH = "https://www.douyin.com/jingxuan/search/%E7%8C%AB%E5%92%AA?type=general"


def set_value(page, css, value):
    page.js("""
        const field = document.querySelector(arguments[0]);
        field.focus();
        field.value = arguments[1];
        field.dispatchEvent(new Event('input', { bubbles: true }));
    """, css, value)


def messages(page):
    return page.s.toasts()


def rows(home, sql):
    path = os.path.join(home, "data", "com.vorlaneai.app", "database", "vorlane.db")
    with sqlite3.connect(path, timeout=10) as db:
        return db.execute(sql).fetchall()


def check_extractors_alone(fixture, env, failures):
    """Both extractors honour the argument list on the fixture pages and print one result line."""
    profile = tempfile.mkdtemp(prefix="douyin-profile-")
    scripts = os.path.join(SOURCE, "resources", "scripts")
    cases = [
        (["node", os.path.join(scripts, "douyin_playwright_extractor.cjs")], SEARCH, 20, "ok", 20),
        (["node", os.path.join(scripts, "douyin_playwright_extractor.cjs")], "https://www.douyin.com/search/登录墙", 15, "need_login", 0),
        (["python3", "-B", os.path.join(scripts, "douyin_search_extractor.py")], "https://www.douyin.com/user/abc", 5, "ok", 5),
        (["python3", "-B", os.path.join(scripts, "douyin_search_extractor.py")], "https://www.douyin.com/search/登录墙", 15, "need_login", 0),
    ]
    for program, url, limit, status, count in cases:
        run = subprocess.run(program + ["--search-url", url, "--limit", str(limit), "--offset", "0", "--browser-profile", profile,
                                        "--headless", "1", "--edge", "/usr/bin/chromium"],
                             env=env, capture_output=True, text=True, timeout=90)
        lines = [line for line in run.stdout.splitlines() if line.lstrip().startswith("{")]
        if run.returncode != 0 or len(lines) != 1:
            failures.append(f"{program[-1]} on {url}: exit {run.returncode}, stdout {run.stdout[-400:]!r}, stderr {run.stderr[-400:]!r}")
            continue
        result = json.loads(lines[0])
        if result.get("pageStatus") != status or len(result["videos"]) != count or (status == "need_login") != result.get("needUserAction", False):
            failures.append(f"{program[-1]} on {url} gave {result.get('pageStatus')} with {len(result['videos'])} videos")
    shutil.rmtree(profile, ignore_errors=True)


STARTED = time.time()


def stage(what):
    print(f"[{time.time() - STARTED:5.1f} s] {what}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)

    home = tempfile.mkdtemp(prefix="vorlane-e2e-hot-")
    fixture = DouyinFixture(clip=make_clip(home))
    browser_env = {
        "VORLANE_BROWSER": "/usr/bin/chromium",
        "VORLANE_BROWSER_ARGS": json.dumps([f"--host-resolver-rules={fixture.host_rules()}", "--ignore-certificate-errors"]),
    }
    failures = []
    check_extractors_alone(fixture, dict(os.environ, **browser_env), failures)

    stage("extractors alone done")
    stand_in = StandIn(options.stand_in, os.path.join(home, "stand-in"))
    harness = Harness(options.app, home=home, extra_env={
        "API_BASE_URL": stand_in.base,
        **browser_env,
    })
    try:
        session = harness.start()
        page = Page(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench")
        page.resize(1440, 900)
        page.click(".nav-item[data-view='voice_agent']")
        page.wait("return !!document.querySelector('.video-copy-insight')", "the voice-agent page")
        page.click(".vci-tab[data-tab='hot']")
        page.wait("return !!document.querySelector('.hot-insight') && !document.querySelector('.route-loading')", "the insight page")

        stage("window ready")
        # The search: the default keyword's address on the platform's site.
        address = page.js("return document.querySelector('.hi-address input').value")
        if address != SEARCH:
            failures.append(f"the default search address is {address}")
        page.click(".hi-start")
        page.wait("return !!document.querySelector('.hi-overlay')", "the search overlay", timeout=10)
        page.wait("return !document.querySelector('.hi-overlay')", "the search to end", timeout=120)
        cards = page.js("return document.querySelectorAll('.hi-card').length")
        if cards != 24:
            failures.append(f"the pool shows {cards} cards; messages: {messages(page)}")
        likes = page.js("return [...document.querySelectorAll('.hi-card .hi-stats span:first-child')].map((s) => s.textContent.trim())")
        if len(likes) > 5 and likes[5] != "点赞 1.5万":
            failures.append(f"the sixth card's likes read {likes[5]!r}")
        tasks = rows(home, "SELECT id, sourceKey, videosJson FROM industry_hot_search_tasks")
        if len(tasks) != 1 or tasks[0][:2] != ("task-猫咪", "猫咪") or len(json.loads(tasks[0][2])) != 24:
            failures.append(f"the stored tasks: {[task[:2] for task in tasks]}")
        for skin in ("light", "dark-corvan"):
            page.skin(skin)
            session.screenshot(os.path.join(options.artifacts, f"hot-insight-pool-{skin}.png"))
        page.skin("light")

        # "本地播放": the video's page opened by the extractor, its media downloaded and played.
        page.js("document.querySelectorAll('.hi-card .hi-play')[0].click()")
        page.wait("const v = document.querySelector('.hi-video'); return !!v && v.readyState >= 1 && v.duration > 1.5",
                  "the downloaded video to play", timeout=180)
        source = page.js("return document.querySelector('.hi-video').currentSrc")
        if not source.startswith("http://127.0.0.1:") or "video-" not in source:
            failures.append(f"the player plays {source!r}")
        if not any(path.startswith("/video/7301000") for path in fixture.requests):
            failures.append(f"the video's page was not opened: {fixture.requests[-10:]}")
        # Muted, a play needs no gesture of the user's: what counts is that the download decodes and runs.
        page.js("const v = document.querySelector('.hi-video'); v.muted = true; v.play()")
        page.wait("return document.querySelector('.hi-video').currentTime > 0.3", "the video to run", timeout=60)
        for skin in ("light", "dark-corvan"):
            page.skin(skin)
            session.screenshot(os.path.join(options.artifacts, f"hot-insight-player-{skin}.png"))
        page.skin("light")
        page.js("document.querySelector('.hi-video').pause()")
        page.js("[...document.querySelectorAll('.el-dialog__headerbtn')].filter((b) => b.offsetParent).pop().click()")
        page.wait("return !document.querySelector('.hi-video') || !document.querySelector('.hi-video').offsetParent", "the player to close")

        stage("search done")
        # Leaving and reopening the page reloads the stored task.
        page.click(".hi-back")
        page.wait("return !!document.querySelector('.video-copy-insight')", "the voice-agent page again")
        page.click(".vci-tab[data-tab='hot']")
        page.wait("return document.querySelectorAll('.hi-card').length === 24", "the stored task's videos")

        stage("task reloaded")
        # Six videos, analysed against the stand-in's language model.
        for index in range(6):
            page.js("document.querySelectorAll('.hi-card .hi-select')[arguments[0]].click()", index)
        page.js("document.querySelectorAll('.hi-card .hi-select')[6].click()")
        page.wait("return window.__vorlaneToastLog.some((m) => m.textContent.includes('最多选择 6 个视频进行重点分析'))",
                  "the seventh selection's refusal")
        analysis = {"analyses": [{"contentType": f"模型类型{i}", "hook": f"模型钩子{i}", "structure": ["一", "二", "三"]} for i in range(6)],
                    "plans": [{"name": "模型方案"}]}
        stand_in.call("POST", "/__stand_in/llm", [
            {"result": "好的，以下是分析结果：\n" + json.dumps(analysis, ensure_ascii=False) + "\n以上，祝创作顺利。"},
            {"result": "抱歉，这次没有生成结构化结果。"},
        ])
        stand_in.call("POST", "/__stand_in/asr", [{"text": "大家好，这是猫咪的口播。"}] * 6)
        page.click(".hi-analyse")
        # Six downloads by the extractor, side by side, before the model is asked.
        page.wait("return document.querySelectorAll('.hi-script').length === 3", "the rewrite dialog", timeout=300)
        page.wait("return document.querySelector('.hi-analyse').textContent.trim() === '重点分析'", "the analysis to end", timeout=60)
        headings = page.js("return [...document.querySelectorAll('.hi-analysis h3')].map((h) => h.textContent.trim())")
        if headings != [f"模型类型{i}" for i in range(6)]:
            failures.append(f"the analysis cards read {headings}")
        titles = page.js("return [...document.querySelectorAll('.hi-script h3')].map((h) => h.textContent.trim())")
        if titles[0] != "模型方案: 反应测试" or not titles[1].startswith("Rewrite angle 2"):
            failures.append(f"the fallback scripts are titled {titles}")
        prompts = [json.loads(entry["body"])["prompt"] for entry in stand_in.requests_to("/api/client/vendor/call/llm", "POST")]
        if len(prompts) != 2 or "视频列表：" not in prompts[0] or "6. 标题：" not in prompts[0] or "用户业务信息：未填写" not in prompts[1] \
                or "字幕/口播：大家好，这是猫咪的口播。" not in prompts[0]:
            failures.append(f"the model was asked {len(prompts)} prompts")
        samples = rows(home, "SELECT sourceKey, extractionStatus, transcript FROM industry_hot_video_samples")
        if len(samples) != 6 or any(row != ("猫咪", "done", "大家好，这是猫咪的口播。") for row in samples):
            failures.append(f"the stored samples: {samples}")
        for skin in ("light", "dark-corvan"):
            page.skin(skin)
            session.screenshot(os.path.join(options.artifacts, f"hot-insight-rewrite-{skin}.png"))
        page.skin("light")

        stage("analysis done")
        # The third script goes to the voice-agent page.
        page.js("document.querySelectorAll('.hi-script')[2].click()")
        time.sleep(0.2)
        chosen = page.js("return document.querySelector('.hi-chosen').textContent.trim()")
        if chosen != f"已选择：{titles[2]}":
            failures.append(f"the footer reads {chosen!r}")
        # The hand-off detail is read off the window event; the page removes the stored record once imported.
        page.js("window.addEventListener('open-voice-agent-with-script', (e) => { window.__handOff = e.detail }, { once: true })")
        page.click(".hi-confirm")
        page.wait("return !!document.querySelector('.video-copy-insight')", "the voice-agent page after the hand-off")
        page.wait("return window.__vorlaneToastLog.some((m) => m.textContent.includes('已导入口播智能体文案编辑流程'))",
                  "the script's import")
        record = page.js("return window.__handOff || {}")
        if record.get("title") != titles[2] or not record.get("script", "").startswith("如果你也在做反应测试相关内容") \
                or not record.get("directToContent") or "封面文案：收藏备用" not in record.get("requirements", ""):
            failures.append(f"the hand-off detail: {record}")
        if page.js("return localStorage.getItem('voice_agent_pending_script')") is not None:
            failures.append("the pending script stayed in storage after its import")
        imported = page.js("return [...document.querySelectorAll('.video-copy-edit textarea')].map((t) => t.value).join('')")
        reference = page.js("return document.querySelector('.video-copy-edit .vce-reference').textContent.trim()")
        if imported != record.get("script") or reference != titles[2]:
            failures.append(f"the copy editor shows {imported!r} with the reference {reference!r}")
        if not page.js("return document.querySelector('.video-copy-insight').classList.contains('is-collapsed')"):
            failures.append("the copy-extraction card stayed open after the import")

        stage("hand-off done")
        # A login wall: the diagnostics with the login button.
        # The import collapsed the copy-extraction card; its tabs come back when it is opened.
        page.click(".video-copy-insight .wsc-toggle")
        page.click(".vci-tab[data-tab='hot']")
        page.wait("return document.querySelectorAll('.hi-card').length === 24", "the insight page with the stored task")
        set_value(page, ".hi-keyword input", "登录墙")
        # The page was kept with the first search's diagnostics: wait for this search to run and end.
        page.click(".hi-start")
        page.wait("return !!document.querySelector('.hi-overlay')", "the search overlay", timeout=10)
        page.wait("return !document.querySelector('.hi-overlay') && !!document.querySelector('.hi-diagnostics')", "the diagnostics", timeout=150)
        text = page.js("return document.querySelector('.hi-diagnostics').textContent")
        if "需要在浏览器中处理登录或验证后重试" not in text or "页面状态：需要登录" not in text or not page.js("return !!document.querySelector('.hi-login')"):
            failures.append(f"the diagnostics read {text!r}")
        # The failed search keeps its reason on show with a retry, and no longer claims to be running.
        failure = page.js("const p = document.querySelector('.hi-search-failure'); return p && { text: p.textContent, status: document.querySelector('.hi-status').textContent.trim() }")
        if not failure or "没有抓取到热门视频" not in failure["text"] or "重新抓取" not in failure["text"] or failure["status"]:
            failures.append(f"the failed search shows {failure}")
        for skin in ("light", "dark-corvan"):
            page.skin(skin)
            session.screenshot(os.path.join(options.artifacts, f"hot-insight-diagnostics-{skin}.png"))
        page.skin("light")
        # The retry runs the search again; with the industry's keyword it brings the videos back.
        set_value(page, ".hi-keyword input", "猫咪")
        page.click(".hi-search-failure .vl-failure-retry")
        page.wait("return document.querySelectorAll('.hi-card').length === 24 && !document.querySelector('.hi-search-failure')",
                  "the retried search", timeout=150)
        stage("diagnostics done")
        session.close()
    finally:
        harness.cleanup()
        stand_in.stop()
        fixture.stop()
        shutil.rmtree(home, ignore_errors=True)
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
