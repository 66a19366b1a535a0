#!/usr/bin/env python3
"""The files `tofkern process` writes, read back by the programs users load
them with: numpy (.npy), OpenCV (PNG, 32-bit float TIFF, calibration files
written by cv::FileStorage), Open3D (organised PLY and PCD, pinhole
intrinsics), a YAML reader (ROS CameraInfo), hashlib (the manifest's digests).

    outputs_test.py TOFKERN_BINARY

Without one of those modules it names what this interpreter lacks and exits
77 (skipped), or 1 (failed) in CI (CI set): there a missing prerequisite is a
fault of the machine's setup, not a reason to pass.
"""

import hashlib
import json
import os
import subprocess
import sys
import tempfile

missing = []
for module in ("numpy", "cv2", "open3d", "yaml"):
    try:
        __import__(module)
    except ImportError:
        missing.append(module)
if missing:
    in_ci = bool(os.environ.get("CI"))
    print(f"{'FAIL' if in_ci else 'skipped'}: {sys.executable} cannot import {', '.join(missing)} (Debian: "
          "python3-numpy, python3-opencv, python3-open3d, python3-yaml)")
    sys.exit(1 if in_ci else 77)

import cv2  # noqa: E402
import numpy as np  # noqa: E402
import open3d as o3d  # noqa: E402
import yaml  # noqa: E402

TOOL = sys.argv[1]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def tool(*args, expect=0):
    done = subprocess.run([TOOL, *args], capture_output=True, text=True)
    if done.returncode != expect:
        sys.exit(f"tofkern {' '.join(args)}: exit {done.returncode}\n{done.stderr}")
    return done


with tempfile.TemporaryDirectory(prefix="tofkern-outputs-test-") as work:
    demo = os.path.join(work, "demo")
    tool("demo", "--save-raw", "-o", demo)
    camera_path = os.path.join(demo, "camera.json")
    camera = json.load(open(camera_path))
    frame = open(os.path.join(demo, "frame.raw"), "rb").read()
    raw = os.path.join(work, "two.raw")
    open(raw, "wb").write(frame + frame)

    out = os.path.join(work, "out")
    tool("process", raw, "-c", camera_path, "-o", out, "--ply", "--pcd", "--npy", "--tiff", "--preview", "-q")
    radial = os.path.join(work, "radial")
    tool("process", raw, "-c", camera_path, "-o", radial, "--npy", "--depth", "radial", "-q")

    # The manifest: every file with its role, size and a digest hashlib agrees with.
    manifest = json.load(open(os.path.join(out, "tofkern-run.json")))
    roles = {}
    for entry in manifest["files"] + [f for fr in manifest["frames"] for f in fr["files"]]:
        data = open(os.path.join(out, entry["path"]), "rb").read()
        check(len(data) == entry["bytes"], f"size of {entry['path']}")
        check(hashlib.sha256(data).hexdigest() == entry["sha256"], f"digest of {entry['path']}")
        roles.setdefault(entry["role"], []).append(entry["path"])
    for role in ("depth_mm", "confidence", "codes", "points_ply", "points_pcd", "depth_npy", "depth_tiff",
                 "preview_depth", "preview_confidence"):
        check(len(roles.get(role, [])) == 2, f"two files of role {role}")
    for role in ("camera", "intrinsics_open3d", "camera_info_ros"):
        check(len(roles.get(role, [])) == 1, f"one file of role {role}")

    w, h = 640, 480
    depth_mm = cv2.imread(os.path.join(out, "depth_mm_0000.png"), cv2.IMREAD_UNCHANGED)
    check(depth_mm.dtype == np.uint16 and depth_mm.shape == (h, w), "depth_mm is 16-bit 640x480")
    confidence = cv2.imread(os.path.join(out, "confidence_0000.png"), cv2.IMREAD_UNCHANGED)
    codes = cv2.imread(os.path.join(out, "codes_0000.png"), cv2.IMREAD_UNCHANGED)
    check(codes.dtype == np.uint8 and codes.max() <= 5, "codes are 0..5")
    check(np.all(depth_mm[codes != 0] == 0), "a pixel with a code has no depth")
    check((codes == 1).sum() > 0 and (codes == 2).sum() > 0, "the demo frame has weak and saturated pixels")

    depth = np.load(os.path.join(out, "depth_0000.npy"))
    check(depth.dtype == np.float32 and depth.shape == (h, w), "npy is float32 (480, 640)")
    valid = ~np.isnan(depth)
    check(np.array_equal(valid, depth_mm != 0), "npy is NaN exactly where depth_mm is 0")
    check(np.array_equal(np.rint(depth[valid].astype(np.float64) * 1000).astype(np.uint16), depth_mm[valid]),
          "npy metres round to depth_mm")
    tiff = cv2.imread(os.path.join(out, "depth_0000.tiff"), cv2.IMREAD_UNCHANGED)
    check(tiff is not None and tiff.dtype == np.float32 and tiff.shape == (h, w), "tiff is float32 640x480")
    check(tiff is not None and np.array_equal(tiff, depth, equal_nan=True), "tiff holds the npy depth")

    for name in ("points_0000.ply", "points_0000.pcd"):
        cloud = o3d.io.read_point_cloud(os.path.join(out, name), remove_nan_points=False)
        points = np.asarray(cloud.points)
        check(points.shape == (w * h, 3), f"{name}: one point per pixel, got {points.shape}")
        if points.shape == (w * h, 3):
            z = points[:, 2].reshape(h, w)
            check(np.array_equal(np.isnan(z), ~valid), f"{name}: NaN exactly at the invalid pixels")
            check(np.array_equal(z[valid].astype(np.float32), depth[valid]), f"{name}: z is the axial depth")
        kept = o3d.io.read_point_cloud(os.path.join(out, name), remove_nan_points=True)
        check(len(kept.points) == int(valid.sum()), f"{name}: the valid points")
    # The confidence property, read from the PLY's body directly.
    ply = open(os.path.join(out, "points_0000.ply"), "rb").read()
    body = ply[ply.index(b"end_header\n") + len(b"end_header\n"):]
    records = np.frombuffer(body, dtype=np.dtype([("xyz", "<f4", 3), ("confidence", "<f4")]))
    check(np.array_equal(records["confidence"].reshape(h, w), confidence), "PLY confidence is the confidence PNG")
    # Open3D's tensor reader keeps the confidence, without a warning (it
    # prints those from C++, hence a process of its own).
    reader = subprocess.run([sys.executable, "-c", "import sys, open3d as o3d; c = o3d.t.io.read_point_cloud(sys.argv[1]);"
                             " print(c.point['confidence'].numpy().ravel()[:8].tolist())",
                             os.path.join(out, "points_0000.ply")], capture_output=True, text=True)
    check(reader.returncode == 0 and "WARNING" not in reader.stdout + reader.stderr,
          f"Open3D's tensor reader keeps the PLY confidence: {reader.stdout.strip()} {reader.stderr.strip()}")
    check(reader.returncode == 0 and reader.stdout.strip() == str(confidence.ravel()[:8].astype(float).tolist()),
          "Open3D's tensor reader gives the confidence values")

    # Radial depth is the distance of each point from the optical centre.
    radial_depth = np.load(os.path.join(radial, "depth_0000.npy"))
    xyz = records["xyz"].astype(np.float64)
    expected = np.sqrt((xyz ** 2).sum(axis=1)).astype(np.float32).reshape(h, w)
    check(np.array_equal(radial_depth, expected, equal_nan=True), "radial depth is |(x, y, z)|")
    check(np.all(radial_depth[valid] >= depth[valid]), "radial depth is never below the axial depth")

    # The preview: invalid pixels black, the nearest valid ones clearly not.
    preview = cv2.imread(os.path.join(out, "preview_depth_0000.png"), cv2.IMREAD_UNCHANGED)
    check(preview.shape == (h, w, 3) and preview.dtype == np.uint8, "preview is 8-bit RGB")
    check(np.all(preview[~valid] == 0), "invalid pixels are black in the preview")
    check(preview[valid].max(axis=1).min() >= 100, "every valid pixel is far from black in the preview")

    # Intrinsics for Open3D and ROS.
    k = camera["intrinsics"]
    pinhole = o3d.io.read_pinhole_camera_intrinsic(os.path.join(out, "intrinsics_open3d.json"))
    check(pinhole.width == w and pinhole.height == h, "Open3D intrinsics size")
    fx, fy = pinhole.get_focal_length()
    cx, cy = pinhole.get_principal_point()
    check((fx, fy, cx, cy) == (k["fx"], k["fy"], k["cx"], k["cy"]), "Open3D intrinsics values")
    info = yaml.safe_load(open(os.path.join(out, "camera_info.yaml")))
    check(info["image_width"] == w and info["image_height"] == h, "ROS image size")
    check(info["camera_matrix"]["data"] == [k["fx"], 0, k["cx"], 0, k["fy"], k["cy"], 0, 0, 1], "ROS camera matrix")
    check(info["distortion_model"] == "plumb_bob", "ROS distortion model")
    check(info["distortion_coefficients"]["data"] == [k["k1"], k["k2"], k["p1"], k["p2"], k["k3"]],
          "ROS distortion in k1, k2, p1, p2, k3 order")
    check(info["projection_matrix"]["data"][:3] == [k["fx"], 0, k["cx"]], "ROS projection matrix")

    # Calibration files written by cv::FileStorage, merged with the ToF
    # settings of a camera description that leaves the intrinsics out.
    tof_only = {key: value for key, value in camera.items() if key != "intrinsics"}
    tof_path = os.path.join(work, "tof.json")
    json.dump(tof_only, open(tof_path, "w"))
    K = np.array([[k["fx"], 0, k["cx"]], [0, k["fy"], k["cy"]], [0, 0, 1]], dtype=np.float64)
    D = np.array([[k["k1"], k["k2"], k["p1"], k["p2"], k["k3"]]], dtype=np.float64)

    def calibration(name, matrix=K, distortion=D, width=w):
        path = os.path.join(work, name)
        fs = cv2.FileStorage(path, cv2.FILE_STORAGE_WRITE)
        fs.write("image_width", width)
        fs.write("image_height", h)
        fs.write("camera_matrix", matrix)
        fs.write("distortion_coefficients", distortion)
        fs.write("avg_reprojection_error", 0.21)
        fs.release()
        return path

    one = os.path.join(work, "one.raw")
    open(one, "wb").write(frame)
    reference = os.path.join(work, "reference")
    tool("process", one, "-c", camera_path, "-o", reference, "-q")
    expected_depth = open(os.path.join(reference, "depth_mm_0000.png"), "rb").read()
    for name in ("calibration.yml", "calibration.json", "calibration.xml"):
        target = os.path.join(work, "from-" + name)
        tool("process", one, "-c", tof_path, "--calibration", calibration(name), "-o", target, "-q")
        check(open(os.path.join(target, "depth_mm_0000.png"), "rb").read() == expected_depth,
              f"{name}: the same depth as the camera description's own intrinsics")
        merged = json.load(open(os.path.join(target, "camera.json")))
        check(merged == camera, f"{name}: the merged camera is the demo camera")
        check(json.load(open(os.path.join(target, "tofkern-run.json")))["inputs"][2]["role"] == "calibration",
              f"{name}: listed as an input")

    rational = np.zeros((1, 8))
    rational[0, :5] = D
    rational[0, 5] = 0.01
    skewed = K.copy()
    skewed[0, 1] = 0.5
    bad = [
        (calibration("rational.yml", distortion=rational), "distortion coefficient 5 is not 0"),
        (calibration("skew.yml", matrix=skewed), "has skew"),
        (calibration("other-size.yml", width=636), "not a whole number of 636x480"),
    ]
    not_calibration = os.path.join(work, "not.yml")
    open(not_calibration, "w").write("%YAML:1.0\nsomething: 1\n")
    bad.append((not_calibration, "missing 'camera_matrix'"))
    for path, message in bad:
        target = os.path.join(work, "bad")
        done = tool("process", one, "-c", tof_path, "--calibration", path, "-o", target, expect=1)
        check(message in done.stderr and done.stderr.count("\n") == 1, f"{path}: {done.stderr!r}")
        check(not os.path.exists(target), f"{path}: no output folder")

if failures:
    print(f"{len(failures)} checks failed")
    sys.exit(1)
print("every output read back as expected")
