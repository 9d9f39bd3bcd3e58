"""What a user sees in every skin, on the real window against the stand-in of
the maker's server: chosen tabs and cards stand out, status marks keep their
colours, primary buttons are readable, the UI library speaks Chinese, dialogs
fit an 800 x 600 window, and the model catalogue is requested."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Harness, StandIn  # noqa: E402

SKINS = ["light", "dark-corvan", "dark-black", "dark-blue"]

# Texts of the UI library's English locale that must never reach a Chinese page.
ENGLISH_WORDS = [
    "No Data", "No data", "Confirm", "Cancel", "OK", "Clear", "Loading", "Select", "Please select", "No matching data",
    "Search", "Go to", "Total", "Previous", "Next", "Today", "Now", "Close", "Back", "Start date", "End date", "Start time",
    "End time", "Yes", "No", "Error", "Warning", "Prompt", "Message", "Delete", "Edit", "Save", "Reset", "Filter", "Upload",
    "Retry", "Expand", "Collapse", "Previous Year", "Next Year", "Previous Month", "Next Month", "Please input",
    "not built yet",
]


# Page helpers, run inside the window.
HELPERS = r"""
window.__t = {
  rgb(text) {
    const m = /rgba?\(([^)]+)\)/.exec(text || '');
    if (!m) return null;
    const parts = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    return { r: parts[0], g: parts[1], b: parts[2], a: parts.length > 3 ? parts[3] : 1 };
  },
  luminance(c) {
    const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * f(c.r) + 0.7152 * f(c.g) + 0.0722 * f(c.b);
  },
  contrast(element) {
    const style = getComputedStyle(element);
    const fg = this.rgb(style.color), bg = this.rgb(style.backgroundColor);
    const [a, b] = [this.luminance(fg), this.luminance(bg)].sort((x, y) => y - x);
    return (a + 0.05) / (b + 0.05);
  },
  looks(element) {
    const s = getComputedStyle(element);
    return [s.backgroundColor, s.borderTopColor, s.color, s.boxShadow].join(' | ');
  },
  // The colour a token resolves to, as the page paints it.
  token(name) {
    const probe = document.createElement('span');
    probe.style.color = `var(${name})`;
    document.body.appendChild(probe);
    const value = getComputedStyle(probe).color;
    probe.remove();
    return value;
  },
  visible(element) {
    if (!element || !element.getClientRects().length) return false;
    const s = getComputedStyle(element);
    return s.visibility !== 'hidden' && s.display !== 'none' && Number(s.opacity) > 0;
  },
  englishTexts(words) {
    const found = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent.trim();
      if (!text || !this.visible(node.parentElement)) continue;
      for (const word of words) {
        const hit = word.includes(' ') ? text.toLowerCase().includes(word.toLowerCase()) : text.toLowerCase() === word.toLowerCase();
        if (hit) found.push(text);
      }
    }
    for (const input of document.querySelectorAll('input[placeholder], textarea[placeholder]')) {
      if (this.visible(input) && words.some((word) => input.placeholder.trim().toLowerCase() === word.toLowerCase())) found.push(input.placeholder);
    }
    return found;
  },
  inViewport(element) {
    const r = element.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
  },
};
"""


class Page:
    def __init__(self, session):
        self.s = session

    def js(self, script, *args):
        return self.s.execute("if (!window.__t) {" + HELPERS + "}\n" + script, *args)

    def wait(self, script, what, timeout=20):
        return self.s.wait_for(lambda: self.js(script), timeout=timeout, what=what)

    def click(self, css):
        self.s.click(css)

    def skin(self, skin):
        self.click(".titlebar-skin-pill")
        self.click(f".titlebar-skin-option[data-skin='{skin}']")
        self.wait(f"return document.documentElement.getAttribute('data-theme-skin') === '{skin}'", f"the skin {skin}")
        time.sleep(0.3)

    def open_model_settings(self):
        self.js("window.dispatchEvent(new Event('vorlane-open-model-settings'))")
        self.wait("return !!document.querySelector('.model-settings-page .ms-tab.active') && !document.querySelector('.route-loading')",
                  "the model settings page")

    def english(self):
        return self.js("return __t.englishTexts(arguments[0])", ENGLISH_WORDS)

    def resize(self, width, height):
        self.s._request("POST", "/window/rect", {"width": width, "height": height})
        self.wait(f"return innerWidth === {width}", f"a {width} px wide window")


def check_model_settings_skin(page, skin, failures):
    looks = page.js("""
        const tab = document.querySelector('.ms-tab.active'), otherTab = document.querySelector('.ms-tab:not(.active)');
        const card = document.querySelector('.ms-mode-card.active'), otherCard = document.querySelector('.ms-mode-card:not(.active)');
        return { tab: __t.looks(tab), otherTab: __t.looks(otherTab), card: __t.looks(card), otherCard: __t.looks(otherCard),
                 save: __t.contrast(document.querySelector('.ms-save')), probe: __t.contrast(document.querySelector('.ms-probe')),
                 ok: getComputedStyle(document.querySelector('.ms-mark.ok')).color,
                 bad: getComputedStyle(document.querySelector('.ms-mark.bad')).color,
                 missing: getComputedStyle(document.querySelector('.ms-slot-missing')).color,
                 success: __t.token('--skin-success'),
                 danger: __t.token('--skin-danger') };
    """)
    page.click(".ms-root-input input")
    page.wait("return document.querySelector('.ms-root-input .el-input__wrapper').classList.contains('is-focus')", "the focused field")
    time.sleep(0.4)  # the library eases its shadow in
    ring = page.js("""
        const shadow = getComputedStyle(document.querySelector('.ms-root-input .el-input__wrapper')).boxShadow;
        document.activeElement.blur();
        return shadow;
    """)
    if ring in ("", "none") or " 0px 0px 0px 0px" in ring or "/ 0)" in ring:
        failures.append(f"{skin}: a focused field shows no focus ring ({ring})")
    if looks["tab"] == looks["otherTab"]:
        failures.append(f"{skin}: the chosen capability tab looks like the others: {looks['tab']}")
    if looks["card"] == looks["otherCard"]:
        failures.append(f"{skin}: the chosen source card looks like the others: {looks['card']}")
    for name in ("save", "probe"):
        if looks[name] < 4.5:
            failures.append(f"{skin}: primary button {name} has a contrast of {looks[name]:.2f}")
    if skin == "light":
        # The light page keeps the marks' own green and red.
        looks["success"], looks["danger"] = "rgb(18, 183, 106)", "rgb(240, 68, 56)"
    if looks["ok"] != looks["success"]:
        failures.append(f"{skin}: the ready mark is {looks['ok']}, not the success colour {looks['success']}")
    for name in ("bad", "missing"):
        if looks[name] != looks["danger"]:
            failures.append(f"{skin}: the {name} mark is {looks[name]}, not the danger colour {looks['danger']}")


def check_row_actions(page, skin, failures):
    colours = page.js("""
        const button = (text) => [...document.querySelectorAll('.ms-table .el-button')].find((b) => b.textContent.trim() === text);
        return { current: getComputedStyle(button('设为当前')).color, remove: getComputedStyle(button('删除')).color,
                 edit: getComputedStyle(button('编辑')).color, editFill: getComputedStyle(button('编辑')).backgroundColor, tag: getComputedStyle(document.querySelector('.ms-table .el-tag')).color,
                 primary: __t.token('--el-color-primary'), danger: __t.token('--el-color-danger'), brand: __t.token('--brand-color'),
                 tagSuccess: __t.token('--el-color-success'), tagInfo: __t.token('--el-color-info') };
    """)
    if colours["primary"] != colours["brand"]:
        failures.append(f"{skin}: the library's primary colour {colours['primary']} is not the brand colour {colours['brand']}")
    if colours["current"] != colours["brand"]:
        failures.append(f"{skin}: 设为当前 is {colours['current']}, not the brand colour {colours['brand']}")
    if colours["remove"] != colours["danger"]:
        failures.append(f"{skin}: 删除 is {colours['remove']}, not the danger colour {colours['danger']}")
    if colours["remove"] == colours["edit"]:
        failures.append(f"{skin}: 删除 looks like 编辑")
    if colours["editFill"] not in ("rgba(0, 0, 0, 0)", "transparent"):
        failures.append(f"{skin}: the link button 编辑 is filled with {colours['editFill']}")
    if colours["tag"] not in (colours["tagSuccess"], colours["tagInfo"]):
        failures.append(f"{skin}: the status tag is {colours['tag']}, neither the success nor the neutral colour")


def check_dialog_footers(page, failures, where):
    """Every model dialog (the tallest provider of each) keeps its title and footer inside the window."""
    for capability, provider in (("llm", None), ("tts", "runninghub"), ("avatar", "custom"), ("asr", None)):
        page.click(f".ms-tab[data-capability='{capability}']")
        page.click(".ms-mode-card[data-mode='cloud_api']")
        page.wait("return !!document.querySelector('.ms-add')", "the custom configuration panel")
        page.click(".ms-add")
        page.wait("return !!document.querySelector('.ms-dialog .el-dialog__footer')", f"the {capability} dialog")
        if provider:
            page.click(".ms-dialog .el-select")
            page.wait("return [...document.querySelectorAll('.el-select-dropdown__item')].some((o) => __t.visible(o))", "the provider list")
            page.js("""
                const label = arguments[0];
                const option = [...document.querySelectorAll('.el-select-dropdown__item')].find((o) => __t.visible(o) && o.textContent.includes(label));
                option.click();
            """, {"runninghub": "RunningHub", "custom": "自定义"}[provider])
            time.sleep(0.3)
        placed = page.js("""
            const dialog = document.querySelector('.ms-dialog');
            const buttons = [...dialog.querySelectorAll('.el-dialog__footer .el-button')];
            const body = dialog.querySelector('.el-dialog__body');
            return { buttons: buttons.map((b) => [b.textContent.trim(), __t.inViewport(b)]),
                     title: __t.inViewport(dialog.querySelector('.el-dialog__title')),
                     scrolls: body.scrollHeight > body.clientHeight, english: __t.englishTexts(arguments[0]) };
        """, ENGLISH_WORDS)
        texts = [text for text, _ in placed["buttons"]]
        if texts != ["取消", "保存"]:
            failures.append(f"{where}: the {capability} dialog's footer holds {texts}")
        for text, inside in placed["buttons"]:
            if not inside:
                failures.append(f"{where}: {text} of the {capability} dialog is outside the window")
        if not placed["title"]:
            failures.append(f"{where}: the {capability} dialog's title is outside the window")
        if placed["english"]:
            failures.append(f"{where}: the {capability} dialog shows {placed['english']}")
        if capability == "tts" and not placed["scrolls"]:
            failures.append(f"{where}: the RunningHub TTS dialog does not scroll at 800 x 600")
        page.click(".ms-dialog .el-dialog__footer .el-button:not(.el-button--primary)")
        page.wait("return !document.querySelector('.ms-dialog')", "the dialog to close")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)

    home = tempfile.mkdtemp(prefix="vorlane-e2e-skins-")
    models = os.path.join(home, "models")
    os.makedirs(os.path.join(models, "tts"))
    open(os.path.join(models, "tts", "config.yaml"), "w").close()
    os.makedirs(os.path.join(models, "asr"))
    stand_in = StandIn(options.stand_in, os.path.join(home, "stand-in"))
    harness = Harness(options.app, extra_env={"API_BASE_URL": stand_in.base}, home=home)
    failures = []
    try:
        session = harness.start()
        page = Page(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench")
        page.resize(1440, 900)

        # The catalogue is asked for when the page opens and again when the vendor-cloud source is chosen.
        stand_in.call("DELETE", "/__stand_in/requests")
        page.open_model_settings()
        page.wait("return [...document.querySelectorAll('.ms-catalogue-chip')].some((c) => c.textContent === '标准语音合成')",
                  "the catalogue's entries")
        opened = len(stand_in.requests_to("/api/models/all"))
        if opened != 1:
            failures.append(f"opening the page sent {opened} catalogue requests")
        page.click(".ms-mode-card[data-mode='cloud_api']")
        page.click(".ms-mode-card[data-mode='vendor_cloud']")
        session.wait_for(lambda: len(stand_in.requests_to("/api/models/all")) == 2, what="the catalogue request of the source choice")
        page.click(".ms-tab[data-capability='asr']")
        page.wait("return [...document.querySelectorAll('.ms-catalogue-chip')].map((c) => c.textContent).join() === '标准语音识别'",
                  "the recognition catalogue")

        # A model root with one slot ready and two missing.
        session.send_keys(".ms-root-input input", models + "\ue007")
        page.wait("return document.querySelectorAll('.ms-mark.ok').length === 2 && !!document.querySelector('.ms-mark.bad')", "the probe marks")
        # One custom text-generation entry, for the row actions.
        page.click(".ms-tab[data-capability='llm']")
        page.click(".ms-mode-card[data-mode='cloud_api']")
        page.click(".ms-add")
        page.wait("return !!document.querySelector('.ms-dialog')", "the text-generation dialog")
        page.click(".ms-dialog .el-dialog__footer .el-button--primary")
        page.wait("return !!document.querySelector('.ms-table .el-tag')", "the new row")
        english = page.english()
        if english:
            failures.append(f"model settings show {english}")

        for skin in SKINS:
            page.skin(skin)
            check_model_settings_skin(page, skin, failures)
            check_row_actions(page, skin, failures)
            if skin in ("light", "dark-corvan"):
                session.screenshot(os.path.join(options.artifacts, f"model-settings-{skin}.png"))

        # The local speech-synthesis panel: the "启用 FP16" box and its label on one line.
        page.click(".ms-tab[data-capability='tts']")
        page.click(".ms-mode-card[data-mode='local']")
        page.wait("return !!document.querySelector('.ms-check-cell .el-checkbox__label')", "the local speech-synthesis panel")
        offset = page.js("""
            const box = document.querySelector('.ms-check-cell .el-checkbox__inner').getBoundingClientRect();
            const label = document.querySelector('.ms-check-cell .el-checkbox__label').getBoundingClientRect();
            return Math.abs((box.top + box.bottom) / 2 - (label.top + label.bottom) / 2);
        """)
        if offset > 3:
            failures.append(f"the 启用 FP16 box sits {offset:.1f} px off its label's line")

        # The local model prompt is a message box of the library: Chinese buttons, inside the window.
        page.skin("light")
        page.click(".ms-tab[data-capability='avatar']")
        page.click(".ms-mode-card[data-mode='local']")
        page.wait("return !!document.querySelector('.el-message-box')", "the local model prompt")
        box = page.js("""
            const buttons = [...document.querySelectorAll('.el-message-box__btns .el-button')];
            return { texts: buttons.map((b) => b.textContent.trim()), inside: buttons.every((b) => __t.inViewport(b)), english: __t.englishTexts(arguments[0]) };
        """, ENGLISH_WORDS)
        if box["texts"] != ["稍后", "去设置模型目录"] or not box["inside"] or box["english"]:
            failures.append(f"the local model prompt: {box}")
        page.click(".el-message-box__btns .el-button:not(.el-button--primary)")
        page.wait("return !document.querySelector('.el-message-box') || !__t.visible(document.querySelector('.el-message-box'))", "the prompt to close")

        # An 800 x 600 window: every dialog keeps its title and footer in view.
        page.resize(800, 600)
        page.open_model_settings()
        check_dialog_footers(page, failures, "light")
        page.skin("dark-blue")
        check_dialog_footers(page, failures, "dark-blue")
        page.skin("light")

        page.click(".titlebar-settings")
        page.wait("return !!document.querySelector('.settings-dialog')", "the settings dialog")
        settings = page.js("""
            const dialog = document.querySelector('.settings-dialog');
            return { title: __t.inViewport(dialog.querySelector('.el-dialog__title')), close: __t.inViewport(dialog.querySelector('.el-dialog__headerbtn')),
                     english: __t.englishTexts(arguments[0]) };
        """, ENGLISH_WORDS)
        if not settings["title"] or not settings["close"] or settings["english"]:
            failures.append(f"the settings dialog at 800 x 600: {settings}")
        page.click(".settings-dialog .el-dialog__headerbtn")
        page.wait("return !document.querySelector('.settings-dialog')", "the settings dialog to close")

        # The personal center and the update dialog, in the light and a dark skin.
        for skin in ("light", "dark-corvan"):
            page.skin(skin)
            page.click(".sidebar-personal")
            page.wait("return !!document.querySelector('.personal-center-dialog .pc-username')", "the personal center")
            centre = page.js("return { inside: __t.inViewport(document.querySelector('.personal-center-dialog')), english: __t.englishTexts(arguments[0]) }",
                             ENGLISH_WORDS)
            if not centre["inside"] or centre["english"]:
                failures.append(f"{skin}: the personal center: {centre}")
            session.screenshot(os.path.join(options.artifacts, f"personal-center-{skin}.png"))
            page.click("[data-action='account']")
            page.wait("return !!document.querySelector('.pc-password')", "the account page of the personal center")
            account = page.js("return { inside: __t.inViewport(document.querySelector('.personal-center-dialog')), english: __t.englishTexts(arguments[0]) }",
                              ENGLISH_WORDS)
            if not account["inside"] or account["english"]:
                failures.append(f"{skin}: the account page of the personal center: {account}")
            page.click(".pc-back")
            page.wait("return !!document.querySelector('[data-action=\"update\"]')", "the personal center's main card")
            page.click("[data-action='update']")
            page.wait("return !!document.querySelector('.update-panel') && !document.querySelector('.update-checking')", "the update check")
            update = page.js("""
                const panel = document.querySelector('.update-panel');
                return { text: panel.innerText, buttons: [...panel.querySelectorAll('.update-footer .el-button')].every((b) => __t.inViewport(b)),
                         english: __t.englishTexts(arguments[0]) };
            """, ENGLISH_WORDS)
            # This machine has no resource manifest: the check fails, and says so in one Chinese line.
            if "当前已是最新版本" in update["text"] or "检查更新失败" not in update["text"] or not update["buttons"] or update["english"]:
                failures.append(f"{skin}: the update dialog: {update}")
            session.screenshot(os.path.join(options.artifacts, f"update-dialog-{skin}.png"))
            page.click(".update-footer .el-button")
            page.wait("return !document.querySelector('.update-panel')", "the update dialog to close")

        # The sign-in and registration page.
        page.click(".sidebar-personal")
        page.click("[data-action='login']")
        page.wait("return !!document.querySelector('.auth-card')", "the sign-in page")
        for tab in ("login", "register"):
            page.click(f".auth-tab[data-tab='{tab}']")
            time.sleep(0.2)
            english = page.english()
            if english:
                failures.append(f"the sign-in page ({tab}) shows {english}")
        page.click(".auth-back")
        page.wait("return !document.querySelector('.auth-card')", "the workbench again")

        for view in ("cutting", "cover_design", "home"):
            page.click(f".nav-item[data-view='{view}']")
            time.sleep(0.5)
            english = page.english()
            if english:
                failures.append(f"{view} shows {english}")
        # Pages of features still to come (if any are left) say so in Chinese.
        # Last: some of these views take the whole window.
        for view in ("digital_human_synthesis", "one_sentence_video"):
            if not page.js(f"return !!document.querySelector(\".nav-item[data-view='{view}']\")"):
                continue
            page.click(f".nav-item[data-view='{view}']")
            page.wait(f"return document.querySelector('.view-container')?.dataset.view === '{view}'", f"the {view} view")
            time.sleep(0.5)
            placeholder = page.js("return document.querySelector('.not-built-view')?.innerText ?? null")
            if placeholder is not None:
                if "功能开发中" not in placeholder:
                    failures.append(f"the placeholder page says {placeholder!r}")
                break
        session.close()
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
