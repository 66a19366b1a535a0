"""The demo's synthetic camera and scenes, rendered by the very code of
``tofkern demo``: a 640x480 sensor, a room corner with a sphere, a dark patch
(weak pixels) and a retro-reflective marker (saturation); and the calibration
recordings of ``tofkern demo --scene checkerboard|wall``."""
from __future__ import annotations

from typing import NamedTuple

import numpy as np

from . import _tofkern
from .camera import Camera


class GroundTruth(NamedTuple):
    z: np.ndarray          # (H, W) float64: depth along the optical axis, metres
    ray: np.ndarray        # (H, W, 3) float64: unit ray of each pixel
    saturated: np.ndarray  # (H, W) bool: a raw sample clipped
    light_from_centre: tuple  # light source relative to the optical centre, metres
    distance: np.ndarray   # (H, W) float64: distance of each pixel's point along its ray, metres


class DemoFrame(NamedTuple):
    raw: np.ndarray        # (4, H, W) uint16, generic layout
    camera: Camera
    truth: GroundTruth


def demo_frame(seed: int = 1, noise: float = 1.5, range_per_turn: float = 0.0, back_wall: float = 0.0) -> DemoFrame:
    """The demo's raw frame (generic layout), its camera and the ground truth.
    `seed` picks the noise, `noise` its standard deviation in sample counts; `range_per_turn` renders
    the phase for another modulation frequency (metres per turn, c / 2f; 0: the camera's range) and
    `back_wall` moves the room's back wall (metres from the lens; 0: the demo's 3.6 m)."""
    if isinstance(seed, bool) or not isinstance(seed, (int, np.integer)) or seed < 0:
        raise ValueError("seed: expected a non-negative integer")
    if not (range_per_turn >= 0 and back_wall >= 0):
        raise ValueError("range_per_turn and back_wall: 0 or positive metres")
    d = _tofkern.synthetic.render_demo_frame(int(seed), float(noise), float(range_per_turn), float(back_wall))
    truth = GroundTruth(d["true_z"], d["true_ray"], d["saturated"].astype(bool), d["light_from_centre"],
                        d["true_distance"])
    return DemoFrame(d["quads"], Camera.from_dict(d["camera"]), truth)


def calibration_camera() -> Camera:
    """The camera the calibration scenes' sensor really has: the demo camera with a phase offset and
    a gradient across the sensor besides its cyclic error (what a calibration should recover)."""
    return Camera.from_dict(_tofkern.synthetic.calibration_scene_camera())


def uncalibrated(camera: Camera) -> Camera:
    """`camera` without its phase model (cyclic error, offset, gradient): where a calibration starts."""
    d = camera.to_dict()
    for key in ("cyclic_error", "gradient_coefficients", "phase_offset"):
        d.pop(key, None)
    return Camera.from_dict(d)


def checkerboard_recording(poses: int = 12, seed: int = 1, noise: float = 1.5) -> np.ndarray:
    """Raw frames (poses, 4, H, W) uint16, generic layout, of a 9x6 checkerboard with 4 cm squares at
    `poses` poses, seen by ``calibration_camera()``."""
    if not 1 <= int(poses) <= 200:
        raise ValueError("poses: 1 to 200")
    return _tofkern.synthetic.render_checkerboard_frames(int(poses), int(seed), float(noise))


def wall_distances() -> list:
    """The distances of the default wall recording, metres: 0.6 to 7.2, a whole turn of phase."""
    return list(_tofkern.synthetic.default_wall_distances())


def wall_recording(distances=None, tilt: float = 0.0, seed: int = 1, noise: float = 1.5) -> np.ndarray:
    """Raw frames (N, 4, H, W) uint16 of a flat wall at each distance (metres along the optical axis;
    default ``wall_distances()``), every other frame turned by `tilt` degrees."""
    distances = wall_distances() if distances is None else [float(d) for d in distances]
    if not distances or not all(0.1 <= d <= 100 for d in distances):
        raise ValueError("distances: one or more, 0.1 to 100 metres")
    return _tofkern.synthetic.render_wall_frames(distances, float(tilt), int(seed), float(noise))
