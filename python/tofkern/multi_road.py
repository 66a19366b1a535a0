"""Two or three modulation frequencies as one depth: tofkern.MultiRoad over the
road library's multi-frequency road."""
from __future__ import annotations

from typing import Dict, Iterable, Optional, Sequence

import numpy as np

from . import _tofkern
from .camera import Camera
from .road import _LAYOUT_CODES, CODE_NAMES, OTHER, VALID, _depth_of, _mark_invalid, _road_config, count_codes

SPEED_OF_LIGHT = 299792458.0
# Codes of the distance outputs beside the phase codes passed through
# (-1 weak, -2 saturated, -3 invalid in a stream, -4 I/Q sentinel).
UNWRAP_FAILED = float(_tofkern.MULTI_UNWRAP_FAILED)
FLYING = float(_tofkern.MULTI_FLYING)
UNWRAP_FAILED_MM, FLYING_MM = 32008, 32009  # the same codes in the int16 outputs
_OUTPUTS = {
    "distance": "distance_float", "distance_mm": "distance_int16", "depth": "depth_float",
    "depth_mm": "depth_int16", "points": "vertices_float", "planar_points": "planar_vertices_float",
    "confidence": "confidence",
}


def _distance_codes(arrays: Dict[str, np.ndarray]) -> Optional[np.ndarray]:
    """The code of each pixel (a number of CODE_NAMES) from the first distance output a frame has:
    the float codes -1 .. -4 and the int16 codes 32001 .. 32004 are the phase codes passed
    through, UNWRAP_FAILED and FLYING their own; any other negative or non-finite value is 5."""
    d = _depth_of(arrays)
    if d is None:
        d = arrays.get("distance")
    if d is not None:
        codes = np.full(d.shape, OTHER, np.uint8)
        with np.errstate(invalid="ignore"):
            codes[(d > 0) & np.isfinite(d)] = VALID
        for value, code in ((-1.0, 1), (-2.0, 2), (-3.0, 3), (-4.0, 4), (UNWRAP_FAILED, 6), (FLYING, 7)):
            codes[d == value] = code
        return codes
    for name in ("distance_mm", "depth_mm"):
        if name in arrays:
            m = arrays[name]
            codes = np.where(m <= 32000, VALID, OTHER).astype(np.uint8)
            codes[m < 0] = OTHER
            for value, code in ((32001, 1), (32002, 2), (32003, 3), (32004, 4),
                                (UNWRAP_FAILED_MM, 6), (FLYING_MM, 7)):
                codes[m == value] = code
            return codes
    return None


class MultiRoad:
    """The road of one camera at two or three modulation frequencies: one road per frequency up to
    the corrected phase, then unwrapping within the combined unambiguous range (that of the
    frequencies' greatest common divisor, or `max_distance` if shorter), optionally the flying-pixel
    filter and smoothing over frames.

    Parameters
    ----------
    camera : Camera (or its dict form): lens and corrections, the same for every frequency
    frequencies : modulation frequencies in Hz, whole numbers, in the order of the raw frames
        (default: the camera's, from the ``frequencies`` of its JSON description)
    outputs : names among distance, distance_mm, depth, depth_mm, points, planar_points, confidence
    threads : 0 for one per core, 1 for the caller's thread only
    flying_filter, temporal_filter : switch the filters on; their settings as keyword arguments
        (flying_a metres, flying_b share of the distance, flying_m neighbours of 8; temporal_alpha,
        temporal_k standard deviations, phase_noise turns at confidence 1)

    ``process(raw)`` takes the raw frames of every frequency one after another (the layout's bytes
    each) and returns a dict of arrays: ``distance`` (H, W) float32 metres along the ray, ``depth``
    along the optical axis, ``points`` (H, W, 3), ``confidence`` (F, H, W) int16. Float distances,
    depths and points are NaN where a pixel is invalid (the int16 outputs keep the library's codes);
    ``codes`` (H, W) uint8 says what each pixel holds (a number of tofkern.road.CODE_NAMES: 0 valid,
    1 weak, 2 saturated, 3 invalid in a stream, 4 I/Q sentinel, 5 other, 6 unwrapping failed,
    7 flying) and ``code_counts`` the pixels per code name.
    """

    def __init__(self, camera, frequencies: Optional[Sequence[float]] = None, layout: str = "generic",
                 outputs: Iterable[str] = ("distance", "points"), threads: int = 0, variant: str = "simd",
                 binning: int = 1, max_distance: float = 0.0, ambiguity_margin: float = 0.05,
                 max_disagreement: float = 0.0, flying_filter: bool = False, flying_a: float = 0.05,
                 flying_b: float = 0.05, flying_m: int = 5, temporal_filter: bool = False,
                 temporal_alpha: float = 0.2, temporal_k: float = 4.0, phase_noise: float = 1.0):
        if not isinstance(camera, Camera):
            camera = Camera.from_dict(camera)
        if layout not in _LAYOUT_CODES:
            raise ValueError(f"layout: unknown layout '{layout}'")
        if variant not in ("simd", "scalar"):
            raise ValueError("variant: 'simd' or 'scalar'")
        if isinstance(outputs, str):
            outputs = (outputs,)
        bits = 0
        for name in outputs:
            if name not in _OUTPUTS:
                raise ValueError(f"outputs: unknown output '{name}' (one of {', '.join(_OUTPUTS)})")
            bits |= _tofkern.MULTI_OUTPUT_BITS[_OUTPUTS[name]]
        if frequencies is None:
            frequencies = camera.frequencies
        if not frequencies:
            raise ValueError("frequencies: give them, or a camera that names them")
        frequencies = [float(f) for f in frequencies]
        roads = [_road_config(camera, layout, 0, threads, variant, binning, 0,
                              SPEED_OF_LIGHT / (2 * f) if f > 0 else 0.0) for f in frequencies]
        self._road = _tofkern.MultiRoad({
            "frequencies": frequencies, "roads": roads, "outputs": bits, "threads": int(threads),
            "max_distance": float(max_distance), "ambiguity_margin": float(ambiguity_margin),
            "max_disagreement": float(max_disagreement), "flying_filter": int(bool(flying_filter)),
            "flying_a": float(flying_a), "flying_b": float(flying_b), "flying_m": int(flying_m),
            "temporal_filter": int(bool(temporal_filter)), "temporal_alpha": float(temporal_alpha),
            "temporal_k": float(temporal_k), "phase_noise": float(phase_noise),
        })
        self.camera = camera
        self.frequencies = frequencies
        self._names = {v: k for k, v in _OUTPUTS.items()}

    @property
    def frame_bytes(self) -> int:
        """Bytes of one multi-frequency frame: every frequency's raw frame, one after another."""
        return self._road.frame_bytes

    @property
    def unambiguous_range(self) -> float:
        return self._road.unambiguous_range

    def reset(self) -> None:
        """Forgets the temporal filter's history."""
        self._road.reset()

    def process(self, raw) -> Dict[str, np.ndarray]:
        if isinstance(raw, np.ndarray) and not raw.flags.c_contiguous:
            raise ValueError("raw: the frames must be C-contiguous")
        out = {self._names[k]: v for k, v in self._road.process(raw).items()}
        codes = _distance_codes(out)
        if codes is not None:
            for name in ("distance",):
                if name in out:
                    out[name][codes != VALID] = np.nan
            _mark_invalid(out, codes)
            out["codes"] = codes
            out["code_counts"] = count_codes(codes, CODE_NAMES)
        return out
