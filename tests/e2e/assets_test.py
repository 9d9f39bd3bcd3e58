"""The asset pages on the real window against the stand-in of the maker's
server: the storyboard materials build a folder tree, import into a folder
(files through the dialog queue), refuse a re-import, rename and delete the
tree with its materials left unclassified; the audio page lists the server's
voices and music, imports a local file, renames an own voice and deletes
both; the avatar library lists the server's avatar and deletes an own one;
a copied and a saved subtitle template reach subtitle_templates. Rows are
read with sqlite3 on vorlane.db. Screenshots of the pages and dialogs go to
the artifacts folder in the light and a dark skin."""

import argparse
import base64
import json
import os
import shutil
import sqlite3
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Harness, end_window_test, StandIn  # noqa: E402
from cutting_test import CuttingPage, DialogQueue  # noqa: E402

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MEDIA = os.path.join(SOURCE_DIR, "tests", "stand_in", "media")


class AssetPages(CuttingPage):
    def open_view(self, view, css):
        self.js("window.dispatchEvent(new CustomEvent('vorlane-open-view', { detail: arguments[0] }))", view)
        self.wait(f"return !!document.querySelector('{css}') && !document.querySelector('.route-loading')", f"the view {view}")
        time.sleep(0.3)

    def invoke(self, command, args):
        """A library command through the page's bridge, for setting up records."""
        return self.s.execute_async("""
            const done = arguments[arguments.length - 1];
            const shell = window.__VORLANE_SHELL__;
            shell.post(JSON.stringify({ kind: 'invoke', cmd: arguments[0], args: arguments[1], key: shell.info.invokeKey }))
              .then((text) => done(JSON.parse(text)), (error) => done({ ok: false, error: String(error) }));
        """, command, args)

    def confirm(self):
        self.wait("return !!document.querySelector('.el-message-box') && __t.visible(document.querySelector('.el-message-box'))", "the question")
        self.js("document.querySelector('.el-message-box__btns .el-button--primary').click()")
        self.wait("return !document.querySelector('.el-message-box') || !__t.visible(document.querySelector('.el-message-box'))", "the question to close")

    def type_into(self, css, text):
        self.js("const input = document.querySelector(arguments[0]); input.focus(); input.value = ''; input.dispatchEvent(new Event('input'))", css)
        self.s.send_keys(css, text)

    def shots(self, artifacts, name):
        self.s.screenshot(os.path.join(artifacts, f"assets-{name}-light.png"))
        self.skin("dark-corvan")
        self.s.screenshot(os.path.join(artifacts, f"assets-{name}-dark-corvan.png"))
        self.skin("light")


def rows(database, query, *args):
    with sqlite3.connect(database) as connection:
        return connection.execute(query, args).fetchall()


def storyboard(page, dialogs, database, media, artifacts):
    page.open_view("storyboard_assets", ".storyboard-assets-page")
    page.wait("return document.querySelector('.sb-tab-system').textContent.trim() === '系统素材 2'", "the system materials")
    assert page.js("return document.querySelector('.sb-folder-hint').textContent.trim()") == "点击 + 创建文件夹，分类管理素材"

    # A root folder and a child below it, typed inline.
    page.click(".sb-folder-add")
    page.type_into(".sb-folder-input input", "片头\ue007")
    page.wait_toast('已创建文件夹"片头"')
    page.js("document.querySelector('.sb-folder .sb-folder-child').click()")
    page.type_into(".sb-folder-input input", "城市\ue007")
    page.wait_toast('已创建文件夹"城市"')
    folders = dict(rows(database, "SELECT name, parent_id FROM pip_material_folders"))
    root = rows(database, "SELECT id FROM pip_material_folders WHERE name = '片头'")[0][0]
    assert folders == {"片头": None, "城市": root}, folders
    child = rows(database, "SELECT id FROM pip_material_folders WHERE name = '城市'")[0][0]

    # The child is the filter: an image, a clip and a text file go in; the text file is skipped.
    page.clear_toasts()
    dialogs.answer([os.path.join(media, "夜景.png"), os.path.join(media, "片头.mp4"), os.path.join(media, "说明.txt")])
    page.click(".sb-import")
    page.wait_toast("已导入 2 个画中画素材")
    stored = rows(database, "SELECT name, kind, folder_id FROM pip_materials ORDER BY name")
    assert stored == [("夜景", "image", child), ("片头", "video", child)], stored
    asked = dialogs.asked()[-1]
    assert asked["options"]["filters"] == [{"name": "图片和视频素材", "extensions": ["jpg", "jpeg", "png", "webp", "bmp", "mp4", "mov", "m4v", "avi", "mkv", "webm"]}], asked
    page.wait("return document.querySelector('.sb-field-size').textContent.includes('KB')", "the detail pane")

    # The same original again: the library holds a copy, so name, kind and size tell.
    page.clear_toasts()
    dialogs.answer([os.path.join(media, "夜景.png")])
    page.click(".sb-import")
    page.wait_toast("未导入新素材，可能是格式不支持或已存在")
    assert len(rows(database, "SELECT id FROM pip_materials")) == 2
    page.shots(artifacts, "storyboard")

    # Rename the root; delete it with its child: the materials become unclassified.
    page.js("document.querySelector('.sb-folder .sb-folder-rename').click()")
    page.type_into(".sb-folder-input input", "开场\ue007")
    page.wait_toast("文件夹已重命名")
    assert rows(database, "SELECT name FROM pip_material_folders WHERE id = ?", root) == [("开场",)]
    page.clear_toasts()
    page.js("document.querySelector('.sb-folder .sb-folder-delete').click()")
    page.wait("return !!document.querySelector('.el-message-box')", "the question")
    question = page.js("return document.querySelector('.el-message-box__message').textContent")
    assert question == '确定删除文件夹「开场」及其 1 个子文件夹吗？所有素材将移到"未分类"。', question
    page.confirm()
    page.wait_toast("已删除文件夹及 1 个子文件夹")
    assert rows(database, "SELECT COUNT(*) FROM pip_material_folders") == [(0,)]
    assert rows(database, "SELECT folder_id FROM pip_materials") == [(None,), (None,)]
    page.wait("return document.querySelector('.sb-folder-unclassified .sb-count').textContent === '2'", "two unclassified materials")

    # Delete one material from the detail pane.
    page.clear_toasts()
    page.click(".sb-detail-delete")
    page.confirm()
    page.wait_toast("已删除素材")
    assert rows(database, "SELECT COUNT(*) FROM pip_materials") == [(1,)]


def audio(page, dialogs, database, media, artifacts):
    saved = page.invoke("save_custom_voice_local", {"input": {
        "name": "我的声音", "audioBase64": base64.b64encode(open(os.path.join(MEDIA, "tone.mp3"), "rb").read()).decode(),
        "fileName": "tone.mp3", "mimeType": "audio/mpeg", "fileSize": os.path.getsize(os.path.join(MEDIA, "tone.mp3")),
        "durationSeconds": 2, "referenceText": "你好", "sourceType": "upload"}})
    assert saved.get("ok"), saved
    page.open_view("system_audio", ".system-audio-page")
    counts = "return ['voice', 'bgm'].map((key) => document.querySelector(`.sa-count-${key}`).textContent).join(',')"
    page.s.wait_for(lambda: page.js(counts) == "2,2", what="the server's voices and music")
    page.click(".sa-tab-bgm")
    names = page.js("return [...document.querySelectorAll('.sa-card .sa-name')].map((e) => e.innerHTML)")
    assert names == ["舒缓", "&lt;b&gt;轻快&lt;/b&gt;"], names
    page.shots(artifacts, "audio")

    # Rename the own voice.
    page.click(".sa-tab-myVoice")
    page.wait("return document.querySelectorAll('.sa-card').length === 1", "the own voice")
    page.click(".sa-rename-start")
    page.type_into(".sa-rename input", "主播声音\ue007")
    page.wait_toast("音色名称已更新")
    assert rows(database, "SELECT name FROM custom_voices") == [("主播声音",)]

    # Import a local file and delete it.
    page.click(".sa-tab-localAudio")
    page.clear_toasts()
    dialogs.answer([os.path.join(media, "配乐.mp3")])
    page.click(".sa-import")
    page.wait_toast("已导入 1 个音频文件")
    assert dialogs.asked()[-1]["options"]["filters"] == [{"name": "音频文件", "extensions": ["mp3", "wav", "ogg", "flac", "aac", "m4a", "wma", "opus", "webm"]}]
    assert rows(database, "SELECT COUNT(*) FROM generated_audios WHERE title = '配乐'") == [(1,)]
    page.wait("return document.querySelectorAll('.sa-card').length === 1", "the imported file")
    page.clear_toasts()
    page.click(".sa-delete")
    page.confirm()
    page.wait_toast("已删除本地音频文件")
    assert rows(database, "SELECT COUNT(*) FROM generated_audios WHERE title = '配乐'") == [(0,)]

    # Delete the own voice.
    page.click(".sa-tab-myVoice")
    page.clear_toasts()
    page.click(".sa-delete")
    page.confirm()
    page.wait_toast("已删除音色")
    assert rows(database, "SELECT COUNT(*) FROM custom_voices") == [(0,)]


def avatars(page, database, artifacts):
    clip = open(os.path.join(MEDIA, "clip.mp4"), "rb").read()
    saved = page.invoke("save_custom_avatar_local", {"input": {
        "name": "我的形象", "videoBase64": base64.b64encode(clip).decode(), "fileName": "me.mp4", "mimeType": "video/mp4",
        "fileSize": len(clip), "durationSeconds": 4, "width": 160, "height": 120}})
    assert saved.get("ok"), saved
    page.open_view("digital_human", ".avatar-library-page")
    page.wait("return document.querySelectorAll('.al-card').length === 2", "the system and own avatars")
    assert page.js("return [...document.querySelectorAll('.al-card .al-name')].map((e) => e.textContent)") == ["主播形象", "我的形象"]
    assert page.js("return document.querySelector('.al-card.system .al-time').textContent") == "系统预设"
    page.shots(artifacts, "avatars")
    page.click(".al-add")
    page.wait("return __t.visible(document.querySelector('.add-avatar-dialog'))", "the add-avatar dialog")
    page.shots(artifacts, "add-avatar-dialog")
    page.js("document.querySelector('.add-avatar-dialog .el-dialog__headerbtn').click()")
    page.wait("return ![...document.querySelectorAll('.el-overlay')].some((e) => __t.visible(e))", "the dialog to close")
    page.click(".al-filter-mine")
    page.wait("return document.querySelectorAll('.al-card').length === 1", "the own avatars")
    page.clear_toasts()
    page.click(".al-delete")
    page.confirm()
    page.wait_toast("数字人已删除")
    assert rows(database, "SELECT COUNT(*) FROM custom_avatars") == [(0,)]
    page.wait("return document.querySelector('.al-empty')?.textContent === '暂无我的数字人，点击右上角定制一个吧。'", "the empty own list")


def templates(page, database, artifacts):
    page.open_view("subtitle_template_settings", ".subtitle-template-page")
    page.wait("return document.querySelectorAll('.st-card').length === 2", "the recommended templates")
    page.clear_toasts()
    page.click(".st-card .st-copy")
    page.wait_toast("模板已复制")
    page.s.wait_for(lambda: rows(database, "SELECT name, isSystem FROM subtitle_templates") == [("醒目黄字 编辑副本", 0)], what="the copied template")
    page.wait("return document.querySelectorAll('.st-card').length === 1", "the own list")
    page.click(".st-card .st-edit")
    page.wait("return __t.visible(document.querySelector('.template-editor-dialog'))", "the editor")
    page.js("document.querySelector('.te-preset-douyin').click()")
    page.shots(artifacts, "template-editor")
    page.clear_toasts()
    page.click(".te-save")
    page.wait_toast("字幕模板已保存")
    names = sorted(name for (name,) in rows(database, "SELECT name FROM subtitle_templates"))
    assert names == ["醒目黄字 编辑副本", "醒目黄字 编辑副本 2"], names
    template = json.loads(rows(database, "SELECT template FROM subtitle_templates WHERE name = '醒目黄字 编辑副本 2'")[0][0])
    assert template["config"]["outlineWidth"] == 5 and template["config"]["shadowColor"] == "#00E5FF", template["config"]
    assert rows(database, "SELECT COUNT(*) FROM subtitle_settings") == [(1,)]
    page.shots(artifacts, "templates")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)

    home = tempfile.mkdtemp(prefix="vorlane-e2e-assets-")
    media = os.path.join(home, "media")
    os.makedirs(media)
    shutil.copy(os.path.join(MEDIA, "still.png"), os.path.join(media, "夜景.png"))
    shutil.copy(os.path.join(MEDIA, "clip.mp4"), os.path.join(media, "片头.mp4"))
    shutil.copy(os.path.join(MEDIA, "tone.mp3"), os.path.join(media, "配乐.mp3"))
    with open(os.path.join(media, "说明.txt"), "w", encoding="utf-8") as out:
        out.write("not a material")

    dialogs = DialogQueue(os.path.join(home, "dialog-answers"))
    stand_in = StandIn(options.stand_in, os.path.join(home, "stand-in"))
    harness = Harness(options.app, home=home, extra_env={
        "API_BASE_URL": stand_in.base,
        "VORLANE_AUTOMATION_DIALOG_ANSWERS": dialogs.path,
        "VORLANE_RESOURCE_INSTALL_DIR": os.path.join(SOURCE_DIR, "tests", "fixtures", "resources"),
    })
    database = os.path.join(home, "data", "com.vorlaneai.app", "database", "vorlane.db")
    try:
        session = harness.start()
        page = AssetPages(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench")
        page.resize(1440, 900)
        page.skin("light")
        storyboard(page, dialogs, database, media, options.artifacts)
        audio(page, dialogs, database, media, options.artifacts)
        avatars(page, database, options.artifacts)
        templates(page, database, options.artifacts)
        session.close()
    finally:
        end_window_test(harness, stand_in, home)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
