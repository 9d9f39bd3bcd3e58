"""Person cutout benchmark (not a test): a 1080 x 1440 cover picture (the
astronaut photograph of the tests, enlarged and cropped to that size) cut out
by the tool of the build's resource folder, as the program runs it: a fresh
`python3 -B extract_cover_person.py --input <png> --output <png>` each time
(python3 from PATH, and the system's /usr/bin/python3 named directly),
Python's start, the model's load, four model passes, the refinement at full
size and the PNG written included; what Python's start with OpenCV's module
alone takes; then the same picture's stages inside one process: reading the
PNG, the model's load, the four passes, the refinement, writing the PNG. Each line gives the median and the best of the rounds, as
the machine is shared.

    /usr/bin/python3 bench/person_cutout_bench.py --scripts build/bin/resources/scripts [--rounds 7]

It runs in a fresh temporary folder and leaves nothing behind.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PHOTO = os.path.join(os.path.dirname(__file__), "..", "tests", "fixtures", "photos", "astronaut.jpg")
WIDTH, HEIGHT = 1080, 1440


def line(label, seconds):
    print(f"{label:<44} median {statistics.median(seconds) * 1000:8.1f} ms   best {min(seconds) * 1000:8.1f} ms")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scripts", required=True, help="the build's resources/scripts")
    parser.add_argument("--rounds", type=int, default=7)
    options = parser.parse_args()
    scripts = os.path.abspath(options.scripts)
    folder = tempfile.mkdtemp(prefix="vorlane-cutout-bench-")
    try:
        picture = os.path.join(folder, "cover.png")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", PHOTO, "-vf", f"scale={HEIGHT}:{HEIGHT}:flags=lanczos,crop={WIDTH}:{HEIGHT},format=rgba",
                        picture], check=True)
        output = os.path.join(folder, "person.png")
        env = {**os.environ, "PYTHONIOENCODING": "utf-8", "PYTHONNOUSERSITE": "1"}
        env.pop("VORLANE_RESOURCE_INSTALL_DIR", None)
        print(f"person cutout of a {WIDTH} x {HEIGHT} picture, {options.rounds} rounds")
        for python, label in (("python3", "the tool, python3 from PATH"), ("/usr/bin/python3", "the tool, /usr/bin/python3")):
            whole = []
            for _ in range(options.rounds):
                started = time.perf_counter()
                subprocess.run([python, "-B", os.path.join(scripts, "extract_cover_person.py"), "--input", picture, "--output", output],
                               check=True, env=env, stderr=subprocess.DEVNULL)
                whole.append(time.perf_counter() - started)
            line(label, whole)
        imports = []
        for _ in range(options.rounds):
            started = time.perf_counter()
            subprocess.run(["/usr/bin/python3", "-B", "-c", "import cv2, numpy"], check=True, env=env)
            imports.append(time.perf_counter() - started)
        line("of which Python's start with OpenCV's module", imports)

        sys.path.insert(0, scripts)
        import cv2  # noqa: E402
        import extract_cover_person  # noqa: E402
        import segment  # noqa: E402

        stages = {name: [] for name in ("read the PNG", "load the model", "four model passes", "refine at full size", "write the PNG")}
        model = os.path.join(scripts, "models", "selfie_segmentation.onnx")
        for _ in range(options.rounds):
            clock = time.perf_counter()

            def lap(name):
                nonlocal clock
                now = time.perf_counter()
                stages[name].append(now - clock)
                clock = now

            rgb, _ = extract_cover_person.read_picture(picture)
            lap("read the PNG")
            segmenter = segment.Segmenter(model)
            lap("load the model")
            coarse = segmenter.probability(rgb)
            lap("four model passes")
            original = segmenter.probability
            segmenter.probability = lambda _rgb: coarse
            alpha = segment.person_alpha(segmenter, rgb)
            segmenter.probability = original
            lap("refine at full size")
            extract_cover_person.write_person(output, rgb, (alpha * 255 + 0.5).astype("uint8"))
            lap("write the PNG")
        for name, seconds in stages.items():
            line(name, seconds)
        print(f"OpenCV {cv2.__version__}, {cv2.getNumThreads()} threads")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
