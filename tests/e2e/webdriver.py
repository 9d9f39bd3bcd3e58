"""A small WebDriver client and the harness that starts the application's real
window under Xvfb with a fresh home folder, for the end-to-end tests."""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def listens_on(pid, port):
    """Whether process `pid` holds the socket listening on loopback `port`."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as rows:
                next(rows)
                for row in rows:
                    fields = row.split()
                    if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                        inodes.add(fields[9])
        except OSError:
            pass
    if not inodes:
        return False
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                link = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if link.startswith("socket:[") and link[8:-1] in inodes:
                return True
    except OSError:
        pass
    return False


class WebDriverError(Exception):
    pass


class Session:
    def __init__(self, base, session_id):
        self.base = base
        self.id = session_id

    def _request(self, method, path, body=None, timeout=60):
        url = f"{self.base}/session/{self.id}{path}"
        data = json.dumps(body if body is not None else {}).encode() if method == "POST" else None
        request = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read() or b"{}").get("value")
        except urllib.error.HTTPError as error:
            raise WebDriverError(error.read().decode(errors="replace")) from None

    def title(self):
        return self._request("GET", "/title")

    def find(self, css):
        value = self._request("POST", "/element", {"using": "css selector", "value": css})
        return next(iter(value.values()))

    # A user clicks what has come to rest. While a view is still filling in,
    # content above an element pushes it down between the driver's scroll and
    # its click, and the click lands beside it (on a busy machine the view
    # fills in slowly enough for that to happen). The element is therefore
    # brought into view and watched until its place stops changing.
    _AT_REST = """
        const done = arguments[arguments.length - 1];
        const element = document.querySelector(arguments[0]);
        if (!element) { done(false); return; }
        element.scrollIntoView({ block: 'center', inline: 'center' });
        let last = '', still = 0;
        const look = () => {
          const r = element.getBoundingClientRect();
          const now = [r.x, r.y, r.width, r.height].join();
          still = now === last ? still + 1 : 0;
          last = now;
          if (still >= 3 || !element.isConnected) done(true); else setTimeout(look, 50);
        };
        look();
    """

    def click(self, css, timeout=10):
        # A dialog that is still fading out or a toast can lie over the
        # element for a moment; WebDriver then refuses the click. Try again
        # until that has passed, as a user would.
        deadline = time.time() + timeout
        while True:
            try:
                self.execute_async(self._AT_REST, css)
                self._request("POST", f"/element/{self.find(css)}/click")
                return
            except WebDriverError as error:
                if "element click intercepted" not in str(error) or time.time() > deadline:
                    raise
            time.sleep(0.25)

    def text(self, css):
        return self._request("GET", f"/element/{self.find(css)}/text")

    def send_keys(self, css, text):
        self._request("POST", f"/element/{self.find(css)}/value", {"text": text})

    # A toast of the UI library closes on its own after a few seconds; on a
    # busy machine one round trip of the driver can take about as long, so a
    # test that only looks at the toasts on screen may never see one. Every
    # script run in the page therefore first makes sure that the page notes
    # each toast as it is added, and toasts() reads that note.
    _TOAST_LOG = """
        if (!window.__vorlaneToastLog) {
          const log = [];
          Object.defineProperty(window, '__vorlaneToastLog', { value: log });
          const note = (node) => {
            if (node.nodeType === 1 && node.classList.contains('el-message') && !log.includes(node)) log.push(node);
          };
          document.querySelectorAll('.el-message').forEach(note);
          new MutationObserver((records) => records.forEach((record) => record.addedNodes.forEach(note)))
            .observe(document.body, { childList: true, subtree: true });
        }
    """

    def execute(self, script, *args):
        return self._request("POST", "/execute/sync", {"script": self._TOAST_LOG + script, "args": list(args)})

    def execute_async(self, script, *args):
        return self._request("POST", "/execute/async", {"script": self._TOAST_LOG + script, "args": list(args)}, timeout=120)

    def toasts(self, kind=""):
        """The texts of the toasts shown since the last clear_toasts(), closed
        ones included; `kind` ("success", "error", ...) keeps those of one kind."""
        return self.execute("return window.__vorlaneToastLog.filter((m) => !arguments[0] || m.classList.contains('el-message--' + arguments[0]))"
                            ".map((m) => m.textContent.trim())", kind)

    def clear_toasts(self):
        """Removes the toasts on screen and forgets those shown so far."""
        self.execute("document.querySelectorAll('.el-message').forEach((m) => m.remove()); window.__vorlaneToastLog.length = 0")

    # Under Xvfb without compositing, WebKit only answers a screenshot after a
    # paint; a page at rest never paints again, so a tiny element that keeps
    # repainting is laid over the page while the picture is taken. It is
    # animated from script, which a page's content-security policy allows
    # where an inline style sheet would be refused.
    _KEEP_PAINTING = """
        let tick = document.getElementById('__vorlane_keep_painting');
        if (!tick) {
          tick = document.createElement('div');
          tick.id = '__vorlane_keep_painting';
          tick.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647;' +
            'background:transparent';
          document.body.appendChild(tick);
          tick.animate([{ opacity: 0 }, { opacity: 0.01 }], { duration: 500, iterations: Infinity, easing: 'steps(2)' });
        }
    """
    _STOP_PAINTING = """
        document.getElementById('__vorlane_keep_painting')?.remove();
    """

    def screenshot(self, path):
        import base64

        self.execute(self._KEEP_PAINTING)
        try:
            data = self._request("GET", "/screenshot")
        finally:
            self.execute(self._STOP_PAINTING)
        with open(path, "wb") as out:
            out.write(base64.b64decode(data))

    def wait_for(self, predicate, timeout=20, interval=0.1, what="condition"):
        deadline = time.time() + timeout
        last = None
        while time.time() < deadline:
            try:
                last = predicate()
                if last:
                    return last
            except WebDriverError as error:
                last = error
            time.sleep(interval)
        raise AssertionError(f"timed out waiting for {what}; last: {last}")

    def close(self):
        try:
            self._request("DELETE", "", timeout=20)
        except Exception:
            pass


class Harness:
    """Xvfb + WebKitWebDriver + a fresh home; starts the app through a session."""

    def __init__(self, app, extra_env=None, home=None, cwd=None):
        """`extra_env` values of None remove the variable; `cwd` is the folder
        the program is started in (the driver's, which the program inherits)."""
        self.app = app
        self.owns_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="vorlane-e2e-")
        self.extra_env = extra_env or {}
        self.cwd = cwd
        self.processes = []
        self.display_locks = []

    def env(self):
        env = dict(os.environ)
        for name, sub in (("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"), ("XDG_CONFIG_HOME", "config"), ("TMPDIR", "tmp")):
            path = os.path.join(self.home, sub)
            os.makedirs(path, exist_ok=True)
            env[name] = path
        env["HOME"] = self.home
        env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
        env["VORLANE_SOFTWARE_RENDERING"] = "1"
        env.setdefault("VORLANE_OPENER", "/bin/true")
        env.update(self.extra_env)
        return {name: value for name, value in env.items() if value is not None}

    # The web process runs in a sandbox with a network namespace of its own,
    # so it reaches the X server through the socket file in /tmp/.X11-unix,
    # never through the abstract socket. Window tests run side by side in
    # network namespaces of their own would all get display :0 and take that
    # file from one another: a web process then drew on another test's server
    # and died with it when that test ended. Each test therefore holds a lock
    # on a display number of its own, from a range no desktop session uses.
    DISPLAY_LOCKS = f"/tmp/vorlane-e2e-displays-{os.getuid()}"
    DISPLAY_RANGE = range(300, 900)

    def _lock_display(self, number):
        import fcntl

        os.makedirs(self.DISPLAY_LOCKS, mode=0o700, exist_ok=True)
        handle = open(os.path.join(self.DISPLAY_LOCKS, str(number)), "a")
        try:
            fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            handle.close()
            return None
        # A server started by someone else on that number, without the lock.
        with socket.socket(socket.AF_UNIX) as probe:
            try:
                probe.connect(f"/tmp/.X11-unix/X{number}")
                handle.close()
                return None
            except OSError:
                pass
        return handle

    def start_display(self):
        import random

        numbers = list(self.DISPLAY_RANGE)
        random.shuffle(numbers)
        for number in numbers:
            lock = self._lock_display(number)
            if not lock:
                continue
            read_fd, write_fd = os.pipe()
            xvfb = subprocess.Popen(
                ["Xvfb", f":{number}", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_fd)
            ready = b""
            while not ready.endswith(b"\n"):
                chunk = os.read(read_fd, 16)
                if not chunk:
                    break
                ready += chunk
            os.close(read_fd)
            if ready.strip() != str(number).encode():
                xvfb.wait()
                lock.close()
                continue
            self.processes.append(xvfb)
            self.display_locks.append(lock)
            return f":{number}"
        raise RuntimeError("no free X display number for the window test")

    def start(self, args=None):
        env = self.env()
        if "DISPLAY" not in self.extra_env:
            env["DISPLAY"] = self.start_display()
        self.environment = env
        base = self._start_driver(env)
        capabilities = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": os.path.abspath(self.app), "args": ["--automation"] + (args or [])}}}}
        request = urllib.request.Request(base + "/session", data=json.dumps(capabilities).encode(),
                                         headers={"Content-Type": "application/json"}, method="POST")
        started = time.time()
        # The first start in a fresh home also builds the caches of the fonts
        # and of the web process; beside other work that has taken over a
        # minute, so the limit only guards against a start that never ends.
        with urllib.request.urlopen(request, timeout=240) as response:
            value = json.loads(response.read())["value"]
        self.session_ready_seconds = time.time() - started
        return Session(base, value["sessionId"])

    def _start_driver(self, env):
        # The driver cannot be told to pick a port itself, so it gets one that
        # was free a moment ago; another test beside this one may take it in
        # between, and the driver then ends at once: it is started again on
        # another port. Until it answers or ends there is nothing to wait for
        # but the driver itself (the test's own time-out ends a hang).
        log = open(os.path.join(self.home, "webdriver.log"), "ab")
        while True:
            port = free_port()
            driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"], env=env, stdout=log, stderr=subprocess.STDOUT,
                                      cwd=self.cwd)
            base = f"http://127.0.0.1:{port}"
            while driver.poll() is None:
                # Asked only once the port is the driver's own: a driver of
                # another test on it would answer just as well.
                if listens_on(driver.pid, port):
                    try:
                        with urllib.request.urlopen(base + "/status", timeout=10) as response:
                            if json.loads(response.read()).get("value", {}).get("ready"):
                                self.processes.append(driver)
                                return base
                    except (OSError, ValueError):
                        pass
                time.sleep(0.05)

    def print_driver_log(self, lines=80):
        try:
            with open(os.path.join(self.home, "webdriver.log"), "rb") as log:
                tail = log.read().decode(errors="replace").splitlines()[-lines:]
        except OSError:
            return
        print(f"--- the last {len(tail)} lines of the driver's log (the program's output among them)", file=sys.stderr)
        print("\n".join(tail), file=sys.stderr)

    def stop(self):
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
        self.processes = []
        for lock in self.display_locks:
            lock.close()
        self.display_locks = []

    def cleanup(self):
        # A test that ends with an error (a lost session above all) shows what
        # the driver and the program said last: the program's own output goes
        # to the driver's log, which goes with the home.
        if sys.exc_info()[0] is not None:
            self.print_driver_log()
        self.stop()
        if self.owns_home:
            if os.environ.get("VORLANE_KEEP_E2E_HOME") != "1":
                shutil.rmtree(self.home, ignore_errors=True)


class StandIn:
    """The stand-in of the maker's server on a free loopback port of its own;
    hand `base` to the application as API_BASE_URL (the page takes the same
    address from the back end), so any number of window tests run side by side."""

    def __init__(self, program, data_dir, extra_args=()):
        # Its complaints go to a file: a pipe nobody reads would stall it once full.
        self.errors = tempfile.TemporaryFile()
        self.process = subprocess.Popen([program, "--port", "0", "--data", data_dir, *extra_args],
                                        stdout=subprocess.PIPE, stderr=self.errors, text=True)
        # The first line is the port, written once the server accepts connections.
        line = self.process.stdout.readline().strip()
        if not line.isdigit():
            self.process.wait()
            self.errors.seek(0)
            raise RuntimeError(f"the stand-in did not start: {self.errors.read().decode(errors='replace').strip()}")
        self.port = int(line)
        self.base = f"http://127.0.0.1:{self.port}"

    def call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method, headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as response:
            text = response.read()
            return json.loads(text) if text else None

    def requests_to(self, path, method="GET"):
        return [entry for entry in self.call("GET", "/__stand_in/requests")
                if entry.get("path") == path and entry.get("method", "GET") == method]

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def end_window_test(harness, stand_in, home):
    """Stops the window and the stand-in of a test and removes the test's home,
    which holds both (kept with VORLANE_KEEP_E2E_HOME=1 to look at afterwards)."""
    harness.cleanup()
    stand_in.stop()
    if os.environ.get("VORLANE_KEEP_E2E_HOME") != "1":
        shutil.rmtree(home, ignore_errors=True)
