"""The camera description: everything the road of one frame needs to know
about a camera and its calibration. Reads and writes the JSON of the
``tofkern`` tool (``tofkern demo --save-raw`` writes an example)."""
from __future__ import annotations

import json
import math
import os
from typing import Any, Mapping, Optional, Sequence

import numpy as np

INTRINSIC_NAMES = ("image_width", "image_height", "fx", "fy", "cx", "cy", "k1", "k2", "k3", "p1", "p2")
_FLOAT_MAX = float(np.finfo(np.float32).max)


def _fail(origin: str, what: str, kind=ValueError):
    raise kind(f"{origin}: {what}")


def _number(value: Any, path: str, origin: str) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
        _fail(origin, f"'{path}' must be a number", TypeError)
    v = float(value)
    if not math.isfinite(v) or abs(v) > _FLOAT_MAX:
        _fail(origin, f"'{path}' is not a finite number")
    return float(np.float32(v))


def _int16(value: Any, path: str, origin: str) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        _fail(origin, f"'{path}' must be an integer", TypeError)
    v = int(value)
    if not -32768 <= v <= 32767:
        _fail(origin, f"'{path}' must lie in -32768..32767")
    return v


def _numbers(value: Any, n: int, path: str, origin: str) -> tuple:
    if isinstance(value, (str, bytes, Mapping)) or not isinstance(value, (Sequence, np.ndarray)) or len(value) != n:
        _fail(origin, f"'{path}' must be an array of {n} numbers", TypeError if not isinstance(value, (Sequence, np.ndarray)) else ValueError)
    return tuple(_number(v, f"{path}[{k}]", origin) for k, v in enumerate(value))


def _member(obj: Mapping, key: str, path: str, origin: str):
    if key not in obj:
        _fail(origin, f"missing '{path}'", KeyError if False else ValueError)
    return obj[key]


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
    @classmethod
    def from_dict(cls, description: Mapping, origin: str = "camera") -> "Camera":
        """From the dictionary form of the JSON description (what ``to_dict`` returns)."""
        cam = cls.__new__(cls)
        cam._set(description, origin)
        return cam

    @classmethod
    def from_json(cls, source: "str | os.PathLike") -> "Camera":
        """From a JSON file, or from JSON text when `source` starts with ``{``."""
        if isinstance(source, str) and source.lstrip().startswith("{"):
            text, origin = source, "camera"
        else:
            origin = os.fspath(source)
            with open(origin, "r", encoding="utf-8") as f:
                text = f.read()
        try:
            doc = json.loads(text)
        except json.JSONDecodeError as e:
            raise ValueError(f"{origin}: malformed JSON: {e}") from None
        return cls.from_dict(doc, origin)

    @classmethod
    def from_opencv(cls, path: "str | os.PathLike", range: float, **extra) -> "Camera":
        """From an OpenCV calibration file (YAML or XML, read with ``cv2.FileStorage``):
        ``camera_matrix`` (3x3), ``distortion_coefficients`` (k1 k2 p1 p2 [k3]) and
        ``image_width``/``image_height``. `range` and the other fields come as arguments."""
        import cv2  # only this reader needs OpenCV

        origin = os.fspath(path)
        if not os.path.exists(origin):
            raise FileNotFoundError(origin)
        fs = cv2.FileStorage(origin, cv2.FILE_STORAGE_READ)
        try:
            if not fs.isOpened():
                raise ValueError(f"{origin}: not an OpenCV calibration file")

            def node(*names):
                for n in names:
                    v = fs.getNode(n)
                    if not v.empty():
                        return v
                raise ValueError(f"{origin}: missing '{names[0]}'")

            k = node("camera_matrix", "K", "cameraMatrix").mat()
            dist = node("distortion_coefficients", "D", "dist_coeffs", "distCoeffs").mat()
            width = node("image_width", "width").real()
            height = node("image_height", "height").real()
        finally:
            fs.release()
        if k is None or k.shape != (3, 3):
            raise ValueError(f"{origin}: 'camera_matrix' must be a 3x3 matrix")
        k = np.asarray(k, dtype=np.float64)
        if not np.all(np.isfinite(k)):
            raise ValueError(f"{origin}: 'camera_matrix' must be finite")
        if k[0, 1] != 0:
            raise ValueError(f"{origin}: 'camera_matrix' has skew; only a matrix without skew is supported")
        if k[1, 0] != 0 or k[2, 0] != 0 or k[2, 1] != 0 or k[2, 2] != 1:
            raise ValueError(f"{origin}: 'camera_matrix' must have the form [fx 0 cx; 0 fy cy; 0 0 1]")
        if dist is None or (dist.ndim == 2 and 1 not in dist.shape):
            raise ValueError(f"{origin}: 'distortion_coefficients' must be a row or column of numbers")
        dist = np.asarray(dist, dtype=np.float64).ravel()
        if dist.size not in (4, 5, 8, 12, 14):
            raise ValueError(f"{origin}: 'distortion_coefficients' must hold 4, 5, 8, 12 or 14 values")
        if not np.all(np.isfinite(dist)):
            raise ValueError(f"{origin}: 'distortion_coefficients' must be finite")
        if dist.size > 5 and np.any(dist[5:] != 0):
            raise ValueError(f"{origin}: only the pinhole model with k1, k2, p1, p2, k3 is supported")
        k1, k2, p1, p2 = dist[:4]
        k3 = dist[4] if dist.size > 4 else 0.0
        intrinsics = {"image_width": width, "image_height": height, "fx": k[0, 0], "fy": k[1, 1], "cx": k[0, 2],
                      "cy": k[1, 2], "k1": k1, "k2": k2, "k3": k3, "p1": p1, "p2": p2}
        return cls(intrinsics, range, **extra)

    # --- the checked fields ------------------------------------------------
    def _set(self, doc: Mapping, origin: str) -> None:
        if not isinstance(doc, Mapping):
            _fail(origin, "the camera description must be a JSON object", TypeError)
        intr = _member(doc, "intrinsics", "intrinsics", origin)
        if not isinstance(intr, Mapping):
            _fail(origin, "'intrinsics' must be an object", TypeError)
        values = []
        for k, name in enumerate(INTRINSIC_NAMES):
            path = f"intrinsics.{name}"
            if k >= 6 and name not in intr:
                values.append(0.0)
                continue
            values.append(_number(_member(intr, name, path, origin), path, origin))
        for k in range(2):
            v = values[k]
            if v < 1 or v > 65536 or v != math.floor(v):
                _fail(origin, f"'intrinsics.{INTRINSIC_NAMES[k]}' must be a whole number of pixels, 1..65536")
        if not (values[2] > 0 and values[3] > 0):
            _fail(origin, "'intrinsics.fx' and 'intrinsics.fy' must be positive")
        frequencies = None
        if "frequencies" in doc:
            # Two or three modulation frequencies in MHz, in the order of the raw frames; each has
            # its own range of one turn, c / 2f (the camera's range is that of the first).
            f = doc["frequencies"]
            if not isinstance(f, (list, tuple)) or not 2 <= len(f) <= 3:
                _fail(origin, "'frequencies' must list 2 or 3 modulation frequencies in MHz, e.g. [80, 60]")
            mhz = [_number(v, f"frequencies[{k}]", origin) for k, v in enumerate(f)]
            for k, v in enumerate(mhz):
                if not 0 < v <= 1000:
                    _fail(origin, f"'frequencies[{k}]' must lie in 0..1000 MHz")
            if "range" in doc:
                _fail(origin, "'range' is not used with 'frequencies': each frequency's range of one turn is c / 2f")
            frequencies = [float(round(v * 1e6)) for v in mhz]
            rng = 299792458.0 / (2 * frequencies[0])
        else:
            rng = _number(_member(doc, "range", "range", origin), "range", origin)
            if not rng > 0:
                _fail(origin, "'range' must be positive")
        light, pixel_size = None, 0.0
        if "light_position" in doc:
            light = _numbers(doc["light_position"], 3, "light_position", origin)
            pixel_size = _number(_member(doc, "pixel_size", "pixel_size", origin), "pixel_size", origin)
            if not pixel_size > 0:
                _fail(origin, "'pixel_size' must be positive")
        elif "pixel_size" in doc:
            pixel_size = _number(doc["pixel_size"], "pixel_size", origin)
        cyclic_model, cyclic = None, None
        if "cyclic_error" in doc:
            c = doc["cyclic_error"]
            if not isinstance(c, Mapping):
                _fail(origin, "'cyclic_error' must be an object", TypeError)
            cyclic_model = c.get("model", "indirect")
            if cyclic_model not in ("indirect", "direct", "4-terms"):
                _fail(origin, "'cyclic_error.model' must be \"indirect\", \"direct\" or \"4-terms\"")
            cyclic = _numbers(_member(c, "coefficients", "cyclic_error.coefficients", origin),
                              4 if cyclic_model == "4-terms" else 24, "cyclic_error.coefficients", origin)
        phase_offset = 0.0
        if "phase_offset" in doc:
            phase_offset = _number(doc["phase_offset"], "phase_offset", origin)
            if not -math.pi <= phase_offset <= math.pi:
                _fail(origin, "'phase_offset' must lie in -3.14159..3.14159 radians")
        gradient = None
        if "gradient_coefficients" in doc:
            gradient = _numbers(doc["gradient_coefficients"], 21, "gradient_coefficients", origin)
        threshold = _int16(doc["confidence_threshold"], "confidence_threshold", origin) if "confidence_threshold" in doc else 0
        level_scale, limit = 0, 32767
        if "saturation" in doc:
            s = doc["saturation"]
            if not isinstance(s, Mapping):
                _fail(origin, "'saturation' must be an object", TypeError)
            if "level_scale" in s:
                level_scale = _int16(s["level_scale"], "saturation.level_scale", origin)
            if "limit" in s:
                limit = _int16(s["limit"], "saturation.limit", origin)

        self.intrinsics = np.array(values, dtype=np.float32)
        self.range = rng
        self.frequencies = frequencies  # Hz, or None for a camera of one frequency
        self.light_position = light
        self.pixel_size = pixel_size
        self.cyclic_model = cyclic_model
        self.cyclic_coefficients = None if cyclic is None else np.array(cyclic, dtype=np.float32)
        self.gradient_coefficients = None if gradient is None else np.array(gradient, dtype=np.float32)
        self.phase_offset = phase_offset
        self.confidence_threshold = threshold
        self.level_scale = level_scale
        self.saturation_limit = limit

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
