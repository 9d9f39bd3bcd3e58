"""The one-sentence component and template studios on the real window against
the stand-in of the maker's server, signed in as an administrator: the
component studio moves an element by dragging, saves a built-in officially
(the stand-in checks the bearer token), imports an exchange file, saves it
locally and exports it; the template studio's stage paints the template's
scene, a preset is saved locally (in its file of the data folder), exported, imported back and saved
officially; in an 800 x 600 window the component studio's toolbar fits.
Screenshots in the light and a dark skin go to the artifacts
folder. First, the webview's WebGL and the studio text rasteriser's module
worker with its OffscreenCanvas are checked."""

import argparse
import glob
import json
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Harness, end_window_test, StandIn  # noqa: E402
from cutting_test import DialogQueue  # noqa: E402
from cover_test import sign_in  # noqa: E402
from voice_tools_test import ToolPage  # noqa: E402
from one_sentence_test import frame_luma_spread  # noqa: E402

COMPONENT = {
    "schemaVersion": 1, "format": "one-sentence-video.component", "id": "imported_card", "name": "导入 数据卡", "kind": "shot_card",
    "fields": [{"key": "title", "label": "镜头标题", "source": "shot", "path": "title", "sample": "第一步"}],
    "elements": [{"id": "e1", "kind": "text", "x": 80, "y": 80, "width": 600, "height": 80, "text": "数据卡", "bindingKey": "title"},
                 {"id": "e2", "kind": "shape", "x": 60, "y": 60, "width": 700, "height": 140, "background": "#123456"}],
}


class StudioPage(ToolPage):
    def answer_prompt(self, value):
        """Types into the visible prompt box and confirms it."""
        box = "[...document.querySelectorAll('.el-message-box')].filter((b) => b.offsetParent !== null).pop()"
        self.wait(f"return !!({box})?.querySelector('input')", "the prompt")
        self.js(f"const input = ({box}).querySelector('input'); input.value = arguments[0]; input.dispatchEvent(new Event('input'))", value)
        self.js(f"({box}).querySelector('.el-message-box__btns .el-button--primary').click()")

    def rect(self, css):
        return self.js("const r = document.querySelector(arguments[0]).getBoundingClientRect(); const d = window.devicePixelRatio || 1;"
                       " return [r.left * d, r.top * d, r.width * d, r.height * d]", css)

    def drag(self, css, dx, dy):
        """A real pointer drag through WebDriver's actions, from the element's centre."""
        origin = self.js("const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]", css)
        x, y = int(origin[0]), int(origin[1])
        self.s._request("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "x": x, "y": y, "origin": "viewport"}, {"type": "pointerDown", "button": 0},
            {"type": "pointerMove", "x": x + dx // 2, "y": y + dy // 2, "origin": "viewport", "duration": 100},
            {"type": "pointerMove", "x": x + dx, "y": y + dy, "origin": "viewport", "duration": 100}, {"type": "pointerUp", "button": 0}]}]})
        self.s._request("DELETE", "/actions")


def check_page_engines(page, app):
    """What the page-drawn layers of an export rely on in this webview: a WebGL
    stage that reads back what it drew, and the studio text rasteriser, a
    module worker drawing on an OffscreenCanvas."""
    gl = page.js("""const canvas = document.createElement('canvas'); canvas.width = canvas.height = 4;
        const gl = canvas.getContext('webgl2'); if (!gl) return null;
        gl.clearColor(1, 0.5, 0, 1); gl.clear(gl.COLOR_BUFFER_BIT);
        const pixel = new Uint8Array(4); gl.readPixels(1, 1, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel); return [...pixel]""")
    assert gl and gl[0] == 255 and 120 <= gl[1] <= 136 and gl[2] == 0, gl
    workers = glob.glob(os.path.join(os.path.dirname(os.path.dirname(app)), "web-dist", "assets", "studioTextRasterizer-*.js"))
    assert len(workers) == 1, workers
    reply = page.s.execute_async("""const done = arguments[arguments.length - 1];
        const worker = new Worker('/assets/' + arguments[0], { type: 'module' });
        worker.onmessage = (event) => { const d = event.data; done({ type: d.type, error: d.error || '', size: d.bitmap ? [d.bitmap.width, d.bitmap.height] : null }); worker.terminate(); };
        worker.onerror = (event) => done({ type: 'error', error: String(event.message) });
        worker.postMessage({ type: 'RENDER_FRAME', id: 'probe', input: { effect: { text: '花字 Hi', fontSize: 48, fill: '#ff0000' }, time: 0, width: 240, height: 96 } });
        setTimeout(() => done({ type: 'timeout' }), 15000);""", os.path.basename(workers[0]))
    assert reply["type"] == "FRAME_READY" and reply["size"] and 0 < reply["size"][0] <= 240 and 0 < reply["size"][1] <= 96, reply


def check_component_studio(page, stand_in, dialogs, home, artifacts):
    page.open_view("one_sentence_video_component_design", ".os-component-studio")
    page.wait("return document.querySelectorAll('.os-component-library [data-node]').length >= 25", "the base nodes")
    page.click(".os-library-card[data-component='viral_title_dedad_help']")
    first = ".os-component-canvas [data-design-element-id]"
    page.wait(f"return !!document.querySelector('{first}')", "the design elements")
    x_of = "Number(document.querySelector('.os-component-inspector label:nth-of-type(3) input')?.value)"
    page.click(first)
    page.wait("return !!document.querySelector('.os-element-frame')", "the selection frame")
    before = page.js(f"return {x_of}")
    page.drag(".os-element-frame", 40, 0)
    page.wait(f"return {x_of} > {before} + 20", "the element moved by the drag")
    page.s.screenshot(os.path.join(artifacts, "one-sentence-component-studio-light.png"))

    # The administrator's save of a built-in goes to the official catalog.
    page.clear_toasts()
    page.click(".os-save")
    page.wait_toast("官方组件已保存到云端，版本 v")
    stored = stand_in.call("GET", "/api/one-sentence-video/components/official")
    stored = stored.get("data", stored) if isinstance(stored, dict) else stored
    ids = [entry["id"] for entry in (stored if isinstance(stored, list) else stored.get("components", []))]
    assert "viral_title_dedad_help" in ids, stored
    put = stand_in.requests_to("/api/admin/one-sentence-video/components/official/viral_title_dedad_help", "PUT")
    assert put, "no official PUT"

    # Import an exchange file: a fresh local component, first in the list.
    exchange = os.path.join(home, "导入.component.json")
    with open(exchange, "w", encoding="utf-8") as out:
        json.dump(COMPONENT, out, ensure_ascii=False)
    dialogs.answer(exchange)
    page.clear_toasts()
    page.click(".os-import")
    page.wait_toast("组件模板已导入")
    assert page.js("return document.querySelector('.os-component-name input').value") == "导入 数据卡"
    # Its local save goes to the components file of the data folder (the local-storage mirror follows).
    page.clear_toasts()
    page.click(".os-save")
    page.wait_toast("已保存到本地文件")
    with open(os.path.join(home, "data", "com.vorlaneai.app", "one-sentence-video", "component-templates", "components.json"), encoding="utf-8") as handle:
        stored = json.load(handle)
    assert stored["schema"] == "one-sentence-video-component-templates" and stored["version"] == 1, stored
    saved = stored["components"][0]
    assert saved["name"] == "导入 数据卡" and saved["version"] == 2 and saved["source"] == "local", saved
    mirror = page.js("return JSON.parse(localStorage.getItem('one-sentence-video-components-v1') || '[]')")
    assert mirror and mirror[0]["name"] == "导入 数据卡", mirror

    # Export: the proposed file name, then the exchange document.
    exported = os.path.join(home, "exported.component.json")
    dialogs.answer(exported)
    page.clear_toasts()
    page.click(".os-export")
    page.wait_toast("组件模板已导出")
    assert dialogs.asked()[-1]["options"]["defaultPath"] == "导入-数据卡.component.json", dialogs.asked()[-1]
    with open(exported, encoding="utf-8") as handle:
        document = json.load(handle)
    assert document["format"] == "one-sentence-video.component" and len(document["elements"]) == 2, document
    page.skin("dark-corvan")
    page.s.screenshot(os.path.join(artifacts, "one-sentence-component-studio-dark-corvan.png"))
    page.skin("light")


def check_template_studio(page, stand_in, dialogs, home, artifacts):
    page.open_view("one_sentence_video_template_design", ".os-template-studio")
    page.wait("return !!document.querySelector('.os-stage-scene')", "the stage scene")
    # The stage paints the template's scene, not an empty box.
    shot = os.path.join(artifacts, "one-sentence-template-studio-light.png")
    spread = 0
    for _ in range(20):
        page.s.screenshot(shot)
        spread = frame_luma_spread(shot, page.rect(".os-template-stage"))
        if spread > 60:
            break
        time.sleep(0.5)
    assert spread > 60, f"the template stage paints nothing (brightness range {spread})"

    # A local preset, saved under a typed name.
    page.clear_toasts()
    page.js("[...document.querySelectorAll('.os-template-actions button')].find((b) => b.textContent.trim() === '保存到本地').click()")
    page.answer_prompt("我的访谈模板")
    page.wait_toast("已保存「我的访谈模板」到本地模板")
    # The presets file of the data folder holds it.
    presets_file = os.path.join(home, "data", "com.vorlaneai.app", "one-sentence-video", "template-presets", "presets.json")
    page.s.wait_for(lambda: os.path.exists(presets_file) and "我的访谈模板" in open(presets_file, encoding="utf-8").read(), what="the preset in the presets file")

    # Exported, changed and imported back.
    exported = os.path.join(home, "presets.json")
    dialogs.answer(exported)
    page.js("document.querySelector('.os-tool-rail .el-tabs__item#tab-mine').click()")
    page.wait("return !!document.querySelector('.os-preset-card')", "my presets")
    page.clear_toasts()
    page.js("[...document.querySelectorAll('.os-preset-io button')].find((b) => b.textContent.trim() === '导出').click()")
    page.wait_toast("模板预设已导出")
    with open(exported, encoding="utf-8") as handle:
        store = json.load(handle)
    assert store["schema"] == "one-sentence-video-template-presets" and [p["name"] for p in store["presets"]] == ["我的访谈模板"], store
    store["presets"].append({**store["presets"][0], "id": "second", "name": "第二个模板", "templateId": "no_such_template"})
    with open(exported, "w", encoding="utf-8") as out:
        json.dump(store, out, ensure_ascii=False)
    dialogs.answer(exported)
    page.clear_toasts()
    page.js("[...document.querySelectorAll('.os-preset-io button')].find((b) => b.textContent.trim() === '导入').click()")
    page.wait_toast("已导入 2 个模板预设")
    names = page.js("return [...document.querySelectorAll('.os-preset-card strong')].map((e) => e.textContent)")
    assert sorted(names) == ["我的访谈模板", "第二个模板"], names

    # The official save: a new official preset named in the prompt, stored by the stand-in.
    page.js("document.querySelector('.os-tool-rail .el-tabs__item#tab-recommended').click()")
    page.clear_toasts()
    page.js("[...document.querySelectorAll('.os-template-actions button')].find((b) => b.textContent.trim() === '保存到云端').click()")
    page.answer_prompt("官方访谈模板")
    page.wait_toast("官方模板「官方访谈模板」已保存到云端")
    stored = stand_in.call("GET", "/api/one-sentence-video/templates/official")
    stored = stored.get("data", stored) if isinstance(stored, dict) else stored
    listed = stored if isinstance(stored, list) else stored.get("presets", [])
    assert [entry["name"] for entry in listed] == ["官方访谈模板"], stored
    page.skin("dark-corvan")
    page.s.screenshot(os.path.join(artifacts, "one-sentence-template-studio-dark-corvan.png"))
    page.skin("light")


def check_component_toolbar_fits(page, artifacts):
    """In the configuration's smallest window, 800 x 600, every control of the
    component studio's toolbar lies inside the window, uncovered, and the name
    field and the type select keep room to read and type."""
    page.resize(800, 600)
    page.open_view("one_sentence_video_component_design", ".os-component-studio")
    page.wait("return !!document.querySelector('.os-component-actions .os-export')", "the toolbar")
    controls = page.js("""return [...document.querySelector('.os-component-actions').children].map((control) => {
        const r = control.getBoundingClientRect(), x = r.left + r.width / 2, y = r.top + r.height / 2;
        const hit = document.elementFromPoint(x, y);
        return { name: control.className.split(' ').find((c) => c.startsWith('os-')) || control.className, button: control.tagName === 'BUTTON', text: control.textContent.trim(),
                 left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height, reached: !!hit && control.contains(hit) };
    })""")
    width, height = page.js("return [innerWidth, innerHeight]")
    assert [c["text"] for c in controls if c["button"]] == ["撤销", "保存", "删除", "导入", "导出"], controls
    assert [c["name"] for c in controls if not c["button"]] == ["os-component-name", "os-component-kind"], controls
    for control in controls:
        inside = control["left"] >= 0 and control["top"] >= 0 and control["right"] <= width and control["bottom"] <= height
        assert inside and control["reached"] and control["width"] > 0, (control, width, height)
    for index, one in enumerate(controls):
        for other in controls[index + 1:]:
            apart = one["right"] <= other["left"] or other["right"] <= one["left"] or one["bottom"] <= other["top"] or other["bottom"] <= one["top"]
            assert apart, ("overlap", one, other)
    fields = {control["name"]: control["width"] for control in controls}
    assert fields.get("os-component-name", 0) >= 140 and fields.get("os-component-kind", 0) >= 120, fields
    page.s.screenshot(os.path.join(artifacts, "one-sentence-component-studio-800x600.png"))
    page.resize(1440, 900)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)

    home = tempfile.mkdtemp(prefix="vorlane-e2e-one-sentence-studios-")
    dialogs = DialogQueue(os.path.join(home, "dialog-answers"))
    stand_in = StandIn(options.stand_in, os.path.join(home, "stand-in"))
    harness = Harness(options.app, home=home, extra_env={"API_BASE_URL": stand_in.base, "VORLANE_AUTOMATION_DIALOG_ANSWERS": dialogs.path})
    page = None
    try:
        session = harness.start()
        page = StudioPage(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench")
        page.resize(1440, 900)
        page.skin("light")
        stand_in.call("POST", "/__stand_in/users", {"username": "mira", "email": "mira@example.cn", "password": "secret-1", "role": "admin"})
        sign_in(page, "mira", "secret-1")
        check_page_engines(page, options.app)
        check_component_studio(page, stand_in, dialogs, home, options.artifacts)
        check_template_studio(page, stand_in, dialogs, home, options.artifacts)
        check_component_toolbar_fits(page, options.artifacts)
        session.close()
    except Exception:
        try:
            page.s.screenshot(os.path.join(options.artifacts, "one-sentence-studios-failure.png"))
            print(page.toasts())
        except Exception:
            pass
        raise
    finally:
        end_window_test(harness, stand_in, home)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
