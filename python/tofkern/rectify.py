"""Rectified depth: the depth re-projected onto the pinhole grid of the same camera
matrix without distortion, what pinhole consumers (Open3D's create_from_depth_image,
ROS's image_rect) expect beside the camera matrix alone.

Each valid point (x, y, z) goes to the pixel nearest its projection u = fx x / z + cx,
v = fy y / z + cy (pixel centres at whole numbers, rounded half up: floor(u + 0.5)), in
double precision; where several points land on one pixel the nearest (smallest z) stays;
a pixel no point lands on is NaN. No depth is interpolated: every rectified depth is that
of one point of the frame. The rule and its bytes are those of ``tofkern process
--rectify`` (``depth_rect_NNNN.npy``).
"""
from __future__ import annotations

import copy
from typing import Tuple

import numpy as np

from .camera import Camera


def rectify_depth(points: np.ndarray, camera, return_sources: bool = False):
    """points (H, W, 3) float32 metres, invalid ones NaN or with z not positive (a Road
    result's ``points``); camera: its Camera (or dict). Returns the rectified depth (H, W)
    float32 metres along the optical axis, NaN in the holes, and with `return_sources` also
    (H, W) int64: the flat index of the pixel whose point each rectified pixel holds (-1 in
    the holes)."""
    if not isinstance(camera, Camera):
        camera = Camera.from_dict(camera)
    points = np.asarray(points)
    h, w = camera.height, camera.width
    if points.shape != (h, w, 3) or points.dtype != np.float32:
        raise ValueError(f"points: expected float32 of shape ({h}, {w}, 3), not {points.dtype}{list(points.shape)}")
    fx, fy, cx, cy = (np.float64(v) for v in camera.intrinsics[2:6])
    flat = points.reshape(-1, 3)
    z32 = flat[:, 2]
    with np.errstate(invalid="ignore"):
        keep = np.flatnonzero((z32 > 0) & np.isfinite(z32))
    x, y, z = (flat[keep, c].astype(np.float64) for c in range(3))
    with np.errstate(invalid="ignore", divide="ignore", over="ignore"):
        column = np.floor(fx * x / z + cx + 0.5)
        row = np.floor(fy * y / z + cy + 0.5)
        inside = (column >= 0) & (column < w) & (row >= 0) & (row < h)
    keep, column, row = keep[inside], column[inside].astype(np.int64), row[inside].astype(np.int64)
    target = row * w + column
    depth = np.full(h * w, np.inf, np.float32)
    np.minimum.at(depth, target, z32[keep])
    depth[np.isinf(depth)] = np.nan
    depth = depth.reshape(h, w)
    if not return_sources:
        return depth
    # Of the points at their pixel's depth, the first in pixel order (the one the tool keeps).
    sources = np.full(h * w, -1, np.int64)
    nearest = z32[keep] == depth.ravel()[target]
    order = np.argsort(keep[nearest], kind="stable")[::-1]  # later pixels first, the first one written last
    sources[target[nearest][order]] = keep[nearest][order]
    return depth, sources.reshape(h, w)


def rectified_camera(camera) -> Camera:
    """The camera of the rectified grid: the same, every distortion coefficient 0."""
    if not isinstance(camera, Camera):
        camera = Camera.from_dict(camera)
    out = copy.deepcopy(camera)
    out.intrinsics = out.intrinsics.copy()
    out.intrinsics[6:11] = 0
    return out


def open3d_intrinsics(camera) -> Tuple[int, int, float, float, float, float]:
    """(width, height, fx, fy, cx, cy) for open3d.camera.PinholeCameraIntrinsic: right for the
    rectified depth only (it holds no distortion)."""
    if not isinstance(camera, Camera):
        camera = Camera.from_dict(camera)
    # The shortest decimal of each float32, as the tool's intrinsics_open3d_rect.json holds it.
    fx, fy, cx, cy = (float(str(np.float32(v))) for v in camera.intrinsics[2:6])
    return camera.width, camera.height, fx, fy, cx, cy
