#!/usr/bin/env python3
"""Measures `tofkern process` as a user runs it.

1. Frames per second on 640x480 generic frames (the demo's frame, repeated),
   writing depth, confidence and codes PNGs, at 1, 8 and all threads: the
   wall time of the whole run (setup, input digest and every write included)
   and the rate of the frames alone (from the tool's own setup time).
2. Peak memory (maximum resident set) per pixel of one 4096x4096 frame.

    tools/process_bench.py --tool build/release/tools/tofkern [--frames 150] [--work DIR]

Python standard library only. The work folder (default: a temporary folder)
holds about (frames x 2.4 MB) of raw input and the outputs.
"""

import argparse
import json
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import time


def run(tool, args):
    """Runs the tool; returns (wall seconds, stdout)."""
    start = time.perf_counter()
    done = subprocess.run([tool] + args, capture_output=True, text=True)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("tofkern failed: " + " ".join(args) + "\n" + done.stderr)
    return wall, done.stdout


def peak_of_one(tool, args):
    """Peak resident bytes of one run, through a fresh child of its own."""
    code = ("import resource, subprocess, sys; subprocess.run(sys.argv[1:], check=True, capture_output=True); "
            "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    out = subprocess.run([sys.executable, "-c", code, tool] + args, capture_output=True, text=True, check=True)
    return int(out.stdout.strip()) * 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", default="build/release/tools/tofkern")
    parser.add_argument("--frames", type=int, default=150)
    parser.add_argument("--work", default=None)
    parser.add_argument("--json", default=None, help="also write the figures as JSON to this file")
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    work = args.work or tempfile.mkdtemp(prefix="tofkern-process-bench-")
    os.makedirs(work, exist_ok=True)
    results = {"frames": args.frames, "rates": [], "cores": os.cpu_count()}
    try:
        demo = os.path.join(work, "demo")
        shutil.rmtree(demo, ignore_errors=True)
        subprocess.run([tool, "demo", "--save-raw", "-o", demo], check=True, capture_output=True)
        frame = open(os.path.join(demo, "frame.raw"), "rb").read()
        raw = os.path.join(work, "frames.raw")
        with open(raw, "wb") as f:
            for _ in range(args.frames):
                f.write(frame)
        camera = os.path.join(demo, "camera.json")

        print(f"tofkern process, {args.frames} generic 640x480 frames, depth + confidence + codes PNGs")
        print(f"{'threads':>8} {'wall s':>8} {'frames/s (wall)':>16} {'frames/s (frames)':>18}")
        for threads in sorted({1, 8, os.cpu_count()}):
            out = os.path.join(work, f"out-{threads}")
            shutil.rmtree(out, ignore_errors=True)
            wall, stdout = run(tool, ["process", raw, "-c", camera, "-o", out, "--threads", str(threads)])
            # The tool's setup: the lines between "once per camera:" and "per frame".
            setup = stdout.split("once per camera:", 1)[-1].split("per frame", 1)[0]
            setup_ms = sum(float(m) for m in re.findall(r"([\d.]+) ms", setup))
            frames_s = args.frames / max(wall - setup_ms / 1000, 1e-9)
            print(f"{threads:>8} {wall:>8.2f} {args.frames / wall:>16.1f} {frames_s:>18.1f}")
            results["rates"].append({"threads": threads, "wall_s": wall, "frames_per_s_wall": args.frames / wall,
                                     "frames_per_s_frames": frames_s})
            shutil.rmtree(out, ignore_errors=True)
        os.remove(raw)

        # One 4096x4096 frame: the demo camera scaled up, the demo's samples tiled.
        side = 4096
        cam = json.load(open(camera))
        scale = side / cam["intrinsics"]["image_width"]
        cam["intrinsics"].update(image_width=side, image_height=side, fx=cam["intrinsics"]["fx"] * scale,
                                 fy=cam["intrinsics"]["fy"] * scale, cx=side / 2, cy=side / 2)
        big_camera = os.path.join(work, "big.json")
        json.dump(cam, open(big_camera, "w"))
        big_raw = os.path.join(work, "big.raw")
        plane = len(frame) // 4
        with open(big_raw, "wb") as f:
            for q in range(4):
                rows = [frame[q * plane + r * 1280:q * plane + (r + 1) * 1280] for r in range(480)]
                for r in range(side):
                    f.write((rows[r % 480] * 7)[:2 * side])
        for label, extra in (("PNGs only", []), ("with --ply", ["--ply"])):
            out = os.path.join(work, "out-big")
            shutil.rmtree(out, ignore_errors=True)
            peak = peak_of_one(tool, ["process", big_raw, "-c", big_camera, "-o", out, "-q"] + extra)
            per_pixel = peak / (side * side)
            print(f"4096x4096, one frame, {label}: peak resident {peak / 2**20:.0f} MiB = {per_pixel:.1f} bytes/pixel")
            results.setdefault("peak", []).append({"outputs": label, "peak_bytes": peak, "bytes_per_pixel": per_pixel})
            shutil.rmtree(out, ignore_errors=True)
    finally:
        if args.work is None:
            shutil.rmtree(work, ignore_errors=True)
    if args.json:
        json.dump(results, open(args.json, "w"), indent=2)


if __name__ == "__main__":
    main()
