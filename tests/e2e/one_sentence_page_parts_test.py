"""Parts of the one-sentence studio page on the real window against the
stand-ins: a plan restored from the history comes back with its platform,
canvas and added text; the spec dialog reads the spec as a document; local
background music chosen with the system dialog is burned into the export
(the talk video itself is silent); "打开导出文件夹" asks for a folder first,
then shows the exported video in its folder; and a studio text that cannot
be rasterised (retyped to nothing but blanks) stops the export with its
reason, writes nothing at the output and marks the task row failed.
Screenshots in the light and a dark skin go to the artifacts folder."""

import argparse
import json
import os
import re
import sqlite3
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Harness, StandIn, end_window_test  # noqa: E402
from cutting_test import CuttingPage, DialogQueue  # noqa: E402
from one_sentence_layers_test import export, pick  # noqa: E402
from one_sentence_native_stage_test import retype  # noqa: E402

SPEC = "\n".join([
    "# Video Spec：六秒短片",
    "",
    "| 镜头 | 时间 | 任务 | 口播 | 字幕 | 画面 | 组件 | 字幕策略 | 动效 |",
    "|---|---|---|---|---|---|---|---|---|",
    "| 1 | 00:00-00:03 | 开场钩子 | 先说结论 | 三秒抓住你 | 人物特写 | 痛点 / 方法 | 跟随口播 | fade_in |",
    "| 2 | 00:03-00:06 | 收尾行动 | 关注我 | 马上关注 | 手机录屏 | 行动 | 跟随口播 | 缓缓出现 |",
])
# Two earlier plans of six seconds on the 16:9 platform: one with a spec, one empty to work on.
PLANS = [
    {"id": "e2e-plan-spec", "videoType": "card_talking", "prompt": "有方案的短片", "duration": 6, "specText": SPEC, "htmlSource": "", "platform": "bilibili",
     "createdAt": "2026-01-01 00:00:00", "updatedAt": "2026-01-01 00:00:00"},
    {"id": "e2e-plan-work", "videoType": "card_talking", "prompt": "六秒短片", "duration": 6, "specText": "", "htmlSource": "", "platform": "bilibili",
     "createdAt": "2026-01-01 00:00:00", "updatedAt": "2026-01-01 00:00:00"},
]


def run(*command):
    subprocess.run(command, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def max_volume(path, seconds):
    """The loudest sample of the first seconds, in dB (None for no audio at all)."""
    result = subprocess.run(["ffmpeg", "-nostdin", "-v", "info", "-i", path, "-t", str(seconds), "-af", "volumedetect", "-vn", "-f", "null", "-"],
                            capture_output=True, text=True, stdin=subprocess.DEVNULL)
    found = re.search(r"max_volume: (-?[\d.]+|-inf) dB", result.stderr)
    return float(found.group(1)) if found else None


def restore(page, entry_id):
    page.clear_toasts()
    page.click(f".os-history-entry[data-entry-id='{entry_id}'] .os-history-restore")
    page.wait_toast("已恢复历史方案")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)

    home = tempfile.mkdtemp(prefix="vorlane-e2e-one-sentence-parts-")
    # A silent talk video: whatever sound the export has is the music's.
    video = os.path.join(home, "无声口播.mp4")
    run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "color=c=0x2050A0:s=640x360:r=25:d=3", "-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo",
        "-t", "3", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", video)
    music_folder = os.path.join(home, "音乐")
    os.makedirs(music_folder)
    music = os.path.join(music_folder, "背景音乐.wav")
    run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=f=523:d=8", music)
    resources = os.path.join(home, "resources")
    os.makedirs(resources)
    os.symlink(os.path.join(os.path.dirname(options.app), "resources", "vezozevudav-framework"), os.path.join(resources, "vezozevudav-framework"))
    exports = os.path.join(home, "exports")
    os.makedirs(exports)
    # The opener records what it would have opened.
    opened = os.path.join(home, "opened.txt")
    opener = os.path.join(home, "opener.sh")
    with open(opener, "w") as script:
        script.write(f"#!/bin/sh\nprintf '%s %s\\n' \"$1\" \"$2\" >> '{opened}'\n")
    os.chmod(opener, stat.S_IRWXU)

    dialogs = DialogQueue(os.path.join(home, "dialog-answers"))
    stand_in = StandIn(options.stand_in, os.path.join(home, "stand-in"))
    harness = Harness(options.app, home=home, extra_env={
        "API_BASE_URL": stand_in.base, "VORLANE_AUTOMATION_DIALOG_ANSWERS": dialogs.path, "VORLANE_RESOURCE_INSTALL_DIR": resources, "VORLANE_OPENER": opener,
    })
    page = None
    try:
        session = harness.start()
        page = CuttingPage(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench")
        page.resize(1440, 900)
        page.skin("light")
        page.js("localStorage.setItem('one-sentence-video-preview-history-v2', arguments[0])", json.dumps(PLANS, ensure_ascii=False))
        page.click(".nav-item[data-view='one_sentence_video']")
        page.wait("return !!document.querySelector('.one-sentence-page') && !document.querySelector('.route-loading')", "the studio")

        # Before any export there is no folder to open.
        page.clear_toasts()
        page.click(".os-open-export")
        page.wait_toast("请先选择保存文件夹")

        # The plan to work on, made vertical: the talk video and a blank template.
        restore(page, "e2e-plan-work")
        pick(page, ".os-platform", "抖音 · 9:16")
        dialogs.answer(video)
        page.click(".os-pick-video")
        page.wait("return document.querySelector('.os-subtitle-status').textContent === '可提取'", "the imported video")
        page.click(".os-template-blank")
        page.clear_toasts()
        page.click(".os-preview-button")
        page.wait_toast("动态预览已生成", timeout=60)
        assert page.js("return window.__oneSentenceEditor.composition.value.canvas.width") == 1080

        # Local music, chosen with the system dialog, auditioned, switched on.
        page.click(".os-bgm-source label:nth-of-type(2)")
        dialogs.answer(music)
        page.click(".os-bgm-pick-local")
        page.wait("return document.querySelector('.os-bgm-local').textContent.startsWith('背景音乐.wav')", "the local music")
        page.wait("return /背景音乐\\.wav 00:0[78]/.test(document.querySelector('.os-bgm-local').textContent)", "the music's length from its metadata")
        page.click(".os-bgm-switch")
        page.wait("return document.querySelector('.os-bgm-switch').classList.contains('is-checked')", "the music on")
        session.screenshot(os.path.join(options.artifacts, "one-sentence-parts-music-light.png"))

        output, _ = export(page, dialogs, exports, first=True)
        probe = json.loads(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "json", output],
                                          capture_output=True, text=True, check=True).stdout)
        assert any(stream["codec_type"] == "audio" for stream in probe["streams"]), probe
        # The music at its default level (30 %, cubed: about -31 dB below the file's own) over a silent talk.
        assert max_volume(video, 3) < -80, max_volume(video, 3)
        volume = max_volume(output, 3)
        assert volume is not None and volume > -65, f"the export carries no music: loudest {volume} dB"

        # The exported video is shown in its folder.
        page.js("document.querySelector('.el-dialog__headerbtn')?.click()")
        page.wait("return !document.querySelector('.el-overlay-dialog') || !__t.visible(document.querySelector('.el-overlay-dialog'))", "the dialog closed")
        page.clear_toasts()
        page.click(".os-open-export")
        session.wait_for(lambda: os.path.exists(opened) and open(opened, encoding="utf-8").read().strip(), what="the opener called")
        with open(opened, encoding="utf-8") as handle:
            assert handle.read().strip() == f"reveal {output}", open(opened, encoding="utf-8").read()

        # A text added on the timeline goes into the plan with its platform.
        page.clear_toasts()
        page.click(".tl-add-text")
        page.wait_toast("已添加视频文字：普通文字")
        text_id = page.js("return window.__oneSentenceEditor.composition.value.timelineLayers.find((l) => l.textLayerKind === 'ordinary').id")
        page.wait(f"""return JSON.parse(localStorage.getItem('one-sentence-video-preview-history-v2'))
            .some((entry) => entry.id === 'e2e-plan-work' && entry.platform === 'douyin' && (entry.textLayers || []).some((layer) => layer.id === '{text_id}'))""",
                  "the plan stored with its platform and text")

        # The other plan: its 16:9 canvas without the text, and its spec read as a document.
        restore(page, "e2e-plan-spec")
        page.wait("return document.querySelector('.os-platform').textContent.trim().startsWith('B站')", "the plan's platform shown")
        assert page.js("return window.__oneSentenceEditor.composition.value.canvas.width") == 1920
        assert not page.js(f"return window.__oneSentenceEditor.composition.value.timelineLayers.some((l) => l.id === '{text_id}')")
        # The restore's notices leave the top bar first: a click on a notice lying over the button would open nothing.
        page.clear_toasts()
        page.click(".os-open-spec")
        page.wait("return __t.visible(document.querySelector('.os-document'))", "the spec as a document")
        assert page.js("return !document.querySelector('.os-result-modal pre')"), "the spec is shown as raw text"
        document = page.js("""const section = document.querySelector('.os-document-section');
            return { subline: document.querySelector('.os-document-subline').textContent.trim(), id: section.dataset.sectionId,
                     subtitle: section.querySelector('.os-document-section-subtitle').textContent.trim(),
                     motions: [...section.querySelectorAll('.os-document-motion')].map((e) => e.textContent.trim()),
                     visuals: [...section.querySelectorAll('.os-document-visual')].map((e) => e.textContent.trim()) }""")
        assert document == {
            "subline": "先确认结构，再进入剪辑和配音", "id": "fallback_document_section", "subtitle": "由镜头总表整理成文档式方案",
            "motions": ["画面元素按讲解顺序出现，重点内容短暂停留。", "缓缓出现"],
            "visuals": ["人物特写：人物特写 / 痛点 / 方法 / 三秒抓住你", "手机录屏：手机录屏 / 行动 / 马上关注"],
        }, document
        session.screenshot(os.path.join(options.artifacts, "one-sentence-parts-document-light.png"))
        page.skin("dark-corvan")
        session.screenshot(os.path.join(options.artifacts, "one-sentence-parts-document-dark-corvan.png"))
        page.skin("light")
        page.js("document.querySelector('.os-result-modal .el-dialog__headerbtn')?.click()")
        page.wait("return !__t.visible(document.querySelector('.os-document'))", "the spec dialog closed")

        # The worked plan again: vertical, with its text.
        restore(page, "e2e-plan-work")
        page.wait("return document.querySelector('.os-platform').textContent.trim().startsWith('抖音')", "the plan's platform shown")
        assert page.js("return window.__oneSentenceEditor.composition.value.canvas.height") == 1920
        page.wait(f"return !!document.querySelector('.tl-panel .tl-layer[data-layer-id=\"{text_id}\"]')", "the restored text on the timeline")

        # A studio text with nothing to draw: the stage says why, and the export stops before rendering.
        # The page's own stage: the exported video and then the scene page put aside.
        if page.js("return document.querySelector('.os-player')?.dataset.mode") == "exported":
            page.click(".os-player-source-toggle")
        if page.js("return document.querySelector('.os-player')?.dataset.mode") == "scene":
            page.click(".os-player-scene-toggle")
        page.wait("return document.querySelector('.os-player')?.dataset.mode === 'source'", "the stage")
        page.clear_toasts()
        pick(page, ".tl-studio-text", "金色描边")
        page.wait_toast("已添加花字：金色描边")
        studio = page.js("return window.__oneSentenceEditor.composition.value.timelineLayers.find((l) => l.textLayerKind === 'studio').id")
        page.wait(f"return !!document.querySelector(\".os-stage-studio-frame[data-layer-id='{studio}']\")", "the studio text's raster")
        retype(page, session, studio, "   ")
        page.wait(f"return (document.querySelector(\".os-stage-layer[data-layer-id='{studio}'] .os-stage-studio-status\")?.textContent || '').startsWith('花字渲染失败：')",
                  "the stage's raster failure", timeout=60)
        page.clear_toasts()
        page.click(".os-export")
        page.js("[...document.querySelectorAll('.el-dialog__footer button')].find((b) => b.textContent.trim() === '再次导出')?.click()")
        page.wait("return (document.querySelector('input[data-test=\"export-path\"]')?.value ?? '').endsWith('.mp4')", "the export path")
        page.click(".export-presets [data-preset='720p-fast']")
        failing = page.js("return document.querySelector('input[data-test=\"export-path\"]').value")
        page.click("[data-test='export-start']")
        deadline = time.time() + 120
        failure = None
        while time.time() < deadline and not failure:
            failure = next((text for text in page.toasts() if text.startswith("导出失败：")), None)
            time.sleep(0.2)
        assert failure and failure.startswith("导出失败：花字导出资源准备失败，已阻止降级为普通文字："), page.toasts()
        assert not os.path.exists(failing), f"the stopped export wrote {failing}"
        database = os.path.join(home, "data", "com.vorlaneai.app", "database.db")
        with sqlite3.connect(database) as connection:
            rows = connection.execute("SELECT status, status_msg FROM tasks WHERE biz = 'one_sentence_export' ORDER BY rowid").fetchall()
        assert [row[0] for row in rows] == ["success", "failed"] and rows[1][1] == failure[len("导出失败："):], rows
        session.screenshot(os.path.join(options.artifacts, "one-sentence-parts-failed-export-light.png"))
        session.close()
    except Exception:
        try:
            session.screenshot(os.path.join(options.artifacts, "one-sentence-parts-failure.png"))
            print(page.toasts() if page else "")
        except Exception:
            pass
        raise
    finally:
        end_window_test(harness, stand_in, home)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
