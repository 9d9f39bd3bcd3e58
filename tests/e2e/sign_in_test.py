"""The sign-in road on the real window against the stand-in of the maker's
server: the first start makes a guest account, signing in shows "登录成功",
and a restart shows the signed-in user without asking for a guest again."""

import argparse
import json
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Harness, StandIn  # noqa: E402


def wait_until(predicate, what, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def stored_config(session):
    text = session.execute_async("""
        const done = arguments[arguments.length - 1];
        window.__VORLANE_BRIDGE__.invoke('load_local_config').then(done, (e) => done(''));
    """)
    return json.loads(text) if text else {}


def open_workbench(harness, stand_in):
    session = harness.start()
    session.wait_for(lambda: session.execute(
        "return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')"),
        what="the workbench")
    return session


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)

    home = tempfile.mkdtemp(prefix="vorlane-e2e-sign-in-")
    stand_in = StandIn(options.stand_in, os.path.join(home, "stand-in"))
    harness = None
    try:
        stand_in.call("POST", "/__stand_in/users",
                      {"username": "alice", "email": "alice@example.cn", "password": "secret-1", "role": "user"})
        environment = {"API_BASE_URL": stand_in.base}

        # First start: one guest request, and the guest session is stored.
        harness = Harness(options.app, extra_env=environment, home=home)
        session = open_workbench(harness, stand_in)
        wait_until(lambda: len(stand_in.requests_to("/api/auth/anonymous", "POST")) == 1, "the guest request")
        guest = wait_until(lambda: stored_config(session).get("auth", {}).get("token") and stored_config(session),
                           "the stored guest session")
        assert guest["auth"].get("isGuest") is True, guest["auth"]

        # Sign in through the personal center.
        session.click(".sidebar-personal")
        session.click("[data-action='login']")
        session.wait_for(lambda: session.execute("return !!document.querySelector('#login-submit')"), what="the sign-in page")
        session.send_keys("#login-username", "alice")
        session.send_keys("#login-password", "secret-1")
        # A double click sends one request.
        session.execute("const button = document.querySelector('#login-submit'); button.click(); button.click();")
        toast = session.wait_for(lambda: "|".join(session.toasts()), what="the sign-in toast")
        assert "登录成功" in toast, toast
        assert len(stand_in.requests_to("/api/auth/login", "POST")) == 1, stand_in.requests_to("/api/auth/login", "POST")
        session.wait_for(lambda: session.execute("return !!document.querySelector('.home-view')"), what="the workbench again")
        config = wait_until(lambda: (lambda c: c if c.get("user", {}).get("username") == "alice" else None)(stored_config(session)),
                            "the stored sign-in")
        assert config["auth"].get("isGuest") is False, config["auth"]
        assert "secret-1" not in json.dumps(config)
        session.close()
        harness.stop()

        # Restart: the signed-in user is back and no guest account is requested.
        stand_in.call("DELETE", "/__stand_in/requests")
        harness = Harness(options.app, extra_env=environment, home=home)
        session = open_workbench(harness, stand_in)
        session.click(".sidebar-personal")
        name = session.wait_for(lambda: session.text(".pc-username"), what="the personal center")
        assert name == "alice", name
        assert session.text(".pc-status-word") == "运行正常"
        session.screenshot(os.path.join(options.artifacts, "signed-in.png"))
        assert stand_in.requests_to("/api/auth/anonymous", "POST") == [], stand_in.requests_to("/api/auth/anonymous", "POST")
        session.close()
    finally:
        if harness:
            harness.stop()
        stand_in.stop()
        shutil.rmtree(home, ignore_errors=True)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
