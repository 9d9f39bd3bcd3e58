"""The page's facility calls through the real window's bridge: the permission
table's refusals, the file-system scope, the opener's URL rules, and the
protected local configuration written and read back by the page."""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Harness  # noqa: E402

INVOKE = """
    const done = arguments[arguments.length - 1];
    const shell = window.__VORLANE_SHELL__;
    shell.post(JSON.stringify({ kind: 'invoke', cmd: arguments[0], args: arguments[1], key: shell.info.invokeKey }))
      .then(text => done(JSON.parse(text)), error => done({ ok: false, error: 'bridge: ' + error }));
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    options = parser.parse_args()

    harness = Harness(options.app)
    try:
        session = harness.start()
        env = harness.environment
        session.wait_for(lambda: session.title() == "沃岚AI", what="the page title")

        def invoke(command, args=None):
            return session.execute_async(INVOKE, command, args or {})

        refused = invoke("plugin:window|set_title", {"value": "x"})
        assert refused == {"ok": False, "error": "Command plugin:window|set_title not allowed by ACL"}, refused
        refused = invoke("plugin:fs|stat", {"path": "/"})
        assert refused == {"ok": False, "error": "Command plugin:fs|stat not allowed by ACL"}, refused
        maximized = invoke("plugin:window|is_maximized")
        assert maximized["ok"] and isinstance(maximized["value"], bool), maximized
        for key in ("is_fullscreen", "is_closable", "is_minimizable", "is_enabled"):
            answer = invoke("plugin:window|" + key)
            assert answer["ok"] and isinstance(answer["value"], bool), (key, answer)
        assert invoke("plugin:window|get_all_windows") == {"ok": True, "value": ["main"]}
        monitor = invoke("plugin:window|primary_monitor")
        assert monitor["ok"] and monitor["value"]["size"]["width"] == 1600, monitor
        size = invoke("plugin:webview|webview_size")
        assert size["ok"] and size["value"]["width"] > 0, size
        # Granted but without a platform of its own here: the facility answers, the table lets it through.
        answer = invoke("plugin:window|activity_name")
        assert answer == {"ok": False, "error": "this query is not supported on this platform"}, answer

        data_dir = os.path.join(env["XDG_DATA_HOME"], "com.vorlaneai.app")
        config_path = os.path.join(data_dir, "config.json")
        marker = "marker-4b1d"
        text = json.dumps({"auth": {"token": marker}, "名字": "沃岚"}, ensure_ascii=False) + "\n"
        saved = invoke("save_local_config", {"configJson": text})
        assert saved == {"ok": True, "value": None}, saved
        loaded = invoke("load_local_config")
        assert loaded == {"ok": True, "value": text}, loaded
        with open(config_path, encoding="utf-8") as handle:
            assert marker not in handle.read()

        # The table grants the file system no folder: the data folder stays out of reach.
        forbidden = invoke("plugin:fs|read_text_file", {"path": config_path})
        assert forbidden == {"ok": False, "error": "forbidden path: " + config_path}, forbidden

        opened = invoke("plugin:opener|open_url", {"url": "https://example.test/help"})
        assert opened == {"ok": True, "value": None}, opened
        refused = invoke("plugin:opener|open_url", {"url": "file:///etc/passwd"})
        assert refused == {"ok": False, "error": "Not allowed to open url file:///etc/passwd"}, refused
        refused = invoke("plugin:opener|open_path", {"path": data_dir})
        assert refused == {"ok": False, "error": "Not allowed to open path " + data_dir}, refused

        joined = invoke("plugin:path|join", {"paths": ["/a", "b", "../c"]})
        assert joined == {"ok": True, "value": "/a/c"}, joined
        session.close()
    finally:
        harness.cleanup()
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
