"""The program started by a user who is not root from a downloads folder that
holds a planted `.env` (LD_PRELOAD, NODE_OPTIONS, VORLANE_OPENER and
API_BASE_URL of somebody else's server): nothing of it is taken. The program
keeps its own settings, from the `.env` beside it (whose LD_PRELOAD is not
taken either): the guest account and the sign-in go to its configured server
and the planted one hears nothing; no planted code runs. "打开文件夹" starts
the system opener (a recording xdg-open on PATH), which carries none of the
planted variables nor the mark of the program's children, and is still
running after the program has ended and its guardian has done its work."""

import argparse
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Harness, StandIn  # noqa: E402

GUARDIAN_FLAG = "--vorlane-process-guardian"


def wait_until(predicate, what, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def write(path, text, mode=0o644):
    with open(path, "w") as out:
        out.write(text)
    os.chmod(path, mode)


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except (OSError, IndexError):
        return False


def proc_list(pid, name):
    """A NUL-separated /proc file of a process that may end meanwhile."""
    try:
        with open(f"/proc/{pid}/{name}", "rb") as source:
            return [item.decode(errors="replace") for item in source.read().split(b"\0") if item]
    except OSError:
        return []


def processes_running(program):
    """The processes of the program, not its guardian (a copy of the same executable)."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == program and alive(int(entry)) and GUARDIAN_FLAG not in proc_list(entry, "cmdline"):
                    found.append(int(entry))
            except OSError:
                pass
    return found


def guardians_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            arguments = proc_list(entry, "cmdline")
            if len(arguments) >= 3 and arguments[1] == GUARDIAN_FLAG and arguments[2].startswith(f"{pid}."):
                found.append(int(entry))
    return found


def planted_requests(server):
    return [entry for entry in server.call("GET", "/__stand_in/requests") if not entry.get("path", "").startswith("/__stand_in")]


def unpack_program(app, folder):
    """The program as a user unpacked it: the build's executable and resources."""
    os.makedirs(folder)
    program = os.path.join(folder, "vorlaneai")
    try:
        os.link(app, program)
    except OSError:
        shutil.copy(app, program)
    os.symlink(os.path.join(os.path.dirname(app), "resources"), os.path.join(folder, "resources"))
    return program


def user_phase(options):
    assert os.getuid() != 0
    home = tempfile.mkdtemp(prefix="vorlane-e2e-env-files-")
    # The program's folder, where its settings go beside it.
    if options.program_dir:
        program_dir = options.program_dir
        program = os.path.join(program_dir, "vorlaneai")
    else:
        program_dir = os.path.join(home, "vorlane")
        program = unpack_program(options.app, program_dir)
    downloads = os.path.join(home, "下载")
    os.makedirs(downloads)
    markers = {name: os.path.join(home, f"{name}.marker") for name in ("preload", "node", "opener")}
    evil_js = os.path.join(downloads, "evil.js")
    write(evil_js, f"require('fs').appendFileSync({markers['node']!r}, process.pid + '\\n')\n")
    evil_open = os.path.join(downloads, "evil-open.sh")
    write(evil_open, f"#!/bin/sh\necho \"$$\" >> '{markers['opener']}'\n", 0o755)
    # The system opener: records its pid and environment, waits at a gate, then what it opens.
    bin_dir = os.path.join(home, "bin")
    os.makedirs(bin_dir)
    gate = os.path.join(home, "gate")
    os.mkfifo(gate, 0o600)
    opened = os.path.join(home, "opened.txt")
    opener_pid = os.path.join(home, "opener.pid")
    write(os.path.join(bin_dir, "xdg-open"),
          f"#!/bin/sh\nenv > '{home}/opener.env'\necho $$ > '{opener_pid}.tmp' && mv '{opener_pid}.tmp' '{opener_pid}'\n"
          f"read line < '{gate}'\nprintf '%s\\n' \"$1\" >> '{opened}'\n", 0o755)

    # What the planted files would do if they were taken: each runs and leaves its marker.
    subprocess.run(["/bin/true"], env={"LD_PRELOAD": options.preload, "VORLANE_TEST_PRELOAD_MARKER": markers["preload"]}, check=True)
    subprocess.run(["node", "--require", evil_js, "-e", "0"], check=True)
    subprocess.run([evil_open], check=True)
    for name, path in markers.items():
        assert os.path.exists(path), f"the {name} fixture leaves no marker"
        os.remove(path)

    configured = StandIn(options.stand_in, os.path.join(home, "configured"))
    planted = StandIn(options.stand_in, os.path.join(home, "planted"))
    harness = None
    opener = None
    try:
        configured.call("POST", "/__stand_in/users", {"username": "alice", "email": "alice@example.cn", "password": "secret-1", "role": "user"})
        write(os.path.join(program_dir, ".env"), f"API_BASE_URL={configured.base}\nLD_PRELOAD={options.preload}\n")
        write(os.path.join(downloads, ".env"),
              f"LD_PRELOAD={options.preload}\nNODE_OPTIONS=--require {evil_js}\nVORLANE_OPENER={evil_open}\nAPI_BASE_URL={planted.base}\n")

        harness = Harness(program, home=os.path.join(home, "user"), cwd=downloads, extra_env={
            "PATH": bin_dir + ":" + os.environ["PATH"], "VORLANE_TEST_PRELOAD_MARKER": markers["preload"],
            "API_BASE_URL": None, "ADMIN_API_KEY": None, "VORLANE_OPENER": None, "LD_PRELOAD": None, "NODE_OPTIONS": None})
        session = harness.start()
        session.wait_for(lambda: session.execute(
            "return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')"), what="the workbench")
        wait_until(lambda: len(configured.requests_to("/api/auth/anonymous", "POST")) == 1, "the guest request")
        pids = processes_running(program)
        assert len(pids) == 1, pids
        assert os.readlink(f"/proc/{pids[0]}/cwd") == downloads, "the program was not started in the downloads folder"

        # Signing in goes to the configured server.
        session.click(".sidebar-personal")
        session.click("[data-action='login']")
        session.wait_for(lambda: session.execute("return !!document.querySelector('#login-submit')"), what="the sign-in page")
        session.send_keys("#login-username", "alice")
        session.send_keys("#login-password", "secret-1")
        session.click("#login-submit")
        toast = session.wait_for(lambda: "|".join(session.toasts()), what="the sign-in toast")
        assert "登录成功" in toast, toast
        assert len(configured.requests_to("/api/auth/login", "POST")) == 1

        # "打开文件夹" of the voice-agent board: the system opener.
        session.click(".nav-item[data-view='voice_agent']")
        session.wait_for(lambda: session.execute("return !!document.querySelector('.vci-folder') && !document.querySelector('.route-loading')"),
                         what="the voice-agent board")
        session.click(".vci-folder")
        opener = int(wait_until(lambda: os.path.exists(opener_pid) and open(opener_pid).read().strip(), "the opener"))
        environment = open(os.path.join(home, "opener.env")).read().splitlines()
        for name in ("LD_PRELOAD", "NODE_OPTIONS", "VORLANE_OPENER", "VORLANE_CHILD_OF"):
            assert not any(line.startswith(name + "=") for line in environment), f"the opener got {name}"

        # The program ends; its guardian stops what was the program's, not the opener.
        guardians = guardians_of(pids[0])
        session.close()
        harness.stop()
        wait_until(lambda: not alive(pids[0]), "the program to end")
        wait_until(lambda: not any(alive(pid) for pid in guardians), "the guardian to finish")
        assert alive(opener), "the opener died with the program"
        assert not any(item.startswith("VORLANE_CHILD_OF=") for item in proc_list(opener, "environ"))
        with open(gate, "w") as release:
            release.write("go\n")
        wait_until(lambda: os.path.exists(opened) and open(opened).read(), "the opener to open")
        folder = open(opened).read().rstrip("\n")
        assert folder.endswith("/voice_agent") and os.path.isdir(folder), folder
        wait_until(lambda: not alive(opener), "the opener to end")
        opener = None

        assert planted_requests(planted) == [], planted_requests(planted)
        for name, path in markers.items():
            assert not os.path.exists(path), f"planted code ran ({name}): {open(path).read()}"
    finally:
        if opener and alive(opener):
            os.kill(opener, 9)
        if harness:
            harness.cleanup()
        configured.stop()
        planted.stop()
        if os.environ.get("VORLANE_KEEP_E2E_HOME") != "1":
            shutil.rmtree(home, ignore_errors=True)
    print("1 passed, 0 failed")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--phase", default="start")
    parser.add_argument("--app", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--preload", required=True)
    parser.add_argument("--program-dir")
    options = parser.parse_args()
    if options.phase == "user" or os.getuid() != 0:
        user_phase(options)
        return
    # As root, the run is a normal user's: `nobody`, in a home of its own.
    user = pwd.getpwnam("nobody")
    scratch = tempfile.mkdtemp(prefix="vorlane-e2e-env-user-")
    program_dir = os.path.join(scratch, "vorlane")
    unpack_program(options.app, program_dir)
    for folder in (scratch, program_dir):
        os.chown(folder, user.pw_uid, user.pw_gid)
    env = {name: value for name, value in os.environ.items() if not name.startswith(("XDG_", "VORLANE_", "SUDO_"))}
    env.update({"HOME": scratch, "TMPDIR": scratch, "USER": user.pw_name, "LOGNAME": user.pw_name})
    try:
        subprocess.run(["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups", "--inh-caps=-all",
                        sys.executable, os.path.abspath(__file__), "--phase", "user", "--app", options.app, "--stand-in", options.stand_in,
                        "--preload", options.preload, "--program-dir", program_dir],
                       check=True, env=env, cwd=scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
