"""The administrator key is read by the back end only: a front-end build with
the key in its environment must not carry it."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    options = parser.parse_args()
    marker = "vorlane-admin-key-marker-4f1c"
    out = tempfile.mkdtemp(prefix="vorlane-bundle-")
    try:
        env = dict(os.environ, VITE_ADMIN_API_KEY=marker, ADMIN_API_KEY=marker, VORLANE_WEB_OUT_DIR=out)
        subprocess.run(["npm", "run", "--silent", "build"], cwd=options.source, env=env, check=True,
                       stdout=subprocess.DEVNULL)
        scripts = 0
        page_text = False
        for folder, _, files in os.walk(out):
            for name in files:
                with open(os.path.join(folder, name), "rb") as stream:
                    content = stream.read()
                if marker.encode() in content:
                    print(f"the key reached {name}")
                    sys.exit(1)
                if name.endswith(".js"):
                    scripts += 1
                    # The scan reads what the page really ships: its own texts are there.
                    page_text = page_text or "沃岚AI".encode() in content
        if not os.path.isfile(os.path.join(out, "index.html")) or scripts == 0 or not page_text:
            print(f"the build wrote no page to scan in {out}: index.html, {scripts} scripts, page texts found: {page_text}")
            sys.exit(1)
    finally:
        shutil.rmtree(out, ignore_errors=True)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
