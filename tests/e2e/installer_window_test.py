"""The installer's real window: its size and frame, the welcome view with the
policy texts, a failing setup package and the retry, the folder picker, and a
setup package whose final "Completed" window the installer closes itself."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Harness, WebDriverError  # noqa: E402
from x11 import Display  # noqa: E402

INVOKE = """
    const done = arguments[arguments.length - 1];
    const shell = window.__VORLANE_SHELL__;
    shell.post(JSON.stringify({ kind: 'invoke', cmd: arguments[0], args: arguments[1] || {}, key: shell.info.invokeKey }))
      .then(text => done(JSON.parse(text)), error => done({ ok: false, error: 'bridge: ' + error }));
"""

SET_INPUT = """
    const input = document.querySelector('#install-path');
    input.value = arguments[0];
    input.dispatchEvent(new Event('input', { bubbles: true }));
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--installer", required=True)
    parser.add_argument("--setup-stand-in", required=True)
    parser.add_argument("--update-stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    artifacts = os.path.join(options.artifacts, "installer")
    os.makedirs(artifacts, exist_ok=True)

    home = tempfile.mkdtemp(prefix="vorlane-e2e-installer-")
    # The installer's folder: the program, the setup package and its settings.
    folder = os.path.join(home, "installer")
    os.makedirs(folder)
    installer = shutil.copy(options.installer, os.path.join(folder, "vorlaneai_installer_ui"))
    shutil.copy(options.setup_stand_in, os.path.join(folder, "app-setup"))
    marker = os.path.join(home, "launched.txt")
    program = os.path.join(home, "program.sh")
    with open(program, "w") as out:
        out.write(f"#!/bin/sh\necho started > '{marker}'\n")
    os.chmod(program, 0o755)

    def setup_settings(**settings):
        settings.setdefault("program", program)
        with open(os.path.join(folder, "app-setup.json"), "w") as out:
            json.dump(settings, out)

    setup_settings(exit_code=2, delay_ms=1500)
    # The update server: the four core packages, each answered after a pause so
    # that the download view can be seen.
    # Its manifest is signed with the key built into the installer; the test
    # switches of the update channel are not the shipped installer's, so a key
    # named in the environment (here one that is no key at all) changes nothing.
    update_server = subprocess.Popen([options.update_stand_in, "--file-delay-ms", "400"], stdout=subprocess.PIPE, text=True)
    manifest_url = update_server.stdout.readline().strip()
    assert manifest_url, "the update stand-in did not start"
    update_server.stdout.readline()
    harness = Harness(installer, home=home, extra_env={
        "GTK_USE_PORTAL": "0", "VORLANE_RESOURCE_MANIFEST_URL": manifest_url, "VORLANE_UPDATE_PUBKEY": "bm90IGEga2V5"})
    try:
        session = harness.start()
        env = harness.environment
        display = Display(env["DISPLAY"])

        def invoke(command, args=None):
            return session.execute_async(INVOKE, command, args or {})

        def shot(name):
            # Let the last change reach the screen first.
            session.execute_async("const done = arguments[arguments.length - 1]; setTimeout(() => done(true), 300);")
            session.screenshot(os.path.join(artifacts, name + ".png"))

        def text(css):
            return session.execute("return document.querySelector(arguments[0])?.textContent.trim() ?? null", css)

        def wait_view(name):
            session.wait_for(lambda: session.execute(f"return !!document.querySelector('.{name}-view')"), what=f"the {name} view")

        session.wait_for(lambda: session.title() == "沃岚AI 安装", what="the page title")
        assert "沃岚AI 安装程序" in display.visible_titles(), display.visible_titles()
        size = session.execute("return [window.innerWidth, window.innerHeight]")
        assert size == [920, 620], size
        assert invoke("plugin:window|is_resizable") == {"ok": True, "value": False}
        # A shell command outside the grant is refused.
        refused = invoke("plugin:window|set_size", {"value": {"width": 100, "height": 100}})
        assert refused == {"ok": False, "error": "Command plugin:window|set_size not allowed by ACL"}, refused
        refused = invoke("plugin:fs|read_text_file", {"path": "/etc/hostname"})
        assert refused == {"ok": False, "error": "Command plugin:fs|read_text_file not allowed by ACL"}, refused

        # Welcome: the proposed folder, the required space, the button waits for consent.
        wait_view("welcome")
        default_path = os.path.join(env["XDG_DATA_HOME"], "vorlane")
        session.wait_for(lambda: session.execute("return document.querySelector('#install-path').value") == default_path,
                         what="the default path")
        assert text(".install-button") == "立即安装"
        assert "安装占用约 900MB" in text(".space-note"), text(".space-note")
        assert session.execute("return document.querySelector('.install-button').disabled") is True
        session.click(".consent-box")
        session.wait_for(lambda: session.execute("return !document.querySelector('.install-button').disabled"),
                         what="the enabled install button")
        shot("welcome")
        # The page's own window controls, and a folder without write permission named as such, not as a full disk.
        assert session.execute("return ['.minimize-control', '.close-control'].every((c) => !!document.querySelector(c))")
        session.execute(SET_INPUT, "/proc/sys/沃岚AI")
        session.wait_for(lambda: session.execute("return document.querySelector('.disk-problem-warning')?.textContent.trim()")
                         == "所选位置没有写入权限: /proc/sys/沃岚AI，请更换安装位置", what="the permission warning")
        assert not session.execute("return !!document.querySelector('.low-disk-warning')")
        shot("welcome-unwritable")
        session.execute(SET_INPUT, default_path)
        session.wait_for(lambda: not session.execute("return !!document.querySelector('.disk-problem-warning')"), what="the warning to go")

        session.click(".agreement-link")
        assert session.execute("return document.querySelector('.consent-box input').checked") is True
        assert text(".policy-title") == "用户协议"
        assert "2. 合规使用准则" in text(".policy-body")
        shot("policy-agreement")
        session.click(".policy-close")
        session.click(".privacy-link")
        assert text(".policy-title") == "隐私政策"
        # A click on the dimmed area around the box.
        session.execute("document.querySelector('.policy-mask').click()")
        session.wait_for(lambda: session.execute("return !document.querySelector('.policy-box')"), what="the closed dialog")

        # A failing setup package: installing, then the error view with its message.
        session.click(".install-button")
        wait_view("progress")
        session.wait_for(lambda: "正在安装到 " + default_path in text(".progress-label"), what="the setup phase")
        session.wait_for(lambda: text(".progress-percent") not in ("0%", "2%"), what="the setup ticker")
        assert session.execute("return !!document.querySelector('.progress-view') && !!document.querySelector('.close-control')")
        shot("installing")
        wait_view("error")
        assert text(".error-text") == "安装失败（退出码 2）。请检查目录是否有写入权限，或更换安装位置。", text(".error-text")
        shot("error")

        # Retry: back to the welcome view with the path and the consent kept.
        session.click(".retry-button")
        wait_view("welcome")
        assert session.execute("return document.querySelector('#install-path').value") == default_path

        # The folder picker answers the path without its trailing separator.
        picked = os.path.join(home, "picked")
        os.makedirs(picked)
        session.click(".browse-button")
        dialog = display.wait_for_window("选择安装目录")
        picked_value = "return document.querySelector('#install-path').value"
        # The chooser takes keys once it has settled. It may open on its list of
        # recent files, where a typed location leads nowhere: go to the home
        # folder first (Alt+Home), then type the folder into the location entry.
        for attempt in range(5):
            time.sleep(0.4)
            display.focus(dialog)
            display.press_with("Alt_L", "Home")
            time.sleep(0.3)
            display.press_with("Control_L", "l")
            display.press_with("Control_L", "a")
            display.type_text(picked + "/")
            time.sleep(0.2)
            display.press("Return")
            deadline = time.time() + 3
            while time.time() < deadline and session.execute(picked_value) != picked and display.is_visible(dialog):
                time.sleep(0.05)
            if session.execute(picked_value) == picked or not display.is_visible(dialog):
                break
        session.wait_for(lambda: session.execute(picked_value) == picked, what="the picked folder")

        # A package that ends on a "Completed" window: the installer closes it,
        # records the folder, installs the core packages and offers to start.
        target = os.path.join(home, "apps", "沃岚AI")
        os.makedirs(os.path.dirname(target))
        session.execute(SET_INPUT, target)
        setup_settings(completed_window=True)
        session.click(".install-button")
        display.wait_for_window("Setup: Completed")
        wait_view("progress")
        session.wait_for(lambda: (text(".progress-label") or "").startswith("正在下载 AI 核心组件"), what="the download phase")
        shot("downloading")
        wait_view("done")
        assert text(".result-heading") == "安装完成"
        assert "Setup: Completed" not in display.visible_titles()
        assert invoke("check_installed") == {"ok": True, "value": target}
        resources = os.path.join(target, "resources")
        for name in ("cover-engine", "native-tools", "scripts", "fonts"):
            assert os.path.isdir(os.path.join(resources, name)), name
        with open(os.path.join(env["XDG_DATA_HOME"], "com.vorlaneai.app", "update", "installed-resources.json")) as state:
            assert [entry["name"] for entry in json.load(state)["resources"]] == ["cover-engine", "native-tools", "scripts", "fonts"]
        shot("done")

        # "立即启动" starts the installed program and closes the installer.
        try:
            session.click(".launch-button")
        except WebDriverError:
            pass  # the window went away under the click
        deadline = time.time() + 10
        while not os.path.exists(marker) and time.time() < deadline:
            time.sleep(0.05)
        assert os.path.exists(marker), "the installed program did not start"
        while "沃岚AI 安装程序" in display.visible_titles() and time.time() < deadline:
            time.sleep(0.05)
        assert "沃岚AI 安装程序" not in display.visible_titles(), display.visible_titles()

        # A second installer finds the installation: an upgrade into the proposed
        # folder (the installed one is named 沃岚AI). The page closes its window.
        harness.extra_env["DISPLAY"] = env["DISPLAY"]
        session = harness.start()
        session.wait_for(lambda: text(".install-button") == "立即升级", what="the upgrade button")
        assert text(".panel-heading") == "升级沃岚AI"
        assert session.execute("return document.querySelector('#install-path').value") == default_path
        try:
            session.execute("window.__VORLANE_SHELL__.post(JSON.stringify({ kind: 'invoke', cmd: 'plugin:window|close', args: {},"
                            " key: window.__VORLANE_SHELL__.info.invokeKey }))")
        except WebDriverError:
            pass  # the window went away under the call
        deadline = time.time() + 10
        while "沃岚AI 安装程序" in display.visible_titles() and time.time() < deadline:
            time.sleep(0.05)
        assert "沃岚AI 安装程序" not in display.visible_titles(), display.visible_titles()
    finally:
        harness.cleanup()
        update_server.terminate()
        update_server.wait(timeout=10)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
