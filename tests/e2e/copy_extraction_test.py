"""The copy extraction card and the title-tag card on the real window, against
the stand-in of the maker's server (recognition relay, uploads) and the
stand-in of the platform's site (share links and share pages): a pasted
Douyin share text ends, through the program's video text extractor (the share
page opened in the hidden browser on the user's Douyin profile, the video
downloaded, its audio extracted) and the cloud recognition relay, in
extracted copy, an extraction record and a copy_extract step; with local
recognition and no local model the card says which folder to fill; the
history restores a run; "仅删除记录" keeps the downloaded files while
"删除记录和本地文件" removes them; two quick edits in the title-tag card make
one title_tag step and a restore makes none. Screenshots of the card's tabs
and of every history dialog, in the light and a dark skin."""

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
from cutting_test import choose_local_recognition  # noqa: E402
from douyin_fixture import DouyinFixture  # noqa: E402
from webdriver import Harness, StandIn  # noqa: E402
from skins_test import Page  # noqa: E402

# The recogniser answers with the talk twice over; the card keeps it once.
TALK = "大家好，今天分享三个提高效率的小方法。第一，把最重要的事情放在上午完成。第二，每天留出半小时复盘。"
# The workflow page keeps an extracted text one sentence per line.
TALK_LINES = "大家好，\n今天分享三个提高效率的小方法。\n第一，\n把最重要的事情放在上午完成。\n第二，\n每天留出半小时复盘。"


def make_clip(folder):
    path = os.path.join(folder, "clip.mp4")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x3268f6:s=320x568:d=2",
                    "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-shortest", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                    "-c:a", "aac", path], check=True)
    return path


class Library:
    def __init__(self, home):
        self.path = os.path.join(home, "data", "com.vorlaneai.app", "database", "vorlane.db")

    def rows(self, sql, *args):
        with sqlite3.connect(self.path, timeout=10) as db:
            return db.execute(sql, args).fetchall()

    def execute(self, sql, *args):
        with sqlite3.connect(self.path, timeout=10) as db:
            db.execute(sql, args)


def set_value(page, css, value):
    """What a paste or typing does to a field: its value, then the input event the page listens to."""
    set_values(page, [(css, value)])


def set_values(page, fields):
    """Several fields changed one right after the other, in one turn of the
    page: quick edits stay quick however long a round trip of the driver takes."""
    page.js("""
        for (const [css, value] of arguments[0]) {
          const field = document.querySelector(css);
          field.focus();
          field.value = value;
          field.dispatchEvent(new Event('input', { bubbles: true }));
        }
    """, [list(field) for field in fields])


def messages(page):
    return page.s.toasts()


def history_files(library, step_id):
    (output,) = library.rows("SELECT outputJson FROM workflow_steps WHERE id = ?", step_id)[0]
    output = json.loads(output)
    return [output["downloadedVideoPath"], output["audioPath"]]


def extract(page, session, expected):
    page.click(".vci-extract")
    page.wait("return document.querySelector('.vci-extract').textContent.trim() === '提取中...'", "the run to start", timeout=10)
    page.wait("return document.querySelector('.vci-extract').textContent.trim() === '提取文案'", "the run to end", timeout=90)
    text = page.js("return document.querySelector('.vci-transcript textarea').value")
    if text != expected:
        raise AssertionError(f"the transcript reads {text!r}; messages: {messages(page)}")


def open_copy_history(page):
    page.click(".vci-history")
    page.wait("return document.querySelectorAll('.copy-extract-history-dialog .history-card').length > 0 && "
              "!document.querySelector('.copy-extract-history-dialog .history-state')", "the copy-extraction history")


VISIBLE_BOX = """
    const boxes = [...document.querySelectorAll('.el-message-box')].filter((box) => box.offsetParent !== null);
    const box = boxes[boxes.length - 1] || null;
"""


def delete_entry(page, index, choice):
    """Deletes one history entry through the confirmation: 'files', 'records' or 'escape'."""
    page.js("document.querySelectorAll('.copy-extract-history-dialog .history-delete')[arguments[0]].click()", index)
    page.wait(VISIBLE_BOX + "return !!box && box.textContent.includes('仅删除记录')", "the confirmation")
    time.sleep(0.3)
    if choice == "escape":
        page.js("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))")
    else:
        page.js(VISIBLE_BOX + "box.querySelector(arguments[0]).click()",
                ".el-message-box__btns .el-button--primary" if choice == "files" else ".el-message-box__btns .el-button:not(.el-button--primary)")
    page.wait(VISIBLE_BOX + "return !box", "the confirmation to close")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)

    home = tempfile.mkdtemp(prefix="vorlane-e2e-copy-")
    media = os.path.join(home, "share")
    os.makedirs(media)
    clip = make_clip(media)
    with open(clip, "rb") as handle:
        clip_bytes = handle.read()
    platform = DouyinFixture(clip=clip)
    stand_in = StandIn(options.stand_in, os.path.join(home, "stand-in"))
    stand_in.call("POST", "/__stand_in/copy-asr", {"text": TALK + TALK, "textPath": "data.text", "segmentsKey": "utterances",
                                                   "segmentsUnder": "data"})
    harness = Harness(options.app, home=home, extra_env={
        "API_BASE_URL": stand_in.base,
        "VORLANE_BROWSER": "/usr/bin/chromium",
        "VORLANE_BROWSER_ARGS": json.dumps([f"--host-resolver-rules={platform.host_rules()}", "--ignore-certificate-errors"]),
    })
    profile = os.path.join(home, "data", "com.vorlaneai.app", "douyin-browser-profile")
    work = os.path.join(home, "cache", "com.vorlaneai.app", "tmp", "vorlane-temp", "voice_agent")
    library = Library(home)
    failures = []
    try:
        session = harness.start()
        page = Page(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench")
        page.resize(1440, 900)
        page.click(".nav-item[data-view='voice_agent']")
        page.wait("return !!document.querySelector('.video-copy-insight') && !!document.querySelector('.title-tag-settings')", "the cards")

        # A share text as the platform hands it out, pasted into the link field:
        # the card keeps the share link (its trailing "/" cut).
        link = platform.share_link("7301002").rstrip("/")
        set_value(page, ".vci-link input", platform.share_text("7301002", "三个效率方法"))
        extract(page, session, TALK_LINES)
        if "文字提取成功！可以点击下方按钮进行仿写" not in messages(page):
            failures.append(f"no success message: {messages(page)}")
        if page.js("return document.querySelector('.vci-link input').value") != link:
            failures.append("the link field does not hold the bare link after the run")
        # The share link led the hidden browser, on the user's Douyin profile, to the share page.
        if not any(path.startswith("/share/video/7301002/") for path in platform.requests):
            failures.append(f"the share page was not opened: {platform.requests}")
        if not os.path.isdir(os.path.join(profile, "Default")):
            failures.append("the browser did not run on the Douyin profile")
        relayed = stand_in.requests_to("/api/client/vendor/call/asr", "POST")
        if len(relayed) != 1 or "/__oss/" not in json.loads(relayed[0]["body"])["videoUrl"]:
            failures.append(f"the vendor relay got {relayed}")

        records = library.rows("SELECT stage, status, cleanedText, sourceUrl, downloadedVideoPath, audioPath FROM video_copy_extract_records")
        if len(records) != 1 or records[0][:4] != ("done", "success", TALK, link):
            failures.append(f"the extraction record: {records}")
        else:
            downloaded, extracted = records[0][4], records[0][5]
            if os.path.dirname(downloaded) != work or open(downloaded, "rb").read() != clip_bytes:
                failures.append(f"the downloaded video {downloaded} is not the shared one")
            if os.path.dirname(extracted) != work or not os.path.getsize(extracted):
                failures.append(f"the extracted audio: {extracted}")
        steps = library.rows("SELECT id, workflowId FROM workflow_steps WHERE stage = 'copy_extract'")
        if len(steps) != 1:
            failures.append(f"copy_extract steps: {steps}")
        first_step, workflow_id = steps[0]
        first_files = history_files(library, first_step)
        if not all(os.path.isfile(path) for path in first_files):
            failures.append(f"the downloaded files of the first run: {first_files}")
        if page.js("return document.querySelector('.voice-agent-page').dataset.workflowId") != workflow_id:
            failures.append("the board did not take the workflow id of the saved history")

        # Screenshots of the three tabs, light and dark.
        for skin in ("light", "dark-corvan"):
            page.skin(skin)
            session.screenshot(os.path.join(options.artifacts, f"copy-card-video-{skin}.png"))
            page.click(".vci-tab[data-tab='viral']")
            time.sleep(0.3)
            session.screenshot(os.path.join(options.artifacts, f"copy-card-persona-{skin}.png"))
            page.click(".vci-tab[data-tab='video']")
        page.skin("light")

        # Restore from the history panel after the transcript and link were changed.
        set_value(page, ".vci-transcript textarea", "")
        set_value(page, ".vci-link input", "https://example.invalid/other")
        open_copy_history(page)
        session.screenshot(os.path.join(options.artifacts, "copy-extract-history-light.png"))
        page.click(".copy-extract-history-dialog .history-use")
        page.wait("return !document.querySelector('.copy-extract-history-dialog')", "the history to close")
        restored = page.js("return [document.querySelector('.vci-transcript textarea').value, document.querySelector('.vci-link input').value]")
        if restored != [TALK_LINES, link]:
            failures.append(f"the restore gave {restored}")

        # A second run, so that there are two entries with files of their own.
        extract(page, session, TALK_LINES)
        steps = library.rows("SELECT id FROM workflow_steps WHERE stage = 'copy_extract' ORDER BY createdAt")
        second_step = [step for (step,) in steps if step != first_step][0]
        second_files = history_files(library, second_step)
        open_copy_history(page)
        page.skin("dark-corvan")
        session.screenshot(os.path.join(options.artifacts, "copy-extract-history-dark-corvan.png"))
        page.skin("light")
        order = page.js("return [...document.querySelectorAll('.copy-extract-history-dialog .history-card')].length")
        if order != 2:
            failures.append(f"the history lists {order} entries")
        # The newest first: index 0 is the second run.
        delete_entry(page, 1, "escape")
        if len(library.rows("SELECT id FROM workflow_steps WHERE stage = 'copy_extract'")) != 2:
            failures.append("Escape on the confirmation deleted something")
        delete_entry(page, 1, "records")
        page.wait("return document.querySelectorAll('.copy-extract-history-dialog .history-card').length === 1", "one entry left")
        if not all(os.path.isfile(path) for path in first_files):
            failures.append("仅删除记录 removed the downloaded files")
        delete_entry(page, 0, "files")
        page.s.wait_for(lambda: any("已删除本地文件" in shown for shown in messages(page)), what="the deletion's message")
        if any(os.path.exists(path) for path in second_files):
            failures.append(f"删除记录和本地文件 left {second_files}")
        shown = messages(page)
        if not any(text.startswith("已删除文案提取历史 1 条，已删除本地文件 2 个") for text in shown):
            failures.append(f"the deletion reported {shown}")
        if library.rows("SELECT COUNT(*) FROM workflow_steps WHERE stage = 'copy_extract'")[0][0] != 0:
            failures.append("copy_extract steps are left after deleting both")
        # The runs' own extraction records left with their steps: nothing deleted comes back.
        page.wait("return document.querySelectorAll('.copy-extract-history-dialog .history-card').length === 0 && "
                  "document.querySelector('.copy-extract-history-dialog').textContent.includes('暂无文案提取历史')", "the emptied history")
        if library.rows("SELECT COUNT(*) FROM video_copy_extract_records")[0][0] != 0:
            failures.append(f"extraction records left after deleting both runs: {library.rows('SELECT id, stage FROM video_copy_extract_records')}")
        page.click(".copy-extract-history-dialog .history-close")

        # The title-tag card: two quick edits, one step; a restore, none.
        set_values(page, [(".tts-title textarea", "三个效率方法"), (".tts-description textarea", "早起、复盘、专注，三个方法让效率翻倍")])
        # The card saves a moment after the last edit; the fields are cleared
        # only once that save is in (a busy machine can take long over it),
        # and a second step would follow right behind the first.
        page.s.wait_for(lambda: library.rows("SELECT id FROM workflow_steps WHERE stage = 'title_tag'"), timeout=120, interval=0.2,
                        what="the title-tag step")
        time.sleep(1.2)
        title_steps = library.rows("SELECT workflowId, outputJson FROM workflow_steps WHERE stage = 'title_tag'")
        if len(title_steps) != 1:
            failures.append(f"two quick edits made {len(title_steps)} title_tag steps")
        elif title_steps[0][0] != workflow_id or json.loads(title_steps[0][1])["description"] != "早起、复盘、专注，三个方法让效率翻倍":
            failures.append(f"the title_tag step: {title_steps}")
        # The page starts with default tags; an all-empty card saves nothing.
        set_values(page, [(".tts-title textarea", ""), (".tts-description textarea", ""), (".tts-tags textarea, .tts-tags input", "")])
        page.click(".tts-history")
        page.wait("return document.querySelectorAll('.workflow-history-dialog .history-card').length === 1", "the title-tag history", timeout=60)
        for skin in ("light", "dark-corvan"):
            page.skin(skin)
            session.screenshot(os.path.join(options.artifacts, f"title-tag-history-{skin}.png"))
        page.skin("light")
        if not page.js("return !!document.querySelector('.workflow-history-dialog .is-current')"):
            failures.append("the title-tag entry of this workflow has no 当前流程 badge")
        page.click(".workflow-history-dialog .history-use")
        page.wait("return document.querySelector('.tts-title textarea').value === '三个效率方法'", "the restored title")
        time.sleep(1.5)
        count = library.rows("SELECT COUNT(*) FROM workflow_steps WHERE stage = 'title_tag'")[0][0]
        if count != 1:
            failures.append(f"a restore left {count} title_tag steps")
        session.screenshot(os.path.join(options.artifacts, "title-tag-card-light.png"))

        # The other dialogs, with entries of their own.
        page.s.execute_async("""
            const done = arguments[arguments.length - 1];
            window.__VORLANE_BRIDGE__.invoke('save_copy_edit_history_local', { input: {
              workflowId: arguments[0], title: '三个效率方法（仿写）',
              inputJson: { referenceLabel: '视频学习', referenceText: arguments[1] },
              outputJson: { text: '早上先做最重要的事，晚上留半小时复盘，效率自然翻倍。' } } }).then(() => done(true), (e) => done(String(e)));
        """, workflow_id, TALK)
        now = int(time.time() * 1000)
        library.execute("INSERT INTO generated_audios (title, text, voice, speed, filePath, fileUrl, durationSeconds, fileSize, modelConfig, createdAt, updatedAt) "
                        "VALUES ('效率口播', ?, '温柔女声', 1, '/tmp/a.mp3', 'file:///tmp/a.mp3', 65.4, 1048576, '{\"subtitleSegments\":[{\"start\":0}]}', ?, ?)",
                        TALK, now, now)
        library.execute("INSERT INTO generated_oral_videos (title, text, videoPath, videoUrl, durationSeconds, fileSize, createdAt, updatedAt) "
                        "VALUES ('效率口播成片', ?, '/tmp/v.mp4', 'file:///tmp/v.mp4', 65.4, 5242880, ?, ?)", TALK, now, now)
        for skin in ("light", "dark-corvan"):
            page.skin(skin)
            page.click(".vce-history")
            # The board's script editor also keeps its own drafts of the extracted text.
            page.wait("return [...document.querySelectorAll('.copy-edit-history-dialog .history-card')].some((card) => "
                      "card.textContent.includes('早上先做最重要的事'))", "the copy-edit history")
            session.screenshot(os.path.join(options.artifacts, f"copy-edit-history-{skin}.png"))
            page.click(".copy-edit-history-dialog .history-close")
            page.click(".avs-audio-manage")
            # The studio lists its histories when it mounts; the rows above came later.
            page.click(".audio-history-manager .history-refresh")
            page.wait("return document.querySelectorAll('.audio-history-manager .generation-row').length === 1", "the audio manager")
            time.sleep(0.4)
            session.screenshot(os.path.join(options.artifacts, f"audio-history-manager-{skin}.png"))
            page.click(".audio-history-manager .el-dialog__headerbtn")
            page.wait("return !document.querySelector('.audio-history-manager') || !document.querySelector('.audio-history-manager').offsetParent", "the audio manager to close")
            page.click(".avs-video-manage")
            page.click(".video-history-manager .history-refresh")
            page.wait("return document.querySelectorAll('.video-history-manager .generation-row').length === 1", "the video manager")
            time.sleep(0.4)
            session.screenshot(os.path.join(options.artifacts, f"video-history-manager-{skin}.png"))
            page.click(".video-history-manager .el-dialog__headerbtn")
            page.wait("return !document.querySelector('.video-history-manager') || !document.querySelector('.video-history-manager').offsetParent", "the video manager to close")
        page.skin("light")
        english = page.english()
        if english:
            failures.append(f"the board shows {english}")

        # Local recognition without a local model folder: the link is downloaded,
        # then the card says which folder to fill or which cloud mode to choose.
        page.open_model_settings()
        choose_local_recognition(page)
        page.click(".nav-item[data-view='voice_agent']")
        page.wait("return !!document.querySelector('.video-copy-insight .vci-extract')", "the copy card again")
        session.clear_toasts()
        set_value(page, ".vci-link input", platform.share_text("7301008"))
        page.click(".vci-extract")
        page.wait("return document.querySelector('.vci-extract').textContent.trim() === '提取中...'", "the local run to start", timeout=10)
        page.wait("return document.querySelector('.vci-extract').textContent.trim() === '提取文案'", "the local run to end", timeout=120)
        expected = ("语音识别失败：本地语音识别没有可用的模型：尚未设置本地模型目录。请在「模型设置 → 本地模型目录」中选择一个文件夹，"
                    "把 FunASR / Paraformer 语音识别模型放进其中的 asr 文件夹；或在「模型设置 → 语音识别」中改用「供应商云端」或「自定义 API」。")
        if expected not in messages(page):
            failures.append(f"local recognition without a model said {messages(page)}")
        if not any(path.startswith("/share/video/7301008/") for path in platform.requests):
            failures.append("the local run did not download the shared video first")
        session.screenshot(os.path.join(options.artifacts, "copy-card-local-without-model-light.png"))
        session.close()
    finally:
        harness.cleanup()
        stand_in.stop()
        platform.stop()
        shutil.rmtree(home, ignore_errors=True)
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
