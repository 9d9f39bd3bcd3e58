#!/usr/bin/env python3
"""Clones a voice: speaks the text of --text_file in the voice of the --prompt
recording into the WAV file --output.

The work is done by the local speech engine of the resource folder, through
its own command line (indextts/cli.py) and its model (checkpoints, with
config.yaml); this script only checks that they are there, runs the engine
and reports. It prints one result object {"success", "output_path",
"file_size"}; on failure it explains itself on stderr and exits non-zero.
"""

import argparse
import json
import os
import subprocess
import sys


def resource_folders():
    """The resource folder the application uses, then the one this script came with."""
    folders = []
    configured = os.environ.get("VORLANE_RESOURCE_INSTALL_DIR", "").strip()
    if configured:
        folders.append(configured)
    # This script lies in <resources>/scripts.
    own = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if own not in folders:
        folders.append(own)
    return folders


def fail(message, code=2):
    sys.stderr.write(message + "\n")
    sys.exit(code)


def main():
    parser = argparse.ArgumentParser(description="voice clone with the local speech engine")
    parser.add_argument("--prompt", required=True)
    parser.add_argument("--text_file", required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()

    if not os.path.isfile(args.prompt):
        fail("参考音频不存在：" + args.prompt)
    folders = resource_folders()
    model = next((folder for folder in folders if os.path.isfile(os.path.join(folder, "checkpoints", "config.yaml"))), None)
    if model is None:
        fail("本地声音克隆引擎未安装：请把 IndexTTS 语音引擎（indextts 程序与 checkpoints 模型文件夹，含 config.yaml）安装到资源文件夹 "
             + folders[0] + "，或改用云端声音克隆。")
    engine = next((os.path.join(folder, "indextts", "cli.py") for folder in (model, *folders)
                   if os.path.isfile(os.path.join(folder, "indextts", "cli.py"))), None)
    if engine is None:
        fail("本地声音克隆引擎不完整：资源文件夹 " + model + " 中缺少 indextts/cli.py，请重新安装 IndexTTS 语音引擎。")

    checkpoints = os.path.join(model, "checkpoints")
    command = [sys.executable, "-B", engine, "--text_file", args.text_file, "--voice", args.prompt, "--output_path", args.output,
               "--config", os.path.join(checkpoints, "config.yaml"), "--model_dir", checkpoints, "--force"]
    print("voice clone: " + engine, flush=True)
    run = subprocess.run(command, cwd=model, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    sys.stdout.write(run.stdout.decode("utf-8", "replace"))
    if run.returncode != 0:
        # A failed run leaves no half-written voice behind.
        if os.path.exists(args.output):
            os.remove(args.output)
        reason = run.stderr.decode("utf-8", "replace").strip() or run.stdout.decode("utf-8", "replace").strip()
        fail(reason or "本地语音引擎失败（退出码 %d）" % run.returncode, run.returncode)
    if not os.path.isfile(args.output):
        fail("本地语音引擎结束了，但没有生成 " + args.output)
    print(json.dumps({"success": True, "output_path": args.output, "file_size": os.path.getsize(args.output)}, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
