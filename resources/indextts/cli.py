#!/usr/bin/env python3
"""The local speech engine's command line: speaks the text of --text_file in
the voice of the --voice recording into the WAV file --output_path, with the
model of --model_dir and its --config.

It runs the IndexTTS engine (the Python package `indextts`) of the Python
runtime that starts it, the resource folder's python-runtime when one is
installed (the resource folder is VORLANE_RESOURCE_INSTALL_DIR, which the
program sets, else the folder above this file's). Without the engine it says what to install on stderr and exits
with 3; other failures exit non-zero with the reason on stderr.
"""

import argparse
import os
import sys


def fail(message, code=2):
    sys.stderr.write(message + "\n")
    sys.exit(code)


def main():
    parser = argparse.ArgumentParser(description="local speech engine")
    parser.add_argument("--text_file", required=True)
    parser.add_argument("--voice", required=True)
    parser.add_argument("--output_path", required=True)
    parser.add_argument("--config", required=True)
    parser.add_argument("--model_dir", required=True)
    parser.add_argument("--force", action="store_true")
    parser.add_argument("--device")
    parser.add_argument("--fp16", action="store_true")
    args = parser.parse_args()

    # This file lies in <resources>/indextts; the engine package is looked up
    # in the runtime, not in this folder. The engine and its model belong in
    # the resource folder the program uses, which it names in
    # VORLANE_RESOURCE_INSTALL_DIR: an installed program's own folder is
    # read-only, and the user's resource folder is used instead.
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.environ.get("VORLANE_RESOURCE_INSTALL_DIR", "").strip() or os.path.dirname(here)
    sys.path[:] = [entry for entry in sys.path if os.path.abspath(entry or os.curdir) != here]
    try:
        from indextts.infer import IndexTTS  # noqa: PLC0415 (only when the engine is installed)
    except ImportError as error:
        fail("本地语音引擎未安装：请在资源文件夹 " + root + " 的 Python 运行环境（python-runtime）中安装 IndexTTS 语音引擎"
             "（Python 包 indextts 及其依赖），并把模型放到 " + os.path.join(root, "checkpoints") + "。（" + str(error) + "）", 3)

    for label, path in (("参考音频", args.voice), ("模型配置", args.config), ("模型文件夹", args.model_dir), ("文本文件", args.text_file)):
        if not os.path.exists(path):
            fail(label + "不存在：" + path)
    if os.path.exists(args.output_path) and not args.force:
        fail("输出文件已存在：" + args.output_path)
    with open(args.text_file, encoding="utf-8") as handle:
        text = handle.read()

    try:
        engine = IndexTTS(cfg_path=args.config, model_dir=args.model_dir, is_fp16=args.fp16, device=args.device)
        engine.infer(args.voice, text, args.output_path)
    except Exception as error:  # noqa: BLE001 (any engine failure is reported the same way)
        # A failed run leaves no half-written output behind.
        if os.path.exists(args.output_path):
            os.remove(args.output_path)
        fail("本地语音引擎失败：" + str(error), 1)
    if not os.path.isfile(args.output_path):
        fail("本地语音引擎没有生成 " + args.output_path)
    print("saved " + args.output_path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
