"""Two users of one machine, side by side, as the program is run: each starts
the window from a folder of no meaning with TMPDIR unset, so that the one
/tmp of the machine is all the temporary space the system offers both. Each
recognises a talk in the cutting view, removes a logo with the video
watermark tool and exports a one-sentence video: first one user after the
other, then both at once, the second starting while the first is at work.
Every job of both succeeds, each user's temporary files are in that user's
own folder (mode 0700), and neither leaves a folder of the program in /tmp.
Run as root, the two are the user "nobody" and a user the test creates for
the run (and removes); otherwise they are the test's own user with two homes."""

import argparse
import json
import os
import pwd
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))

# The program's folders of its temp folder: none of them may appear in /tmp.
OWN_NAMES = ("vorlane-temp", "one-sentence-pixi", "one-sentence-native-raster-bridge", "one-sentence-native-text")
STEPS = ("ready", "recognised", "watermark removed", "exported")


def user_environment(home, uid):
    """The environment of a user's session: no TMPDIR, nothing of the test's XDG folders or settings."""
    env = {key: value for key, value in os.environ.items() if not key.startswith(("XDG_", "VORLANE_", "SUDO_")) and key != "TMPDIR"}
    name = pwd.getpwuid(uid).pw_name
    env.update({"HOME": home, "USER": name, "LOGNAME": name, "PYTHONDONTWRITEBYTECODE": "1"})
    return env


def start_user(options, home, uid, label):
    """The second half of this file, as user `uid` in its home, from a folder of no meaning."""
    artifacts = os.path.join(options.artifacts, "two-users", label)
    os.makedirs(artifacts, exist_ok=True)
    os.chown(artifacts, uid, -1)
    command = [sys.executable, os.path.abspath(__file__), "--phase", "user", "--app", options.app, "--stand-in", options.stand_in,
               "--artifacts", artifacts, "--label", label]
    if uid != os.getuid():
        command = ["setpriv", f"--reuid={uid}", f"--regid={pwd.getpwuid(uid).pw_gid}", "--clear-groups", "--inh-caps=-all"] + command
    return subprocess.Popen(command, env=user_environment(home, uid), cwd=os.path.join(home, "some folder"), stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)


class UserRun:
    """One user's run: its output, read as it comes, and the steps it has reached."""

    def __init__(self, options, home, uid, name, label):
        self.label = label
        self.steps = []
        self.lines = []
        self.reached = threading.Condition()
        self.process = start_user(options, home, uid, name)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            line = line.rstrip("\n")
            with self.reached:
                self.lines.append(line)
                if line.startswith("step: "):
                    self.steps.append(line[6:])
                self.reached.notify_all()
        with self.reached:
            self.reached.notify_all()

    def wait_step(self, step, timeout):
        with self.reached:
            done = self.reached.wait_for(lambda: step in self.steps or self.process.poll() is not None, timeout=timeout)
        return done and step in self.steps

    def finish(self, timeout):
        try:
            code = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            code = self.process.wait()
        self.reader.join(timeout=10)
        return code


def own_folders_in_tmp(uids, since):
    """The program's folders in /tmp that one of the users made during the test."""
    found = []
    for name in os.listdir("/tmp"):
        if not any(name == own or name == own + ".lock" for own in OWN_NAMES):
            continue
        try:
            info = os.lstat(os.path.join("/tmp", name))
        except OSError:
            continue
        if info.st_uid in uids and info.st_mtime >= since:
            found.append(f"/tmp/{name} of uid {info.st_uid}")
    return found


def make_home(scratch, name, uid):
    home = os.path.join(scratch, name)
    for folder in (home, os.path.join(home, "some folder")):
        os.makedirs(folder)
        os.chown(folder, uid, -1)
    return home


def check_temp_folder(home, uid, failures, label):
    temp = os.path.join(home, ".cache", "com.vorlaneai.app", "tmp")
    try:
        info = os.stat(temp)
    except OSError as error:
        failures.append(f"{label}: no temp folder of the user's own: {error}")
        return
    if info.st_uid != uid or stat.S_IMODE(info.st_mode) != 0o700:
        failures.append(f"{label}: the temp folder {temp} is uid {info.st_uid}, mode {oct(stat.S_IMODE(info.st_mode))}")
    if not os.path.isdir(os.path.join(temp, "vorlane-temp")):
        failures.append(f"{label}: the scratch folder is not in the user's temp folder: {os.listdir(temp)}")


def orchestrate(options):
    started = time.time()
    scratch = tempfile.mkdtemp(prefix="vorlane-e2e-two-users-")
    os.chmod(scratch, 0o755)
    created = None
    if os.getuid() == 0:
        created = f"vl-e2e-{os.getpid()}"
        subprocess.run(["useradd", "--system", "--no-create-home", "--user-group", "--shell", "/usr/sbin/nologin", created], check=True)
        uids = [pwd.getpwnam("nobody").pw_uid, pwd.getpwnam(created).pw_uid]
    else:
        uids = [os.getuid(), os.getuid()]
    failures = []
    try:
        for together in (False, True):
            round_name = "at once" if together else "one after the other"
            names = [f"{'together' if together else 'apart'}-{index + 1}" for index in range(len(uids))]
            homes = [make_home(scratch, name, uid) for name, uid in zip(names, uids)]
            labels = [f"user {index + 1} ({pwd.getpwuid(uid).pw_name}, {round_name})" for index, uid in enumerate(uids)]
            runs = []
            for home, uid, name, label in zip(homes, uids, names, labels):
                run = UserRun(options, home, uid, name, label)
                runs.append(run)
                if together:
                    # The second starts (and clears what it clears at start-up) while the first is at work.
                    if not run.wait_step("recognised", timeout=400):
                        break
                else:
                    run.finish(timeout=900)
            for run, home, uid in zip(runs, homes, uids):
                code = run.finish(timeout=900)
                output = "\n    ".join(run.lines[-40:])
                print(f"{run.label}: exit {code}, steps {run.steps}")
                if code != 0 or run.steps != list(STEPS):
                    failures.append(f"{run.label} failed (exit {code}, steps {run.steps}):\n    {output}")
                check_temp_folder(home, uid, failures, run.label)
            if len(runs) < len(uids):
                failures.append(f"{labels[0]} never got to its recognition:\n    " + "\n    ".join(runs[0].lines[-40:]))
        failures += [f"the program made {found}" for found in own_folders_in_tmp(uids, started)]
    finally:
        if os.environ.get("VORLANE_KEEP_E2E_HOME") != "1":
            shutil.rmtree(scratch, ignore_errors=True)
        if created:
            # The window harness's display locks of the user go with it.
            shutil.rmtree(f"/tmp/vorlane-e2e-displays-{uids[1]}", ignore_errors=True)
            subprocess.run(["userdel", created], check=False)
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print("1 passed, 0 failed")


def user_half(options):
    """One user's jobs through the window, in the user's own home."""
    from webdriver import Harness, StandIn  # noqa: E402
    from cutting_test import CuttingPage, DialogQueue, make_talk  # noqa: E402
    from one_sentence_layers_test import PLAN, export, make_talk_video  # noqa: E402
    from watermark_removal_test import WatermarkPage, check_video  # noqa: E402

    class UserPage(WatermarkPage, CuttingPage):
        pass

    def step(name):
        print("step:", name, flush=True)

    home = os.environ["HOME"]
    media = os.path.join(home, "素材")
    exports = os.path.join(home, "exports")
    for folder in (media, exports, options.artifacts):
        os.makedirs(folder, exist_ok=True)
    talk, segments = make_talk(media)
    studio_video = os.path.join(media, "纯色口播.mp4")
    make_talk_video(studio_video)

    dialogs = DialogQueue(os.path.join(home, "dialog-answers"))
    stand_in = StandIn(options.stand_in, os.path.join(home, "stand-in"))
    # The system's temp folder is whatever the machine gives a user who sets
    # none, and the cache is where it is by default.
    harness = Harness(options.app, home=home, extra_env={"API_BASE_URL": stand_in.base, "VORLANE_AUTOMATION_DIALOG_ANSWERS": dialogs.path,
                                                         "TMPDIR": None, "XDG_CACHE_HOME": None})
    failures = []
    page = None
    try:
        session = harness.start()
        page = UserPage(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench", timeout=60)
        page.resize(1440, 900)
        page.skin("light")
        step("ready")

        # Recognition: the talk's track goes to the relay.
        page.open_cutting()
        stand_in.call("POST", "/__stand_in/asr", {"text": "".join(s["text"] for s in segments), "segments": segments})
        page.import_talk(dialogs, talk)
        lines = page.lines()
        if lines != [s["text"] for s in segments]:
            raise AssertionError(f"the recognised lines are {lines}")
        step("recognised")

        # A logo removed from a video.
        check_video(page, dialogs, media, home, options.artifacts, failures)
        if failures:
            raise AssertionError("; ".join(failures))
        step("watermark removed")

        # A one-sentence video from an earlier plan over the studio video.
        page.js("localStorage.setItem('one-sentence-video-preview-history-v2', arguments[0])", json.dumps([PLAN], ensure_ascii=False))
        page.click(".nav-item[data-view='one_sentence_video']")
        page.wait("return !!document.querySelector('.one-sentence-page') && !document.querySelector('.route-loading')", "the studio")
        page.clear_toasts()
        page.click(".os-history-restore")
        page.wait_toast("已恢复历史方案")
        dialogs.answer(studio_video)
        page.click(".os-pick-video")
        page.wait("return document.querySelector('.os-subtitle-status').textContent === '可提取'", "the imported video")
        page.clear_toasts()
        page.click(".os-preview-button")
        page.wait_toast("动态预览已生成", timeout=120)
        page.wait("return !!document.querySelector('.tl-panel .tl-layer[data-layer-id=\"timeline_source_video\"]')", "the timeline")
        output, duration = export(page, dialogs, exports, first=True)
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", output], capture_output=True, text=True)
        if probe.returncode != 0 or abs(float(probe.stdout.strip() or 0) - duration) > 0.2:
            raise AssertionError(f"the export {output}: {probe.stdout} {probe.stderr}")
        step("exported")
        session.close()
    except Exception as error:
        print(f"FAIL: {type(error).__name__}: {error}", flush=True)
        try:
            if page:
                print("toasts:", page.toasts())
                page.s.screenshot(os.path.join(options.artifacts, "failure.png"))
        except Exception:
            pass
        sys.exit(1)
    finally:
        harness.cleanup()
        stand_in.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--phase", default="orchestrate")
    parser.add_argument("--app", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--label", default="")
    options = parser.parse_args()
    options.app = os.path.abspath(options.app)
    options.stand_in = os.path.abspath(options.stand_in)
    if options.phase == "user":
        user_half(options)
    else:
        orchestrate(options)


if __name__ == "__main__":
    main()
