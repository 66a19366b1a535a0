"""tofkern.Road: the tool's `process` output for the same raw frame, and the
per-function chain."""
import os
import subprocess

import numpy as np
import pytest

import tofkern

if not hasattr(tofkern, "Road"):
    pytest.skip("the package was built without the road library", allow_module_level=True)

from test_interop import kernel_chain  # noqa: E402

TOOL = os.environ.get("TOFKERN_TOOL", "")


@pytest.fixture(scope="module")
def demo():
    return tofkern.synthetic.demo_frame(seed=3)


@pytest.fixture(scope="module")
def result(demo):
    return tofkern.Road(demo.camera, threads=1).process(demo.raw)


def read_ply(path):
    data = open(path, "rb").read()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    header = data[:end].decode()
    count = int(header.split("element vertex ")[1].split()[0])
    types = {"float": "<f4", "uchar": "u1", "ushort": "<u2"}
    fields = [(line.split()[2], types[line.split()[1]]) for line in header.splitlines() if line.startswith("property ")]
    rows = np.frombuffer(data[end:], dtype=fields, count=count)
    return np.stack([rows["x"], rows["y"], rows["z"]], axis=1)


def test_result_arrays(result, demo):
    assert result.depth.shape == (480, 640) and result.depth.dtype == np.float32
    assert result.points.shape == (480, 640, 3) and result.points.dtype == np.float32
    assert result.phase.dtype == np.int16 and result.confidence.dtype == np.int16
    assert result.valid.dtype == bool and result.valid.sum() == result.code_counts["valid"]
    assert sum(result.code_counts.values()) == 480 * 640
    assert result.code_counts["saturated"] > 0 and result.code_counts["weak"] > 0
    assert np.array_equal(result.depth[result.valid], result.points[..., 2][result.valid])


def test_equals_the_per_function_chain(result, demo):
    phase, confidence, points = kernel_chain(demo.raw, demo.camera)
    assert np.array_equal(result.phase, phase)
    assert np.array_equal(result.confidence, confidence)
    # The kernels' codes are NaN in the result; every point is theirs.
    valid = result.valid
    assert np.array_equal(result.points[valid].view(np.uint32), points[valid].view(np.uint32))
    assert np.all(np.isnan(result.points[~valid])) and np.all(points[~valid][:, 2] <= 0)


def test_equals_the_tools_process(result, demo, tmp_path):
    if not TOOL or not os.path.exists(TOOL):
        pytest.skip("the tofkern tool is not built (TOFKERN_TOOL)")
    raw = tmp_path / "frame.raw"
    raw.write_bytes(demo.raw.tobytes())
    demo.camera.to_json(tmp_path / "camera.json")
    subprocess.run([TOOL, "process", str(raw), "--camera", str(tmp_path / "camera.json"), "--layout", "generic",
                    "--width", "640", "--height", "480", "-o", str(tmp_path / "out"), "--ply"], check=True,
                   capture_output=True)
    cv2 = pytest.importorskip("cv2")
    depth_mm = cv2.imread(str(tmp_path / "out" / "depth_mm_0000.png"), cv2.IMREAD_UNCHANGED)
    z = result.points[..., 2].astype(np.float64)
    ours = np.where(z > 0, np.minimum(np.rint(z * 1000.0), 65535), 0).astype(np.uint16)
    assert depth_mm.dtype == np.uint16 and np.array_equal(depth_mm, ours)
    ply = read_ply(tmp_path / "out" / "points_0000.ply")  # organised: every pixel, NaN where invalid
    keep = ((result.points[..., 2] > 0) & np.isfinite(result.points[..., 2])).ravel()
    assert ply.shape == (480 * 640, 3) and np.all(np.isnan(ply[~keep]))
    assert np.array_equal(ply[keep].view(np.uint32), result.points.reshape(-1, 3)[keep].view(np.uint32))


def with_corrections(camera, **fields):
    d = camera.to_dict()
    d.update(fields)
    return tofkern.Camera.from_dict(d)


# A camera file's own corrections, as a calibration writes them: the road of
# Python applies them as the tool does.
@pytest.mark.parametrize("fields", [
    {"phase_offset": 0.25},
    {"phase_offset": -0.4, "cyclic_error": {"model": "4-terms", "coefficients": [0.02, -0.01, 0.005, 0.003]}},
], ids=["offset", "offset and 4-term model"])
def test_a_calibrated_camera_gives_the_tools_depth(demo, tmp_path, fields):
    if not TOOL or not os.path.exists(TOOL):
        pytest.fail("the tofkern tool is not built (TOFKERN_TOOL)")
    cv2 = pytest.importorskip("cv2")
    camera = with_corrections(demo.camera, **fields)
    raw = tmp_path / "frame.raw"
    raw.write_bytes(demo.raw.tobytes())
    camera.to_json(tmp_path / "camera.json")
    subprocess.run([TOOL, "process", str(raw), "--camera", str(tmp_path / "camera.json"), "--layout", "generic",
                    "--width", "640", "--height", "480", "-o", str(tmp_path / "out")], check=True,
                   capture_output=True)
    depth_mm = cv2.imread(str(tmp_path / "out" / "depth_mm_0000.png"), cv2.IMREAD_UNCHANGED)
    z = tofkern.Road(camera, threads=1).process(demo.raw).points[..., 2].astype(np.float64)
    ours = np.where(z > 0, np.minimum(np.rint(z * 1000.0), 65535), 0).astype(np.uint16)
    plain = tofkern.Road(demo.camera, threads=1).process(demo.raw).points[..., 2]
    assert not np.array_equal(np.nan_to_num(plain), np.nan_to_num(z.astype(np.float32)))  # the corrections act
    assert np.array_equal(depth_mm, ours)


def test_a_result_written_again(result, demo):
    road = tofkern.Road(demo.camera, threads=1)
    first = road.process(tofkern.synthetic.demo_frame(seed=9).raw)
    depth = first.depth
    again = road.process(demo.raw, out=first)
    assert again is first and again.depth is depth
    for name in result.keys():
        assert np.array_equal(again[name].view(np.uint8), result[name].view(np.uint8)), name
    assert np.array_equal(again.codes, result.codes) and again.code_counts == result.code_counts


def test_all_cores_give_the_one_thread_result(result, demo):
    road = tofkern.Road(demo.camera, threads=0)
    assert road.threads >= 1
    other = road.process(demo.raw)
    for name in result.keys():
        assert np.array_equal(other[name].view(np.uint8), result[name].view(np.uint8)), name


@pytest.mark.parametrize("make,error,name", [
    (lambda cam: tofkern.Road(cam, layout="sideways"), ValueError, "layout"),
    (lambda cam: tofkern.Road(cam, outputs=("depth", "colour")), ValueError, "outputs"),
    (lambda cam: tofkern.Road(cam, threads=-1), ValueError, "threads"),
    (lambda cam: tofkern.Road(cam, binning=3), ValueError, "binning"),
    (lambda cam: tofkern.Road(cam).process(np.zeros(100, np.uint8)), ValueError, "raw"),
    (lambda cam: tofkern.Road(cam).process(np.zeros((4, 480, 1280), np.uint16)[:, :, ::2]), ValueError, "raw"),
    (lambda cam: tofkern.Road({"range": 1}), ValueError, "intrinsics"),
])
def test_bad_road_arguments(demo, make, error, name):
    with pytest.raises(error) as info:
        make(demo.camera)
    assert name in str(info.value)
