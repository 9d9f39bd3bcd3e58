"""The real window: page load, title, the font table, a command round trip, an
event from the back end, the asset scope and local video playback with seeking."""

import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Harness  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)

    harness = Harness(options.app)
    try:
        session = harness.start()
        env = harness.environment
        session.wait_for(lambda: session.title() == "沃岚AI", what="the page title")
        window_title = session.execute("return document.title")
        assert window_title == "沃岚AI", window_title

        # The window carries the program's icon, at the largest size a window
        # manager shows (the 512-pixel picture was more than one X request holds).
        tree = subprocess.run(["xwininfo", "-display", env["DISPLAY"], "-root", "-tree"], capture_output=True, text=True, check=True).stdout
        window = next(line.split()[0] for line in tree.splitlines() if '"沃岚AI-智能视频创作平台"' in line)
        icon = subprocess.run(["xprop", "-display", env["DISPLAY"], "-id", window, "-notype", "-len", "8", "_NET_WM_ICON"],
                              capture_output=True, text=True, check=True).stdout
        assert "Icon (256 x 256)" in icon, icon

        # A font named by its Windows name is drawn with its installed stand-in
        # (the font table is read inside the web process's sandbox).
        widths = session.execute("""
            const context = document.createElement('canvas').getContext('2d');
            const width = (font) => { context.font = font; return context.measureText('abc Mi 沃岚').width; };
            return [width('20px "Microsoft YaHei", monospace'), width('20px "Noto Sans CJK SC", monospace'), width('20px monospace')];
        """)
        assert widths[0] == widths[1] != widths[2], widths

        # A command round trip through the page's bridge.
        reply = session.execute_async("""
            const done = arguments[arguments.length - 1];
            window.__VORLANE_BRIDGE__.invoke('greet', { name: '沃岚' }).then(done, (e) => done('failed: ' + e));
        """)
        assert reply == "Hello, 沃岚! Frontend and backend are connected.", reply

        # Bursts of calls, one after another and all at once, are each answered.
        burst = """
            const done = arguments[arguments.length - 1];
            const shell = window.__VORLANE_SHELL__;
            const roundTrip = (i) => shell.post(JSON.stringify({ kind: 'invoke', cmd: 'greet', args: { name: String(i) }, key: shell.info.invokeKey }))
              .then((text) => JSON.parse(text).value === 'Hello, ' + i + '! Frontend and backend are connected.');
            (async () => {
              let good = 0;
              for (let i = 0; i < 500; ++i) good += await roundTrip(i) ? 1 : 0;
              const all = await Promise.all(Array.from({ length: 500 }, (_, i) => roundTrip(i)));
              done(String(good + all.filter(Boolean).length));
            })().catch((e) => done('error ' + e));
        """
        answered = session.execute_async(burst)
        assert answered == "1000", answered

        # An event sent through the back end reaches the page's listener.
        event = session.execute_async("""
            const done = arguments[arguments.length - 1];
            const bridge = window.__VORLANE_BRIDGE__;
            const at = Date.now();
            bridge.listen('page:ping', (message) => done(message.event + ' ' + (message.payload.at === at)))
              .then(() => bridge.emit('page:ping', { at }));
            setTimeout(() => done('timeout'), 10000);
        """)
        assert event == "page:ping true", event

        # The home view under the title bar, first in the default dark skin, then light.
        session.wait_for(lambda: session.execute(
            "return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')"),
            what="the home view without the splash")
        theme = session.execute("const r = document.documentElement;"
                                "return [r.classList.contains('app-dark-theme'), r.getAttribute('data-theme-skin'),"
                                " !!document.getElementById('vorlane-runtime-theme-skin')]")
        assert theme == [True, "dark-corvan", True], theme
        # The engine takes every rule of the runtime skin sheet whole: a member it
        # cannot use inside a selector group would make that row match nothing.
        rejected = session.execute("""
            const members = (list) => {
              const out = []; let depth = 0, from = 0;
              for (let i = 0; i < list.length; ++i) {
                if ('(['.includes(list[i])) ++depth;
                else if (')]'.includes(list[i])) --depth;
                else if (list[i] === ',' && depth === 0) { out.push(list.slice(from, i)); from = i + 1; }
              }
              return [...out, list.slice(from)];
            };
            return [...document.getElementById('vorlane-runtime-theme-skin').sheet.cssRules]
              .flatMap((rule) => members(rule.selectorText)).filter((text) => !CSS.supports('selector(' + text + ')'));
        """)
        assert rejected == [], rejected
        assert session.text(".home-heading") == "AI赋能内容生产"
        session.screenshot(os.path.join(options.artifacts, "home-dark.png"))
        session.click(".titlebar-skin-pill")
        session.click(".titlebar-skin-option[data-skin='light']")
        session.wait_for(lambda: session.execute(
            "return document.documentElement.getAttribute('data-theme-skin') === 'light'"
            " && !document.getElementById('vorlane-runtime-theme-skin')"), what="the light skin")
        session.execute_async("const done = arguments[arguments.length - 1]; setTimeout(() => done(true), 300);")
        session.screenshot(os.path.join(options.artifacts, "home-light.png"))

        # The asset scope: the program's media folders are inside; the
        # temporary folder (the program's own) and other folders are not.
        tmp = os.path.join(env["XDG_CACHE_HOME"], "com.vorlaneai.app", "tmp")
        media = os.path.join(env["XDG_DATA_HOME"], "com.vorlaneai.app", "generated-videos")
        os.makedirs(media, exist_ok=True)
        icon = os.path.join(os.path.dirname(__file__), "..", "..", "app", "icons", "icon.png")
        inside = os.path.join(media, "inside.png")
        shutil.copyfile(icon, inside)
        shutil.copyfile(icon, os.path.join(tmp, "outside.png"))
        load_image = """
            const done = arguments[arguments.length - 1];
            const image = new Image();
            image.onload = () => done('loaded ' + image.naturalWidth);
            image.onerror = () => done('refused');
            image.src = arguments[0];
        """
        got = session.execute_async(load_image, "asset://localhost" + inside)
        assert got == "loaded 512", got
        fetch = """
            const done = arguments[arguments.length - 1];
            fetch(arguments[0]).then(r => done('status ' + r.status), e => done('error ' + e));
        """
        got = session.execute_async(fetch, "asset://localhost" + inside)
        assert got == "status 200", got
        os.makedirs(os.path.join(media, "sub"), exist_ok=True)
        for outside in ("asset://localhost/usr/share/pixmaps/debian-logo.png",
                        "asset://localhost" + os.path.join(tmp, "outside.png"),
                        "asset://localhost" + media + "/sub/../../../../../../../usr/share/pixmaps/debian-logo.png"):
            got = session.execute_async(load_image, outside)
            assert got == "refused", (outside, got)
        link = os.path.join(media, "link.png")
        os.symlink(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app", "icons", "icon.png"), link)
        got = session.execute_async(load_image, "asset://localhost" + link)
        assert got == "refused", ("symlink escape", got)

        # A local mp4 plays and seeks through the loopback media server.
        video = os.path.join(media, "clip.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4",
                        "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", video], check=True)
        play = """
            const done = arguments[arguments.length - 1];
            const base = window.__VORLANE_SHELL__.info.mediaBase;
            const v = document.createElement('video');
            v.muted = true;
            v.src = base + arguments[0].replace(/^\\//, '').split('/').map(encodeURIComponent).join('/');
            const fail = (what) => done('failed: ' + what + ' ' + (v.error ? v.error.code : ''));
            v.onerror = () => fail('error');
            v.onloadedmetadata = () => {
              v.onseeked = () => {
                v.play().then(() => setTimeout(() => done('played ' + v.duration.toFixed(1) + ' at ' + v.currentTime.toFixed(1)), 300),
                              e => fail('play ' + e));
              };
              v.currentTime = 2.5;
            };
            document.body.appendChild(v);
            setTimeout(() => fail('timeout'), 20000);
        """
        played = session.execute_async(play, video)
        assert played.startswith("played 4.0 at "), played
        position = float(played.rsplit(" ", 1)[1])
        assert position >= 2.4, played

        session.screenshot(os.path.join(options.artifacts, "window.png"))
        print(f"session ready in {harness.session_ready_seconds:.2f}s")
        session.close()
    finally:
        harness.cleanup()
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
