"""The administrator key is read by the back end only: a front-end build with
the key in its environment must not carry it."""

import argparse
import os
import subprocess
import sys
import tempfile


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    options = parser.parse_args()
    marker = "vorlane-admin-key-marker-4f1c"
    out = tempfile.mkdtemp(prefix="vorlane-bundle-")
    env = dict(os.environ, VITE_ADMIN_API_KEY=marker, ADMIN_API_KEY=marker, VORLANE_WEB_OUT_DIR=out)
    subprocess.run(["npm", "run", "--silent", "build"], cwd=options.source, env=env, check=True,
                   stdout=subprocess.DEVNULL)
    for folder, _, files in os.walk(out):
        for name in files:
            with open(os.path.join(folder, name), "rb") as stream:
                if marker.encode() in stream.read():
                    print(f"the key reached {name}")
                    sys.exit(1)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
