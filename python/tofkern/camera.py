"""The camera description: everything the road of one frame needs to know
about a camera and its calibration. Reads and writes the JSON of the
``tofkern`` tool (``tofkern demo --save-raw`` writes an example)."""
from __future__ import annotations

import json
import os
from typing import Mapping, Optional

import numpy as np

from . import _tofkern

INTRINSIC_NAMES = ("image_width", "image_height", "fx", "fy", "cx", "cy", "k1", "k2", "k3", "p1", "p2")


def _path(source) -> bytes:
    """A file name as the bytes the system knows it by (names need not be text)."""
    return os.fsencode(os.fspath(source))


class Camera:
    """A time-of-flight camera and its calibration.

    Attributes
    ----------
    intrinsics : numpy.ndarray, 11 float32
        image_width, image_height, fx, fy, cx, cy (pixels), k1, k2, k3, p1, p2 (pinhole distortion).
    range : float
        Distance one full turn of phase stands for, metres.
    light_position : tuple of 3 floats or None
        Light source relative to the sensor centre, metres, camera axes (parallax correction).
    pixel_size : float
        Sensor pixel pitch, metres.
    cyclic_model : "indirect", "direct", "4-terms" or None; cyclic_coefficients : 24 float32 (4 for
        "4-terms"), radians.
    phase_offset : float
        Radians added to every valid phase after the cyclic error correction (``tofkern calibrate``).
    gradient_coefficients : 21 float32 or None (radians).
    confidence_threshold, level_scale, saturation_limit : int16.
    """

    def __init__(self, intrinsics, range: float, *, light_position=None, pixel_size: float = 0.0,
                 cyclic_model: Optional[str] = None, cyclic_coefficients=None, gradient_coefficients=None,
                 confidence_threshold: int = 0, level_scale: int = 0, saturation_limit: int = 32767):
        d = {"intrinsics": dict(zip(INTRINSIC_NAMES, np.asarray(intrinsics, dtype=np.float64).ravel().tolist()))
             if not isinstance(intrinsics, Mapping) else dict(intrinsics),
             "range": range, "confidence_threshold": confidence_threshold,
             "saturation": {"level_scale": level_scale, "limit": saturation_limit}}
        if light_position is not None:
            d["light_position"] = list(light_position)
            d["pixel_size"] = pixel_size
        elif pixel_size:
            d["pixel_size"] = pixel_size
        if cyclic_model is not None or cyclic_coefficients is not None:
            d["cyclic_error"] = {"model": cyclic_model or "indirect", "coefficients": list(cyclic_coefficients)}
        if gradient_coefficients is not None:
            d["gradient_coefficients"] = list(gradient_coefficients)
        self._set(d, "camera")

    # --- readers ---------------------------------------------------------
    # Every reader is the tool's own (tofkern process --camera/--calibration): the same bounds on
    # size and depth, the same refusal of unknown keys (with a did-you-mean) and of a key given
    # twice, the same one-line messages, raised as ValueError.
    @classmethod
    def from_dict(cls, description: Mapping, origin: str = "camera") -> "Camera":
        """From the dictionary form of the JSON description (what ``to_dict`` returns)."""
        return cls._adopt(_tofkern.camera_from_dict(description, origin))

    @classmethod
    def from_json(cls, source: "str | os.PathLike") -> "Camera":
        """From a JSON file (at most 1 MiB), or from JSON text when `source` starts with ``{``."""
        if isinstance(source, str) and source.lstrip().startswith("{"):
            return cls._adopt(_tofkern.camera_from_json(source, "camera"))
        return cls._adopt(_tofkern.read_camera(_path(source)))

    @classmethod
    def from_opencv(cls, path: "str | os.PathLike", range: float, **extra) -> "Camera":
        """From an OpenCV calibration file (YAML, XML or JSON as ``cv::FileStorage`` writes it,
        at most 1 MiB): ``image_width``, ``image_height``, ``camera_matrix`` (3x3, no skew) and
        ``distortion_coefficients`` (k1 k2 p1 p2 [k3], further ones 0). `range` and the other
        fields come as arguments."""
        intrinsics = _tofkern.read_opencv_calibration(_path(path))
        return cls(dict(zip(INTRINSIC_NAMES, intrinsics)), range, **extra)

    @classmethod
    def _adopt(cls, fields: Mapping) -> "Camera":
        cam = cls.__new__(cls)
        cam._take(fields)
        return cam

    def _set(self, doc: Mapping, origin: str) -> None:
        self._take(_tofkern.camera_from_dict(doc, origin))

    def _take(self, fields: Mapping) -> None:
        self.intrinsics = np.array(fields["intrinsics"], dtype=np.float32)
        self.range = fields["range"]
        self.frequencies = fields["frequencies"]  # Hz, or None for a camera of one frequency
        self.light_position = fields["light_position"]
        self.pixel_size = fields["pixel_size"]
        self.cyclic_model = fields["cyclic_model"]
        cyclic, gradient = fields["cyclic_coefficients"], fields["gradient_coefficients"]
        self.cyclic_coefficients = None if cyclic is None else np.array(cyclic, dtype=np.float32)
        self.gradient_coefficients = None if gradient is None else np.array(gradient, dtype=np.float32)
        self.phase_offset = float(fields.get("phase_offset", 0.0))
        self.confidence_threshold = fields["confidence_threshold"]
        self.level_scale = fields["level_scale"]
        self.saturation_limit = fields["saturation_limit"]

    # --- writers -----------------------------------------------------------
    @property
    def width(self) -> int:
        return int(self.intrinsics[0])

    @property
    def height(self) -> int:
        return int(self.intrinsics[1])

    def to_dict(self) -> dict:
        """The JSON description as a dictionary (floats written so they read back exactly)."""
        d: dict = {"intrinsics": {n: float(v) for n, v in zip(INTRINSIC_NAMES, self.intrinsics)}}
        if getattr(self, "frequencies", None):
            d["frequencies"] = [f / 1e6 for f in self.frequencies]
        else:
            d["range"] = float(self.range)
        if self.light_position is not None:
            d["light_position"] = [float(v) for v in self.light_position]
            d["pixel_size"] = float(self.pixel_size)
        if self.cyclic_coefficients is not None:
            d["cyclic_error"] = {"model": self.cyclic_model,
                                 "coefficients": [float(v) for v in self.cyclic_coefficients]}
        if self.gradient_coefficients is not None:
            d["gradient_coefficients"] = [float(v) for v in self.gradient_coefficients]
        if getattr(self, "phase_offset", 0.0):
            d["phase_offset"] = float(self.phase_offset)
        d["confidence_threshold"] = int(self.confidence_threshold)
        d["saturation"] = {"level_scale": int(self.level_scale), "limit": int(self.saturation_limit)}
        return d

    def to_json(self, path: "str | os.PathLike | None" = None) -> str:
        """The JSON description; written to `path` (under a temporary name, then renamed) when given."""
        text = json.dumps(self.to_dict(), indent=2) + "\n"
        if path is not None:
            path = os.fspath(path)
            tmp = f"{path}.tmp{os.getpid()}"
            try:
                with open(tmp, "w", encoding="utf-8") as f:
                    f.write(text)
                os.replace(tmp, path)
            finally:
                if os.path.exists(tmp):
                    os.unlink(tmp)
        return text

    @property
    def camera_matrix(self) -> np.ndarray:
        """The 3x3 OpenCV camera matrix (float64)."""
        fx, fy, cx, cy = (float(v) for v in self.intrinsics[2:6])
        return np.array([[fx, 0, cx], [0, fy, cy], [0, 0, 1]], dtype=np.float64)

    @property
    def distortion(self) -> np.ndarray:
        """OpenCV's distortion vector (k1, k2, p1, p2, k3), float64."""
        k1, k2, k3, p1, p2 = (float(v) for v in self.intrinsics[6:11])
        return np.array([k1, k2, p1, p2, k3], dtype=np.float64)

    def __eq__(self, other) -> bool:
        return isinstance(other, Camera) and self.to_dict() == other.to_dict()

    def __repr__(self) -> str:
        return f"Camera({self.width}x{self.height}, fx={self.intrinsics[2]:g}, range={self.range:g} m)"
