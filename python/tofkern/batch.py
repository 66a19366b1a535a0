"""Batch processing of many recordings on a Dask cluster.

Each recording is cut into tasks of a few frames. A task runs the ``tofkern``
tool on exactly its frames (a temporary raw file of those frames) into a
temporary folder inside the recording's output folder, then renames every
finished file to its final name with the frame's number in the recording. The
files are therefore the tool's own bytes, under the names ``tofkern process``
gives them when it runs over the whole recording; a file under its final name
is always complete, and a task that runs twice (a worker that died) writes the
same names with the same bytes.

Output layout: ``OUT/<recording name>/`` holds what ``tofkern process`` writes
for that recording (``depth_mm_NNNN.png``, ``confidence_NNNN.png`` and the files
of the tool options given) and its run manifest ``tofkern-run.json`` (the tool's
format: ``tofkern view OUT/<recording name>`` opens it), and
``OUT/tofkern-batch.json`` lists per recording its status (a recording that cannot
be read is ``failed`` with the tool's reason), its frames and every file with its
size and SHA-256 digest. The manifests are replaced atomically while the run goes
on and at its end; ``resume=True`` skips every frame whose files it lists with
matching digests. With ``mcap=True`` each recording also becomes a ROS 2
recording, ``OUT/<name>/<name>.mcap`` (``tofkern process --mcap``): the file holds
the whole recording, so its frames run as one task.

    python3 -m tofkern.batch RECORDINGS... -c camera.json -o OUT [--scheduler ADDRESS]
        [--workers N] [--threads-per-worker N] [--resume] [--mcap]
"""
from __future__ import annotations

import argparse
import ctypes
import glob as globmod
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import uuid
from dataclasses import dataclass, field
from typing import Iterable, Mapping, Optional, Sequence

from .camera import Camera
from .raw import LAYOUTS, frame_bytes

MANIFEST = "tofkern-batch.json"
# The JSON files a run reads, bounded: a listing of recordings, and a manifest of a few
# hundred bytes per frame of every recording.
MAX_LISTING_BYTES = 16 << 20
MAX_MANIFEST_BYTES = 1 << 30
FORMAT_VERSION = 1
TEMP_PREFIX = ".tofkern-batch-"
# Frames per task: the tool's setup per call (its tables, about 0.15 s at 640x480) and
# Dask's scheduling (about 3 ms) stay below 5 % of a task of 128 frames of 28 ms each
# (python/bench/bench_batch.py). A task's raw frames (2.4 MB each at 640x480) go
# through a temporary file on the worker's disk.
DEFAULT_FRAMES_PER_TASK = 128
# The tool's per-frame file names: stem_NNNN.ext, the frame number in at least four digits.
_FRAME_FILE = re.compile(r"^(?P<stem>.+)_(?P<frame>\d{4,})\.(?P<ext>[A-Za-z0-9]+)$")
# Files of the tool's own run that describe the temporary run, not the recording.
_TOOL_RUN_FILES = {"tofkern-run.json"}
# Each recording's own run manifest, in the tool's format, for `tofkern view`.
RUN_MANIFEST = "tofkern-run.json"


class BatchError(Exception):
    """Bad input for the whole run (no recordings, no tool, an output folder in use)."""


class ToolFailure(Exception):
    """The tool refused a recording; the message is the tool's own."""


@dataclass
class Recording:
    """One raw file: its layout, size and camera description (a JSON path)."""

    path: str
    layout: Optional[str] = None  # generic where nothing else says
    camera: Optional[str] = None
    width: Optional[int] = None
    height: Optional[int] = None
    name: Optional[str] = None
    stamps: Optional[str] = None  # the recording's frame stamps, for its MCAP file (tofkern process --stamps)
    # Filled in by the run.
    frames: int = field(default=0, repr=False)
    frame_bytes: int = field(default=0, repr=False)
    bytes: int = field(default=0, repr=False)


# ---------------------------------------------------------------------------
# Files


def _fsync_dir(path: str) -> None:
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def _write_atomic(path: str, data: bytes) -> None:
    folder = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix=TEMP_PREFIX, dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise
    _fsync_dir(folder)


def _read_json(path: str, what: str, limit: int):
    """The JSON document of a regular file of at most `limit` bytes; BatchError naming the file
    and the fault otherwise (json's own parser bounds the nesting with the recursion limit)."""
    try:
        # Without blocking: a FIFO in the file's place is refused, not waited on.
        with os.fdopen(os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC), "rb") as f:
            if not stat.S_ISREG(os.fstat(f.fileno()).st_mode):
                raise BatchError(f"{what} '{path}' is not a regular file")
            data = f.read(limit + 1)
    except OSError as e:
        raise BatchError(f"cannot read {what} '{path}': {e.strerror}") from None
    if len(data) > limit:
        raise BatchError(f"{what} '{path}' is larger than {limit} bytes")
    try:
        return json.loads(data)
    except RecursionError:
        raise BatchError(f"{what} '{path}' is nested too deeply") from None
    except ValueError as e:  # malformed JSON or text that is not UTF-8
        raise BatchError(f"{what} '{path}' is not valid JSON ({e})") from None


def _digest(path: str) -> str:
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def _remove_temporaries(folder: str) -> None:
    if not os.path.isdir(folder):
        return
    for entry in os.listdir(folder):
        if entry.startswith(TEMP_PREFIX):
            path = os.path.join(folder, entry)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path, ignore_errors=True)
            else:
                try:
                    os.unlink(path)
                except FileNotFoundError:
                    pass


# ---------------------------------------------------------------------------
# The tool


def find_tool(tool: Optional[str] = None) -> str:
    """The ``tofkern`` tool: `tool`, else $TOFKERN_TOOL, else the one of the build tree
    beside this package (<build>/tools/tofkern), else ``tofkern`` on the PATH."""
    # A tool named (by the caller or $TOFKERN_TOOL) is that tool or an error, never another one
    # found instead.
    for named, how in ((tool, ""), (os.environ.get("TOFKERN_TOOL"), " (TOFKERN_TOOL)")):
        if named:
            if os.path.isfile(named) and os.access(named, os.X_OK):
                return os.path.abspath(named)
            raise BatchError(f"the tofkern tool '{named}'{how} is not an executable file")
    here = os.path.dirname(os.path.abspath(__file__))
    candidates = [os.path.join(here, "..", "..", "tools", "tofkern"), shutil.which("tofkern")]
    for c in candidates:
        if c and os.path.isfile(c) and os.access(c, os.X_OK):
            return os.path.abspath(c)
    raise BatchError("the tofkern tool was not found (give --tool, set TOFKERN_TOOL or put tofkern on the PATH)")


def _tool_has_option(tool: str, option: str) -> bool:
    out = subprocess.run([tool, "process", "--help"], capture_output=True, text=True, timeout=60)
    return option in out.stdout


def _die_with_parent() -> None:
    # The tool ends with the worker that started it: a killed worker leaves no
    # tool writing into the output folder.
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def _tool_error(stderr: str, returncode: int) -> str:
    lines = [l for l in stderr.splitlines() if l.strip()]
    for line in reversed(lines):
        if line.startswith("tofkern: error: "):
            return line[len("tofkern: error: "):]
    return lines[-1] if lines else f"the tool exited with status {returncode}"


def _tool_command(tool, raw, rec: Mapping, out, tool_args, threads) -> list:
    cmd = [tool, "process", raw, "--camera", rec["camera"], "--layout", rec["layout"],
           "--width", str(rec["width"]), "--height", str(rec["height"]), "-o", out]
    if threads:
        cmd += ["--threads", str(threads)]
    return cmd + list(tool_args)


def _tool_reason(tool: str, rec: Recording, tool_args) -> Optional[str]:
    """What the tool says about a recording the checks here found unreadable: it
    stops before touching its output folder (a fresh temporary one)."""
    with tempfile.TemporaryDirectory(prefix=TEMP_PREFIX) as tmp:
        # A size the camera could not give: one pixel, which every raw file of whole
        # quad words passes, so that the tool goes on to say what is wrong with the camera.
        d = {"camera": rec.camera or "", "layout": rec.layout, "width": rec.width or 1, "height": rec.height or 1}
        try:
            r = subprocess.run(_tool_command(tool, rec.path, d, os.path.join(tmp, "out"), tool_args, 0),
                               capture_output=True, text=True, timeout=60)
        except subprocess.TimeoutExpired:
            return None
        return _tool_error(r.stderr, r.returncode) if r.returncode != 0 else None


# ---------------------------------------------------------------------------
# One task, on a worker


def _work_prefix() -> str:
    # The machine's name too: a temporary folder shared by machines (or containers) whose
    # process ids mean different processes is left alone.
    return TEMP_PREFIX + re.sub(r"[^A-Za-z0-9.]", "_", socket.gethostname()) + "-"


def _remove_orphans(folder: str) -> None:
    """Removes the raw files of tasks whose worker process died (killed, out of memory)."""
    pattern = re.compile(re.escape(_work_prefix()) + r"(\d+)-")
    try:
        entries = os.listdir(folder)
    except OSError:
        return
    for entry in entries:
        m = pattern.match(entry)
        if not m or int(m.group(1)) == os.getpid():
            continue
        try:
            os.kill(int(m.group(1)), 0)
        except ProcessLookupError:
            shutil.rmtree(os.path.join(folder, entry), ignore_errors=True)
        except OSError:
            pass


def _copy_range(src, dst, offset: int, length: int) -> None:
    """Copies length bytes of src from offset to dst, in the kernel where it can."""
    done = 0
    try:
        while done < length:
            n = os.copy_file_range(src.fileno(), dst.fileno(), length - done, offset + done)
            if n == 0:
                break
            done += n
    except (AttributeError, OSError):
        src.seek(offset + done)
        while done < length:
            block = src.read(min(length - done, 1 << 22))
            if not block:
                break
            dst.write(block)
            done += len(block)
    dst.seek(0, os.SEEK_END)


def process_frames(tool: str, rec: Mapping, out_dir: str, first: int, count: int, tool_args: Sequence[str],
                   threads: int, run_files: bool, mcap: Optional[str] = None) -> dict:
    """Runs the tool on frames [first, first + count) of a recording and moves its files
    to their final names in out_dir. Returns {frame: [file entries]} and the run-level files.
    `mcap`: the name of the recording's MCAP file, which the tool writes as a run-level file."""
    fb = rec["frame_bytes"]
    _remove_orphans(tempfile.gettempdir())
    # The frames' raw file, on the worker's own disk, in a folder named after this process.
    work = tempfile.mkdtemp(prefix=f"{_work_prefix()}{os.getpid()}-")
    stage = tempfile.mkdtemp(prefix=TEMP_PREFIX + uuid.uuid4().hex[:8] + "-", dir=out_dir)
    try:
        raw = os.path.join(work, "frames.raw")
        with open(rec["path"], "rb") as src, open(raw, "wb") as dst:
            _copy_range(src, dst, first * fb, count * fb)
            if dst.tell() != count * fb:
                raise ToolFailure(f"raw file '{rec['path']}' ended inside frame {first + dst.tell() // fb}")
        tool_out = os.path.join(stage, "out")
        extra = ["--mcap", os.path.join(tool_out, mcap)] if mcap else []
        r = subprocess.run(_tool_command(tool, raw, rec, tool_out, list(tool_args) + extra, threads),
                           capture_output=True, text=True, preexec_fn=_die_with_parent)
        if r.returncode != 0:
            raise ToolFailure(_tool_error(r.stderr, r.returncode).replace(raw, rec["path"]))
        frames: dict = {}
        level = []
        moves = []
        for name in sorted(os.listdir(tool_out)):
            src = os.path.join(tool_out, name)
            if name.startswith(".") or not os.path.isfile(src) or name in _TOOL_RUN_FILES:
                continue
            m = _FRAME_FILE.match(name)
            if m:
                index = first + int(m.group("frame"))
                final = f"{m.group('stem')}_{index:04d}.{m.group('ext')}"
                entries = frames.setdefault(index, [])
                role = m.group("stem")
            elif run_files:
                final, entries, role = name, level, "mcap" if name == mcap else os.path.splitext(name)[0]
            else:
                continue
            with open(src, "rb") as f:
                os.fsync(f.fileno())
            entries.append({"role": role, "path": final, "bytes": os.path.getsize(src), "sha256": _digest(src)})
            moves.append((src, os.path.join(out_dir, final)))
        if len(frames) != count:
            raise ToolFailure(f"the tool wrote files for {len(frames)} of {count} frames")
        for src, dst in moves:
            os.replace(src, dst)
        _fsync_dir(out_dir)
        return {"frames": frames, "files": level}
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(stage, ignore_errors=True)


# ---------------------------------------------------------------------------
# Recordings


def _camera_size(path: str):
    """The image size of a camera description and the raw frames one output frame takes
    (one per modulation frequency of a camera that lists several)."""
    camera = Camera.from_json(path)
    return camera.width, camera.height, len(camera.frequencies) if camera.frequencies else 1


def read_listing(path: str) -> list:
    """A listing of recordings: a JSON list (or {"recordings": [...]}) of objects with
    `path` and optional `layout`, `width`, `height`, `camera`, `name`, `stamps` (a file of
    the recording's frame stamps, for its MCAP file); paths relative to the listing's folder."""
    doc = _read_json(path, "listing", MAX_LISTING_BYTES)
    if isinstance(doc, dict):
        doc = doc.get("recordings")
    if not isinstance(doc, list):
        raise BatchError(f"{path}: expected a list of recordings")
    base = os.path.dirname(os.path.abspath(path))
    known = {"path", "layout", "width", "height", "camera", "name", "stamps"}
    out = []
    for k, item in enumerate(doc):
        if isinstance(item, str):
            item = {"path": item}
        if not isinstance(item, dict) or "path" not in item:
            raise BatchError(f"{path}: recording {k} has no path")
        unknown = set(item) - known
        if unknown:
            raise BatchError(f"{path}: recording {k}: unknown key '{sorted(unknown)[0]}'")
        item = dict(item)
        item["path"] = os.path.join(base, item["path"])
        if item.get("camera"):
            item["camera"] = os.path.join(base, item["camera"])
        if item.get("stamps"):
            item["stamps"] = os.path.join(base, item["stamps"])
        out.append(Recording(**item))
    return out


def expand_recordings(items: Iterable, layout: Optional[str] = None, camera: Optional[str] = None,
                      width: Optional[int] = None, height: Optional[int] = None) -> list:
    """Recording objects from paths, globs, listing files (.json) and Recording objects;
    the layout, camera and size given fill what a recording does not say itself."""
    out = []
    for item in items:
        if isinstance(item, Recording):
            found = [item]
        else:
            item = os.fspath(item)
            if item.endswith(".json") and os.path.isfile(item):
                found = read_listing(item)
            elif globmod.has_magic(item):
                paths = sorted(globmod.glob(item))
                if not paths:
                    raise BatchError(f"no file matches '{item}'")
                found = [Recording(p) for p in paths]
            else:
                found = [Recording(item)]
        for r in found:
            r = Recording(r.path, r.layout or layout or "generic", r.camera, r.width, r.height, r.name, r.stamps)
            r.camera = r.camera or camera
            r.width = r.width or width
            r.height = r.height or height
            out.append(r)
    if not out:
        raise BatchError("no recordings given")
    names = {}
    for r in out:
        r.name = r.name or os.path.splitext(os.path.basename(r.path))[0]
        if r.name in names:
            raise BatchError(f"two recordings would share the output folder '{r.name}': {names[r.name]} and {r.path}"
                             " (give them names in a listing)")
        if not r.name or r.name.startswith(".") or os.sep in r.name or r.name == MANIFEST:
            raise BatchError(f"'{r.name}' cannot name an output folder")
        names[r.name] = r.path
    return out


def _check(rec: Recording) -> Optional[str]:
    """Why a recording cannot be processed, or None. Fills size, bytes and frames."""
    if rec.layout not in LAYOUTS:
        return f"unknown layout '{rec.layout}'"
    if not rec.camera:
        return "no camera description given"
    if not os.path.isfile(rec.camera):
        return f"cannot open camera file '{rec.camera}'"
    try:
        cw, ch, raw_frames = _camera_size(rec.camera)
    except Exception as e:  # the tool's own message is looked up below
        return f"{rec.camera}: cannot read the camera description ({e})"
    rec.width = rec.width or cw
    rec.height = rec.height or ch
    if (rec.width, rec.height) != (cw, ch):
        return f"{rec.camera}: intrinsics image size {cw}x{ch} does not match {rec.width}x{rec.height}"
    if not os.path.isfile(rec.path):
        return f"cannot open raw file '{rec.path}'"
    rec.bytes = os.path.getsize(rec.path)
    fb = frame_bytes(rec.layout, rec.width, rec.height) * raw_frames
    rec.frame_bytes = fb
    if rec.bytes == 0:
        return f"raw file '{rec.path}' is empty"
    if rec.bytes % fb:
        return (f"raw file '{rec.path}' has {rec.bytes} bytes, not a whole number of {rec.width}x{rec.height} "
                f"{rec.layout} frames of {fb} bytes")
    rec.frames = rec.bytes // fb
    return None


def _settings(rec: Recording, tool_args) -> dict:
    """What decides a recording's outputs; a resumed run must have the same."""
    return {"path": os.path.abspath(rec.path), "bytes": rec.bytes, "mtime_ns": os.stat(rec.path).st_mtime_ns,
            "layout": rec.layout, "width": rec.width, "height": rec.height,
            "camera": os.path.abspath(rec.camera), "camera_sha256": _digest(rec.camera),
            "options": list(tool_args)}


def _complete(out: str, files: list) -> bool:
    for f in files:
        p = os.path.join(out, f["path"])
        if not os.path.isfile(p) or os.path.getsize(p) != f["bytes"] or _digest(p) != f["sha256"]:
            return False
    return bool(files)


# ---------------------------------------------------------------------------
# The run


def _earlier_run(path: str) -> dict:
    """The manifest of an earlier run, its shape checked as far as resuming reads it."""
    doc = _read_json(path, "batch manifest", MAX_MANIFEST_BYTES)

    def files_ok(files) -> bool:
        return isinstance(files, list) and all(
            isinstance(f, dict) and isinstance(f.get("path"), str) and isinstance(f.get("bytes"), int)
            and isinstance(f.get("sha256"), str) for f in files)

    def recording_ok(r) -> bool:
        return (isinstance(r, dict) and isinstance(r.get("name"), str) and files_ok(r.get("files", []))
                and isinstance(r.get("frames", []), list)
                and all(isinstance(fr, dict) and isinstance(fr.get("index"), int) and files_ok(fr.get("files"))
                        for fr in r.get("frames", [])))

    if not isinstance(doc, dict) or doc.get("format") != "tofkern-batch":
        raise BatchError(f"{path}: not a tofkern batch manifest")
    if not isinstance(doc.get("recordings", []), list) or not all(map(recording_ok, doc.get("recordings", []))):
        raise BatchError(f"{path}: a damaged tofkern batch manifest (a recording, frame or file entry is malformed)")
    return doc


def _cores() -> int:
    """The cores this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def local_cluster(workers: int, **kwargs):
    """A cluster of `workers` worker processes of one thread each on this machine, every
    server of it (scheduler, workers, their HTTP endpoints) on the loopback interface."""
    from distributed import LocalCluster

    options = dict(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                   dashboard_address=None, worker_dashboard_address="127.0.0.1:0",
                   scheduler_kwargs={"dashboard": False, "dashboard_address": "127.0.0.1:0"}, silence_logs=40)
    options.update(kwargs)
    return LocalCluster(**options)


def _tool_threads(client, threads_per_worker: Optional[int]) -> int:
    if threads_per_worker:
        return threads_per_worker
    # One task at a time per Dask thread: the cores of each machine shared among them.
    info = client.scheduler_info()["workers"]
    cpus = client.run(_cores)
    per_host: dict = {}
    for addr, w in info.items():
        per_host[w["host"]] = per_host.get(w["host"], 0) + w["nthreads"]
    counts = [max(1, (cpus.get(a) or 1) // per_host[w["host"]]) for a, w in info.items()]
    return min(counts) if counts else 1


def run(recordings: Iterable, output: str, *, camera: Optional[str] = None, layout: Optional[str] = None,
        width: Optional[int] = None, height: Optional[int] = None, client=None, scheduler: Optional[str] = None,
        workers: Optional[int] = None, threads_per_worker: Optional[int] = None,
        frames_per_task: int = DEFAULT_FRAMES_PER_TASK, resume: bool = False, tool: Optional[str] = None,
        tool_args: Sequence[str] = (), progress=None, mcap: bool = False) -> dict:
    """Processes `recordings` (paths, globs, listing files or Recording objects) into
    `output` on a Dask cluster: `client` (a distributed.Client), else `scheduler`
    (an address such as tcp://host:8786), else a local cluster of `workers` worker
    processes (default: cores // threads_per_worker). Each task runs the tool on
    `frames_per_task` frames with `threads_per_worker` threads (default: the cores of
    its machine shared among the Dask threads there). `tool_args` are further options
    of ``tofkern process`` (e.g. ["--ply"]). `progress(done, total)` is called as
    frames finish. `mcap`: also a ROS 2 recording per recording (output/<name>/<name>.mcap;
    further MCAP options of the tool go in `tool_args`). Returns the manifest (also written to
    output/tofkern-batch.json)."""
    from distributed import Client, as_completed

    if frames_per_task < 1:
        raise BatchError("frames per task must be at least 1")
    cores = _cores()
    if client is None and scheduler is None:
        t = threads_per_worker or 1
        if workers is None:
            workers = max(1, cores // t)
        if workers < 1 or t < 1:
            raise BatchError("workers and threads per worker must be at least 1")
        if workers * t > cores:
            raise BatchError(f"{workers} workers x {t} threads exceed the {cores} cores of this machine")
    tool = find_tool(tool)
    tool_args = list(tool_args)
    recs = expand_recordings(recordings, layout=layout, camera=camera, width=width, height=height)
    _check_cameras(recs)
    output = os.path.abspath(output)
    try:
        os.makedirs(output, exist_ok=True)
        probe = os.path.join(output, TEMP_PREFIX + "probe")
        with open(probe, "wb"):
            pass
        os.unlink(probe)
    except OSError as e:
        raise BatchError(f"cannot write output folder '{output}': {e.strerror}") from None
    manifest_path = os.path.join(output, MANIFEST)
    previous = None
    if os.path.exists(manifest_path):
        if not resume:
            raise BatchError(f"'{output}' holds a batch run already ({MANIFEST}); use --resume to continue it")
        previous = _earlier_run(manifest_path)
    _remove_temporaries(output)

    entries = []
    for rec in recs:
        reason = _check(rec)
        if reason:
            reason = _tool_reason(tool, rec, tool_args) or reason
        entry = {"name": rec.name, "status": "failed" if reason else "pending", "reason": reason,
                 "stamps": os.path.abspath(rec.stamps) if rec.stamps else None,
                 "path": os.path.abspath(rec.path), "layout": rec.layout, "width": rec.width, "height": rec.height,
                 "camera": os.path.abspath(rec.camera) if rec.camera else None, "frame_bytes": rec.frame_bytes,
                 "frames_expected": rec.frames,
                 "frames_done": 0, "files": [], "frames": []}
        if not reason:
            entry["settings"] = _settings(rec, tool_args + (["--mcap"] if mcap else []))
            if rec.stamps and os.path.isfile(rec.stamps):
                entry["settings"]["stamps_sha256"] = _digest(rec.stamps)
        entries.append(entry)

    # What an earlier run left complete.
    done: dict = {}
    if previous:
        by_name = {r["name"]: r for r in previous.get("recordings", [])}
        for entry in entries:
            old = by_name.get(entry["name"])
            # A recording that failed before (and has no settings) starts afresh.
            if not old or entry["status"] == "failed" or "settings" not in old:
                continue
            if old.get("settings") != entry["settings"]:
                raise BatchError(f"recording '{entry['name']}' differs from the run in '{output}' (input, camera or "
                                 "options changed); use another output folder")
            kept = {}
            for fr in old.get("frames", []):
                if _complete(output, fr["files"]):
                    kept[fr["index"]] = fr
            done[entry["name"]] = kept
            if old.get("files") and _complete(output, old["files"]):
                entry["files"] = old["files"]

    threads_option = _tool_has_option(tool, "--threads")
    own_cluster = None
    if client is None:
        if scheduler:
            client = Client(scheduler, timeout="30s")
        else:
            own_cluster = local_cluster(workers)
            client = Client(own_cluster)
        own_client = client
    else:
        own_client = None

    # Progress counts the frames this run does.
    total = sum(e["frames_expected"] for e in entries if e["status"] != "failed")
    frames_of: dict = {e["name"]: dict(done.get(e["name"], {})) for e in entries}
    finished = sum(len(v) for v in frames_of.values())
    total -= finished
    finished = 0
    # Recordings of the earlier run that this one does not name stay in the manifest as they were.
    names = {e["name"] for e in entries}
    kept_entries = [dict(r, earlier_run=True) for r in (previous or {}).get("recordings", [])
                    if r.get("name") not in names]
    state = {"last": 0.0}

    def manifest(complete: bool) -> dict:
        recs_out = []
        for e in entries:
            e = dict(e)
            fr = frames_of[e["name"]]
            e["frames"] = [fr[i] for i in sorted(fr)]
            e["frames_done"] = len(fr)
            recs_out.append(e)
        recs_out += kept_entries
        return {"format": "tofkern-batch", "format_version": FORMAT_VERSION, "complete": complete,
                "tool": tool, "frames_per_task": frames_per_task, "options": tool_args, "recordings": recs_out}

    written: dict = {}  # each recording's manifest as last written

    def write(complete: bool, force: bool = False) -> dict:
        now = time.monotonic()
        doc = manifest(complete)
        if force or now - state["last"] >= 1.0:
            for e in doc["recordings"][:len(entries)]:
                _write_run_manifest(output, e, tool_args, written)
            _write_atomic(manifest_path, (json.dumps(doc, indent=1) + "\n").encode())
            state["last"] = now
        return doc

    futures = {}
    try:
        threads = _tool_threads(client, threads_per_worker) if threads_option else 0
        for e in entries:
            if e["status"] == "failed":
                continue
            folder = os.path.join(output, e["name"])
            os.makedirs(folder, exist_ok=True)
            _remove_temporaries(folder)
            rec = {"path": e["path"], "camera": e["camera"], "layout": e["layout"], "width": e["width"],
                   "height": e["height"], "frame_bytes": e["frame_bytes"]}
            task_args = tool_args + (["--stamps", e["stamps"]] if mcap and e["stamps"] else [])
            todo = [i for i in range(e["frames_expected"]) if i not in frames_of[e["name"]]]
            need_files = not e["files"]
            per_task = frames_per_task
            mcap_name = None
            if mcap:
                # The recording's MCAP file holds all its frames: without a whole one, every
                # frame runs again, in one task.
                mcap_name = e["name"] + ".mcap"
                if not any(f["role"] == "mcap" for f in e["files"]):
                    todo, need_files = list(range(e["frames_expected"])), True
                    total += len(frames_of[e["name"]])
                    frames_of[e["name"]].clear()
                per_task = max(1, e["frames_expected"])
            # Runs of consecutive frames still to do, cut into tasks.
            k = 0
            while k < len(todo):
                first, count = todo[k], 1
                while k + count < len(todo) and count < per_task and todo[k + count] == first + count:
                    count += 1
                run_files = need_files and first == todo[0]
                fut = client.submit(process_frames, tool, rec, folder, first, count, task_args, threads, run_files,
                                    mcap_name if run_files else None,
                                    key=f"tofkern-batch-{e['name']}-{first}-{uuid.uuid4().hex[:8]}", pure=False)
                futures[fut] = e
                k += count
            if not todo:
                e["status"] = "done"
        write(False, force=True)
        if progress:
            progress(finished, total)
        for fut in as_completed(list(futures)):
            e = futures.pop(fut)
            if fut.cancelled():
                continue
            try:
                result = fut.result()
            except ToolFailure as err:
                _fail(e, str(err), futures)
                continue
            except Exception as err:  # e.g. the task's workers died too often
                _fail(e, f"{type(err).__name__}: {err}", futures)
                continue
            for index, files in result["frames"].items():
                files = [dict(f, path=f"{e['name']}/{f['path']}") for f in files]
                frames_of[e["name"]][int(index)] = {"index": int(index), "files": files}
                finished += 1
            if result["files"]:
                e["files"] = [dict(f, path=f"{e['name']}/{f['path']}") for f in result["files"]]
            if e["status"] == "pending" and len(frames_of[e["name"]]) == e["frames_expected"]:
                e["status"] = "done"
            if progress:
                progress(finished, total)
            write(False)
    except BaseException:
        for fut in list(futures):
            fut.cancel()
        write(False, force=True)
        raise
    finally:
        if own_client is not None:
            own_client.close()
        if own_cluster is not None:
            own_cluster.close()
        for e in entries:
            _remove_temporaries(os.path.join(output, e["name"]))
    return write(True, force=True)


def _check_cameras(recs: Sequence[Recording]) -> None:
    """A recording without a camera description, or whose camera file is missing, is a
    mistake on the command line: refused before any folder is made."""
    for rec in recs:
        if not rec.camera:
            raise BatchError(f"recording '{rec.path}' has no camera description: give -c/--camera, or a camera in "
                             "its listing")
        if not os.path.isfile(rec.camera):
            raise BatchError(f"cannot open camera file '{rec.camera}' (recording '{rec.path}')")


def _run_manifest(entry: dict, tool_args: Sequence[str]) -> dict:
    """A recording's entry of the batch manifest as the run manifest `tofkern process` writes
    (format tofkern-run): paths relative to the recording's folder."""
    prefix = entry["name"] + "/"

    def local(files):
        return [dict(f, path=f["path"][len(prefix):] if f["path"].startswith(prefix) else f["path"]) for f in files]

    try:
        with open(entry["camera"]) as f:
            camera = json.load(f)
    except (OSError, ValueError, TypeError):
        camera = None
    settings = entry.get("settings", {})
    return {"format": "tofkern-run", "format_version": 1, "command": "process", "batch": "../" + MANIFEST,
            "width": entry["width"], "height": entry["height"], "frames_expected": entry["frames_expected"],
            "camera": camera, "options": {"layout": entry["layout"], "tool_args": list(tool_args)},
            "inputs": [{"role": "raw", "path": entry["path"], "bytes": settings.get("bytes"), "sha256": None},
                       {"role": "camera", "path": entry["camera"], "bytes": None,
                        "sha256": settings.get("camera_sha256")}],
            "complete": entry["status"] == "done", "frames_done": entry["frames_done"],
            "files": local(entry["files"]),
            "frames": [{"index": fr["index"], "files": local(fr["files"])} for fr in entry["frames"]]}


def _write_run_manifest(output: str, entry: dict, tool_args: Sequence[str], written: dict) -> None:
    """Writes a recording's run manifest into its folder when it changed. A failed recording
    keeps one only for frames it finished: the one this run wrote while it was pending goes."""
    folder = os.path.join(output, entry["name"])
    if entry["status"] == "failed" and not entry["frames"]:
        if written.pop(entry["name"], None) is not None:
            try:
                os.unlink(os.path.join(folder, RUN_MANIFEST))
            except FileNotFoundError:
                pass
        return
    if not os.path.isdir(folder):
        return
    text = (json.dumps(_run_manifest(entry, tool_args), indent=1) + "\n").encode()
    if written.get(entry["name"]) != text:
        _write_atomic(os.path.join(folder, RUN_MANIFEST), text)
        written[entry["name"]] = text


def _fail(entry: dict, reason: str, futures: dict) -> None:
    if entry["status"] != "failed":
        entry["status"], entry["reason"] = "failed", reason
    for fut, e in list(futures.items()):
        if e is entry:
            fut.cancel()


# ---------------------------------------------------------------------------
# The command


class _Progress:
    def __init__(self, stream):
        self.stream, self.start, self.shown = stream, time.monotonic(), -1

    def __call__(self, done: int, total: int) -> None:
        step = max(1, total // 20)
        if done == total or done // step != self.shown:
            self.shown = done // step
            rate = done / max(time.monotonic() - self.start, 1e-9)
            print(f"tofkern.batch: {done}/{total} frames, {rate:.1f} frames/s", file=self.stream, flush=True)


def main(argv: Optional[Sequence[str]] = None) -> int:
    p = argparse.ArgumentParser(prog="python3 -m tofkern.batch",
                                description="Process recordings with the tofkern tool on a Dask cluster. Each "
                                "recording's files go to OUT/<recording name>/, as tofkern process writes them.")
    p.add_argument("recordings", nargs="+", help="raw files, globs, or JSON listings of recordings")
    p.add_argument("-c", "--camera", help="camera description (JSON) of every recording a listing gives none")
    p.add_argument("-l", "--layout", default=None, help="raw layout (default generic): " + "|".join(LAYOUTS))
    p.add_argument("-W", "--width", type=int, help="frame width (default: the camera's)")
    p.add_argument("-H", "--height", type=int, help="frame height (default: the camera's)")
    p.add_argument("-o", "--output", required=True, help="output folder (shared by every worker)")
    p.add_argument("--scheduler", help="address of a running Dask scheduler, e.g. tcp://host:8786")
    p.add_argument("--workers", type=int, help="worker processes of the local cluster (default: cores / threads)")
    p.add_argument("--threads-per-worker", type=int, help="threads of the tool in each task")
    p.add_argument("--frames-per-task", type=int, default=DEFAULT_FRAMES_PER_TASK)
    p.add_argument("--resume", action="store_true", help="continue a run in OUT, skipping complete frames")
    p.add_argument("--tool", help="the tofkern tool (default: beside the package, $TOFKERN_TOOL or the PATH)")
    p.add_argument("--ply", action="store_true", help="also a PLY point cloud per frame (tofkern process --ply)")
    p.add_argument("--mcap", action="store_true",
                   help="also a ROS 2 recording per recording, OUT/<name>/<name>.mcap (tofkern process --mcap; its "
                   "other options after --)")
    p.add_argument("-q", "--quiet", action="store_true", help="errors only")
    args, extra = p.parse_known_args(argv)
    if extra and extra[0] == "--":
        extra = extra[1:]
    for v, name in ((args.width, "width"), (args.height, "height"), (args.workers, "workers"),
                    (args.threads_per_worker, "threads per worker")):
        if v is not None and v < 1:
            print(f"tofkern.batch: error: {name} must be a positive integer", file=sys.stderr)
            return 2
    if args.layout and args.layout not in LAYOUTS:
        print(f"tofkern.batch: error: unknown layout '{args.layout}'", file=sys.stderr)
        return 2
    tool_args = (["--ply"] if args.ply else []) + extra
    try:
        doc = run(args.recordings, args.output, camera=args.camera, layout=args.layout, width=args.width,
                  height=args.height, scheduler=args.scheduler, workers=args.workers,
                  threads_per_worker=args.threads_per_worker, frames_per_task=args.frames_per_task,
                  resume=args.resume, tool=args.tool, tool_args=tool_args,
                  progress=None if args.quiet else _Progress(sys.stderr), mcap=args.mcap)
    except BatchError as e:
        print(f"tofkern.batch: error: {e}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print("tofkern.batch: stopped; rerun with --resume", file=sys.stderr)
        return 128 + _stopped_by[0]
    ours = [r for r in doc["recordings"] if not r.get("earlier_run")]
    failed = [r for r in ours if r["status"] == "failed"]
    for r in failed:
        print(f"tofkern.batch: error: {r['name']}: {r['reason']}", file=sys.stderr)
    if not args.quiet:
        n = sum(r["frames_done"] for r in ours)
        print(f"tofkern.batch: {n} frames of {len(ours) - len(failed)} recordings in {args.output}/"
              f"{'; ' + str(len(failed)) + ' failed' if failed else ''}", file=sys.stderr)
    return 1 if failed else 0


_stopped_by = [signal.SIGINT]


def _terminate(signum, frame):
    _stopped_by[0] = signum
    raise KeyboardInterrupt


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, _terminate)
    sys.exit(main())
