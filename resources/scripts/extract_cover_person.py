#!/usr/bin/env python3
"""Person cutout for covers: the person of a picture on a transparent background.

    extract_cover_person.py --input <picture.png> --output <person.png>

A person-segmentation model finds the person and its mask is refined at the
picture's resolution (segment.py). Exit 0 leaves an RGBA PNG of the input's
size, the person opaque with soft edges and everything else transparent;
any failure exits non-zero with the reason on stderr and leaves no output.

The model: the cover engine's (the core package "cover-engine" of the
resource folder, with its compiled engine) when that package is installed
whole, else the person-segmentation model shipped beside this script in
models/. Runs on the system's Python 3 with Debian's python3-opencv and
python3-numpy.
"""

import argparse
import importlib
import os
import sys
from pathlib import Path

SYSTEM_PYTHON = "/usr/bin/python3"
SHIPPED_MODEL = Path("models") / "selfie_segmentation.onnx"
ENGINE_MODEL = Path("models") / "core_segment_engine_v2.onnx"
# What a whole cover-engine package holds (the program's own check of the package).
ENGINE_MARKERS = (
    ENGINE_MODEL,
    Path("python-runtime") / "bin" / "python3",
    Path("python-runtime") / "extract_cover_person.py",
    Path("python-runtime") / "_compiled" / "extract_cover_person.so",
    Path("python-runtime") / "modules" / "segment.so",
)
MAX_PIXELS = 40_000_000


class CutoutError(Exception):
    pass


def _libraries_or_system_python(argv):
    """Imports OpenCV and NumPy. Debian installs them for the system's Python;
    a python3 earlier on the PATH (a virtual environment, pyenv) may not have
    them, so the tool then runs again on the system's own."""
    try:
        import cv2  # noqa: F401
        import numpy  # noqa: F401
        return
    except ImportError as error:
        missing = error
    here = os.path.realpath(sys.executable or "")
    if (os.environ.get("VORLANE_CUTOUT_SYSTEM_PYTHON") != "1" and os.path.isfile(SYSTEM_PYTHON)
            and here != os.path.realpath(SYSTEM_PYTHON)):
        os.environ["VORLANE_CUTOUT_SYSTEM_PYTHON"] = "1"
        os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON, "-B", "-s", os.path.abspath(__file__), *argv])
    raise CutoutError("人物抠图需要 OpenCV 与 NumPy（Debian 软件包 python3-opencv、python3-numpy）：%s" % missing)


def installed_engine(script=None):
    """The folder of the whole cover-engine package, or None: beside this
    script when it is the package's own copy, else in the resource folder
    (VORLANE_RESOURCE_INSTALL_DIR, or the folder that holds this script's)."""
    here = Path(script or __file__).resolve().parent
    candidates = []
    if here.name == "python-runtime":
        candidates.append(here.parent)
    elif here.name == "_compiled" and here.parent.name == "python-runtime":
        candidates.append(here.parent.parent)
    configured = os.environ.get("VORLANE_RESOURCE_INSTALL_DIR", "").strip()
    if configured:
        candidates.append(Path(configured) / "cover-engine")
    candidates.append(here.parent / "cover-engine")
    for folder in candidates:
        if all((folder / marker).is_file() for marker in ENGINE_MARKERS):
            return folder
    return None


def packaged_tool(engine):
    """The cover engine's compiled tool (and, through it, its compiled
    segmentation module), or None when this Python cannot load them."""
    runtime = (engine / "python-runtime").resolve()
    added = [str(runtime / "_compiled"), str(runtime / "modules")]
    sys.path[:0] = added
    try:
        module = importlib.import_module("extract_cover_person")
        origin = Path(getattr(module, "__file__", "") or "").resolve()
        if origin.parent == runtime / "_compiled":
            return module
        print("extract_cover_person: the cover engine's compiled tool was not loaded (%s)" % origin, file=sys.stderr)
    except ImportError as error:
        print("extract_cover_person: the cover engine's compiled tool does not load here: %s" % error, file=sys.stderr)
    for entry in added:
        sys.path.remove(entry)
    for name in ("extract_cover_person", "segment"):
        sys.modules.pop(name, None)
    return None


def read_picture(path):
    """The picture as 8-bit RGB and its own alpha (or None)."""
    import cv2
    import numpy as np

    try:
        data = np.fromfile(str(path), dtype=np.uint8)
    except OSError as error:
        raise CutoutError("图片无法读取：%s" % error)
    picture = cv2.imdecode(data, cv2.IMREAD_UNCHANGED) if data.size else None
    if picture is None:
        raise CutoutError("图片无法读取：%s" % path)
    if picture.shape[0] * picture.shape[1] > MAX_PIXELS:
        raise CutoutError("图片尺寸过大：%dx%d" % (picture.shape[1], picture.shape[0]))
    if picture.dtype != np.uint8:
        picture = (picture.astype(np.float32) * (255.0 / np.iinfo(picture.dtype).max) + 0.5).astype(np.uint8)
    alpha = None
    if picture.ndim == 2:
        rgb = cv2.cvtColor(picture, cv2.COLOR_GRAY2RGB)
    elif picture.shape[2] == 4:
        rgb = cv2.cvtColor(picture, cv2.COLOR_BGRA2RGB)
        alpha = picture[..., 3]
    else:
        rgb = cv2.cvtColor(picture[..., :3], cv2.COLOR_BGR2RGB)
    return rgb, alpha


def write_person(path, rgb, alpha):
    """Writes the RGBA PNG whole, or nothing."""
    import cv2
    import numpy as np

    bgra = np.dstack([cv2.cvtColor(rgb, cv2.COLOR_RGB2BGR), alpha])
    ok, encoded = cv2.imencode(".png", bgra)
    if not ok:
        raise CutoutError("抠图结果无法编码")
    partial = Path(str(path) + ".part")
    try:
        encoded.tofile(str(partial))
        os.replace(partial, path)
    except OSError as error:
        try:
            partial.unlink()
        except OSError:
            pass
        raise CutoutError("抠图结果无法写入：%s" % error)


def cut_out(input_path, output_path, model):
    """The cutout itself, with the segmentation module first on the path."""
    import numpy as np
    import segment

    rgb, own_alpha = read_picture(input_path)
    try:
        segmenter = segment.Segmenter(model)
    except Exception as error:  # OpenCV reports a bad model as cv2.error
        raise CutoutError("抠图模型无法加载 %s：%s" % (model, error))
    try:
        alpha = segment.person_alpha(segmenter, rgb)
    except segment.NobodyFound:
        raise CutoutError("图片中没有识别到人物")
    alpha8 = (alpha * 255 + 0.5).astype(np.uint8)
    if own_alpha is not None:
        alpha8 = ((alpha8.astype(np.uint16) * own_alpha + 127) // 255).astype(np.uint8)
    write_person(output_path, rgb, alpha8)


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    parser = argparse.ArgumentParser(description="Cut the person out of a picture (transparent background).")
    parser.add_argument("--input", required=True)
    parser.add_argument("--output", required=True)
    options = parser.parse_args(argv)
    try:
        here = Path(__file__).resolve().parent
        engine = installed_engine()
        if engine and here.name != "_compiled":
            _libraries_or_system_python(argv)
            packaged = packaged_tool(engine)
            if packaged is not None:
                return packaged.main(argv)
        _libraries_or_system_python(argv)
        model = engine / ENGINE_MODEL if engine else here / SHIPPED_MODEL
        if not model.is_file():
            raise CutoutError("找不到抠图模型 %s" % model)
        cut_out(options.input, options.output, model)
    except CutoutError as error:
        print("extract_cover_person: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
