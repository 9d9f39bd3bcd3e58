"""The cover pages on the real window against the stand-in of the maker's
server: in the template designer a new design is saved into the local library
(a cover_templates row), then published with a local picture (the asset upload
and the official record reach the stand-in, the record references the uploaded
copy); the saved design reopens and exports like the saved preview; zoom and
"Fit" on a tall canvas; in the tool view a generated video chosen through the
dialog answers, a template with a frame and a person slot applied with the
stand-in's own cutout tool, and the cover exported into a chosen folder.
Screenshots of the designer list, the editor, the panel's settings window and
the tool view, in the light and a dark skin."""

import argparse
import base64
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Harness, StandIn  # noqa: E402
from skins_test import Page  # noqa: E402
from cutting_test import DialogQueue  # noqa: E402

SKINS = ("light", "dark-corvan")


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args], check=True)


PHOTO = os.path.join(os.path.dirname(__file__), "..", "fixtures", "photos", "astronaut.jpg")
# In the video's 360 x 640 frame: the astronaut's face, and the wall beside her head.
FRAME_FACE = (110, 125, 40, 40)
FRAME_WALL = (265, 15, 50, 50)


def make_media(folder):
    """A photograph of a person on a busy background, as a picture and as a
    short talking-head video (the photograph enlarged to 640 and cropped to 360 x 640)."""
    picture = os.path.join(folder, "astronaut.png")
    ffmpeg("-i", PHOTO, picture)
    video = os.path.join(folder, "口播成片.mp4")
    ffmpeg("-loop", "1", "-i", PHOTO, "-t", "1", "-r", "25", "-vf", "scale=640:640,crop=360:640:140:0",
           "-c:v", "libx264", "-preset", "ultrafast", "-crf", "12", "-pix_fmt", "yuv420p", video)
    return picture, video


def cutouts(home):
    """The person cutouts the program saved, oldest first."""
    folder = os.path.join(home, "data", "com.vorlaneai.app", "generated-covers", "person-cutouts")
    return sorted((os.path.join(folder, name) for name in os.listdir(folder)), key=os.path.getmtime) if os.path.isdir(folder) else []


def alpha_of(path, region):
    """The alpha values of a region (x, y, width, height) of a picture."""
    x, y, w, h = region
    return subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-vf", f"crop={w}:{h}:{x}:{y},format=rgba,alphaextract",
                           "-f", "rawvideo", "-pix_fmt", "gray", "-"], check=True, capture_output=True).stdout


class Library:
    def __init__(self, home):
        self.path = os.path.join(home, "data", "com.vorlaneai.app", "database", "vorlane.db")

    def rows(self, sql, *args):
        with sqlite3.connect(self.path, timeout=10) as db:
            return db.execute(sql, args).fetchall()


class CoverPage(Page):
    def toasts(self):
        return self.s.toasts()

    def wait_toast(self, text, timeout=30):
        try:
            self.s.wait_for(lambda: any(text in shown for shown in self.toasts()), timeout=timeout, what=f"the toast {text}")
        except AssertionError:
            raise AssertionError(f"no toast {text!r}; the toasts: {self.toasts()}") from None

    def clear_toasts(self):
        self.s.clear_toasts()

    def set_value(self, css, value):
        self.js("""
            const field = document.querySelector(arguments[0]);
            field.focus();
            field.value = arguments[1];
            field.dispatchEvent(new Event('input', { bubbles: true }));
        """, css, value)

    def invoke(self, command, args):
        reply = self.s.execute_async("""
            const done = arguments[arguments.length - 1];
            window.__VORLANE_BRIDGE__.invoke(arguments[0], arguments[1]).then((value) => done({ value }), (error) => done({ error: String(error && error.message || error) }));
        """, command, args)
        if "error" in reply:
            raise AssertionError(f"{command}: {reply['error']}")
        return reply.get("value")

    def open_view(self, view, ready):
        self.js("document.querySelector(arguments[0]).click()", f".nav-item[data-view='{view}']")
        self.wait(f"return !!document.querySelector({json.dumps(ready)}) && !document.querySelector('.route-loading')", f"the view {view}", timeout=30)

    def editor_ready(self):
        try:
            self.wait("return !!document.querySelector('.two-d-design-editor .tde-canvas-host canvas') && !document.querySelector('.tde-loading')",
                      "the editor", timeout=40)
        except AssertionError:
            shown = self.js("return [document.querySelectorAll('.tde-canvas-host canvas').length, document.querySelector('.tde-loading')?.innerText, document.querySelectorAll('.two-d-design-editor').length]")
            raise AssertionError(f"the editor did not open; toasts: {self.toasts()}; {shown}") from None

    def confirm(self):
        self.wait("return [...document.querySelectorAll('.el-message-box')].some((box) => box.offsetParent !== null)", "the confirmation")
        time.sleep(0.3)
        self.js("[...document.querySelectorAll('.el-message-box')].filter((box) => box.offsetParent !== null).pop()"
                ".querySelector('.el-message-box__btns .el-button--primary').click()")


def sign_in(page, username, password):
    page.click(".sidebar-personal")
    page.click("[data-action='login']")
    page.wait("return !!document.querySelector('#login-submit')", "the sign-in page")
    page.s.send_keys("#login-username", username)
    page.s.send_keys("#login-password", password)
    page.click("#login-submit")
    page.wait_toast("登录成功")
    page.wait("return !!document.querySelector('.home-view')", "the workbench again")


def png_pixels(path):
    """The RGB bytes of a picture, drawn 90 x 120 by ffmpeg."""
    run = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-vf", "scale=90:120,format=rgb24", "-f", "rawvideo", "-"],
                         check=True, capture_output=True)
    return run.stdout


def data_url_file(data_url, path):
    with open(path, "wb") as out:
        out.write(base64.b64decode(data_url.split(",", 1)[1]))
    return path


def mean_difference(a, b):
    assert len(a) == len(b), (len(a), len(b))
    return sum(abs(x - y) for x, y in zip(a, b)) / len(a)


def designer_part(page, session, stand_in, library, dialogs, picture, artifacts, failures):
    page.open_view("cover_template_designer", ".cover-template-designer .ctd-grid")
    page.wait("return !!document.querySelector('.ctd-new-official')", "the designer's official controls")
    for skin in SKINS:
        page.skin(skin)
        session.screenshot(os.path.join(artifacts, f"cover-designer-list-{skin}.png"))
    page.skin("light")

    # A new design: a title slot and a local picture, saved into the local library.
    page.click(".ctd-new-design")
    page.editor_ready()
    page.click(".two-d-design-editor .ap-title")
    for skin in SKINS:
        page.skin(skin)
        session.screenshot(os.path.join(artifacts, f"cover-editor-{skin}.png"))
    page.skin("light")
    # A picture of our own through "我的" and the file dialog: it goes in as a local address.
    page.click(".er-entry[data-panel='mine']")
    dialogs.answer([picture])
    page.click(".mp-upload")
    page.wait("return document.querySelectorAll('.mp-card').length === 1", "the uploaded material")
    page.click(".mp-card")
    page.wait("return document.querySelectorAll('.two-d-design-editor .lp-layer, .layers-panel button').length >= 0", "the picture")
    time.sleep(1.0)
    for skin in SKINS:
        page.skin(skin)
        session.screenshot(os.path.join(artifacts, f"cover-editor-{skin}.png"))
    page.skin("light")
    exported_before = export_picture(page, dialogs, os.path.join(artifacts, "cover-export-before.png"))
    page.clear_toasts()
    page.click(".ctd-save")
    page.wait_toast("模板已保存到本地")
    rows = library.rows("SELECT id, name, snapshot_json FROM cover_templates")
    if len(rows) != 1 or '"title"' not in rows[0][2] or "pip-materials" not in rows[0][2]:
        failures.append(f"the saved design: {[row[:2] for row in rows]}")
        return
    template_id, name = rows[0][:2]
    if name != "新建封面模板":
        failures.append(f"the saved design is named {name!r}")

    # Reopened, it exports like before.
    page.click(".ctd-return")
    page.wait(f"return !!document.querySelector('.ctd-card[data-template={json.dumps(template_id)}]')", "the saved card")
    page.click(f".ctd-card[data-template='{template_id}'] .ctd-name")
    page.editor_ready()
    time.sleep(1.0)
    exported_after = export_picture(page, dialogs, os.path.join(artifacts, "cover-export-after.png"))
    difference = mean_difference(png_pixels(exported_before), png_pixels(exported_after))
    if difference > 4:
        failures.append(f"the reopened design exports {difference:.1f} levels away from the saved one")

    # Published: the local picture goes to the server first, and the official record points at the copy.
    page.click(".ctd-return")
    page.wait(f"return !!document.querySelector('.ctd-card[data-template={json.dumps(template_id)}] .ctd-publish')", "the publish button")
    stand_in.call("DELETE", "/__stand_in/requests")
    page.clear_toasts()
    page.click(f".ctd-card[data-template='{template_id}'] .ctd-publish")
    page.confirm()
    page.wait_toast("已修改成官方模板", timeout=60)
    uploads = stand_in.requests_to("/api/cover-templates/asset", "POST")
    official = [record for record in stand_in.call("GET", "/__stand_in/cover-templates") if record["id"] != "tall-official"]
    if len(uploads) != 1 or not json.loads(uploads[0]["body"])["filename"].startswith("pip-material-"):
        failures.append(f"the asset uploads: {[json.loads(u['body']).get('filename') for u in uploads]}")
    if len(official) != 1:
        failures.append(f"the official records: {official}")
    else:
        design = json.loads(official[0]["snapshot"]["json"])
        sources = [o.get("src") for o in design["objects"] if o.get("src")]
        if len(sources) != 1 or "/asset-images/" not in sources[0] or not sources[0].startswith(stand_in.base):
            failures.append(f"the official design's pictures: {sources}")
        if not any(a.lower() == "authorization" and v.startswith("Bearer ") for a, v in stand_in.requests_to("/api/cover-templates/official", "POST")[0]["headers"]):
            failures.append("the official write carried no token")
    cloud_id = library.rows("SELECT cloud_id, is_contributed FROM cover_templates WHERE id = ?", template_id)
    if not cloud_id or not cloud_id[0][0] or cloud_id[0][1] != 1:
        failures.append(f"the own template after publishing: {cloud_id}")
    for skin in SKINS:
        page.skin(skin)
        session.screenshot(os.path.join(artifacts, f"cover-designer-list-{skin}.png"))
    page.skin("light")


def export_picture(page, dialogs, path):
    """"下载图片" through the save dialog."""
    page.clear_toasts()
    dialogs.answer(path)
    page.click(".ctd-download")
    page.wait_toast("图片已保存到本地")
    return path


def zoom_part(page, session, stand_in, failures):
    """A tall official template in the editor: "Fit", the buttons, the wheel and "1:1"."""
    page.open_view("cover_template_designer", ".cover-template-designer .ctd-grid")
    page.click(".ctd-tab[data-tab='official']")
    page.wait("return !!document.querySelector('.ctd-card[data-template=\"tall-official\"]')", "the tall template")
    page.click(".ctd-card[data-template='tall-official'] .ctd-name")
    page.editor_ready()
    zoom = lambda: int(page.js("return document.querySelector('.st-zoom').textContent").strip().rstrip("%"))
    expected = page.js("""
        const stage = document.querySelector('.tde-stage');
        return Math.min(100 * Math.min(Math.max(320, stage.clientWidth - 96) / 1080, Math.max(320, stage.clientHeight - 96) / 1920));
    """)
    size = page.js("return document.querySelector('.st-size').textContent.replace(/\\s+/g, ' ').trim()")
    if size != "1080 x 1920":
        failures.append(f"the stage names the size {size!r}")
    page.click(".st-fit")
    if zoom() != round(expected):
        failures.append(f"Fit gives {zoom()} %, expected {round(expected)} %")
    fitted = zoom()
    page.click(".st-zoom-in")
    page.js("document.querySelector('.tde-stage').dispatchEvent(new WheelEvent('wheel', { deltaY: 120, bubbles: true, cancelable: true }))")
    page.js("document.querySelector('.tde-stage').dispatchEvent(new WheelEvent('wheel', { deltaY: 120, bubbles: true, cancelable: true }))")
    if zoom() != fitted - 10:
        failures.append(f"one step in and two wheel steps out give {zoom()} % from {fitted} %")
    page.click(".st-actual")
    if zoom() != 100:
        failures.append(f"1:1 gives {zoom()} %")
    page.click(".st-fit")
    centred = page.js("""
        const stage = document.querySelector('.tde-stage').getBoundingClientRect();
        const frame = document.querySelector('.tde-frame').getBoundingClientRect();
        return [frame.top >= stage.top - 1 && frame.bottom <= stage.bottom + 1, Math.abs((frame.left + frame.right) / 2 - (stage.left + stage.right) / 2) < 20];
    """)
    if centred != [True, True]:
        failures.append(f"after Fit the canvas is not whole and centred: {centred}")
    page.click(".ctd-return")


def editor_cutout_part(page, session, home, artifacts, failures):
    """一键抠图 in the editor (模型抠图 on a picture): the program's cutout of the
    photograph is transparent enough for the editor, which takes it and binds
    the picture to the person slot."""
    page.open_view("cover_template_designer", ".cover-template-designer .ctd-grid")
    page.click(".ctd-new-design")
    page.editor_ready()
    page.click(".er-entry[data-panel='mine']")
    page.wait("return document.querySelectorAll('.mp-card').length >= 1", "the uploaded material")
    page.click(".mp-card")
    page.wait("return !!document.querySelector('.is-cutout')", "the picture's properties")
    page.js("window.__cutoutAlerts = []; window.alert = (message) => window.__cutoutAlerts.push(String(message))")
    made = len(cutouts(home))
    page.click(".is-cutout")
    page.wait("return document.querySelector('.is-cutout')?.textContent.trim() === '模型抠图' && "
              "(window.__cutoutAlerts.length > 0 || document.querySelector('.ss-binding')?.textContent.includes('人物'))",
              "the cutout", timeout=120)
    alerts = page.js("return window.__cutoutAlerts")
    if alerts:
        failures.append(f"the editor's cutout failed: {alerts}")
        return
    saved = cutouts(home)
    if len(saved) != made + 1:
        failures.append(f"the editor's cutout saved {len(saved) - made} pictures")
        return
    shutil.copy(saved[-1], os.path.join(artifacts, "cover-editor-cutout.png"))
    face, wall = alpha_of(saved[-1], (195, 95, 40, 40)), alpha_of(saved[-1], (320, 10, 50, 50))
    if min(face) < 230 or max(wall) > 25:
        failures.append(f"the editor's cutout: face alpha from {min(face)}, wall alpha up to {max(wall)}")
    time.sleep(0.5)
    for skin in SKINS:
        page.skin(skin)
        session.screenshot(os.path.join(artifacts, f"cover-editor-cutout-{skin}.png"))
    page.skin("light")
    page.click(".ctd-return")
    # The unsaved design is dropped when the editor asks.
    time.sleep(0.5)
    if page.js("return [...document.querySelectorAll('.el-message-box')].some((box) => box.offsetParent !== null)"):
        page.confirm()
    page.wait("return !!document.querySelector('.cover-template-designer .ctd-grid')", "the designer's list")


def tall_template(base):
    """An official 1080 x 1920 template with a title, the first frame and a person."""
    objects = [
        {"type": "Rect", "left": 0, "top": 0, "width": 1080, "height": 1920, "fill": "#21304a", "id": "bg", "name": "Background"},
        {"type": "Image", "src": f"{base}/asset-images/seed-blue.png", "crossOrigin": "anonymous", "left": 0, "top": 0, "width": 48, "height": 48,
         "scaleX": 22.5, "scaleY": 40, "id": "frame", "name": "Frame", "slotId": "videoFrame", "sourceSlot": "videoFrame",
         "slotFit": "cover", "slotAnchor": "center", "processingPreset": "none"},
        {"type": "Image", "src": f"{base}/asset-images/seed-orange.png", "crossOrigin": "anonymous", "left": 240, "top": 720, "width": 48, "height": 48,
         "scaleX": 12.5, "scaleY": 25, "id": "person", "name": "Person", "slotId": "personCutout", "sourceSlot": "personCutout",
         "slotFit": "contain", "slotAnchor": "bottom-center", "processingPreset": "personCutout"},
        {"type": "Textbox", "text": "主标题文字", "left": 90, "top": 160, "width": 900, "fontSize": 110, "fill": "#ffffff", "textAlign": "center",
         "id": "title", "name": "Title", "slotId": "title"},
    ]
    for entry in objects:
        entry.update({"originX": "left", "originY": "top"})
    return {"id": "tall-official", "name": "竖版人物封面", "tag": "官方推荐", "description": "首帧与人物", "source": "cloud",
            "officialRecommended": True, "status": "enabled", "sort": 0, "createdAt": 1700000000000, "updatedAt": 1700000000000,
            "snapshot": {"version": "1", "width": 1080, "height": 1920, "json": json.dumps({"version": "7.0.0", "objects": objects}), "preview": ""}}


def panel_part(page, session, artifacts, failures):
    """The cover card of the voice board and its settings window."""
    page.open_view("voice_agent", ".voice-agent-page .cover-design")
    page.click(".cover-design .cd-open")
    page.wait("return !!document.querySelector('.cover-settings-window .csw-card')", "the settings window's templates", timeout=30)
    page.click(".cover-settings-window .csw-card[data-template='tall-official']")
    page.wait("return !!document.querySelector('.cover-settings-window .csw-status')", "the slot status")
    time.sleep(1.5)
    for skin in SKINS:
        page.skin(skin)
        session.screenshot(os.path.join(artifacts, f"cover-panel-settings-{skin}.png"))
    page.skin("light")
    page.click(".cover-settings-window .csw-close")


def tool_part(page, session, dialogs, video, home, artifacts, failures):
    """The tool view: a video through the dialog, the tall template with the frame and the person, an export."""
    page.open_view("cover_design", ".cover-design-tool .cdt-templates")
    page.clear_toasts()
    dialogs.answer(video)
    page.click(".cdt-choose-video")
    page.wait_toast("视频已选择，请选择模板")
    asked = dialogs.asked()[-1]
    if asked.get("options", {}).get("filters") != [{"name": "视频文件", "extensions": ["mp4", "mov", "m4v", "avi", "mkv", "webm"]},
                                                   {"name": "所有文件", "extensions": ["*"]}]:
        failures.append(f"the video dialog asked {asked}")
    page.click(".cdt-template[data-template='tall-official']")
    page.wait("return document.querySelector('.cdt-saved').classList.contains('yes') || "
              "window.__vorlaneToastLog.some((m) => m.classList.contains('el-message--error'))", "the cover", timeout=120)
    errors = page.s.toasts("error")
    if errors:
        failures.append(f"the tool view's cover failed: {errors}")
        return
    for skin in SKINS:
        page.skin(skin)
        session.screenshot(os.path.join(artifacts, f"cover-tool-{skin}.png"))
    page.skin("light")
    shown = page.js("return document.querySelector('.cdt-cover-image').getAttribute('src')")
    count_runs = lambda: len(cutouts(home))
    made = count_runs()
    if not made:
        failures.append("the cover was made without the person cutout")
    else:
        # The person of the video's first frame, cut out by the program's own tool.
        person = cutouts(home)[-1]
        face, wall = alpha_of(person, FRAME_FACE), alpha_of(person, FRAME_WALL)
        if min(face) < 230 or max(wall) > 25:
            failures.append(f"the video's person cutout: face alpha from {min(face)}, wall alpha up to {max(wall)}")
    folder = os.path.join(home, "导出")
    os.makedirs(folder)
    page.clear_toasts()
    dialogs.answer(folder)
    page.click(".cdt-export")
    page.wait_toast("封面已导出到所选文件夹", timeout=60)
    if count_runs() != made:
        failures.append("the export made the cover again")
    written = [name for name in os.listdir(folder) if name.endswith(".png")]
    if len(written) != 1:
        failures.append(f"the export folder holds {os.listdir(folder)}")
        return
    exported = os.path.join(folder, written[0])
    shutil.copy(exported, os.path.join(artifacts, "cover-tool-export.png"))
    # The person is drawn over the frame: where the frame alone shows the dark
    # collar of the enlarged photograph, the person slot shows her face.
    pixels = png_pixels(exported)
    face = pixels[(60 * 90 + 41) * 3: (60 * 90 + 41) * 3 + 3]
    if not (face[0] > 150 and face[0] > face[2] + 30):
        failures.append(f"the exported cover has no person in its slot: {list(face)}")
    if shown and shown.startswith("data:"):
        shown_file = data_url_file(shown, os.path.join(home, "shown.png"))
        if mean_difference(png_pixels(shown_file), pixels) > 4:
            failures.append("the export differs from the cover shown")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)

    home = tempfile.mkdtemp(prefix="vorlane-e2e-cover-")
    media = os.path.join(home, "media")
    os.makedirs(media)
    picture, video = make_media(media)
    resources = os.path.join(home, "resources")
    os.makedirs(resources)
    dialogs = DialogQueue(os.path.join(home, "dialog-answers"))
    stand_in = StandIn(options.stand_in, os.path.join(home, "stand-in"))
    stand_in.call("POST", "/__stand_in/users", {"username": "dora", "email": "dora@example.cn", "password": "secret-1", "role": "designer"})
    harness = Harness(options.app, home=home, extra_env={
        "API_BASE_URL": stand_in.base,
        "VORLANE_AUTOMATION_DIALOG_ANSWERS": dialogs.path,
        "VORLANE_RESOURCE_INSTALL_DIR": resources,
    })
    library = Library(home)
    failures = []
    try:
        session = harness.start()
        page = CoverPage(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench")
        page.resize(1440, 900)
        page.skin("light")
        sign_in(page, "dora", "secret-1")
        stand_in.call("POST", "/__stand_in/cover-templates", tall_template(stand_in.base))
        designer_part(page, session, stand_in, library, dialogs, picture, options.artifacts, failures)
        zoom_part(page, session, stand_in, failures)
        editor_cutout_part(page, session, home, options.artifacts, failures)
        panel_part(page, session, options.artifacts, failures)
        tool_part(page, session, dialogs, video, home, options.artifacts, failures)
        english = page.english()
        if english:
            failures.append(f"the pages show {english}")
        session.close()
    finally:
        for failure in failures:
            print("FAIL:", failure)
        harness.cleanup()
        stand_in.stop()
        shutil.rmtree(home, ignore_errors=True)
    if failures:
        sys.exit(1)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
