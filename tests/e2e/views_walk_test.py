"""A walk of every view through the menu of the real window, as a user opens
them, at 1440 x 900 and at 800 x 600, in the default dark skin and the light
skin, against the stand-in of the maker's server. Each stop is saved as a
screenshot and checked with the engine's own layout: no view is wider than
the window, no text is squeezed to fewer than three characters a line, no
controls lie over one another, no visible text is one of the program's
internal values, and every visible text reads at 4.5:1 at least (3:1 for
large text) on the colours actually painted under it."""

import argparse
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Harness, StandIn, end_window_test  # noqa: E402
from skins_test import Page  # noqa: E402

# Every view, in menu order; the local clone page is opened from the dialect clone page.
VIEWS = [
    ("home", "main", ".home-view"),
    ("voice_agent", "main", ".voice-agent-page"),
    ("industry_hot_insight", "main", ".hot-insight"),
    ("subtitle_template_settings", "main", ".subtitle-template-page"),
    ("cover_template_designer", "main", ".cover-template-designer"),
    ("cutting", "main", ".cutting-page"),
    ("one_sentence_video", "main", ".one-sentence-page"),
    ("one_sentence_video_template_design", "main", ".one-sentence-page"),
    ("one_sentence_video_component_design", "main", ".one-sentence-page"),
    ("model_settings", "main", ".model-settings-page"),
    ("system_audio", "assets", ".system-audio-page"),
    ("storyboard_assets", "assets", ".storyboard-assets-page"),
    ("digital_human", "assets", ".avatar-library-page"),
    ("watermark_removal", "tools", ".watermark-removal-page"),
    ("video_watermark_removal", "tools", ".video-watermark-removal-page"),
    ("cover_design", "tools", ".cover-design-tool"),
    ("person_cutout", "tools", ".person-cutout-page"),
    ("video_converter", "tools", ".video-converter"),
    ("video_audio_extractor", "tools", ".audio-extractor"),
    ("digital_human_synthesis", "tools", ".digital-human-synthesis"),
    ("dialect_voice_clone", "tools", ".dialect-voice-clone"),
    ("voice_clone", None, ".voice-clone-page"),
]
SIZES = [(1440, 900), (800, 600)]
SKINS = ["dark-corvan", "light"]

# The program's own codes and ids that must never be shown as a label.
RAW_TEXTS = ["ready", "pending", "running", "failed", "success", "succeeded", "canceled", "cancelled", "processing", "load_failed",
             "need_login", "need_verify", "undefined", "null", "NaN", "[object Object]"]
RAW_PARTS = ["viral_title", "visual_script", "glass_hud", "shot_card", "progress_line", "voice-standard-female", "voice-standard-male",
             "longanhuan", "longanyang", "avatar-presenter"]

CHECKS = r"""
const [rawTexts, rawParts] = arguments;
const view = document.querySelector('.view-container');
const rgb = (text) => {
  const m = /rgba?\(([^)]+)\)/.exec(text || '');
  if (!m) return null;
  const p = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
  return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 };
};
const luminance = (c) => {
  const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * f(c.r) + 0.7152 * f(c.g) + 0.0722 * f(c.b);
};
const over = (top, under) => ({ r: top.r * top.a + under.r * (1 - top.a), g: top.g * top.a + under.g * (1 - top.a), b: top.b * top.a + under.b * (1 - top.a), a: 1 });
const contrast = (x, y) => { const [a, b] = [luminance(x), luminance(y)].sort((p, q) => q - p); return (a + 0.05) / (b + 0.05); };
const styles = new Map();
const style = (el) => { let s = styles.get(el); if (!s) { s = getComputedStyle(el); styles.set(el, s); } return s; };
const shown = (el) => {
  if (!el.getClientRects().length) return false;
  const r = el.getBoundingClientRect();
  if (!r.width || !r.height) return false;
  for (let e = el; e; e = e.parentElement) {
    const s = style(e);
    if (s.visibility === 'hidden' || s.display === 'none' || Number(s.opacity) === 0) return false;
  }
  return true;
};
const where = (el) => {
  const parts = [];
  for (let e = el; e && e !== document.body && parts.length < 5; e = e.parentElement) parts.push(String(e.className || e.tagName).split(' ')[0] || e.tagName);
  return parts.join(' < ');
};
// The colours painted under an element: its and its ancestors' backgrounds, each
// stop of a gradient counted, down to the first opaque one (an image is not judged).
const grounds = (el) => {
  const layers = [];
  for (let e = el; e; e = e.parentElement) {
    const s = style(e);
    if (s.backgroundImage && s.backgroundImage !== 'none') {
      if (s.backgroundImage.includes('url(')) return null;
      const stops = [...s.backgroundImage.matchAll(/rgba?\([^)]+\)/g)].map((m) => rgb(m[0]));
      if (stops.length) { layers.push(stops); if (stops.every((c) => c.a >= 0.99)) break; }
    }
    const c = rgb(s.backgroundColor);
    if (c && c.a > 0) { layers.push([c]); if (c.a >= 0.99) break; }
  }
  let under = [rgb(style(document.body).backgroundColor) || { r: 255, g: 255, b: 255, a: 1 }];
  for (let i = layers.length - 1; i >= 0; i--) under = under.flatMap((u) => layers[i].map((top) => over(top, u))).slice(0, 16);
  return under;
};
const found = { wide: [], squeezed: [], overlaps: [], raw: [], contrast: [] };
if (view.scrollWidth > view.clientWidth + 1 || document.documentElement.scrollWidth > innerWidth)
  found.wide.push(`the view is ${view.scrollWidth} px wide in ${view.clientWidth} px`);
for (const el of view.querySelectorAll('*')) {
  const s = style(el);
  if ((s.overflowX === 'auto' || s.overflowX === 'scroll') && el.scrollWidth > el.clientWidth + 1 && el.clientWidth > 0 && shown(el)
      && !el.closest('.tl-scroll, .os-timeline-scroll, .timeline-bottom-scrollbar, .el-table__body-wrapper'))
    found.wide.push(`${where(el)} scrolls sideways (${el.scrollWidth} in ${el.clientWidth} px)`);
}
const seen = new Set();
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  const text = node.textContent.trim();
  const el = node.parentElement;
  if (!text || !el || el.closest('script, style, textarea, [aria-hidden="true"]') || !shown(el)) continue;
  if (rawTexts.includes(text) || rawParts.some((part) => text.includes(part)) || /^[a-z]+(_[a-z0-9]+)+$/.test(text)
      || /[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/i.test(text))
    found.raw.push(`${JSON.stringify(text.slice(0, 40))} in ${where(el)}`);
  const s = style(el);
  const size = parseFloat(s.fontSize);
  const range = document.createRange();
  range.selectNodeContents(node);
  const lines = [...range.getClientRects()].filter((box) => box.width > 0);
  if ([...text].length >= 3 && lines.length >= 2 && Math.max(...lines.map((box) => box.width)) < size * 2.6)
    found.squeezed.push(`${JSON.stringify(text.slice(0, 20))} runs ${lines.length} lines in ${where(el)}`);
  if (seen.has(el) || !/[\p{L}\p{N}]/u.test(text) || el.closest('button:disabled, [disabled], .is-disabled, [aria-disabled="true"]')) continue;
  seen.add(el);
  const colour = rgb(s.color);
  const under = grounds(el);
  if (!colour || !under) continue;
  let opacity = 1;
  for (let e = el; e; e = e.parentElement) opacity *= Number(style(e).opacity);
  const worst = Math.min(...under.map((u) => contrast(over({ ...colour, a: colour.a * opacity }, u), u)));
  const large = size >= 24 || (size >= 18.66 && Number(s.fontWeight) >= 700);
  if (worst < (large ? 3 : 4.5)) found.contrast.push(`${JSON.stringify(text.slice(0, 20))} reads ${worst.toFixed(2)}:1 (${s.color}) in ${where(el)}`);
}
const CONTROLS = 'button, input:not([type=hidden]), select, textarea, [role=tab], .el-input, .el-select, .el-radio-button';
const controls = [...view.querySelectorAll(CONTROLS)].filter((el) => !el.parentElement.closest(CONTROLS) && shown(el));
const boxes = controls.map((el) => el.getBoundingClientRect());
for (let i = 0; i < controls.length; i++) for (let j = i + 1; j < controls.length; j++) {
  const a = boxes[i], b = boxes[j];
  const w = Math.min(a.right, b.right) - Math.max(a.left, b.left), h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
  if (w > 2 && h > 2 && w * h > 0.2 * Math.min(a.width * a.height, b.width * b.height)) found.overlaps.push(`${where(controls[i])} lies over ${where(controls[j])}`);
}
// The typing field of a filterable select lies over the chosen value and must not hide it.
for (const input of document.querySelectorAll('input.el-select__input')) {
  const c = rgb(style(input).backgroundColor);
  if (shown(input.closest('.el-select')) && c && c.a > 0) found.overlaps.push(`the typing field of a select hides its value in ${where(input)}`);
}
return found;
"""

# Two animation frames with the same layout in a row: the view has settled.
SETTLED = r"""
const done = arguments[arguments.length - 1];
const view = document.querySelector('.view-container');
const shape = () => [innerWidth, view ? view.scrollWidth : 0, view ? view.scrollHeight : 0, document.querySelectorAll('*').length,
  document.documentElement.getAttribute('data-theme-skin'), !!document.querySelector('.route-loading')].join();
let last = shape(), same = 0, frames = 0;
const step = () => {
  const now = shape();
  same = now === last ? same + 1 : 0;
  last = now;
  if (same >= 3 || ++frames > 600) done(same >= 3);
  else requestAnimationFrame(step);
};
requestAnimationFrame(step);
"""


class Walk(Page):
    def settle(self):
        self.s.execute_async(SETTLED)

    def rest_pointer(self):
        # The pointer rests on the title bar, so no hover state colours what is checked.
        self.s._request("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                                                          "actions": [{"type": "pointerMove", "x": 300, "y": 8, "origin": "viewport"}]}]})

    def open(self, view, section, ready):
        if not self.js("return !!document.querySelector('.app-sidebar')"):
            # The studio views cover the whole window; their own back control leads to the workbench.
            self.click(".floating-back")
            self.wait("return !!document.querySelector('.app-sidebar') && !document.querySelector('.route-loading')", "the workbench")
        if section:
            item = f".nav-item[data-view='{view}']"
            if not self.js(f"return !!document.querySelector(\"{item}\")"):
                self.click(f".nav-section[data-section='{section}'] .nav-section-title")
            self.click(item)
        else:
            self.open("dialect_voice_clone", "tools", ".dialect-voice-clone")
            self.click(".dvc-local-clone")
        self.wait(f"return !!document.querySelector({json.dumps(ready)}) && !document.querySelector('.route-loading')", f"the view {view}", timeout=40)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    shots = os.path.join(options.artifacts, "walk")
    os.makedirs(shots, exist_ok=True)

    home = tempfile.mkdtemp(prefix="vorlane-e2e-walk-")
    stand_in = StandIn(options.stand_in, os.path.join(home, "stand-in"))
    harness = Harness(options.app, home=home, extra_env={"API_BASE_URL": stand_in.base})
    failures = []
    try:
        session = harness.start()
        page = Walk(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench")
        skin = SKINS[0]
        page.skin(skin)
        for view, section, ready in VIEWS:
            page.resize(*SIZES[0])
            page.open(view, section, ready)
            # Both sizes in one skin, then both in the other, the next view starting in the skin this one ended in.
            order = [(skin, SIZES[0]), (skin, SIZES[1])]
            skin = SKINS[1] if skin == SKINS[0] else SKINS[0]
            order += [(skin, SIZES[1]), (skin, SIZES[0])]
            for shown_skin, (width, height) in order:
                if page.js("return document.documentElement.getAttribute('data-theme-skin')") != shown_skin:
                    page.skin(shown_skin)
                page.resize(width, height)
                page.rest_pointer()
                page.settle()
                found = page.js(CHECKS, RAW_TEXTS, RAW_PARTS)
                session.screenshot(os.path.join(shots, f"{view}-{width}x{height}-{shown_skin}.png"))
                for kind, entries in found.items():
                    for entry in entries:
                        failures.append(f"{view} at {width}x{height} in {shown_skin}: {kind}: {entry}")
        session.close()
    finally:
        end_window_test(harness, stand_in, home)
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print(f"{len(VIEWS) * len(SIZES) * len(SKINS)} stops walked, 0 failed")


if __name__ == "__main__":
    main()
