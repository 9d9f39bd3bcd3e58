"""The program as a user gets it: the build's Debian package is made, its file
list checked (no test programs, no build paths) and lintian asked, then it is
installed into a scratch root (or, with --system, onto the machine) and used
by a user who is not root, from a folder that has nothing to do with it: the
window opens on its home page, a one-sentence video with ordinary and studio
text in Chinese is exported and its frames show the text, the native text
preview draws Chinese, a resource package from the build's signed manifest
installs through the update dialog into the user's own resource folder and
the person cutout uses it, the README's setup command runs as written, and
the installer of the package sets the program up in a folder of the user's
choice from the build's signed resource packages and starts it. The package's size, the install time and lintian's verdict
are printed for the record."""

import argparse
import glob
import http.server
import json
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
# Programs and folders of the tests that must never reach a user.
TEST_ONLY = re.compile(r"stand[-_]in|vorlane-invoke|vorlane-installer-invoke|vorlane_tests|vorlane-sign|vorlane-command-fuzz|"
                       r"_bench$|kill-trials|bare-window|/fixtures/|/tests?/")
APP_TITLE = "沃岚AI-智能视频创作平台"


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs)


def build_package(build):
    started = time.time()
    subprocess.run(["cmake", "--build", build, "--target", "package"], check=True, stdout=subprocess.DEVNULL)
    packages = glob.glob(os.path.join(build, "vorlaneai_*_*.deb"))
    assert len(packages) == 1, packages
    print(f"package {os.path.basename(packages[0])}: {os.path.getsize(packages[0]) / 1048576:.1f} MiB, made in {time.time() - started:.0f} s")
    return packages[0]


def check_contents(package, build):
    listing = run(["dpkg", "-c", package]).stdout
    paths = [line.split(None, 5)[5].split(" -> ")[0] for line in listing.splitlines() if line.strip()]
    for path in paths:
        assert not TEST_ONLY.search(path), f"a test file in the package: {path}"
        assert build not in path and SOURCE_DIR not in path, f"a build path in the package: {path}"
    links = [line.split(" -> ")[1] for line in listing.splitlines() if " -> " in line]
    assert all(not target.startswith("/") for target in links), links
    for wanted in ("./usr/bin/vorlaneai", "./usr/bin/vorlaneai_installer_ui", "./usr/lib/vorlaneai/app-setup",
                   "./usr/share/applications/vorlaneai.desktop", "./usr/share/vorlaneai/resources/scripts/voice_clone.py",
                   "./usr/share/vorlaneai/resources/scripts/extract_cover_person.py", "./usr/share/vorlaneai/resources/scripts/segment.py",
                   "./usr/share/vorlaneai/resources/scripts/models/selfie_segmentation.onnx",
                   "./usr/share/vorlaneai/resources/scripts/video_text_extractor.py",
                   "./usr/share/vorlaneai/resources/scripts/video_page_resolver.cjs",
                   "./usr/share/vorlaneai/resources/vezozevudav-framework/scripts/render-project.mjs"):
        assert wanted in paths, f"{wanted} is missing from the package"
    depends = run(["dpkg-deb", "-f", package, "Depends"]).stdout
    for name in ("ffmpeg", "fonts-noto-cjk", "chromium", "nodejs", "python3", "python3-opencv", "python3-numpy", "mesa-vulkan-drivers",
                 "libwebkit2gtk-4.1-0"):
        assert re.search(rf"(^|, ){re.escape(name)}( |,|$)", depends), f"{name} is not a dependency: {depends}"
    # The picture codec library is loaded on first use, so no link of the program names it.
    assert re.search(r"(^|, )libopencv-imgcodecs\d+( |,|$)", depends), f"the picture codec library is not a dependency: {depends}"
    print(f"dpkg -c: {len(paths)} entries, no test files, no build paths")
    return depends


def lintian(package):
    if not shutil.which("lintian"):
        print("lintian: not installed")
        return
    out = subprocess.run(["lintian", "--tag-display-limit", "0", package], capture_output=True, text=True).stdout
    errors = [line for line in out.splitlines() if line.startswith("E:")]
    warnings = [line for line in out.splitlines() if line.startswith("W:")]
    print(f"lintian: {len(errors)} errors, {len(warnings)} warnings")
    for line in errors + warnings:
        print("  " + line)
    assert not errors, errors


def missing_dependencies(depends):
    """The dependencies this machine lacks (each alternative group needs one)."""
    missing = []
    for group in depends.split(","):
        names = [re.sub(r"\s*\(.*\)", "", choice).strip() for choice in group.split("|")]
        if not any(subprocess.run(["dpkg-query", "-W", "-f", "${Status}", name], capture_output=True, text=True).stdout.endswith("installed")
                   for name in names):
            missing.append(group.strip())
    return missing


def install(package, root, system):
    started = time.time()
    if system:
        subprocess.run(["apt-get", "install", "-y", "-q", package], check=True, stdout=subprocess.DEVNULL,
                       env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})
        prefix = "/"
    else:
        run(["dpkg", "-x", package, root])
        prefix = root
    print(f"installed {'onto the machine' if system else 'into ' + root} in {time.time() - started:.1f} s")
    return prefix


def as_user(command, home, uid, cwd):
    """Runs the second half as the test's user: `nobody` when the test runs as root."""
    env = {key: value for key, value in os.environ.items() if not key.startswith(("XDG_", "VORLANE_", "SUDO_"))}
    env.update({"HOME": home, "USER": pwd.getpwuid(uid).pw_name, "LOGNAME": pwd.getpwuid(uid).pw_name})
    if uid != os.getuid():
        command = ["setpriv", f"--reuid={uid}", f"--regid={pwd.getpwuid(uid).pw_gid}", "--clear-groups", "--inh-caps=-all"] + command
    subprocess.run(command, check=True, env=env, cwd=cwd)


def orchestrate(options):
    build = os.path.abspath(options.build)
    package = build_package(build)
    depends = check_contents(package, build)
    lintian(package)
    missing = missing_dependencies(depends)
    assert not missing, f"this machine lacks dependencies of the package: {missing}"

    scratch = tempfile.mkdtemp(prefix="vorlane-package-")
    os.chmod(scratch, 0o755)
    root = os.path.join(scratch, "root")
    prefix = install(package, root, options.system)
    uid = os.getuid() if os.getuid() != 0 else pwd.getpwnam("nobody").pw_uid
    home = os.path.join(scratch, "home")
    work = os.path.join(home, "some folder")
    artifacts = os.path.join(options.artifacts, "package")
    os.makedirs(work)
    os.makedirs(artifacts, exist_ok=True)
    for folder in (home, work, artifacts):
        os.chown(folder, uid, -1)
    try:
        as_user([sys.executable, os.path.abspath(__file__), "--phase", "installed", "--prefix", prefix, "--stand-in", options.stand_in,
                 "--packages", os.path.join(build, "resource-packages"), "--artifacts", artifacts], home, uid, work)
    finally:
        if os.environ.get("VORLANE_KEEP_E2E_HOME") != "1":
            shutil.rmtree(scratch, ignore_errors=True)
    print("1 passed, 0 failed")


class Packages(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(folder):
    """The build's signed resource packages, on the loopback only."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), lambda *a: Packages(*a, directory=folder))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}/resource-manifest.json"


def screen_colours(display, folder, png):
    """The number of colours on the X display (at a small size), its picture kept in `png`."""
    dump = os.path.join(folder, "screen.xwd")
    subprocess.run(["xwd", "-display", display, "-root", "-silent", "-out", dump], check=True)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", dump, "-frames:v", "1", png], check=True)
    rgb = subprocess.run(["ffmpeg", "-v", "error", "-i", png, "-vf", "scale=200:125", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         check=True, capture_output=True).stdout
    return len({rgb[i:i + 3] for i in range(0, len(rgb), 3)})


def cut_out_person(interpreter, resources, folder):
    """The installed person cutout on a photograph, run as the program runs it
    (the interpreter it would choose, the script of its resource folder):
    the face opaque, the wall beside the head transparent."""
    photo = os.path.join(SOURCE_DIR, "tests", "fixtures", "photos", "astronaut.jpg")
    source, output = os.path.join(folder, "astronaut.png"), os.path.join(folder, "astronaut-person.png")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", photo, "-pix_fmt", "rgba", source], check=True)
    env = {**os.environ, "PYTHONIOENCODING": "utf-8", "PYTHONNOUSERSITE": "1", "VORLANE_RESOURCE_INSTALL_DIR": resources}
    started = time.time()
    run = subprocess.run([interpreter, "-B", os.path.join(resources, "scripts", "extract_cover_person.py"), "--input", source, "--output", output],
                         env=env, capture_output=True, text=True, cwd=folder)
    assert run.returncode == 0, run.stderr
    alpha = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", output, "-vf", "crop=40:40:195:95,format=rgba,alphaextract", "-f", "rawvideo",
                            "-pix_fmt", "gray", "-"], check=True, capture_output=True).stdout
    wall = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", output, "-vf", "crop=50:50:320:10,format=rgba,alphaextract", "-f", "rawvideo",
                           "-pix_fmt", "gray", "-"], check=True, capture_output=True).stdout
    assert min(alpha) >= 230 and max(wall) <= 25, (min(alpha), max(wall))
    print(f"person cutout with {interpreter}: {time.time() - started:.1f} s")


def readme_setup_command():
    """The setup command line the README gives, as a user would copy it."""
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as readme:
        for line in readme:
            found = re.match(r"^ {4}(\S*app-setup /S /D=)<folder>\s*$", line)
            if found:
                return found.group(1)
    raise AssertionError("the README gives no setup command")


def tree(folder):
    return sorted(os.path.relpath(os.path.join(top, name), folder) for top, _, files in os.walk(folder) for name in files)


def run_readme_setup(prefix):
    """The README's setup command, typed into a shell as written (the package's
    paths below the scratch root when it is not installed onto the machine),
    from a folder of no meaning, by a user with a home of their own."""
    home = tempfile.mkdtemp(prefix="vorlane-e2e-package-setup-")
    elsewhere = os.path.join(home, "Downloads")
    target = os.path.join(home, "apps", "沃岚AI")
    os.makedirs(elsewhere)
    command = readme_setup_command()
    if prefix != "/" and command.startswith("/"):
        command = os.path.join(prefix, command.lstrip("/"))
    env = {key: value for key, value in os.environ.items() if not key.startswith(("XDG_", "VORLANE_"))}
    env.update({"HOME": home, "PATH": os.path.join(prefix, "usr", "bin") + os.pathsep + os.environ.get("PATH", "")})
    started = time.time()
    ran = subprocess.run(["sh", "-c", command + target], cwd=elsewhere, env=env, capture_output=True, text=True)
    took = time.time() - started
    assert ran.returncode == 0 and not ran.stdout and not ran.stderr, (command, ran.returncode, ran.stdout, ran.stderr)
    # What a silent run leaves, as the README says: the program, its resource folder, the menu entry; nothing else.
    program = os.path.join(target, "vorlaneai")
    with open(program, "rb") as binary:
        assert os.access(program, os.X_OK) and binary.read(4) == b"\x7fELF", program
    shipped = os.path.join(prefix, "usr", "share", "vorlaneai", "resources")
    missing = sorted(set(tree(shipped)) - set(tree(os.path.join(target, "resources"))))
    assert not missing, f"the unpacked resource folder lacks {missing[:5]}"
    assert sorted(os.listdir(target)) == ["resources", "vorlaneai"], os.listdir(target)
    with open(os.path.join(home, ".local", "share", "applications", "vorlaneai.desktop"), encoding="utf-8") as entry:
        assert f'\nExec="{program}"\n' in entry.read()
    assert sorted(os.listdir(home)) == [".local", "Downloads", "apps"] and os.listdir(os.path.join(home, ".local", "share")) == ["applications"], \
        sorted(os.listdir(home))
    print(f"README setup command ({readme_setup_command()}<folder>): exit 0, silent, {took:.2f} s, {len(tree(target))} files")
    shutil.rmtree(home, ignore_errors=True)


PYTHON_OBSERVER = r"""# Writes, when a Python process of the program ends, the files of the modules it loaded.
import atexit, json, os, sys

def _record():
    loaded = sorted({getattr(module, "__file__", None) or "" for module in list(sys.modules.values())} - {""})
    with open(os.environ["VORLANE_TEST_PYTHON_LOG"], "a", encoding="utf-8") as log:
        log.write(json.dumps({"argv": sys.argv, "loaded": loaded}) + "\n")

atexit.register(_record)
"""


def user_resource_package(app, options):
    """The package's program, whose resource folder is read-only to its user:
    the update dialog installs the cover engine from the build's signed manifest
    into the user's own resource folder, nothing else needs setting up, and
    一键抠图 then cuts out with that engine (the modules its Python loaded show it)."""
    from webdriver import Harness, StandIn  # noqa: E402
    from cutting_test import DialogQueue  # noqa: E402
    from voice_tools_test import ToolPage  # noqa: E402

    server, manifest = serve(options.packages)
    home = tempfile.mkdtemp(prefix="vorlane-e2e-package-resources-")
    observer = os.path.join(home, "observer")
    os.makedirs(observer)
    with open(os.path.join(observer, "sitecustomize.py"), "w", encoding="utf-8") as script:
        script.write(PYTHON_OBSERVER)
    modules = os.path.join(home, "python-modules.jsonl")
    dialogs = DialogQueue(os.path.join(home, "dialog-answers"))
    stand_in = StandIn(options.stand_in, os.path.join(home, "stand-in"))
    no_update = manifest.rsplit("/", 1)[0] + "/no-application-update.json"
    harness = Harness(app, home=home, extra_env={
        "API_BASE_URL": stand_in.base, "VORLANE_AUTOMATION_DIALOG_ANSWERS": dialogs.path, "VORLANE_RESOURCE_MANIFEST_URL": manifest,
        "VORLANE_UPDATE_ENDPOINT": no_update, "PYTHONPATH": observer, "VORLANE_TEST_PYTHON_LOG": modules})
    users = os.path.join(home, "data", "vorlaneai", "resources")
    shipped = os.path.join(options.prefix, "usr", "share", "vorlaneai", "resources")
    try:
        session = harness.start()
        page = ToolPage(session)
        page.wait("return !!document.querySelector('.home-view') && !document.querySelector('.startup-splash')", "the workbench")
        page.resize(1440, 900)
        config = session.execute_async("const done = arguments[arguments.length - 1];"
                                       " window.__VORLANE_BRIDGE__.invoke('get_updater_config', {}).then(done, (error) => done({ error: String(error) }))")
        assert config.get("resource_install_dir") == users, config

        page.click(".sidebar-personal")
        page.click(".pc-action[data-action='update']")
        row = "[...document.querySelectorAll('.update-row')].find((row) => row.querySelector('.update-name').textContent.trim() === 'cover-engine')"
        page.wait(f"return !!({row}) || !!document.querySelector('.update-error, .update-latest')", "the resource packages offered", timeout=60)
        assert page.js(f"return !!({row})"), page.text(".update-panel")
        session.screenshot(os.path.join(options.artifacts, "installed-update-dialog.png"))
        page.js(f"({row}).querySelector('button').click()")
        page.wait(f"return !({row}) || !!document.querySelector('.update-error')", "the cover engine installed", timeout=180)
        assert not page.js("return !!document.querySelector('.update-error')"), page.text(".update-error")
        page.click(".update-close")
        for marker in ("models/core_segment_engine_v2.onnx", "python-runtime/bin/python3", "python-runtime/_compiled/extract_cover_person.so"):
            assert os.path.isfile(os.path.join(users, "cover-engine", marker)), marker
        assert not os.path.exists(os.path.join(shipped, "cover-engine"))

        # 一键抠图 on a photograph: the engine in the user's folder does the work.
        photo = os.path.join(home, "astronaut.jpg")
        shutil.copy(os.path.join(SOURCE_DIR, "tests", "fixtures", "photos", "astronaut.jpg"), photo)
        page.open_view("person_cutout", ".person-cutout-page")
        dialogs.answer(photo)
        page.click(".pc-choose")
        page.wait("return !!document.querySelector('.pc-source-image')", "the chosen picture")
        page.click(".pc-cut")
        page.wait("return !!document.querySelector('.pc-result-image')", "the cutout", timeout=120)
        session.screenshot(os.path.join(options.artifacts, "installed-person-cutout-user-engine.png"))
        with open(modules, encoding="utf-8") as log:
            runs = [json.loads(line) for line in log if line.strip()]
        engine = os.path.join(users, "cover-engine", "python-runtime", "_compiled", "extract_cover_person")
        cutouts = [run for run in runs if any(arg.endswith("extract_cover_person.py") for arg in run["argv"][:1])]
        assert cutouts and any(path.startswith(engine) for path in cutouts[-1]["loaded"]), cutouts
        print(f"resource package cover-engine: installed into {users} and used by the person cutout")
    finally:
        harness.cleanup()
        stand_in.stop()
        server.shutdown()
        shutil.rmtree(home, ignore_errors=True)


def installed_program(options):
    """The second half, as a user who is not root, in a folder of no meaning."""
    from webdriver import Harness, WebDriverError  # noqa: E402
    from x11 import Display  # noqa: E402
    import one_sentence_layers_test  # noqa: E402

    assert os.getuid() != 0
    app = os.path.join(options.prefix, "usr", "bin", "vorlaneai")
    installer = os.path.join(options.prefix, "usr", "bin", "vorlaneai_installer_ui")
    # Home page, Chinese native preview, export of ordinary and studio Chinese text.
    one_sentence_layers_test.run(app, options.stand_in, options.artifacts)

    # The person cutout of the package's resource folder, with the python3 a user has.
    cut_out_person("python3", os.path.join(options.prefix, "usr", "share", "vorlaneai", "resources"), tempfile.mkdtemp(prefix="vorlane-e2e-cutout-"))

    # A resource package installs for the user and is used; the README's setup command works as written.
    user_resource_package(app, options)
    run_readme_setup(options.prefix)

    # The installer of the package, against the build's own signed manifest.
    server, manifest = serve(options.packages)
    home = tempfile.mkdtemp(prefix="vorlane-e2e-package-installer-")
    harness = Harness(installer, home=home, extra_env={"GTK_USE_PORTAL": "0", "VORLANE_RESOURCE_MANIFEST_URL": manifest})
    launched = []
    try:
        session = harness.start()
        env = harness.environment
        display = Display(env["DISPLAY"])

        def text(css):
            return session.execute("return document.querySelector(arguments[0])?.textContent.trim() ?? null", css)

        def wait_view(name, timeout=20):
            session.wait_for(lambda: session.execute(f"return !!document.querySelector('.{name}-view')"), timeout=timeout, what=f"the {name} view")

        wait_view("welcome")
        # The warning stays until the installer has found its setup package.
        session.wait_for(lambda: session.execute("return document.querySelector('#install-path').value && !document.querySelector('.package-warning')"),
                         what="the setup package found beside the installer")
        target = os.path.join(home, "我的程序", "沃岚AI")
        os.makedirs(os.path.dirname(target))
        session.execute("const input = document.querySelector('#install-path'); input.value = arguments[0];"
                        " input.dispatchEvent(new Event('input', { bubbles: true }));", target)
        session.click(".consent-box")
        session.wait_for(lambda: session.execute("return !document.querySelector('.install-button').disabled"), what="the enabled button")
        session.screenshot(os.path.join(options.artifacts, "installer-welcome.png"))
        session.click(".install-button")
        # The setup run unpacks some tens of megabytes and the download is local: generous for a loaded machine.
        session.wait_for(lambda: session.execute("return !!document.querySelector('.done-view, .error-view')"), timeout=300, what="the end of the installation")
        assert session.execute("return !!document.querySelector('.done-view')"), text(".error-text")
        # ffmpeg and the CJK fonts are the system's: the done view says so.
        notes = session.execute("return [...document.querySelectorAll('.system-note')].map((note) => note.textContent.trim())")
        assert notes == ["native-tools 由系统提供：ffmpeg", "fonts 由系统提供：Noto Sans CJK SC"], notes
        session.screenshot(os.path.join(options.artifacts, "installer-done.png"))

        program = os.path.join(target, "vorlaneai")
        assert os.access(program, os.X_OK), program
        for script in ("voice_clone.py", "video_text_extractor.py", "video_page_resolver.cjs"):
            assert os.path.isfile(os.path.join(target, "resources", "scripts", script)), script
        with open(os.path.join(env["XDG_CONFIG_HOME"], "VorlaneAI", "registry.json"), encoding="utf-8") as record:
            assert target in record.read()
        with open(os.path.join(env["XDG_DATA_HOME"], "com.vorlaneai.app", "update", "installed-resources.json"), encoding="utf-8") as state:
            assert [entry["name"] for entry in json.load(state)["resources"]] == ["cover-engine", "scripts"]
        # The cover engine the installer put in place cuts out with its own Python and compiled engine.
        engine_python = os.path.join(target, "resources", "cover-engine", "python-runtime", "bin", "python3")
        assert os.access(engine_python, os.X_OK), engine_python
        cut_out_person(engine_python, os.path.join(target, "resources"), home)
        with open(os.path.join(env["XDG_DATA_HOME"], "applications", "vorlaneai.desktop"), encoding="utf-8") as entry:
            assert f'\nExec="{program}"\n' in entry.read()

        # "立即启动" starts the installed program: its window opens.
        try:
            session.click(".launch-button")
        except WebDriverError:
            pass  # the installer's window went away under the click
        display.wait_for_window(APP_TITLE, timeout=60)
        for status in glob.glob("/proc/[0-9]*/exe"):
            try:
                if os.readlink(status) == program:
                    launched.append(int(status.split("/")[2]))
            except OSError:
                pass
        assert launched, "no process runs the installed program"
        # Its page paints (a blank new window has a colour or two): generous for a loaded machine.
        shot = os.path.join(options.artifacts, "installed-program-started.png")
        deadline = time.time() + 90
        while screen_colours(env["DISPLAY"], home, shot) < 64:
            assert time.time() < deadline, "the installed program's window stayed blank"
            time.sleep(0.5)
    finally:
        for pid in launched:
            try:
                os.kill(pid, 15)
            except OSError:
                pass
        harness.cleanup()
        server.shutdown()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--phase", default="package")
    parser.add_argument("--build")
    parser.add_argument("--prefix")
    parser.add_argument("--packages")
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--system", action="store_true", help="install onto this machine with apt (a fresh CI machine)")
    options = parser.parse_args()
    if options.phase == "installed":
        installed_program(options)
    else:
        orchestrate(options)


if __name__ == "__main__":
    main()
