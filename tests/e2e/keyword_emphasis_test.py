"""Keyword emphasis of subtitle lines on the real window against the stand-in
of the maker's server: a composition with subtitle lines is handed to the
one-sentence studio's editing session, a keyword is marked by dragging over
its characters, the model's keywords come through the relay (a fenced answer,
then one with nothing usable), every keyword is restyled from the style
dialog and then cleared. Screenshots in the light and a dark skin go to the
artifacts folder."""

import argparse
import json
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Harness, end_window_test, StandIn  # noqa: E402
from cutting_test import CuttingPage  # noqa: E402
from cover_test import sign_in  # noqa: E402

LINES = ["大家好，今天讲效率工具", "答案就是三步上手", "效率翻倍不是梦"]
YELLOW = {"color": "#FFD400"}

# No timeline on the page yet hands out subtitle lines, so the test reaches
# the page's editing session the way the developer tools would: through the
# mounted component tree, to the component that provides it.
SESSION = r"""
window.__editorSession = window.__editorSession || (() => {
  let seen = new Set();
  const walk = (vnode) => {
    if (!vnode || typeof vnode !== 'object' || seen.has(vnode)) return null;
    seen.add(vnode);
    const component = vnode.component;
    if (component) {
      for (const key of Object.getOwnPropertySymbols(component.provides || {})) {
        if (key.description === 'one-sentence-editor-session') return component.provides[key];
      }
      const found = walk(component.subTree);
      if (found) return found;
    }
    for (const child of Array.isArray(vnode.children) ? vnode.children : []) {
      const found = walk(child);
      if (found) return found;
    }
    return null;
  };
  return () => {
    seen = new Set();
    return walk(document.querySelector('#app')._vnode);
  };
})();
"""


def composition():
    def line(index, text):
        return {"id": f"timeline_subtitle_e2e_{index}", "type": "text", "name": text[:12], "visible": True, "locked": False,
                "rect": {"x": 54, "y": 1420, "width": 972, "height": 307, "rotate": 0, "unit": "px"},
                "style": {"color": "#FFFFFF", "fontSize": 96, "fontWeight": 900, "zIndex": 1010 + index},
                "content": text, "resolvedText": text, "renderMode": "native", "textRenderMode": "native", "textLayerKind": "ordinary",
                "trackId": "text_timeline_track_1", "start": index * 2, "end": index * 2 + 1.8}
    return {"schema": "one-sentence-video-composition", "schemaVersion": "1.0.0", "id": "composition_e2e", "templateId": "t",
            "title": "划重点", "duration": 6, "canvas": {"width": 1080, "height": 1920, "aspectRatio": "9:16", "fps": 30, "background": "#000000"},
            "assets": [], "shots": [], "subtitleTimeline": [], "moduleTimeline": [],
            "timelineLayers": [line(index, text) for index, text in enumerate(LINES)]}


class KeywordPage(CuttingPage):
    def session_js(self, script, *args):
        return self.js(SESSION + "const session = window.__editorSession();\n" + script, *args)

    def runs(self):
        return self.session_js("return session.composition.value.timelineLayers.map((layer) => layer.textRuns || [])")

    def drag_characters(self, line_id, first, last):
        """Presses on one character of a line, moves over to another and lets go, as the mouse would."""
        points = self.js("""
            const chars = document.querySelectorAll(`[data-line-id="${arguments[0]}"] .tls-char`);
            chars[arguments[1]].scrollIntoView({ block: 'center', inline: 'nearest' });
            return [arguments[1], arguments[2]].map((i) => { const r = chars[i].getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; });
        """, line_id, first, last)
        (x1, y1), (x2, y2) = points
        self.s._request("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "x": int(x1), "y": int(y1), "origin": "viewport"},
            {"type": "pointerDown", "button": 0},
            {"type": "pointerMove", "x": int((x1 + x2) / 2), "y": int(y2), "origin": "viewport", "duration": 80},
            {"type": "pointerMove", "x": int(x2), "y": int(y2), "origin": "viewport", "duration": 80},
            {"type": "pointerUp", "button": 0}]}]})
        self.s._request("DELETE", "/actions")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)

    home = tempfile.mkdtemp(prefix="vorlane-e2e-keywords-")
    stand_in = StandIn(options.stand_in, os.path.join(home, "stand-in"))
    harness = Harness(options.app, home=home, extra_env={"API_BASE_URL": stand_in.base})
    page = None
    try:
        session = harness.start()
        page = KeywordPage(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench")
        page.resize(1440, 900)
        page.skin("light")
        # The model is asked through the server's relay, which wants a signed-in user.
        stand_in.call("POST", "/__stand_in/users", {"username": "olan", "email": "olan@example.cn", "password": "secret-1"})
        sign_in(page, "olan", "secret-1")

        page.click(".nav-item[data-view='one_sentence_video']")
        page.wait("return !!document.querySelector('.one-sentence-page') && !document.querySelector('.route-loading')", "the studio")
        assert page.session_js("return !!session"), "the page provides no editing session"
        page.session_js("session.commit(arguments[0], { history: false, reason: 'e2e' })", composition())
        # A click on the line's clip in the timeline selects it and opens the inspector.
        first = composition()["timelineLayers"][0]["id"]
        page.wait(f"return !!document.querySelector(\".tl-layer[data-layer-id='{first}']\")", "the line on the timeline")
        page.click(f".tl-layer[data-layer-id='{first}']")
        page.wait("return document.querySelectorAll('.li-inspector .tls-line').length === 3", "the subtitle lines in the inspector")
        assert page.js("return document.querySelector('.tls-count').textContent") == "共 3 条"

        # Marking by hand: a drag over 效率 (characters 7 and 8 of the first line).
        page.click(".tls-mark")
        page.drag_characters("timeline_subtitle_e2e_0", 7, 8)
        page.wait("return document.querySelector('[data-line-id=\"timeline_subtitle_e2e_0\"] [data-char-index=\"7\"]').style.color !== ''", "the marked keyword")
        assert page.runs() == [[{"start": 7, "end": 9, "style": YELLOW}], [], []], page.runs()
        colour = page.js("return getComputedStyle(document.querySelector('[data-line-id=\"timeline_subtitle_e2e_0\"] [data-char-index=\"8\"]')).color")
        assert colour == "rgb(255, 212, 0)", colour
        page.click(".tls-mark")

        # The model's keywords through the relay, in a json code fence.
        stand_in.call("POST", "/__stand_in/llm", {"mode": "keywords", "shape": "fenced", "words": ["答案", "三步", "效率"]})
        page.clear_toasts()
        page.click(".tls-auto")
        page.wait_toast("已自动标出 4 处重点")
        prompts = stand_in.requests_to("/api/client/vendor/call/llm", "POST")
        body = json.loads(prompts[-1]["body"])
        assert body["maxTokens"] == 2000 and body["prompt"].endswith("字幕：\n1. " + "\n2. ".join(LINES[:2]) + "\n3. " + LINES[2]), body
        assert page.runs() == [[{"start": 7, "end": 9, "style": YELLOW}],
                               [{"start": 0, "end": 2, "style": YELLOW}, {"start": 4, "end": 6, "style": YELLOW}],
                               [{"start": 0, "end": 2, "style": YELLOW}]], page.runs()
        session.screenshot(os.path.join(options.artifacts, "keywords-light.png"))

        # An answer with nothing usable changes nothing.
        stand_in.call("POST", "/__stand_in/llm", {"mode": "keywords", "shape": "none"})
        page.clear_toasts()
        page.click(".tls-auto")
        page.wait_toast("这次没有挑出可用的重点词，可以手动拖选划重点")
        assert len(page.runs()[1]) == 2

        # A bold keyword style restyles every keyword at once and is kept.
        page.click(".tls-style")
        page.wait("return __t.visible(document.querySelector('.os-keyword-style-dialog .ks-apply'))", "the keyword style dialog")
        page.click(".os-keyword-style-dialog .ks-bold")
        page.wait("return !!document.querySelector('.os-keyword-style-dialog .ks-bold.is-checked')", "bold switched on")
        time.sleep(0.3)
        session.screenshot(os.path.join(options.artifacts, "keywords-style-dialog-light.png"))
        page.click(".os-keyword-style-dialog .ks-apply")
        bold = {"color": "#FFD400", "fontWeight": 900}
        page.wait("return !document.querySelector('.os-keyword-style-dialog') || !__t.visible(document.querySelector('.os-keyword-style-dialog'))", "the dialog closed")
        assert [run["style"] for runs in page.runs() for run in runs] == [bold] * 4, page.runs()
        assert json.loads(page.js("return localStorage.getItem('vorlaneai.subtitle-keyword-style')")) == bold

        page.skin("dark-corvan")
        session.screenshot(os.path.join(options.artifacts, "keywords-dark-corvan.png"))
        page.skin("light")

        page.clear_toasts()
        page.click(".tls-clear")
        page.wait_toast("已取消 4 处关键词")
        assert page.runs() == [[], [], []], page.runs()
        session.close()
    except Exception:
        try:
            session.screenshot(os.path.join(options.artifacts, "keywords-failure.png"))
            print(page.toasts() if page else "")
        except Exception:
            pass
        raise
    finally:
        end_window_test(harness, stand_in, home)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
