"""The add-voice dialog on the real window, opened from the audio assets page
against the stand-in of the maker's server: a recording from WebKit's mock
microphone, a refused file type, a 70 s file picked through the shell's dialog
that cannot be saved until its range is dragged and trimmed, the cloud clone
(the multipart request checked at the stand-in), the save into the library
(read with sqlite3) and the new voice listed on the page. Screenshots of the
dialog in the light and a dark skin."""

import argparse
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Harness, end_window_test, StandIn  # noqa: E402
from cutting_test import DialogQueue  # noqa: E402
from voice_tools_test import ToolPage  # noqa: E402

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DIALOG = ".add-voice-dialog"


class VoicePage(ToolPage):
    def dialog_text(self, css):
        return self.text(f"{DIALOG} {css}")

    def message(self):
        return self.dialog_text(".avd-message") or ""

    def wait_message(self, part, timeout=30):
        return self.s.wait_for(lambda: part in self.message() and self.message(), timeout=timeout, interval=0.2,
                               what=f"the audio message {part!r} (shown: {self.message()!r}, toasts {self.toasts()})")

    def drag(self, css, to_fraction):
        """A pointer drag from the centre of an element to a point of the waveform, as the mouse would do it."""
        box = self.js("""
            const handle = document.querySelector(arguments[0]).getBoundingClientRect();
            const wave = document.querySelector(arguments[1]).getBoundingClientRect();
            return [handle.left + handle.width / 2, handle.top + handle.height / 2, wave.left, wave.width];
        """, css, f"{DIALOG} .avd-wave")
        x, y, left, width = box
        target = left + width * to_fraction
        self.s._request("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                                                           "actions": [
                                                               {"type": "pointerMove", "x": int(x), "y": int(y), "origin": "viewport"},
                                                               {"type": "pointerDown", "button": 0},
                                                               {"type": "pointerMove", "x": int((x + target) / 2), "y": int(y), "origin": "viewport", "duration": 100},
                                                               {"type": "pointerMove", "x": int(target), "y": int(y), "origin": "viewport", "duration": 100},
                                                               {"type": "pointerUp", "button": 0}]}]})
        self.s._request("DELETE", "/actions")

    def dialog_shots(self, artifacts):
        for skin in ("light", "dark-corvan"):
            self.skin(skin)
            self.s.wait_for(lambda: True, timeout=1)
            self.s.screenshot(os.path.join(artifacts, f"add-voice-dialog-{skin}.png"))
        self.skin("light")


def make_tone(folder):
    """A 70 s voice-loud tone as MP3, and a file of a type the dialog refuses."""
    long_tone = os.path.join(folder, "主播原声.mp3")
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=f=220:d=70:sample_rate=24000", "-ac", "1", "-c:a", "libmp3lame",
                    "-b:a", "48k", long_tone], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    refused = os.path.join(folder, "旁白.ogg")
    with open(refused, "wb") as out:
        out.write(b"OggS" + b"\0" * 60)
    return long_tone, refused


def check_dialog(page, dialogs, stand_in, database, media, artifacts):
    long_tone, refused = media
    page.open_view("system_audio", ".system-audio-page")
    page.click(".sa-clone")
    page.wait(f"return __t.visible(document.querySelector('{DIALOG}'))", "the add-voice dialog")
    assert page.dialog_text(".el-dialog__title") == "添加音色", page.dialog_text(".el-dialog__title")
    assert page.dialog_text(".avd-mode.active strong") == "普通复刻"

    # A recording from the mock microphone: about 7 s, kept as a WAV of its own.
    page.click(f"{DIALOG} .avd-record-button")
    page.wait(f"return document.querySelector('{DIALOG} .avd-record-button').classList.contains('recording')", "the recording to start")
    page.wait(f"return document.querySelector('{DIALOG} .avd-record-time').textContent.startsWith('00:07')", "7 s of recording", timeout=30)
    page.click(f"{DIALOG} .avd-record-button")
    page.wait_message("当前")
    name = page.dialog_text(".avd-file-name")
    assert re.fullmatch(r"voice-recording-\d{13}\.wav", name), name
    assert page.dialog_text(".avd-source-type") == "录音"
    # The mock microphone plays a tone: once the waveform is decoded it counts as a voice.
    page.wait(f"return [...document.querySelectorAll('{DIALOG} .avd-bar')].some((b) => b.style.height !== '18%')", "the recording's waveform")
    recorded = page.wait_message("时长合适：当前 ")
    assert 6.5 <= float(re.search(r"当前 ([\d.]+) 秒", recorded).group(1)) <= 8.5, recorded

    # A file of another type is refused and leaves the recording in place.
    page.clear_toasts()
    dialogs.answer(refused)
    page.click(f"{DIALOG} .avd-upload-button")
    page.wait_toast("音频文件仅支持 wav/mp3/m4a")
    assert page.dialog_text(".avd-file-name") == name
    assert dialogs.asked()[-1]["options"]["filters"] == [{"name": "音频文件", "extensions": ["wav", "mp3", "m4a"]}], dialogs.asked()[-1]

    # A 70 s file opens trimmed to 0-60 and cannot be saved as it is.
    dialogs.answer(long_tone)
    page.click(f"{DIALOG} .avd-upload-button")
    long_message = page.wait_message("音频过长：当前 70.")  # the encoder pads the file by some milliseconds
    assert long_message.endswith("秒，请裁切到 60 秒以内"), long_message
    assert page.dialog_text(".avd-source-type") == "本地音频"
    assert page.dialog_text(".avd-trim-range") == "0.0s - 60.0s", page.dialog_text(".avd-trim-range")
    # The waveform is decoded after the duration is known: a steady tone fills every bar.
    bars = f"return [...document.querySelectorAll('{DIALOG} .avd-bar')].map((b) => parseFloat(b.style.height))"
    page.s.wait_for(lambda: (lambda heights: len(heights) == 120 and min(heights) > 50)(page.js(bars)), timeout=30,
                    what=f"the decoded waveform (message {page.message()!r})")
    page.set_value(f"{DIALOG} .avd-name input", "主播口播")
    page.clear_toasts()
    page.click(f"{DIALOG} .avd-save")
    page.wait_toast(long_message)

    # The end handle dragged to about 12 s; the trimmed range becomes the audio.
    page.drag(f"{DIALOG} .avd-handle.end", 12 / 70)
    page.wait(f"return document.querySelector('{DIALOG} .avd-trim-range').textContent.startsWith('0.0s - 1')", "the dragged end")
    trimmed = float(page.dialog_text(".avd-trim-length").split()[1].rstrip("s"))
    assert 10 <= trimmed <= 14, page.dialog_text(".avd-trim-range")
    page.clear_toasts()
    page.click(f"{DIALOG} .avd-trim")
    page.wait_toast("音频已裁切")
    assert page.dialog_text(".avd-file-name") == "主播原声-trim.wav", page.dialog_text(".avd-file-name")
    page.wait_message(f"时长合适：当前 {trimmed:.1f} 秒")
    # Nothing in the dialog scrolls sideways, the waveform's handles at its ends included.
    sideways = page.js(f"""
        return [document.querySelector('{DIALOG}'), ...document.querySelectorAll('{DIALOG} *')]
          .filter((e) => /auto|scroll/.test(getComputedStyle(e).overflowX) && e.scrollWidth > e.clientWidth + 1)
          .map((e) => e.className + ' ' + e.scrollWidth + '>' + e.clientWidth)""")
    assert not sideways, sideways
    page.dialog_shots(artifacts)

    # The cloud clone: the stand-in gets the form and answers a voice id.
    page.clear_toasts()
    stand_in.call("DELETE", "/__stand_in/requests")
    page.click(f"{DIALOG} .avd-clone")
    page.wait_toast("普通复刻成功！")
    cloned = page.dialog_text(".avd-cloned")
    # The stand-in names the voice after the target model it was sent; the form's order is checked in vitest
    # (the stand-in's parser does not keep it).
    assert re.fullmatch(r"已复刻：cosyvoice-v3\.5-plus-standin-\d+", cloned), cloned
    assert page.js(f"return [...document.querySelectorAll('{DIALOG} .avd-mode')].every((b) => b.disabled)")
    sent = stand_in.requests_to("/api/client/call/voice-enrollment", "POST")
    assert len(sent) == 1, sent
    headers = {key.lower(): value for key, value in sent[0]["headers"]}
    assert headers.get("authorization", "").startswith("Bearer "), headers

    # The save: the record holds the clone and the trimmed WAV; the page lists it.
    page.clear_toasts()
    page.click(f"{DIALOG} .avd-save")
    page.wait_toast("音色已保存")
    page.wait(f"return !__t.visible(document.querySelector('{DIALOG}'))", "the dialog to close")
    page.wait("return document.querySelector('.sa-tab-myVoice').classList.contains('active') && "
              "[...document.querySelectorAll('.sa-card .sa-name')].some((e) => e.textContent === '主播口播')", "the new voice on the page")
    with sqlite3.connect(database) as connection:
        connection.row_factory = sqlite3.Row
        stored = [dict(row) for row in connection.execute("SELECT * FROM custom_voices")]
    assert len(stored) == 1, stored
    voice = stored[0]
    assert voice["aliyunVoiceId"] == cloned.split("：")[1] and voice["targetModel"] == "cosyvoice-v3.5-plus", voice
    assert voice["originalFileName"] == "主播原声-trim.wav" and voice["sourceType"] == "upload", voice
    assert abs(voice["durationSeconds"] - trimmed) < 0.05 and voice["inputDeviceLabel"] == "默认麦克风", voice
    audio = urllib.parse.unquote(re.sub(r"^file://", "", voice["audioPath"]))
    with open(audio, "rb") as wav:
        head = wav.read(44)
    rate = int.from_bytes(head[24:28], "little")
    assert head[:4] == b"RIFF" and head[22] == 1 and head[34] == 16, head
    assert abs((os.path.getsize(audio) - 44) / (2 * rate) - trimmed) < 0.05, (os.path.getsize(audio), rate)
    return voice


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)

    home = tempfile.mkdtemp(prefix="vorlane-e2e-add-voice-")
    folder = os.path.join(home, "素材")
    os.makedirs(folder)
    media = make_tone(folder)
    dialogs = DialogQueue(os.path.join(home, "dialog-answers"))
    stand_in = StandIn(options.stand_in, os.path.join(home, "stand-in"))
    harness = Harness(options.app, home=home, extra_env={
        "API_BASE_URL": stand_in.base,
        "VORLANE_AUTOMATION_DIALOG_ANSWERS": dialogs.path,
        "VORLANE_AUTOMATION_MOCK_CAPTURE": "1",
        "VORLANE_RESOURCE_INSTALL_DIR": os.path.join(SOURCE, "tests", "fixtures", "resources"),
    })
    database = os.path.join(home, "data", "com.vorlaneai.app", "database", "vorlane.db")
    try:
        session = harness.start()
        page = VoicePage(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench")
        page.resize(1440, 900)
        page.skin("light")
        voice = check_dialog(page, dialogs, stand_in, database, media, options.artifacts)
        print({key: value for key, value in voice.items() if "path" not in key.lower() and "url" not in key.lower()})
        english = page.english()
        assert not english, f"the page shows {english}"
        session.close()
    finally:
        end_window_test(harness, stand_in, home)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
