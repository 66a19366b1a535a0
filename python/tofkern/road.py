"""The road of one frame: tofkern.Road over the road library."""
from __future__ import annotations

from typing import Dict, Iterable, Optional

import math

import numpy as np

from . import _tofkern
from .camera import Camera
from .raw import LAYOUTS, frame_bytes

_LAYOUT_CODES = {name: k for k, name in enumerate(LAYOUTS)}
# Names of Road outputs -> the road library's outputs.
_OUTPUTS = {
    "depth": ("depth_float",),
    "points": ("vertices_float",),
    "confidence": ("confidence",),
    "phase": ("phase",),
    "measured_phase": ("measured_phase",),
    "iq": ("i", "q"),
    "depth_mm": ("depth_int16",),
    "points_mm": ("vertices_int16",),
    "planar_points": ("planar_vertices_float",),
    # Made here from the points: tofkern.rectify.rectify_depth.
    "rectified_depth": ("vertices_float",),
}
_RESULT_NAMES = {"depth_float": "depth", "vertices_float": "points", "depth_int16": "depth_mm",
                 "vertices_int16": "points_mm", "planar_vertices_float": "planar_points"}
CODES = {"weak": -32767, "saturated": -32766, "stream_invalid": -32765, "sentinel": -32764}
# The per-pixel codes of a result, by number: those of the tool's codes_NNNN.png (0 valid, 1 weak,
# 2 saturated, 3 invalid in a stream, 4 I/Q sentinel, 5 any other invalid pixel) and the two of
# several frequencies.
CODE_NAMES = ("valid", "weak", "saturated", "stream_invalid", "sentinel", "other", "unwrap_failed", "flying")
VALID, OTHER = 0, 5
_FLOAT_POINT_OUTPUTS = ("depth", "points", "planar_points")


class Codes(np.ndarray):
    """(H, W) uint8: the code of each pixel, a number of CODE_NAMES. Indexed by a name (the
    counts of earlier versions), it gives that count, with a DeprecationWarning: use
    ``code_counts``."""

    def __getitem__(self, key):
        if isinstance(key, str):
            import warnings

            warnings.warn("codes[name] is the per-pixel codes now: use code_counts[name]", DeprecationWarning,
                          stacklevel=2)
            return count_codes(np.asarray(self))[key]
        return super().__getitem__(key)


def count_codes(codes: np.ndarray, names=CODE_NAMES[:6]) -> Dict[str, int]:
    """Pixels per code name (every name of `names`, 0 when none holds it)."""
    counts = np.bincount(np.asarray(codes).ravel(), minlength=len(CODE_NAMES))
    return {name: int(counts[CODE_NAMES.index(name)]) for name in names}


def _depth_of(arrays: Dict[str, np.ndarray]) -> Optional[np.ndarray]:
    """The depth along the axis of whichever float output a result holds."""
    if "depth" in arrays:
        return arrays["depth"]
    if "points" in arrays:
        return arrays["points"][..., 2]
    if "planar_points" in arrays:
        return arrays["planar_points"][2]
    return None


def _mark_invalid(arrays: Dict[str, np.ndarray], codes: np.ndarray) -> None:
    """NaN in every float depth and point output where a pixel holds a code, in place."""
    invalid = codes != VALID
    for name in _FLOAT_POINT_OUTPUTS:
        if name in arrays:
            a = arrays[name]
            if name == "planar_points":
                a[:, invalid] = np.nan
            else:
                a[invalid] = np.nan


def _offset_counts(radians: float) -> int:
    """A phase offset in radians as whole counts, 32768 a turn, rounded half away from zero as the tool does."""
    counts = float(radians) * (32768 / 6.283185307179586)
    return int(math.copysign(math.floor(abs(counts) + 0.5), counts))


def _road_config(camera: Camera, layout: str, bits: int, threads: int, variant: str, binning: int,
                 phase_offset: int, range_per_turn: Optional[float] = None) -> dict:
    """The keyword dictionary of one road of the library for `camera`."""
    cyclic = {None: _tofkern.CYCLIC_NONE, "4-terms": _tofkern.CYCLIC_4_TERMS, "direct": _tofkern.CYCLIC_DIRECT_12,
              "indirect": _tofkern.CYCLIC_INDIRECT_12}[camera.cyclic_model]
    # The camera's own offset (radians, as a calibration writes it) in whole
    # counts as the tool takes it, plus the one the caller adds.
    phase_offset = int(phase_offset) + _offset_counts(getattr(camera, "phase_offset", 0.0))
    config = {
        "layout": _LAYOUT_CODES[layout], "width": camera.width, "height": camera.height,
        "variant": _tofkern.VARIANT_SIMD if variant == "simd" else _tofkern.VARIANT_SCALAR,
        "outputs": bits, "threads": int(threads), "intrinsics": camera.intrinsics, "range": camera.range,
        "confidence_threshold": camera.confidence_threshold, "level_scale": camera.level_scale,
        "saturation_limit": camera.saturation_limit, "phase_offset": int(phase_offset), "binning": int(binning),
        "cyclic_model": cyclic, "gradient": int(camera.gradient_coefficients is not None),
        "parallax": int(camera.light_position is not None), "pixel_size": camera.pixel_size,
    }
    if camera.cyclic_coefficients is not None:
        # The 4-term model uses the first four of the road's 24 coefficients.
        coefficients = np.zeros(24, dtype=np.float32)
        given = np.asarray(camera.cyclic_coefficients, dtype=np.float32).ravel()
        coefficients[:given.size] = given
        config["cyclic_coefficients"] = coefficients
    if camera.gradient_coefficients is not None:
        config["gradient_coefficients"] = camera.gradient_coefficients
    if camera.light_position is not None:
        config["light_position"] = np.asarray(camera.light_position, np.float32)
    if range_per_turn is not None:
        config["range"] = float(range_per_turn)
    return config


class Result:
    """The outputs of one frame, by name: ``depth`` (H, W) float32 metres along the optical axis,
    ``points`` (H, W, 3) float32 metres, ``planar_points`` (3, H, W), all NaN where a pixel is
    invalid; ``confidence`` and ``phase`` (H, W) int16, and whatever else the road was asked for
    (``depth_mm`` and ``points_mm`` keep the library's int16 codes). ``codes`` (H, W) uint8 says
    what each pixel holds (a number of CODE_NAMES: 0 valid, 1 weak, 2 saturated, 3 invalid in a
    stream, 4 I/Q sentinel, 5 other, such as a depth that is not a positive number),
    ``code_counts`` the pixels per code name, ``valid`` is ``codes == 0``. ``rectified_depth``
    (H, W) float32, when asked for: the depth on the distortion-free pinhole grid of the same
    camera matrix, NaN where no point lands (tofkern.rectify)."""

    def __init__(self, arrays: Dict[str, np.ndarray]):
        self._library_arrays = arrays
        self._arrays = {_RESULT_NAMES.get(k, k): v for k, v in arrays.items()}
        self._mark()

    def _mark(self):
        # _phase_codes, the depth rule and _mark_invalid in one pass of the extension.
        a = self._arrays
        codes = _tofkern.mark_pixels(a["phase"], a.get("depth"), a.get("points"), a.get("planar_points"))
        self._codes = codes.view(Codes)
        self._valid = codes == VALID

    def __getattr__(self, name):
        try:
            return self.__dict__["_arrays"][name]
        except KeyError:
            raise AttributeError(name) from None

    def __getitem__(self, name):
        return self._arrays[name]

    def keys(self):
        return self._arrays.keys()

    @property
    def valid(self) -> np.ndarray:
        return self._valid

    @property
    def codes(self) -> np.ndarray:
        return self._codes

    @property
    def code_counts(self) -> Dict[str, int]:
        return count_codes(self._codes)


    def __repr__(self):
        return "Result(" + ", ".join(f"{k}={v.dtype}{list(v.shape)}" for k, v in self._arrays.items()) + ")"


class Road:
    """The road of one frame for a camera: decoding, optional binning, phase and confidence, the
    corrections the camera describes (cyclic error, gradient distortion, parallax) and the outputs.

    Parameters
    ----------
    camera : Camera (or its dict form)
    layout : raw layout name, one of ``tofkern.LAYOUTS``
    outputs : names among depth, points, confidence, phase, measured_phase, iq, depth_mm,
        points_mm, planar_points, rectified_depth (the depth for pinhole consumers: see
        tofkern.rectify)
    threads : 0 for one per core, 1 for the caller's thread only
    variant : "simd" or "scalar"
    binning : 1 (none), 2, 4, 8 or 16
    """

    def __init__(self, camera, layout: str = "generic", outputs: Iterable[str] = ("depth", "points", "confidence", "phase"),
                 threads: int = 0, variant: str = "simd", binning: int = 1, phase_offset: int = 0):
        if not isinstance(camera, Camera):
            camera = Camera.from_dict(camera)
        if layout not in _LAYOUT_CODES:
            raise ValueError(f"layout: unknown layout '{layout}' (one of {', '.join(LAYOUTS)})")
        if isinstance(outputs, str):
            outputs = (outputs,)
        bits = _tofkern.OUTPUT_BITS["phase"]
        for name in outputs:
            if name not in _OUTPUTS:
                raise ValueError(f"outputs: unknown output '{name}' (one of {', '.join(_OUTPUTS)})")
            for lib_name in _OUTPUTS[name]:
                bits |= _tofkern.OUTPUT_BITS[lib_name]
        if isinstance(threads, bool) or not isinstance(threads, (int, np.integer)) or not 0 <= threads <= 4096:
            raise ValueError("threads: expected 0 (one per core) or a positive number")
        if variant not in ("simd", "scalar"):
            raise ValueError("variant: 'simd' or 'scalar'")
        config = _road_config(camera, layout, bits, threads, variant, binning, phase_offset)
        self._rectify = "rectified_depth" in outputs
        self.camera = camera
        self.layout = layout
        self._road = _tofkern.Road(config)

    @property
    def threads(self) -> int:
        return self._road.threads

    @property
    def frame_bytes(self) -> int:
        return self._road.frame_bytes

    def process(self, raw, out: Optional[Result] = None) -> Result:
        """One raw frame (a numpy array or bytes of exactly `frame_bytes` bytes, any dtype) into a
        Result. With `out` (an earlier Result of this road), its arrays are written again instead of
        new ones. Runs without the GIL; Python threads sharing one road take turns."""
        if isinstance(raw, np.ndarray) and not raw.flags.c_contiguous:
            raise ValueError("raw: the frame must be C-contiguous")
        if out is not None and not isinstance(out, Result):
            raise TypeError("out: expected a Result of this road")
        arrays = self._road.process(raw, None if out is None else out._library_arrays)
        result = out if out is not None else Result(arrays)
        if out is not None:
            out._mark()
        if self._rectify:
            from .rectify import rectify_depth

            result._arrays["rectified_depth"] = rectify_depth(result._arrays["points"], self.camera)
        return result
