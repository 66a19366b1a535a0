"""The package against the tool, OpenCV and Open3D, and under many threads."""
import os
import subprocess
import threading

import numpy as np
import pytest

import tofkern
from conftest import int16_plane
from tofkern import kernels

TOOL = os.environ.get("TOFKERN_TOOL", "")


@pytest.fixture(scope="module")
def demo():
    return tofkern.synthetic.demo_frame(seed=1)


@pytest.fixture(scope="module")
def tool_demo(tmp_path_factory):
    if not TOOL or not os.path.exists(TOOL):
        pytest.skip("the tofkern tool is not built (TOFKERN_TOOL)")
    out = tmp_path_factory.mktemp("demo")
    subprocess.run([TOOL, "demo", "--save-raw", "-o", str(out)], check=True, capture_output=True)
    return out


def test_demo_frame_is_the_tools(demo, tool_demo):
    raw = (tool_demo / "frame.raw").read_bytes()
    assert demo.raw.dtype == np.uint16 and demo.raw.shape == (4, 480, 640)
    assert demo.raw.tobytes() == raw
    assert tofkern.Camera.from_json(tool_demo / "camera.json") == demo.camera
    frames = list(tofkern.read_raw(tool_demo / "frame.raw", "generic", 640, 480))
    assert len(frames) == 1 and np.array_equal(frames[0], demo.raw)


def test_demo_frame_seed_changes_the_noise_only(demo):
    other = tofkern.synthetic.demo_frame(seed=2)
    assert not np.array_equal(other.raw, demo.raw)
    assert np.array_equal(other.truth.z, demo.truth.z)
    assert demo.truth.saturated.any() and demo.truth.z.min() > 0


def test_camera_round_trips(demo, tmp_path):
    cam = demo.camera
    assert tofkern.Camera.from_dict(cam.to_dict()) == cam
    cam.to_json(tmp_path / "camera.json")
    assert tofkern.Camera.from_json(tmp_path / "camera.json") == cam
    assert [p.name for p in tmp_path.iterdir()] == ["camera.json"]


def write_calibration(path, matrix, distortion, width=640, height=480):
    import cv2

    fs = cv2.FileStorage(str(path), cv2.FILE_STORAGE_WRITE)
    fs.write("image_width", width)
    fs.write("image_height", height)
    fs.write("camera_matrix", matrix)
    fs.write("distortion_coefficients", distortion)
    fs.release()


@pytest.mark.parametrize("suffix", ["yml", "xml", "json"])
def test_camera_from_opencv_file(demo, tmp_path, suffix):
    pytest.importorskip("cv2")
    path = tmp_path / f"calibration.{suffix}"
    write_calibration(path, demo.camera.camera_matrix, demo.camera.distortion.reshape(1, 5))
    cam = tofkern.Camera.from_opencv(path, range=7.5)
    assert np.array_equal(cam.intrinsics, demo.camera.intrinsics)
    assert cam.range == 7.5


@pytest.mark.parametrize("change,message", [
    (lambda k, d: (k.__setitem__((0, 1), 0.5), d), "skew"),
    (lambda k, d: (k.__setitem__((2, 2), 2.0), d), "form"),
    (lambda k, d: (k, np.zeros((1, 6))), "4, 5, 8, 12 or 14"),
    (lambda k, d: (k, np.array([[0.1, 0, 0, 0, 0, 0.2, 0, 0]])), "pinhole"),
    (lambda k, d: (k.__setitem__((0, 0), -5.0), d), "focal lengths must be positive"),
])
def test_bad_opencv_files(demo, tmp_path, change, message):
    pytest.importorskip("cv2")
    k, d = demo.camera.camera_matrix.copy(), demo.camera.distortion.reshape(1, 5).copy()
    result = change(k, d)
    path = tmp_path / "calibration.yml"
    write_calibration(path, k, result[1])
    with pytest.raises(ValueError, match=message):
        tofkern.Camera.from_opencv(path, range=7.5)


def test_projection_matches_opencv(demo):
    cv2 = pytest.importorskip("cv2")
    cam = demo.camera
    projection = kernels.radial_to_cartesian_projection_estimate_scalar(cam.intrinsics, cam.width, cam.height)
    assert projection.shape == (480, 640, 2)
    rows, cols = np.mgrid[0:480:7, 0:640:9]
    pixels = np.stack([cols.ravel(), rows.ravel()], axis=1).astype(np.float64)
    ours = projection[rows.ravel(), cols.ravel()].astype(np.float64)
    # OpenCV's iterative undistortion, given enough iterations to converge.
    criteria = (cv2.TERM_CRITERIA_COUNT | cv2.TERM_CRITERIA_EPS, 100, 1e-12)
    theirs = cv2.undistortPointsIter(pixels.reshape(-1, 1, 2), cam.camera_matrix, cam.distortion, None, None,
                                     criteria).reshape(-1, 2)
    assert np.max(np.abs(ours - theirs)) < 2e-6
    # Forward again: the rays land on their pixels.
    points = np.concatenate([ours, np.ones((len(ours), 1))], axis=1)
    back, _ = cv2.projectPoints(points, np.zeros(3), np.zeros(3), cam.camera_matrix, cam.distortion)
    assert np.max(np.abs(back.reshape(-1, 2) - pixels)) < 2e-3


def kernel_chain(raw, camera):
    """Decoding, phase, the cyclic table, parallax and vertices through the per-function API."""
    n = camera.width * camera.height
    projection = kernels.radial_to_cartesian_projection_estimate_scalar(camera.intrinsics, camera.width, camera.height)
    vectors = kernels.radial_to_cartesian_vector_field_float_scalar(projection, camera.range)
    lut = kernels.generate_indirect_cyclic_error_12_harmonics_lut_scalar(camera.cyclic_coefficients)
    parallax = kernels.generate_parallax_data_for_float_vectors_scalar(
        camera.light_position, camera.intrinsics, camera.pixel_size, camera.range)
    i, q = kernels.quads_to_i_and_q_simd(raw)
    phase, confidence = kernels.i_and_q_to_phase_and_confidence_simd(i, q, camera.confidence_threshold)
    corrected = kernels.cyclic_error_correction_lut(phase, lut)
    corrected = kernels.parallax_correction_with_float_vectors_simd(corrected, parallax, vectors)
    points = kernels.phase_to_vertices_float_simd(corrected, vectors)
    assert points.shape == (camera.height, camera.width, 3) and n == points.size // 3
    return corrected, confidence, points


def test_points_reach_open3d_with_one_copy(demo, tmp_path):
    o3d = pytest.importorskip("open3d")
    _, _, points = kernel_chain(demo.raw, demo.camera)
    # Every point, shared with Open3D's tensor cloud: no copy at all.
    whole = o3d.t.geometry.PointCloud(o3d.core.Tensor.from_numpy(points.reshape(-1, 3)))
    assert np.shares_memory(whole.point.positions.numpy(), points)
    # The valid points: the one copy (the selection), shared again.
    valid = points[..., 2] > 0
    selected = points[valid]
    cloud = o3d.t.geometry.PointCloud(o3d.core.Tensor.from_numpy(selected))
    assert np.shares_memory(cloud.point.positions.numpy(), selected)
    assert len(selected) > 250000
    o3d.t.io.write_point_cloud(str(tmp_path / "cloud.ply"), cloud)
    back = o3d.t.io.read_point_cloud(str(tmp_path / "cloud.ply")).point.positions.numpy()
    assert np.array_equal(back, selected)
    # The ground truth: the depth error stays at the noise level.
    assert np.median(np.abs(selected[:, 2] - demo.truth.z[valid])) < 0.01


def test_threads_give_the_single_thread_results(demo):
    rng = np.random.default_rng(11)
    i = int16_plane(rng, 640 * 480 + 3)
    q = int16_plane(rng, 640 * 480 + 3)
    expected_phase = kernels.i_and_q_to_phase_and_confidence_simd(i, q, 40)
    expected_chain = kernel_chain(demo.raw, demo.camera)
    road = tofkern.Road(demo.camera, threads=2) if hasattr(tofkern, "Road") else None
    expected_road = road.process(demo.raw) if road else None
    failures, barrier = [], threading.Barrier(8)

    def work(k):
        barrier.wait()
        for _ in range(3):
            if k % 2 and road is not None:
                got = road.process(demo.raw)
                same = all(np.array_equal(got[n].view(np.uint8), expected_road[n].view(np.uint8)) for n in got.keys())
            elif k % 3:
                got = kernel_chain(demo.raw, demo.camera)
                same = all(np.array_equal(a, b) for a, b in zip(got, expected_chain))
            else:
                got = kernels.i_and_q_to_phase_and_confidence_simd(i, q, 40)
                same = all(np.array_equal(a, b) for a, b in zip(got, expected_phase))
            if not same:
                failures.append(k)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


DECODERS = {"generic": "quads_to_i_and_q_simd", "tarn": "tarn_quads_to_i_and_q_simd",
            "proto1": "fjord_tarn_proto1_quads_to_i_and_q_scalar", "tarn-1.1-16": "tarn_1_1_16bits_quads_to_i_and_q_simd",
            "tarn-1.1-24": "tarn_1_1_24bits_quads_to_i_and_q_simd", "tarn-2.0-16": "tarn_2_0_16bits_quads_to_i_and_q_simd",
            "tarn-2.0-24": "tarn_2_0_24bits_quads_to_i_and_q_simd", "quill-16": "quill_16bits_quads_to_i_and_q_scalar",
            "quill-32": "quill_32bits_quads_to_i_and_q_scalar", "i8iq": "i8iq_to_i_and_q_simd",
            "i8cp": "i8cp_to_phase_and_confidence_simd"}


@pytest.mark.parametrize("layout", list(tofkern.LAYOUTS))
def test_read_raw_frames_feed_their_decoder(layout, tmp_path):
    w, h = 12, 5
    size = tofkern.frame_bytes(layout, w, h)
    data = np.random.default_rng(2).integers(0, 256, 3 * size, dtype=np.uint8).tobytes()
    path = tmp_path / "capture.raw"
    path.write_bytes(data)
    frames = list(tofkern.read_raw(path, layout, w, h))
    assert len(frames) == 3
    for k, frame in enumerate(frames):
        assert frame.tobytes() == data[k * size:(k + 1) * size]
        args = {"level_scale": 16, "saturation_limit": 4095} if "24" in layout or "2.0" in layout else {}
        if layout == "i8cp":
            args = {"threshold": 10, "count": w * h}
        elif layout == "i8iq":
            args = {"count": w * h}
        out = getattr(kernels, DECODERS[layout])(frame, **args)
        assert out[0].size == w * h
