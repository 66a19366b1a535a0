"""What tofkern.batch leaves in each recording's folder for other programs: a run
manifest that `tofkern view` serves, the recording as one MCAP file (the tool's
own, byte for byte), and a missing camera refused before anything is made."""
import hashlib
import json
import os
import subprocess
import sys
import urllib.request

import pytest

from tofkern import batch
from test_batch import client, recordings, tool  # noqa: F401 (fixtures)
from test_batch import tree


def sha256(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


@pytest.fixture(scope="module")
def run(client, recordings, tmp_path_factory):  # noqa: F811
    out = tmp_path_factory.mktemp("batch") / "out"
    doc = batch.run([recordings["listing"]], out, client=client, frames_per_task=2, tool_args=["--ply"])
    return out, doc


def test_every_recording_has_a_run_manifest_of_its_files(run):
    out, doc = run
    assert all(r["status"] == "done" for r in doc["recordings"])
    for entry in doc["recordings"]:
        folder = out / entry["name"]
        m = json.loads((folder / batch.RUN_MANIFEST).read_text())
        assert m["format"] == "tofkern-run" and m["command"] == "process" and m["complete"]
        assert (m["width"], m["height"]) == (entry["width"], entry["height"])
        assert m["frames_done"] == m["frames_expected"] == entry["frames_expected"] == len(m["frames"])
        assert m["camera"] == json.loads(open(entry["camera"]).read())
        # The same files as the batch manifest lists, named within the folder, all there.
        strip = len(entry["name"]) + 1
        assert [f["path"] for f in m["files"]] == [f["path"][strip:] for f in entry["files"]]
        for mine, theirs in zip(m["frames"], entry["frames"]):
            assert mine["index"] == theirs["index"]
            assert [f["path"] for f in mine["files"]] == [f["path"][strip:] for f in theirs["files"]]
            for f in mine["files"]:
                assert sha256(folder / f["path"]) == f["sha256"], f["path"]
        roles = {f["role"] for fr in m["frames"] for f in fr["files"]}
        assert {"depth_mm", "confidence", "codes", "points"} <= roles


def test_tofkern_view_serves_a_recording_folder(tool, run):  # noqa: F811
    out, doc = run
    folder = out / doc["recordings"][0]["name"]
    view = subprocess.Popen([tool, "view", str(folder), "--port", "0", "--quit-after", "60"],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        line = view.stdout.readline()
        if "viewer page is not installed" in line:
            pytest.skip(line.strip())
        assert "http://127.0.0.1:" in line, line
        address = line.split("http://")[1].split("/")[0]
        served = json.loads(urllib.request.urlopen(f"http://{address}/run/{batch.RUN_MANIFEST}").read())
        assert served == json.loads((folder / batch.RUN_MANIFEST).read_text())
        first = served["frames"][0]["files"][0]["path"]
        assert urllib.request.urlopen(f"http://{address}/run/{first}").read() == (folder / first).read_bytes()
    finally:
        view.terminate()
        view.wait(timeout=30)


def test_a_recording_as_one_mcap_file(tool, client, recordings, tmp_path):  # noqa: F811
    d = recordings["dir"]
    items = recordings["items"][:2]
    out = tmp_path / "out"
    doc = batch.run([str(d / it["path"]) for it in items], out, camera=recordings["camera"], client=client,
                    frames_per_task=2, tool_args=["--ply", "--stamp-period", "0.05"], mcap=True)
    for it, entry in zip(items, doc["recordings"]):
        name = entry["name"]
        # The tool's own run over the whole recording writes the same bytes.
        ref = tmp_path / "ref" / name
        r = subprocess.run([tool, "process", str(d / it["path"]), "-c", recordings["camera"], "-o", str(ref), "--ply",
                            "--stamp-period", "0.05", "--mcap", str(ref / f"{name}.mcap")], capture_output=True,
                           text=True)
        assert r.returncode == 0, r.stderr
        assert (out / name / f"{name}.mcap").read_bytes() == (ref / f"{name}.mcap").read_bytes()
        listed = [f for f in entry["files"] if f["role"] == "mcap"]
        assert [f["path"] for f in listed] == [f"{name}/{name}.mcap"]
        assert listed[0]["sha256"] == sha256(out / name / f"{name}.mcap")
        run_manifest = json.loads((out / name / batch.RUN_MANIFEST).read_text())
        assert f"{name}.mcap" in [f["path"] for f in run_manifest["files"]]
        # And every other file is the tool's too.
        assert tree(out / name) == tree(ref)

    # A resumed run whose MCAP file was lost makes it again, whole.
    lost = out / doc["recordings"][0]["name"] / f"{doc['recordings'][0]['name']}.mcap"
    before = lost.read_bytes()
    lost.unlink()
    again = batch.run([str(d / it["path"]) for it in items], out, camera=recordings["camera"], client=client,
                      frames_per_task=2, tool_args=["--ply", "--stamp-period", "0.05"], mcap=True, resume=True)
    assert all(r["status"] == "done" for r in again["recordings"])
    assert lost.read_bytes() == before


def test_a_listing_gives_each_recording_its_own_stamps(tool, client, recordings, tmp_path):  # noqa: F811
    d = recordings["dir"]
    item = recordings["items"][0]  # five frames
    stamps = tmp_path / "take0-stamps.txt"
    stamps.write_text("".join(f"1700000000.{k}25\n" for k in range(5)))
    listing = tmp_path / "listing.json"
    listing.write_text(json.dumps([{"path": str(d / item["path"]), "camera": str(d / item["camera"]),
                                    "stamps": stamps.name, "name": "stamped"}]))
    out = tmp_path / "out"
    doc = batch.run([str(listing)], out, client=client, mcap=True)
    assert doc["recordings"][0]["status"] == "done", doc["recordings"][0]["reason"]
    ref = tmp_path / "ref"
    r = subprocess.run([tool, "process", str(d / item["path"]), "-c", str(d / item["camera"]), "-o", str(ref),
                        "--stamps", str(stamps), "--mcap", str(ref / "stamped.mcap")], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert (out / "stamped" / "stamped.mcap").read_bytes() == (ref / "stamped.mcap").read_bytes()
    # Not the same file as one stamped by the default period.
    default = tmp_path / "default"
    subprocess.run([tool, "process", str(d / item["path"]), "-c", str(d / item["camera"]), "-o", str(default),
                    "--mcap", str(default / "stamped.mcap")], check=True, capture_output=True)
    assert (default / "stamped.mcap").read_bytes() != (ref / "stamped.mcap").read_bytes()


@pytest.mark.parametrize("given", ["no camera", "a camera file that is not there", "a listing's missing camera"])
def test_a_missing_camera_is_a_usage_error_before_anything_is_made(recordings, tmp_path, given):
    d = recordings["dir"]
    raw = str(d / recordings["items"][0]["path"])
    if given == "no camera":
        args = [raw]
    elif given == "a camera file that is not there":
        args = [raw, "-c", str(tmp_path / "nowhere.json")]
    else:
        listing = tmp_path / "listing.json"
        listing.write_text(json.dumps([{"path": raw, "camera": recordings["camera"]},
                                       {"path": raw, "camera": "gone.json", "name": "second"}]))
        args = [str(listing)]
    p = subprocess.run([sys.executable, "-m", "tofkern.batch", *args, "-o", str(tmp_path / "out")],
                       capture_output=True, text=True, timeout=120)
    assert p.returncode == 2, p.stderr
    assert p.stderr.startswith("tofkern.batch: error: ")
    assert "camera" in p.stderr
    assert not os.path.exists(tmp_path / "out")
