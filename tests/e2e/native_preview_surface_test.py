"""The native preview surface on the real window: a preview session with a
text layer over a video frame, attached as a child window over the page,
presented, seen in a screenshot of the X display in two skins, detached."""

import argparse
import base64
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Harness  # noqa: E402

INVOKE = """
    const done = arguments[arguments.length - 1];
    window.__VORLANE_BRIDGE__.invoke(arguments[0], arguments[1])
      .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));
"""

RECT = {"physicalX": 300, "physicalY": 200, "physicalWidth": 480, "physicalHeight": 270}
TEAL = (0, 128, 128)


def invoke(session, command, args):
    reply = session.execute_async(INVOKE, command, args)
    assert reply["ok"], (command, reply)
    return reply["value"]


def solid_png(width, height, colour):
    hex_colour = "0x%02x%02x%02x" % colour
    return subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", f"color=c={hex_colour}:s={width}x{height}", "-frames:v", "1",
                           "-f", "image2pipe", "-vcodec", "png", "-"], check=True, capture_output=True).stdout


def surface_windows(display):
    tree = subprocess.run(["xwininfo", "-display", display, "-root", "-tree"], check=True, capture_output=True, text=True).stdout
    return [line for line in tree.splitlines() if "vorlane-native-preview-surface" in line]


def absolute_origin(display, line):
    window = line.split()[0]
    info = subprocess.run(["xwininfo", "-display", display, "-id", window], check=True, capture_output=True, text=True).stdout
    x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
    y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
    return x, y


class Screen:
    """A picture of the whole X display, taken with xwd and read by ffmpeg."""

    def __init__(self, display, png_path):
        dump = png_path[:-len(".png")] + ".xwd"
        subprocess.run(["xwd", "-display", display, "-root", "-silent", "-out", dump], check=True)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", dump, "-frames:v", "1", png_path], check=True)
        os.remove(dump)
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", png_path],
                               check=True, capture_output=True, text=True).stdout.strip()
        self.width, self.height = (int(v) for v in probe.split(","))
        self.rgb = subprocess.run(["ffmpeg", "-v", "error", "-i", png_path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                                  check=True, capture_output=True).stdout

    def at(self, x, y):
        index = (y * self.width + x) * 3
        return tuple(self.rgb[index:index + 3])


def near(colour, expected, tolerance=12):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def surface_seen(display, png_path, origin, attempts=15):
    """The screen once the presented frame shows (presentation runs on the window system's time)."""
    import time
    for attempt in range(attempts):
        screen = Screen(display, png_path)
        try:
            check_surface(screen, origin)
            return screen
        except AssertionError:
            if attempt == attempts - 1:
                raise
            time.sleep(0.3)


def check_surface(screen, origin):
    ox, oy = origin
    # The video frame fills the surface where no text is.
    assert near(screen.at(ox + 10, oy + 10), TEAL), screen.at(ox + 10, oy + 10)
    assert near(screen.at(ox + 470, oy + 260), TEAL), screen.at(ox + 470, oy + 260)
    # The white text layer is drawn over it.
    bright = sum(1 for y in range(oy + 60, oy + 210, 2) for x in range(ox + 20, ox + 460, 2) if min(screen.at(x, y)) > 220)
    assert bright > 200, bright


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)

    harness = Harness(options.app)
    try:
        session = harness.start()
        display = harness.environment["DISPLAY"]
        session.wait_for(lambda: session.execute(
            "return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')"),
            what="the home view without the splash")

        composition = {
            "canvas": {"width": 480, "height": 270, "background": "#202020"},
            "timelineLayers": [{
                "id": "title", "type": "text", "textRenderMode": "native", "content": "Vorlane", "start": 0, "end": 10,
                "rect": {"x": 40, "y": 80, "width": 400, "height": 110},
                "style": {"fontSize": 84, "color": "#ffffff"},
            }],
        }
        status = invoke(session, "update_one_sentence_native_preview_compositor_session",
                        {"sessionId": "e2e", "compositionJson": json.dumps(composition), "currentTime": 1})
        assert status["layerCount"] == 1 and status["activeLayerCount"] == 1, status
        frame = base64.b64encode(solid_png(480, 270, TEAL)).decode()
        status = invoke(session, "update_one_sentence_native_preview_video_frame",
                        {"sessionId": "e2e", "frame": {"frameCacheKey": "teal", "generation": 1, "dataUrl": "data:image/png;base64," + frame}})
        assert status["videoFrameRgba"]["width"] == 480, status

        status = invoke(session, "attach_one_sentence_native_preview_surface",
                        {"sessionId": "e2e", "surface": {"rect": RECT, "nativeHost": {"ready": True}}})
        assert status["nativeSurfaceReady"] is True, status["surface"]
        assert status["surface"]["nativeSurfaceRenderer"] == "native-gpu-real-window-surface", status["surface"]
        windows = surface_windows(display)
        assert len(windows) == 1, windows

        reply = invoke(session, "render_one_sentence_native_preview_surface_frame", {"sessionId": "e2e"})
        preview = reply["previewFrame"]
        assert preview["usesVideoFrame"] is True, preview
        assert preview["baseFrameSource"] == "preview-video-frame-rgba", preview
        assert preview["presentedToRealWindowSurface"] is True, preview
        assert preview["activeLayerTextures"] == 1, preview
        assert reply["nativeSurfacePresentedFrames"] == 1, reply

        origin = absolute_origin(display, windows[0])
        dark = surface_seen(display, os.path.join(options.artifacts, "native-surface-dark.png"), origin)
        outside_dark = dark.at(origin[0] - 20, origin[1] + 100)

        # The light skin changes the page around the surface, not the surface.
        session.click(".titlebar-skin-pill")
        session.click(".titlebar-skin-option[data-skin='light']")
        session.wait_for(lambda: session.execute("return document.documentElement.getAttribute('data-theme-skin') === 'light'"),
                         what="the light skin")
        session.execute_async("const done = arguments[arguments.length - 1]; setTimeout(() => done(true), 500);")
        reply = invoke(session, "render_one_sentence_native_preview_surface_frame", {"sessionId": "e2e"})
        assert reply["nativeSurfaceCompositor"]["sessionHits"] >= 1, reply["nativeSurfaceCompositor"]
        light = surface_seen(display, os.path.join(options.artifacts, "native-surface-light.png"), origin)
        outside_light = light.at(origin[0] - 20, origin[1] + 100)
        assert sum(outside_light) > sum(outside_dark) + 60, (outside_dark, outside_light)

        status = invoke(session, "detach_one_sentence_native_preview_surface", {"sessionId": "e2e"})
        assert status["nativeSurfaceUsesRealWindowSurface"] is False, status
        assert surface_windows(display) == [], surface_windows(display)
        session.close()
    finally:
        harness.cleanup()


if __name__ == "__main__":
    main()
