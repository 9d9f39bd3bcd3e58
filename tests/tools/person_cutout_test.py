"""The person cutout tool as the program runs it (`python3 -B <script>
--input <png> --output <png>` from the resource folder, python3 from PATH):
on photographs of people on busy backgrounds the person is kept whole, the
background is transparent and the edge is soft; a picture of nobody, a file
that is no picture and a picture's own transparency; the cover-engine
package, once installed whole, does the work with its own model and compiled
engine."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

PHOTOS = os.path.join(os.path.dirname(__file__), "..", "fixtures", "photos")

# Regions (x, y, width, height of the 512 x 512 photographs) that are the
# person, and regions that are the background.
CASES = {
    "astronaut": {
        "person": {"hair": (190, 30, 60, 20), "face": (195, 95, 40, 40), "collar ring": (170, 200, 80, 30),
                   "suit": (40, 330, 60, 60), "arm": (30, 430, 50, 40)},
        "background": {"flag": (0, 20, 60, 130), "wall": (320, 10, 50, 50), "shuttle model": (380, 60, 60, 160),
                       "stand": (400, 280, 60, 40)},
    },
    "camera": {
        "person": {"hair": (185, 85, 40, 15), "face": (200, 110, 40, 40), "coat": (40, 300, 80, 80), "coat hem": (0, 450, 60, 50)},
        "background": {"sky": (0, 0, 150, 60), "sky beside": (300, 10, 200, 80), "buildings": (420, 190, 80, 30),
                       "grass": (400, 300, 100, 100), "between the tripod's legs": (300, 400, 40, 40)},
    },
}


class Failures(list):
    def check(self, condition, message):
        if not condition:
            self.append(message)


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args], check=True)


def rgba(path):
    """(width, height, RGBA bytes) of a picture, read by ffprobe and ffmpeg."""
    size = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height,pix_fmt",
                           "-of", "csv=p=0", path], check=True, capture_output=True, text=True).stdout.strip().split(",")
    pixels = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgba", "-"],
                            check=True, capture_output=True).stdout
    return int(size[0]), int(size[1]), size[2], pixels


def alphas(picture, region):
    width, _, _, pixels = picture
    x, y, w, h = region
    return [pixels[((y + j) * width + x + i) * 4 + 3] for j in range(h) for i in range(w)]


class Tool:
    def __init__(self, scripts, home, resources=None):
        self.script = os.path.join(scripts, "extract_cover_person.py")
        self.env = {key: value for key, value in os.environ.items() if not key.startswith(("VORLANE_", "PYTHON"))}
        self.env.update({"HOME": home, "TMPDIR": home, "XDG_DATA_HOME": os.path.join(home, "data"),
                         "XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_CACHE_HOME": os.path.join(home, "cache"),
                         "PYTHONIOENCODING": "utf-8", "PYTHONNOUSERSITE": "1"})
        if resources:
            self.env["VORLANE_RESOURCE_INSTALL_DIR"] = resources

    def run(self, source, output):
        return subprocess.run(["python3", "-B", self.script, "--input", source, "--output", output], env=self.env,
                              capture_output=True, text=True, timeout=300)


def photo_png(name, folder):
    path = os.path.join(folder, name + ".png")
    ffmpeg("-i", os.path.join(PHOTOS, name + ".jpg"), "-pix_fmt", "rgba", path)
    return path


def check_photo(tool, name, folder, failures, label=""):
    source = photo_png(name, folder)
    output = os.path.join(folder, name + "-person.png")
    run = tool.run(source, output)
    failures.check(run.returncode == 0, f"{label}{name}: exit {run.returncode}: {run.stderr}")
    failures.check("compiled tool" not in run.stderr, f"{label}{name}: {run.stderr}")
    if run.returncode != 0:
        return None
    picture = rgba(output)
    failures.check(picture[:3] == (512, 512, "rgba"), f"{label}{name}: the result is {picture[:3]}")
    for part, region in CASES[name]["person"].items():
        values = alphas(picture, region)
        solid = sum(1 for a in values if a >= 230) / len(values)
        failures.check(solid >= 0.98, f"{label}{name}: the {part} is {solid:.0%} opaque")
    for part, region in CASES[name]["background"].items():
        values = alphas(picture, region)
        clear = sum(1 for a in values if a <= 25) / len(values)
        failures.check(clear >= 0.98, f"{label}{name}: the {part} is {clear:.0%} transparent")
    all_alpha = picture[3][3::4]
    soft = sum(1 for a in all_alpha if 10 < a < 245)
    failures.check(soft >= 500, f"{label}{name}: only {soft} pixels of soft edge")
    # The editor takes a cutout only when more than 0.5 % of it is transparent.
    failures.check(sum(1 for a in all_alpha if a < 250) > 0.005 * len(all_alpha), f"{label}{name}: hardly transparent")
    return picture


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scripts", required=True, help="the build's resources/scripts")
    parser.add_argument("--engine", required=True, help="the build's cover-engine package folder")
    options = parser.parse_args()
    home = tempfile.mkdtemp(prefix="vorlane-cutout-")
    failures = Failures()
    try:
        tool = Tool(options.scripts, home)
        shipped = {name: check_photo(tool, name, home, failures) for name in CASES}

        # A picture of nobody: a failure that says so, and nothing at the output.
        empty = os.path.join(home, "empty.png")
        ffmpeg("-f", "lavfi", "-i", "gradients=s=400x300:c0=0x3060a0:c1=0xc0c080:seed=7,noise=alls=20", "-frames:v", "1", "-pix_fmt", "rgba", empty)
        output = os.path.join(home, "empty-person.png")
        run = tool.run(empty, output)
        failures.check(run.returncode != 0 and "图片中没有识别到人物" in run.stderr, f"nobody: exit {run.returncode}: {run.stderr}")
        failures.check(not os.path.exists(output), "nobody: something at the output")

        # A file that is no picture.
        bogus = os.path.join(home, "bogus.png")
        with open(bogus, "w") as out:
            out.write("not a picture")
        run = tool.run(bogus, output)
        failures.check(run.returncode != 0 and "图片无法读取" in run.stderr, f"no picture: exit {run.returncode}: {run.stderr}")
        failures.check(not os.path.exists(output), "no picture: something at the output")

        # The picture's own transparency stays: its transparent left half stays clear.
        halved = os.path.join(home, "halved.png")
        ffmpeg("-i", os.path.join(PHOTOS, "astronaut.jpg"), "-vf", "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(X,256),0,255)'", halved)
        run = tool.run(halved, output)
        failures.check(run.returncode == 0, f"own alpha: exit {run.returncode}: {run.stderr}")
        if run.returncode == 0:
            picture = rgba(output)
            failures.check(max(alphas(picture, (195, 95, 40, 40))) == 0, "own alpha: the transparent half shows the face")
            failures.check(min(alphas(picture, (300, 300, 40, 40))) >= 230, "own alpha: the opaque half lost the suit")

        # The cover-engine package installed whole: its compiled engine and its model do the work.
        resources = os.path.join(home, "resources")
        engine = os.path.join(resources, "cover-engine")
        shutil.copytree(options.engine, engine, symlinks=True)
        packaged = Tool(options.scripts, home, resources)
        with_engine = check_photo(packaged, "astronaut", home, failures, "with the cover engine: ")
        if with_engine and shipped["astronaut"]:
            failures.check(with_engine[3] == shipped["astronaut"][3], "with the cover engine: another result from the same network")
        model = os.path.join(engine, "models", "core_segment_engine_v2.onnx")
        os.rename(model, model + ".kept")
        with open(model, "wb") as out:
            out.write(b"no network")
        run = packaged.run(photo_png("camera", home), output)
        failures.check(run.returncode != 0 and "抠图模型无法加载" in run.stderr and "core_segment_engine_v2.onnx" in run.stderr,
                       f"a broken engine model: exit {run.returncode}: {run.stderr}")
        os.replace(model + ".kept", model)
        compiled = os.path.join(engine, "python-runtime", "_compiled", "extract_cover_person.so")
        with open(compiled, "wb") as out:
            out.write(b"\x7fELF broken")
        run = packaged.run(photo_png("camera", home), output)
        failures.check(run.returncode == 0 and "compiled tool does not load" in run.stderr,
                       f"a broken compiled engine: exit {run.returncode}: {run.stderr}")
    finally:
        shutil.rmtree(home, ignore_errors=True)
    for failure in failures:
        print("FAIL:", failure)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
