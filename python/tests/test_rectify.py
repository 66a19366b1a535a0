"""Rectified depth: the tool's `--rectify` outputs and tofkern.rectify give the same
bytes; every rectified depth is the depth of one real point; Open3D's
create_from_depth_image on it, with the rectified intrinsics, gives the points of
that grid within 1 mm, where on the raw depth it misses tofkern's own points by
centimetres."""
import json
import os
import subprocess

import numpy as np
import pytest

import tofkern

if not hasattr(tofkern, "Road"):
    pytest.skip("the package was built without the road library", allow_module_level=True)

from tofkern.rectify import open3d_intrinsics, rectified_camera, rectify_depth  # noqa: E402

TOOL = os.environ.get("TOFKERN_TOOL", "")


@pytest.fixture(scope="module")
def frame():
    demo = tofkern.synthetic.demo_frame(seed=2)
    result = tofkern.Road(demo.camera, threads=1, outputs=("depth", "points", "phase", "rectified_depth")).process(
        demo.raw)
    depth, sources = rectify_depth(result.points, demo.camera, return_sources=True)
    assert np.array_equal(result.rectified_depth.view(np.uint32), depth.view(np.uint32))
    return demo, result, depth, sources


@pytest.fixture(scope="module")
def tool_run(frame, tmp_path_factory):
    if not TOOL or not os.path.exists(TOOL):
        pytest.skip("the tofkern tool is not built (TOFKERN_TOOL)")
    demo = frame[0]
    d = tmp_path_factory.mktemp("rectify")
    (d / "frame.raw").write_bytes(demo.raw.tobytes())
    demo.camera.to_json(d / "camera.json")
    subprocess.run([TOOL, "process", str(d / "frame.raw"), "-c", str(d / "camera.json"), "-o", str(d / "out"),
                    "--rectify", "--npy", "-q"], check=True, capture_output=True)
    return d / "out"


def millimetres(depth):
    return np.where(np.isnan(depth), 0, np.minimum(np.rint(depth.astype(np.float64) * 1000), 65535)).astype(np.uint16)


def test_the_tool_writes_the_same_rectified_depth(frame, tool_run):
    cv2 = pytest.importorskip("cv2")
    depth = frame[2]
    npy = np.load(tool_run / "depth_rect_0000.npy")
    assert npy.dtype == np.float32 and np.array_equal(npy.view(np.uint32), depth.view(np.uint32))
    png = cv2.imread(str(tool_run / "depth_rect_mm_0000.png"), cv2.IMREAD_UNCHANGED)
    assert png.dtype == np.uint16 and np.array_equal(png, millimetres(depth))
    # Listed in the manifest, with their own role.
    manifest = json.loads((tool_run / "tofkern-run.json").read_text())
    roles = {f["role"] for f in manifest["frames"][0]["files"]} | {f["role"] for f in manifest["files"]}
    assert {"depth_rect_mm", "depth_rect_npy", "intrinsics_open3d_rect", "camera_info_rect_ros"} <= roles


def test_every_rectified_depth_is_the_nearest_real_point_on_its_pixel(frame):
    demo, result, depth, sources = frame
    cam = demo.camera
    fx, fy, cx, cy = (float(v) for v in cam.intrinsics[2:6])
    h, w = depth.shape
    filled = ~np.isnan(depth)
    # Holes are left, never filled in: fewer pixels than points, and some of every kind.
    assert 0.8 * result.valid.sum() < filled.sum() < result.valid.sum()
    pts = result.points.reshape(-1, 3)
    # Each pixel holds a point's own z, and that point projects within half a pixel of it.
    src = sources[filled]
    assert np.all(src >= 0) and np.array_equal(pts[src, 2].view(np.uint32), depth[filled].view(np.uint32))
    v, u = np.nonzero(filled)
    x, y, z = (pts[src, c].astype(np.float64) for c in range(3))
    assert np.all(np.abs(fx * x / z + cx - u) <= 0.5) and np.all(np.abs(fy * y / z + cy - v) <= 0.5)
    # No point lands on a pixel in front of the depth it holds; none lands on a hole.
    ok = np.flatnonzero(result.valid.ravel())
    px = np.floor(fx * pts[ok, 0].astype(np.float64) / pts[ok, 2] + cx + 0.5)
    py = np.floor(fy * pts[ok, 1].astype(np.float64) / pts[ok, 2] + cy + 0.5)
    inside = (px >= 0) & (px < w) & (py >= 0) & (py < h)
    target = (py[inside] * w + px[inside]).astype(np.int64)
    held = depth.ravel()[target]
    assert not np.any(np.isnan(held))
    assert np.all(pts[ok[inside], 2] >= held)


def test_open3d_reads_the_rectified_depth_as_tofkerns_points(frame, tool_run):
    o3d = pytest.importorskip("open3d")
    cv2 = pytest.importorskip("cv2")
    demo, result, depth, sources = frame
    intrinsic = o3d.io.read_pinhole_camera_intrinsic(str(tool_run / "intrinsics_open3d_rect.json"))
    assert (intrinsic.width, intrinsic.height, *intrinsic.get_focal_length(), *intrinsic.get_principal_point()) == \
        open3d_intrinsics(demo.camera)
    h, w = depth.shape

    def open3d_points(depth_mm):
        cloud = o3d.geometry.PointCloud.create_from_depth_image(
            o3d.geometry.Image(depth_mm), intrinsic, depth_scale=1000.0, depth_trunc=1000.0,
            project_valid_depth_only=False)
        return np.asarray(cloud.points).reshape(h, w, 3)

    rect_mm = cv2.imread(str(tool_run / "depth_rect_mm_0000.png"), cv2.IMREAD_UNCHANGED)
    theirs = open3d_points(rect_mm)
    both = (rect_mm > 0) & ~np.isnan(depth)
    assert both.sum() > 0.8 * result.valid.sum()
    # tofkern's points of the rectified grid: each pixel's ray through its centre, at its depth.
    fx, fy, cx, cy = (np.float64(v) for v in demo.camera.intrinsics[2:6])
    v, u = np.nonzero(both)
    z = depth[both].astype(np.float64)
    ours = np.stack([(u - cx) / fx * z, (v - cy) / fy * z, z], axis=1)
    assert np.max(np.abs(theirs[both] - ours)) < 1e-3
    # Against the frame's own points: the same depth to the millimetre's rounding, beside
    # them by at most half a pixel.
    source = result.points.reshape(-1, 3)[sources[both]].astype(np.float64)
    assert np.max(np.abs(theirs[both][:, 2] - source[:, 2])) <= 0.5e-3 + 1e-9
    half_pixel = 0.5 * source[:, 2] / np.minimum(fx, fy)
    assert np.all(np.hypot(*(theirs[both][:, :2] - source[:, :2]).T) <= np.sqrt(2) * half_pixel + 0.5e-3)
    rectified_error = np.median(np.linalg.norm(theirs[both] - source, axis=1))
    # The raw depth read as if it were a pinhole image misses by centimetres.
    raw_mm = cv2.imread(str(tool_run / "depth_mm_0000.png"), cv2.IMREAD_UNCHANGED)
    raw = open3d_points(raw_mm)[result.valid]
    raw_error = np.median(np.linalg.norm(raw - result.points[result.valid], axis=1))
    assert rectified_error < 3e-3 < 20e-3 < raw_error


def test_the_rectified_grid_has_its_own_camera_description(frame, tool_run):
    yaml = pytest.importorskip("yaml")
    demo = frame[0]
    k = demo.camera.intrinsics
    info = yaml.safe_load((tool_run / "camera_info_rect.yaml").read_text())
    assert info["distortion_model"] == "plumb_bob" and info["distortion_coefficients"]["data"] == [0, 0, 0, 0, 0]
    f32 = lambda values: np.asarray(values, np.float32)  # noqa: E731 (the tool writes float32 values)
    assert np.array_equal(f32(info["camera_matrix"]["data"]), f32([k[2], 0, k[4], 0, k[3], k[5], 0, 0, 1]))
    assert np.array_equal(f32(info["projection_matrix"]["data"][:3]), f32([k[2], 0, k[4]]))
    raw = yaml.safe_load((tool_run / "camera_info.yaml").read_text())
    assert raw["distortion_coefficients"]["data"] != [0, 0, 0, 0, 0]
    rect = rectified_camera(demo.camera)
    assert np.array_equal(rect.intrinsics[:6], k[:6]) and not rect.intrinsics[6:].any()
    assert demo.camera.intrinsics[6:].any()  # the camera itself is left as it was
