"""A camera's calibration from its own recordings, by the fits of ``tofkern calibrate``.

- ``intrinsics``: focal lengths, principal point and distortion from a checkerboard seen in the
  confidence images of a recording.
- ``phase``: phase offset, cyclic error and gradient across the sensor from a flat wall recorded at
  several distances covering a turn of phase.

Both take raw files (or arrays of raw frames, written to a temporary file) and a starting
``Camera``, and return the fitted ``Camera`` with what the fit saw. A recording the fit cannot
measure (too few frames, no board, less than a turn, a target that is not flat, frames of another
size) raises ``ValueError`` with the reason.
"""
from __future__ import annotations

import json
import os
import tempfile
from typing import NamedTuple, Sequence, Union

import numpy as np

from . import _tofkern
from .camera import Camera

Recording = Union[str, os.PathLike, np.ndarray]


class IntrinsicsResult(NamedTuple):
    camera: Camera
    rms: float           # RMS reprojection error over the frames used, pixels
    frames: list         # per frame: name, used, why (when rejected), error (pixels)


class PhaseResult(NamedTuple):
    camera: Camera
    rms_before: float    # phase residual RMS, counts (32768 a turn), before the fit
    rms_after: float     # and after it
    phase: np.ndarray    # sampled points: measured phase, counts
    before: np.ndarray   # their residual before the fit, counts
    after: np.ndarray    # and after it
    frames: list         # per frame: name, distance (of its plane, metres), points, rms_before, rms_after
    report: str          # the text report `tofkern calibrate phase` writes


def _available():
    if not hasattr(_tofkern, "calibrate"):
        raise RuntimeError("tofkern.calibrate needs the module built with the tool (TOFKERN_BUILD_TOOLS=ON)")
    return _tofkern.calibrate


class _Files:
    """Raw file paths for the recordings; arrays are written to temporary files, removed after."""

    def __init__(self, recordings: Sequence[Recording]):
        self.paths, self._temporary = [], []
        for r in recordings:
            if isinstance(r, np.ndarray):
                if r.dtype != np.uint16:
                    raise ValueError("a recording array must hold raw uint16 words")
                f = tempfile.NamedTemporaryFile(suffix=".raw", delete=False)
                with f:
                    f.write(np.ascontiguousarray(r).tobytes())
                self._temporary.append(f.name)
                self.paths.append(f.name)
            else:
                self.paths.append(os.fspath(r))

    def __enter__(self):
        return self.paths

    def __exit__(self, *exc):
        for p in self._temporary:
            os.unlink(p)


def _recordings(recording) -> list:
    return list(recording) if isinstance(recording, (list, tuple)) else [recording]


def intrinsics(recording: Recording, camera: Camera, board=(9, 6), square: float = 0.04,
               layout: str = "generic", fit_k3: bool = False) -> IntrinsicsResult:
    """Intrinsics and distortion from a checkerboard of `board` inner corners (columns, rows) and
    squares of `square` metres; the rest of `camera` is kept."""
    columns, rows = board
    with _Files(_recordings(recording)) as paths:
        d = _available().intrinsics(paths, camera.to_json(), layout, int(columns), int(rows), float(square),
                                    bool(fit_k3))
    return IntrinsicsResult(Camera.from_dict(json.loads(d["camera"])), d["rms"], d["frames"])


def phase(recordings, camera: Camera, distances: Sequence[float], model: str = "indirect",
          gradient: bool = True, layout: str = "generic") -> PhaseResult:
    """The phase model from frames of a flat wall. `distances`: the wall's distance from the camera
    along its axis in each frame, metres, measured apart (the phase offset moves every plane alike:
    without them it cannot be told from the planes' distances); `model`: "indirect", "direct" or
    "4-terms"."""
    with _Files(_recordings(recordings)) as paths:
        d = _available().phase(paths, camera.to_json(), layout, model, bool(gradient),
                               [float(v) for v in distances])
    return PhaseResult(Camera.from_dict(json.loads(d["camera"])), d["rms_before"], d["rms_after"], d["phase"],
                       d["before"], d["after"], d["frames"], d["report"])
