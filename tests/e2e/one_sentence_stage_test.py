"""The one-sentence studio's preview stage and preview sound on the real
window: the dynamic preview is generated; the template's cards and HUDs
show in the scene page at two moments of two shots, and the player switched
to the page's own stage draws them with the same texts at the same moments
and the title card with the scene page's colours in a screenshot, never as
placeholder boxes; a text layer is selected, moved and resized with the
mouse (the composition follows, the font grows with the box), and while the
preview plays, the audio elements of sound events on a muted track and off
the soloed track are paused while the soloed one plays. Screenshots in the
light and a dark skin go to the artifacts folder."""

import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Harness, end_window_test, StandIn  # noqa: E402
from cutting_test import CuttingPage, DialogQueue  # noqa: E402

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def make_tone(path, frequency):
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", f"sine=f={frequency}:d=20", path],
                   check=True, stdin=subprocess.DEVNULL)


def drag(session, points):
    """A mouse press at the first point, moves through the rest, a release at the last (viewport pixels)."""
    x, y = points[0]
    actions = [{"type": "pointerMove", "duration": 0, "origin": "viewport", "x": int(x), "y": int(y)}, {"type": "pointerDown", "button": 0}]
    for x, y in points[1:]:
        actions.append({"type": "pointerMove", "duration": 60, "origin": "viewport", "x": int(x), "y": int(y)})
    actions.append({"type": "pointerUp", "button": 0})
    session._request("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": actions}]})
    session._request("DELETE", "/actions")


LAYER = "return window.__oneSentenceEditor.composition.value.timelineLayers.find((layer) => layer.id === arguments[0])"
# The card and HUD layers of the composition, and the texts of each one's binding group shown now: inside
# the scene page, and inside each layer's drawing on the stage.
CARDS = "return window.__oneSentenceEditor.composition.value.timelineLayers.filter((l) => l.type === 'card' || l.type === 'hud').map((l) => l.id)"
SCENE_TEXTS = """const t = arguments[1], shot = document.querySelector('section.composition-shot.active');
    if (!shot || !(+shot.dataset.start <= t && t < +shot.dataset.end)) return null;
    const texts = arguments[0].map((id) => [...document.querySelectorAll(`[data-layer-id="${id}"] .timeline-binding-shot.active`)]
      .map((group) => group.textContent.trim()).join('|'));
    return texts.some(Boolean) ? texts : null"""
STAGE_TEXTS = """return arguments[0].map((id) => {
      const root = document.querySelector(`.os-stage-layer[data-layer-id="${id}"] .scene-layer-view`)?.shadowRoot;
      return root ? [...root.querySelectorAll('.timeline-binding-shot.active')].map((group) => group.textContent.trim()).join('|') : null })"""
RECT = "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left, r.top, r.width, r.height]"
AUDIO = """return Object.fromEntries([...document.querySelectorAll('.os-preview-audio audio[data-sound-event-id]')]
            .map((a) => [a.dataset.soundEventId, { paused: a.paused, time: a.currentTime, error: a.error && a.error.code }]))"""


def in_frame(page, script, *args):
    """A script run inside the preview frame's scene page."""
    index = page.js("const w = document.querySelector('.os-preview-frame').contentWindow;"
                    " for (let i = 0; i < window.frames.length; i++) if (window.frames[i] === w) return i; return -1")
    page.s._request("POST", "/frame", {"id": index})
    try:
        return page.js(script, *args)
    finally:
        page.s._request("POST", "/frame/parent")


def box_grid(screenshot, rect):
    """A box of a screenshot as the mean colours of a 16 x 8 grid of cells, channel by channel."""
    x, y, w, h = (int(round(v)) for v in rect)
    crop = f"crop={max(16, w - 4)}:{max(8, h - 4)}:{x + 2}:{y + 2},scale=16:8:flags=area,format=rgb24"
    run = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", screenshot, "-vf", crop, "-f", "rawvideo", "-"], check=True, capture_output=True)
    return list(run.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)

    home = tempfile.mkdtemp(prefix="vorlane-e2e-one-sentence-stage-")
    # The sounds are local files of the user's, picked in the window's file dialog.
    resources = os.path.join(home, "resources")
    os.makedirs(resources)
    sounds = os.path.join(home, "sounds")
    os.makedirs(sounds)
    tones = {}
    for index, name in enumerate(("muted", "plain", "solo")):
        tones[name] = os.path.join(sounds, f"{name}.wav")
        make_tone(tones[name], 330 + 110 * index)
    framework = os.path.join(os.path.dirname(options.app), "resources", "vezozevudav-framework")
    os.symlink(framework, os.path.join(resources, "vezozevudav-framework"))

    stand_in = StandIn(options.stand_in, os.path.join(home, "stand-in"))
    dialogs = DialogQueue(os.path.join(home, "dialogs.jsonl"))
    harness = Harness(options.app, home=home, extra_env={"API_BASE_URL": stand_in.base, "VORLANE_RESOURCE_INSTALL_DIR": resources,
                                                          "VORLANE_AUTOMATION_DIALOG_ANSWERS": dialogs.path})
    page = None
    try:
        session = harness.start()
        page = CuttingPage(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench")
        page.resize(1440, 900)
        page.skin("light")
        page.click(".nav-item[data-view='one_sentence_video']")
        page.wait("return !!document.querySelector('.one-sentence-page') && !document.querySelector('.route-loading')", "the studio")

        # The dynamic preview builds the composition; the scene page is the player's first view.
        page.clear_toasts()
        page.click(".os-preview-button")
        page.wait_toast("动态预览已生成", timeout=60)
        page.wait("return document.querySelector('.os-player')?.dataset.mode === 'scene' && !!document.querySelector('.os-preview-frame')", "the scene view")
        assert page.js("return !!window.__oneSentenceEditor?.composition.value"), "no composition in the session"

        # The template's cards and HUDs as the scene page shows them at two moments of two shots.
        cards = page.js(CARDS)
        moments = page.js("return window.__oneSentenceEditor.composition.value.shots.slice(0, 2).map((shot) => (shot.start + shot.end) / 2)")
        assert len(cards) >= 3 and len(moments) == 2, (cards, moments)
        brand = next(card for card in cards if "brand_pack" in card)
        box = f".os-stage-layer[data-layer-id='{brand}']"
        in_scene = []
        for moment in moments:
            page.js("window.__oneSentenceEditor.currentTime.value = arguments[0]", moment)
            in_scene.append(session.wait_for(lambda: in_frame(page, SCENE_TEXTS, cards, moment), what=f"the scene page at {moment} s"))
        assert in_scene[0] != in_scene[1], ("the cards do not follow the shots", in_scene)
        scene_shot = os.path.join(options.artifacts, "one-sentence-stage-cards-scene-light.png")
        session.screenshot(scene_shot)
        # Over the scene page the stage only lays out its boxes where the page draws the layers.
        scene_box = page.js(RECT, box)

        # The page's own stage draws the same cards with the same texts at the same moments, never placeholder boxes.
        page.click(".os-player-scene-toggle")
        page.wait("return document.querySelector('.os-player')?.dataset.mode === 'source' && !!document.querySelector('.os-stage-layer')", "the stage")
        for moment, expected in zip(moments, in_scene):
            page.js("window.__oneSentenceEditor.currentTime.value = arguments[0]", moment)
            session.wait_for(lambda: page.js(STAGE_TEXTS, cards) == expected, what=f"the stage's cards at {moment} s")
        assert page.js("return document.querySelectorAll('.os-stage-empty-media, .os-stage-placeholder').length") == 0
        stage_shot = os.path.join(options.artifacts, "one-sentence-stage-cards-light.png")
        session.screenshot(stage_shot)
        # And the title card looks on the stage as it does in the scene page: the same colours cell by cell.
        stage_box = page.js(RECT, box)
        assert all(abs(a - b) <= 2 for a, b in zip(scene_box, stage_box)), (scene_box, stage_box)
        drawn, expected = box_grid(stage_shot, stage_box), box_grid(scene_shot, scene_box)
        assert max(drawn) - min(drawn) > 60, "the title card shows nothing on the stage"
        differences = sorted(abs(a - b) for a, b in zip(drawn, expected))
        assert sum(differences) / len(differences) < 12 and differences[int(len(differences) * 0.95)] < 48, differences[-12:]
        page.js("window.__oneSentenceEditor.currentTime.value = 0")

        # An ordinary text layer of the current time.
        layer_id = page.js("""
            const c = window.__oneSentenceEditor.composition.value, layers = c.timelineLayers;
            const shown = new Set([...document.querySelectorAll('.os-stage-layer.type-text, .os-stage-layer.type-subtitle')].map((e) => e.dataset.layerId));
            const state = window.__oneSentenceEditor.composition.value.trackStates || {};
            const layer = layers.find((l) => shown.has(l.id) && l.textLayerKind !== 'studio' && l.renderMode !== 'studio-raster'
              && l.textRenderMode !== 'studio-raster' && !l.locked && !(state[l.trackId] || {}).locked && l.rect.width > 60 && l.rect.height > 40);
            return layer ? layer.id : null""")
        assert layer_id, page.js("return [...document.querySelectorAll('.os-stage-layer')].map((e) => e.className + ' ' + e.dataset.layerId)")
        before = page.js(LAYER, layer_id)
        selector = f".os-stage-layer[data-layer-id='{layer_id}']"
        scale = float(page.js("return document.querySelector('.os-stage').dataset.scale"))
        x, y, w, h = page.js(RECT, selector)

        # Selected and moved by 40 screen pixels right and 120 up.
        drag(session, [(x + w / 2, y + h / 2), (x + w / 2 + 20, y + h / 2 - 60), (x + w / 2 + 40, y + h / 2 - 120)])
        page.wait(f"return window.__oneSentenceEditor.selectedLayerIds.value[0] === '{layer_id}'", "the selected layer")
        moved = page.js(LAYER, layer_id)
        dx, dy = moved["rect"]["x"] - before["rect"]["x"], moved["rect"]["y"] - before["rect"]["y"]
        assert abs(dx - 40 / scale) <= 3 and abs(dy + 120 / scale) <= 3, (before["rect"], moved["rect"], scale)
        assert moved["rect"]["width"] == before["rect"]["width"], moved["rect"]

        # The bottom handle pulls the box half as tall again: the font follows.
        hx, hy, hw, hh = page.js(RECT, selector + " [data-handle='s']")
        grow = before["rect"]["height"] * 0.5 * scale
        drag(session, [(hx + hw / 2, hy + hh / 2), (hx + hw / 2, hy + hh / 2 + grow / 2), (hx + hw / 2, hy + hh / 2 + grow)])
        page.wait(f"return window.__oneSentenceEditor.composition.value.timelineLayers.find((layer) => layer.id === '{layer_id}').rect.height > {before['rect']['height'] * 1.3}",
                  "the resized layer", timeout=5)
        resized = page.js(LAYER, layer_id)
        ratio = resized["rect"]["height"] / moved["rect"]["height"]
        old_size = (before.get("style") or {}).get("fontSize") or 40
        assert abs(resized["rect"]["height"] - before["rect"]["height"] * 1.5) <= 3, resized["rect"]
        assert resized["style"]["fontSize"] == max(8, min(512, round(old_size * ratio))), (old_size, ratio, resized["style"])
        assert resized["rect"]["y"] == moved["rect"]["y"], "the top edge moved on a bottom-handle resize"
        session.screenshot(os.path.join(options.artifacts, "one-sentence-stage-light.png"))

        # Three sound events on three audio tracks, as the timeline lays them,
        # of three files the user picked.
        dialogs.answer(list(tones.values()))
        picked = session.execute_async("""
            const done = arguments[arguments.length - 1];
            window.__VORLANE_BRIDGE__.invoke('plugin:dialog|open', { options: { multiple: true } }).then(done, (e) => done('failed: ' + e));
        """)
        assert sorted(picked) == sorted(tones.values()), picked
        page.js("""
            const s = window.__oneSentenceEditor, c = s.composition.value, tones = arguments[0];
            const event = (id, track) => ({ id, name: id, trackId: track, time: 0, duration: 20, offset: 0, soundId: 'local-' + id,
              filePath: tones[id], volume: 80, fadeIn: 0, fadeOut: 0, sourceType: 'local' });
            s.commit({ ...c, manualTimelineEvents: [event('muted', 'audio_track_1'), event('plain', 'audio_track_2'), event('solo', 'audio_track_3')] }, { reason: 'test' });
        """, tones)
        page.click(".os-player-play")
        page.wait("return window.__oneSentenceEditor.playing.value", "the playing preview")
        states = page.wait("""const a = (() => { """ + AUDIO + """ })();
            return Object.keys(a).length === 3 && Object.values(a).every((e) => !e.paused) ? a : null""", "three playing sound events", timeout=15)
        # Track 1 muted and track 3 soloed with the timeline's own switches, while the preview plays on.
        for track, switch in (("audio_track_1", "muted"), ("audio_track_3", "solo")):
            page.click(f".tl-track[data-track-id='{track}'] .tl-{switch}")
            page.wait(f"return !!document.querySelector(\".tl-track[data-track-id='{track}'] .tl-{switch}.on\")", f"the {switch} switch of {track}")
        states_now = page.js("return window.__oneSentenceEditor.composition.value.trackStates")
        assert states_now["audio_track_1"]["muted"] and states_now["audio_track_3"]["solo"], states_now
        states = page.wait("""const a = (() => { """ + AUDIO + """ })();
            return a.muted?.paused && a.plain?.paused && a.solo && !a.solo.paused ? a : null""", "the muted and the non-solo tracks silent", timeout=10)
        # The soloed sound plays on while the other two stay silent.
        later = page.wait("const a = (() => { " + AUDIO + f" }})(); return a.solo && a.solo.time > {states['solo']['time']!r} ? a : null",
                          "the soloed sound to play on")
        assert later["muted"]["paused"] and later["plain"]["paused"], (states, later)
        assert page.js("return window.__oneSentenceEditor.playing.value"), "the preview stopped"
        page.click(".os-player-play")
        page.wait("return Object.values((() => { " + AUDIO + " })()).every((e) => e.paused)", "every sound paused with the preview")

        page.skin("dark-corvan")
        session.screenshot(os.path.join(options.artifacts, "one-sentence-stage-dark-corvan.png"))
        page.skin("light")

        # Leaving the page drops every player.
        page.click(".floating-back")
        page.wait("return !document.querySelector('.one-sentence-page')", "the page left")
        assert page.js("return document.querySelectorAll('audio[data-sound-event-id]').length") == 0
        session.close()
    except Exception:
        try:
            session.screenshot(os.path.join(options.artifacts, "one-sentence-stage-failure.png"))
            print(page.toasts() if page else "")
        except Exception:
            pass
        raise
    finally:
        end_window_test(harness, stand_in, home)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
