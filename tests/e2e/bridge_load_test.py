"""The real window's bridge under load: thousands of replies, large replies and
hostile nesting leave the window answering.

- 2,000 `load_local_config` calls and 200 replies of 1 MB (`read_file_as_base64`
  of a 768 KB file), each reply checked;
- a message whose arguments nest 50,000 arrays deep is answered once, with the
  nesting error, and the window goes on answering;
- call texts with fields of the wrong type are refused, not fatal.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Harness  # noqa: E402

# Sends `count` calls of one command, `parallel` at a time, and checks each
# reply with one of the named predicates (the page's policy allows no eval).
CALLS = """
const done = arguments[arguments.length - 1];
const [cmd, args, count, parallel, check] = arguments;
const shell = window.__VORLANE_SHELL__;
const checks = {
  ok: (answer) => answer.ok,
  config: (answer) => answer.ok && JSON.parse(answer.value).settings.lastOutputPath.length === 2000,
  megabyte: (answer) => answer.ok && answer.value.length === 1048576,
};
const accept = checks[check];
const message = JSON.stringify({ kind: 'invoke', cmd, args, key: shell.info.invokeKey });
(async () => {
  let good = 0;
  let first = null;
  for (let sent = 0; sent < count; sent += parallel) {
    const batch = Array.from({ length: Math.min(parallel, count - sent) }, () => shell.post(message).then((text) => {
      const answer = JSON.parse(text);
      if (accept(answer)) good += 1;
      else if (!first) first = text.slice(0, 200);
    }));
    await Promise.all(batch);
  }
  done({ good, first });
})().catch((e) => done({ good: -1, first: String(e) }));
"""

GREET = """
const done = arguments[arguments.length - 1];
window.__VORLANE_BRIDGE__.invoke('greet', { name: 'still here' }).then(done, (e) => done('failed: ' + e));
"""

# Message texts are built by hand: the page's own JSON.stringify is not
# what is under test.
RAW = """
const done = arguments[arguments.length - 1];
window.__VORLANE_SHELL__.post(arguments[0]).then(done, (e) => done('rejected: ' + e));
"""

DEEP = """
const done = arguments[arguments.length - 1];
const depth = arguments[0];
const shell = window.__VORLANE_SHELL__;
const text = '{"kind":"invoke","cmd":"greet","key":' + JSON.stringify(shell.info.invokeKey) +
  ',"args":{"name":' + '['.repeat(depth) + ']'.repeat(depth) + '}}';
const answers = [];
shell.post(text).then((reply) => answers.push(reply), (e) => answers.push('rejected: ' + e));
setTimeout(() => done(answers), 1500);
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    options = parser.parse_args()

    # No account server: the page's own guest sign-in fails and never saves
    # a configuration over the one this test stores.
    harness = Harness(options.app, extra_env={"API_BASE_URL": "http://127.0.0.1:9"})
    try:
        session = harness.start()
        env = harness.environment
        session.wait_for(lambda: session.title() == "沃岚AI", what="the page title")
        session.wait_for(lambda: session.execute("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')"),
                         what="the home view without the splash")

        def calls(cmd, args, count, parallel, check):
            return session.execute_async(CALLS, cmd, args, count, parallel, check)

        # A stored configuration, so that every load reads and decrypts a file.
        config = '{"auth":{"isLoggedIn":false,"token":""},"settings":{"lastOutputPath":"' + "x" * 2000 + '"}}'
        saved = calls("save_local_config", {"configJson": config}, 1, 1, "ok")
        assert saved == {"good": 1, "first": None}, saved
        loaded = calls("load_local_config", {}, 2000, 50, "config")
        assert loaded == {"good": 2000, "first": None}, loaded

        # 768 KB of bytes are 1 MB of base64 text.
        big = os.path.join(env["TMPDIR"], "one-megabyte.bin")
        with open(big, "wb") as out:
            out.write(os.urandom(786432))
        large = calls("read_file_as_base64", {"filePath": big}, 200, 4, "megabyte")
        assert large == {"good": 200, "first": None}, large
        assert session.execute_async(GREET) == "Hello, still here! Frontend and backend are connected."

        answers = session.execute_async(DEEP, 50000)
        assert answers == ['{"ok":false,"error":"invalid command call: arguments nested deeper than 256 levels"}'], answers
        # Just inside the limit the call goes through to the command.
        answers = session.execute_async(DEEP, 250)
        assert len(answers) == 1 and answers[0].startswith('{"ok":false,"error":"invalid args `name` for command `greet`'), answers
        key = session.execute("return window.__VORLANE_SHELL__.info.invokeKey")
        for text, expected in (
                ('{"kind":"invoke","cmd":"greet","args":{"name":"x"},"key":1}',
                 '{"ok":false,"error":"Command greet not allowed: the caller is not the application\'s page"}'),
                ('{"kind":5,"cmd":"greet","args":{"name":"x"},"key":"%s"}' % key,
                 '{"ok":true,"value":"Hello, x! Frontend and backend are connected."}'),
                ('{"kind":"invoke","cmd":7,"key":"%s"}' % key, '{"ok":false,"error":"invalid command call"}'),
                ('not json', '{"ok":false,"error":"Command  not allowed: the caller is not the application\'s page"}')):
            answer = session.execute_async(RAW, text)
            assert answer == expected, (text, answer)
        assert session.execute_async(GREET) == "Hello, still here! Frontend and backend are connected."
        session.close()
    finally:
        harness.cleanup()
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
