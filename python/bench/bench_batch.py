"""Frames per second of tofkern.batch on local clusters of 1, 2, 4 and 8 worker processes
(one thread each) against the tofkern tool run over the same recordings one after the other,
and the overhead of a task: Dask's scheduling and the tool's setup per call.

    PYTHONPATH=build/release/python /usr/bin/python3 python/bench/bench_batch.py [--recordings 8]
        [--frames 32] [--frames-per-task 32] [--workers 1,2,4,8]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import distributed

import tofkern
from tofkern import batch


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def tool_seconds(tool, raw, camera, out, threads):
    cmd = [tool, "process", raw, "--camera", camera, "-o", out, "--width", "640", "--height", "480"]
    if threads:
        cmd += ["--threads", str(threads)]
    shutil.rmtree(out, ignore_errors=True)
    start = time.perf_counter()
    subprocess.run(cmd, check=True, capture_output=True)
    return time.perf_counter() - start


def noop(x):
    return x


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--recordings", type=int, default=8)
    p.add_argument("--frames", type=int, default=32, help="frames per recording")
    p.add_argument("--frames-per-task", type=int, default=batch.DEFAULT_FRAMES_PER_TASK)
    p.add_argument("--workers", default="1,2,4,8")
    p.add_argument("--tool")
    args = p.parse_args()
    tool = batch.find_tool(args.tool)
    threads = 1 if batch._tool_has_option(tool, "--threads") else 0
    work = tempfile.mkdtemp(prefix="tofkern-batch-bench-")
    try:
        frames = [tofkern.synthetic.demo_frame(seed=s) for s in range(1, 5)]
        camera = os.path.join(work, "camera.json")
        frames[0].camera.to_json(camera)
        raws = []
        for r in range(args.recordings):
            path = os.path.join(work, f"rec{r}.raw")
            with open(path, "wb") as f:
                for k in range(args.frames):
                    f.write(frames[(r + k) % len(frames)].raw.tobytes())
            raws.append(path)
        total = args.recordings * args.frames
        print(f"{args.recordings} recordings x {args.frames} generic 640x480 frames, tool {tool}"
              f"{' --threads 1' if threads else ''}; {os.cpu_count()} cores, load {load()}")

        # The tool, one recording after the other.
        out = os.path.join(work, "tool")
        seconds = sum(tool_seconds(tool, raw, camera, os.path.join(out, str(k)), threads) for k, raw in enumerate(raws))
        tool_fps = total / seconds
        print(f"| tool, one process{' (1 thread)' if threads else ''} | {tool_fps:.1f} frames/s | | load {load()} |")

        # The tool's setup per call: t(n) = setup + n * per_frame.
        single = os.path.join(work, "one.raw")
        with open(single, "wb") as f:
            f.write(frames[0].raw.tobytes())
        one = min(tool_seconds(tool, single, camera, os.path.join(work, "t1"), threads) for _ in range(3))
        per_frame = (seconds / args.recordings - one) / (args.frames - 1)
        setup = one - per_frame

        results = {}
        for w in [int(x) for x in args.workers.split(",")]:
            cluster = batch.local_cluster(w)
            client = distributed.Client(cluster)
            try:
                client.wait_for_workers(w)
                out = os.path.join(work, f"batch{w}")
                start = time.perf_counter()
                batch.run(raws, out, camera=camera, client=client, threads_per_worker=1,
                          frames_per_task=args.frames_per_task, tool=tool)
                fps = total / (time.perf_counter() - start)
                results[w] = fps
                eff = fps / (w * results[1]) if 1 in results else float("nan")
                print(f"| batch, {w} worker{'s' if w > 1 else ''} | {fps:.1f} frames/s | efficiency {eff:.2f} | "
                      f"load {load()} |", flush=True)
                if w == 1:
                    # Dask's own cost of a task: a round trip of a task that does nothing.
                    n = 300
                    start = time.perf_counter()
                    distributed.wait(client.map(noop, range(n), pure=False))
                    dask_task = (time.perf_counter() - start) / n
            finally:
                client.close()
                cluster.close()
            shutil.rmtree(os.path.join(work, f"batch{w}"), ignore_errors=True)
        f = args.frames_per_task
        print(f"per task of {f} frames: Dask {dask_task * 1e3:.1f} ms, the tool's setup {setup * 1e3:.0f} ms, "
              f"frames {f * per_frame * 1e3:.0f} ms ({per_frame * 1e3:.1f} ms each): overhead "
              f"Dask {100 * dask_task / (setup + f * per_frame):.2f} %, Dask and setup "
              f"{100 * (dask_task + setup) / (dask_task + setup + f * per_frame):.1f} %")
        for g in (1, 4, 16, 32, 64, 128):
            print(f"  {g:4d} frames per task: Dask and setup {100 * (dask_task + setup) / (dask_task + setup + g * per_frame):5.1f} %")
        print(f"tool over the same frames: {tool_fps:.1f} frames/s; load at the end {load()}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
