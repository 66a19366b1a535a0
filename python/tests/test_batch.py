"""tofkern.batch on local clusters: the files of `tofkern process` run one recording at a
time, byte for byte, through killed workers, bad recordings and interrupted runs."""
import glob
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

import numpy as np
import pytest

import distributed  # python3-distributed (deps/core.txt)

from tofkern import batch

DEMO_CAMERA = {
    "confidence_threshold": 160,
    "cyclic_error": {"model": "indirect", "coefficients": [0.004, -0.002, 0.006, 0.003, 0.014, -0.009, 0.003, 0.002,
                                                           0.004, 0.0025, 0.001, -0.001, 0.0015, 0.001, 0.0006, -0.0004,
                                                           0.0008, 0.0005, 0.0003, 0.0002, 0.0004, -0.0003, 0.0002,
                                                           0.0001]},
    "light_position": [0.035, -0.01, 0.005],
    "pixel_size": 1e-05,
    "range": 7.5,
    "saturation": {"level_scale": 0, "limit": 32767},
}
W, H = 96, 72


def camera(path, direct=False, frequencies=None):
    doc = json.loads(json.dumps(DEMO_CAMERA))
    if frequencies:  # one raw frame per frequency makes one output frame
        del doc["range"]
        doc["frequencies"] = frequencies
    doc["intrinsics"] = {"image_width": W, "image_height": H, "fx": 80.0, "fy": 79.5, "cx": 47.3, "cy": 35.6,
                         "k1": -0.18, "k2": 0.05, "k3": 0.0, "p1": 0.0004, "p2": -0.0003}
    if direct:
        doc["cyclic_error"]["model"] = "direct"
    with open(path, "w") as f:
        json.dump(doc, f)
    return str(path)


def raw_file(path, layout, frames, seed):
    rng = np.random.default_rng(seed)
    n = batch.frame_bytes(layout, W, H) * frames
    if layout == "generic":  # random quad samples, 1 % of them saturated
        data = rng.integers(0, 3000, n // 2, dtype=np.uint16)
        data[rng.random(data.size) < 0.01] = 65535
        data = data.tobytes()
    else:
        data = rng.integers(0, 256, n, dtype=np.uint8).tobytes()  # three-byte samples
    with open(path, "wb") as f:
        f.write(data)
    return str(path)


@pytest.fixture(scope="module")
def tool():
    try:
        return batch.find_tool()
    except batch.BatchError as e:
        pytest.skip(str(e))


@pytest.fixture(scope="module")
def recordings(tmp_path_factory):
    """Six recordings in two layouts with three cameras (one of two frequencies), and a listing."""
    d = tmp_path_factory.mktemp("recordings")
    cam_a, cam_b = camera(d / "camera_a.json"), camera(d / "camera_b.json", direct=True)
    cam_c = camera(d / "camera_c.json", frequencies=[80, 60])
    items = []
    for k, (layout, raw_frames, cam) in enumerate([("generic", 5, cam_a), ("generic", 7, cam_a), ("generic", 3, cam_a),
                                                   ("tarn", 4, cam_b), ("tarn", 6, cam_b), ("generic", 8, cam_c)]):
        path = raw_file(d / f"take{k}.raw", layout, raw_frames, seed=k)
        items.append({"path": os.path.basename(path), "layout": layout, "camera": os.path.basename(cam)})
    listing = d / "recordings.json"
    listing.write_text(json.dumps({"recordings": items}))
    return {"dir": d, "listing": str(listing), "items": items, "camera": cam_a}


def tool_run(tool, raw, cam, layout, out, options=()):
    return subprocess.run([tool, "process", raw, "--camera", cam, "--layout", layout, "--width", str(W),
                           "--height", str(H), "-o", str(out), *options], capture_output=True, text=True)


@pytest.fixture(scope="module")
def reference(tool, recordings, tmp_path_factory):
    """tofkern process run on each recording by itself, with --ply."""
    out = tmp_path_factory.mktemp("reference")
    d = recordings["dir"]
    for item in recordings["items"]:
        name = os.path.splitext(item["path"])[0]
        r = tool_run(tool, str(d / item["path"]), str(d / item["camera"]), item["layout"], out / name, ["--ply"])
        assert r.returncode == 0, r.stderr
        # The tool's record of its own run (command, input paths) where it keeps one: the
        # batch manifest takes its place.
        if os.path.exists(out / name / "tofkern-run.json"):
            os.unlink(out / name / "tofkern-run.json")
    return out


@pytest.fixture(scope="module")
def client():
    cluster = batch.local_cluster(3)
    c = distributed.Client(cluster)
    yield c
    c.close(timeout=30)
    cluster.close(timeout=30)


def tree(folder, skip=(batch.MANIFEST,)):
    """{relative path: bytes} of every file under folder but the manifests (each recording's
    run manifest has tests of its own)."""
    out = {}
    for root, dirs, files in os.walk(folder):
        for f in files:
            p = os.path.join(root, f)
            rel = os.path.relpath(p, folder)
            if rel not in skip and f != batch.RUN_MANIFEST:
                out[rel] = open(p, "rb").read()
    return out


def temporaries(folder):
    return [os.path.join(r, n) for r, ds, fs in os.walk(folder) for n in ds + fs if n.startswith(".tofkern")]


def assert_matches_manifest(out, doc):
    listed = {}
    for rec in doc["recordings"]:
        indexes = [f["index"] for f in rec["frames"]]
        assert indexes == sorted(set(indexes))
        for fr in rec["frames"]:
            for f in fr["files"]:
                listed[f["path"]] = f
        for f in rec["files"]:
            listed[f["path"]] = f
    files = tree(out)
    assert set(listed) == set(files)
    for path, f in listed.items():
        assert f["bytes"] == len(files[path])
        assert f["sha256"] == __import__("hashlib").sha256(files[path]).hexdigest()


@pytest.mark.parametrize("given", ["listing and client", "glob and scheduler address"])
def test_every_file_is_the_tools_own(client, recordings, reference, tmp_path, given):
    out = tmp_path / "out"
    if given == "listing and client":
        doc = batch.run([recordings["listing"]], out, client=client, frames_per_task=2, tool_args=["--ply"])
        expected = tree(reference)
    else:  # the three generic recordings, one camera for all
        doc = batch.run([str(recordings["dir"] / "take[0-2].raw")], out, camera=recordings["camera"],
                        scheduler=client.scheduler.address, frames_per_task=3, tool_args=["--ply"])
        expected = {k: v for k, v in tree(reference).items() if k.split(os.sep)[0] in ("take0", "take1", "take2")}
    assert all(r["status"] == "done" for r in doc["recordings"])
    assert doc["complete"]
    assert tree(out) == expected
    assert_matches_manifest(out, doc)
    assert temporaries(out) == []


def test_a_killed_worker_changes_nothing(client, recordings, reference, tmp_path):
    out = tmp_path / "out"
    pids = list(client.run(os.getpid).values())
    killed = []

    def progress(done, total):
        if done >= 4 and not killed:
            assert done < total
            os.kill(pids[0], signal.SIGKILL)
            killed.append(done)

    doc = batch.run([recordings["listing"]], out, client=client, frames_per_task=1, tool_args=["--ply"],
                    progress=progress)
    assert killed
    assert [r["status"] for r in doc["recordings"]] == ["done"] * 6
    assert tree(out) == tree(reference)
    assert_matches_manifest(out, doc)
    assert temporaries(out) == []
    client.wait_for_workers(3, timeout=60)
    assert pids[0] not in client.run(os.getpid).values()
    # The raw frames of the task that died with its worker went with the next task.
    assert glob.glob(os.path.join(tempfile.gettempdir(), f"{batch._work_prefix()}{pids[0]}-*")) == []


def test_bad_recordings_fail_with_the_tools_reason(tool, client, recordings, reference, tmp_path):
    d = recordings["dir"]
    bad = tmp_path / "bad"
    bad.mkdir()
    good = raw_file(d / "take0.raw", "generic", 5, seed=0)
    truncated = bad / "truncated.raw"
    truncated.write_bytes(open(good, "rb").read()[:-100])
    (bad / "empty.raw").write_bytes(b"")
    malformed = bad / "malformed.json"
    malformed.write_text('{"intrinsics": {"image_width": 96,')
    no_range = json.loads(open(recordings["camera"]).read())
    del no_range["range"]
    (bad / "no_range.json").write_text(json.dumps(no_range))
    cases = [  # (recording, camera) that the tool refuses
        (str(truncated), recordings["camera"]),
        (str(bad / "empty.raw"), recordings["camera"]),
        (str(bad / "missing.raw"), recordings["camera"]),
        (str(bad / "take0.raw"), str(malformed)),
        (str(bad / "take1.raw"), str(bad / "no_range.json")),
    ]
    os.link(good, bad / "take0.raw")
    os.link(good, bad / "take1.raw")
    listing = bad / "listing.json"
    items = [{"path": r, "camera": c} for r, c in cases]
    items += [{"path": str(d / it["path"]), "layout": it["layout"], "camera": str(d / it["camera"]), "name": f"ok{k}"}
              for k, it in enumerate(recordings["items"][2:4])]
    listing.write_text(json.dumps(items))
    out = tmp_path / "out"
    doc = batch.run([str(listing)], out, client=client, frames_per_task=2)
    by = {r["path"]: r for r in doc["recordings"]}
    for raw, cam in cases:
        r = by[os.path.abspath(raw)]
        expected = tool_run(tool, raw, cam, "generic", tmp_path / "never")
        assert expected.returncode != 0
        assert r["status"] == "failed" and r["frames"] == []
        assert "tofkern: error: " + r["reason"] == expected.stderr.strip().splitlines()[-1]
        assert not os.path.exists(out / r["name"]) or os.listdir(out / r["name"]) == []
    for k, it in enumerate(recordings["items"][2:4]):
        name = os.path.splitext(it["path"])[0]
        ref = {k2: v for k2, v in tree(reference / name).items() if not k2.startswith("points_")}
        assert tree(out / f"ok{k}") == ref
    assert temporaries(out) == []

    # Mended, a failed recording is processed by a resumed run; the others stay as they are.
    truncated.write_bytes(open(good, "rb").read())
    again = batch.run([str(listing)], out, client=client, frames_per_task=2, resume=True)
    r = next(r for r in again["recordings"] if r["path"] == str(truncated))
    assert r["status"] == "done" and r["reason"] is None
    ref = {k: v for k, v in tree(reference / "take0").items() if not k.startswith("points_")}
    assert tree(out / r["name"]) == ref
    assert [x["frames"] for x in again["recordings"][5:]] == [x["frames"] for x in doc["recordings"][5:]]

    # A resumed run of one recording keeps the others' entries as they were.
    one = batch.run([str(truncated)], out, camera=recordings["camera"], client=client, resume=True)
    assert [x["name"] for x in one["recordings"] if not x.get("earlier_run")] == [r["name"]]
    assert sorted(x["name"] for x in one["recordings"]) == sorted(x["name"] for x in again["recordings"])
    assert_matches_manifest(out, one)


def cli(*args, **kw):
    return subprocess.Popen([sys.executable, "-m", "tofkern.batch", *args], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, **kw)


@pytest.mark.parametrize("stop, status", [(signal.SIGINT, 130), (signal.SIGTERM, 143)])
def test_resume_after_an_interrupted_run(tool, recordings, reference, tmp_path, stop, status):
    out = tmp_path / "out"
    slow = tmp_path / "slow-tofkern"  # the tool, a little slower: the run is still going when it is stopped
    slow.write_text(f"#!/bin/sh\nsleep 0.2\nexec '{tool}' \"$@\"\n")
    slow.chmod(0o755)
    args = [recordings["listing"], "-o", str(out), "--workers", "1", "--frames-per-task", "1", "--ply", "-q"]
    p = cli(*args, "--tool", str(slow))
    manifest = out / batch.MANIFEST
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and p.poll() is None:
        try:
            if sum(r["frames_done"] for r in json.loads(manifest.read_text())["recordings"]) >= 3:
                break
        except (FileNotFoundError, json.JSONDecodeError):
            pass
        time.sleep(0.01)
    p.send_signal(stop)
    _, err = p.communicate(timeout=60)
    assert p.returncode == status, err
    doc = json.loads(manifest.read_text())
    done = sum(r["frames_done"] for r in doc["recordings"])
    assert not doc["complete"] and 3 <= done < sum(r["frames_expected"] for r in doc["recordings"]) == 29
    assert temporaries(out) == []

    # Without --resume the folder is refused; a damaged file of a finished frame is redone.
    p = cli(*args)
    _, err = p.communicate(timeout=60)
    assert p.returncode == 2 and "use --resume" in err
    first = next(f for r in doc["recordings"] for fr in r["frames"] for f in fr["files"])
    with open(out / first["path"], "r+b") as f:
        f.truncate(first["bytes"] // 2)

    p = cli(*args, "--resume", "--workers", "2")  # CI may have two cores
    _, err = p.communicate(timeout=120)
    assert p.returncode == 0, err
    doc = json.loads(manifest.read_text())
    assert doc["complete"] and all(r["status"] == "done" for r in doc["recordings"])
    assert tree(out) == tree(reference)
    assert_matches_manifest(out, doc)


@pytest.mark.parametrize("args, message", [
    (["{dir}/nothing*.raw", "-c", "{camera}"], "no file matches"),
    (["{dir}/take0.raw", "-c", "{camera}", "--workers", "1", "--threads-per-worker", "100000"], "exceed the"),
    (["{dir}/take0.raw", "-c", "{camera}", "-W", "-1"], "width must be a positive integer"),
    (["{dir}/take0.raw", "-c", "{camera}", "--layout", "tarn-9"], "unknown layout 'tarn-9'"),
    # A tool named is that tool, never another one found instead.
    (["{dir}/take0.raw", "-c", "{camera}", "--tool", "/nonexistent"],
     "the tofkern tool '/nonexistent' is not an executable file"),
    (["{dir}/take0.raw", "-c", "{camera}", "--tool", "{dir}"], "is not an executable file"),
])
def test_command_refuses_bad_input(recordings, tmp_path, args, message):
    args = [a.format(dir=recordings["dir"], camera=recordings["camera"]) for a in args]
    p = cli(*args, "-o", str(tmp_path / "out"))
    _, err = p.communicate(timeout=60)
    assert p.returncode == 2
    assert err.startswith("tofkern.batch: error: ") and message in err
    assert not os.path.exists(tmp_path / "out")


def test_a_tool_named_in_the_environment_is_that_tool(recordings, tmp_path):
    env = dict(os.environ, TOFKERN_TOOL="/nonexistent")
    p = cli(str(recordings["dir"] / "take0.raw"), "-c", recordings["camera"], "-o", str(tmp_path / "out"), env=env)
    _, err = p.communicate(timeout=60)
    assert p.returncode == 2
    assert err == "tofkern.batch: error: the tofkern tool '/nonexistent' (TOFKERN_TOOL) is not an executable file\n"
    assert not os.path.exists(tmp_path / "out")


DAMAGED = [  # (file, contents, message): a listing or an earlier run's manifest that cannot be read
    ("listing", b'[{"path": "take0.raw"', "is not valid JSON"),
    ("listing", b"[" * 100000 + b"]" * 100000, "is nested too deeply"),
    ("listing", b"\xff\xfe[]", "is not valid JSON"),
    ("manifest", b'{"format": "tofkern-batch", "recordings": [{"name": "take0", "fra', "is not valid JSON"),
    ("manifest", b'{"format": "tofkern-batch", "x": ' + b"[" * 100000 + b"]" * 100000 + b"}", "is nested too deeply"),
    ("manifest", b"[]", "not a tofkern batch manifest"),
    ("manifest", b'{"format": "tofkern-batch", "recordings": [{"name": 5}]}', "a damaged tofkern batch manifest"),
    ("manifest", b'{"format": "tofkern-batch", "recordings": [{"name": "take0", "frames": [{"index": 0}]}]}',
     "a damaged tofkern batch manifest"),
    ("manifest", None, "is not a regular file"),
]


@pytest.mark.parametrize("which, contents, message", DAMAGED, ids=[f"{w}-{m}" for w, _, m in DAMAGED])
def test_damaged_listing_or_manifest_is_one_line(recordings, tmp_path, which, contents, message):
    out = tmp_path / "out"
    out.mkdir()
    listing = tmp_path / "listing.json"
    listing.write_text(json.dumps([{"path": str(recordings["dir"] / "take0.raw"), "camera": recordings["camera"]}]))
    damaged = listing if which == "listing" else out / batch.MANIFEST
    if contents is None:
        os.mkfifo(damaged)  # a reader that opens it waits for a writer
    else:
        damaged.write_bytes(contents)
    p = cli(str(listing), "-o", str(out), "--resume", "-q")
    try:
        _, err = p.communicate(timeout=60)
    finally:
        p.kill()  # one that waits on the FIFO goes with the test
    assert p.returncode == 2, err
    assert err.startswith("tofkern.batch: error: ") and err.count("\n") == 1 and message in err
    assert str(damaged) in err
    assert (contents is None or damaged.read_bytes() == contents) and sorted(os.listdir(out)) == ([batch.MANIFEST] if which == "manifest" else [])
