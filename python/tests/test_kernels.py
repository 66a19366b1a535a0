"""Every export through the package equals the C library called through ctypes
on generously padded, aligned buffers, bit for bit: on edge sizes and a
640x480 frame, with numpy's own arrays, arrays shifted off their alignment and
arrays that end where their last pixel ends."""
import numpy as np
import pytest

from conftest import int16_plane, misaligned
from tofkern import kernels

SIGNATURES = kernels._module._signatures
NAMES = sorted(SIGNATURES)
BINNING = [n for n in NAMES if "binning" in n]
EDGE_SIZES = [(1, 1), (1, 7), (3, 5), (1, 17), (2, 12), (7, 9)]
BINNING_SIZES = [(2, 2), (4, 6), (2, 24), (16, 48)]
FRAME = (480, 640)


def camera_record(h, w):
    return np.array([w, h, 50.0, 52.0, (w - 1) / 2, (h - 1) / 2, -0.1, 0.01, 0.0, 0.001, -0.001], np.float32)


def floats(rng, shape, lo, hi):
    return rng.uniform(lo, hi, shape).astype(np.float32)


def stream_length(n):
    return 16 * ((n + 7) // 8)


def input_value(fn, name, rng, h, w):
    n = h * w
    int16_form = "int16" in fn
    if name == "quads":
        if fn.startswith("tarn_quads") or "24bits" in fn:
            b = rng.integers(0, 256, (4, h, w, 3), dtype=np.uint8)
            b[rng.random(b.shape) < 0.05] = 0
            return b
        if "32bits" in fn:
            return rng.integers(0, 65536, (4, h, w, 2), dtype=np.uint16)
        return rng.integers(0, 65536, (4, h, w), dtype=np.uint16)
    if name in ("i", "q", "phase", "confidence", "map"):
        return int16_plane(rng, n).reshape(h, w)
    if name == "scale":
        return int16_plane(rng, n).reshape(h, w) if int16_form else floats(rng, (h, w), 0, 0.001)
    if name == "depth":
        return int16_plane(rng, n).reshape(h, w) if fn.startswith("depth_int16") else floats(rng, (h, w), -0.5, 6)
    if name == "src":
        return rng.integers(0, 65536, (h, w), dtype=np.uint16)
    if name == "vectors":
        return int16_plane(rng, 3 * n).reshape(3, h, w) if int16_form else floats(rng, (3, h, w), -0.001, 0.001)
    if name == "directions":
        return floats(rng, (3, h, w), -1, 1)
    if name == "projection":
        return floats(rng, (h, w, 2), -1.5, 1.5)
    if name == "iq":
        return int16_plane(rng, stream_length(n))
    if name == "cp":
        return rng.integers(0, 65536, stream_length(n), dtype=np.uint16)
    if name == "lut":
        return int16_plane(rng, 65536) if fn.startswith("cyclic") else floats(rng, 32768, -1, 1)
    if name == "coefficients":
        size = 4 if fn.startswith("cyclic_error_correction") else 21 if fn.startswith("gradient") else 24
        return floats(rng, size, -0.02, 0.02)
    if name == "parallax_data":
        return floats(rng, 16, -2, 2)
    if name == "intrinsics":
        return camera_record(h, w)
    if name == "extrinsics":
        return floats(rng, 12, -0.05, 0.05)
    if name == "rotation":
        return floats(rng, 9, -1, 1)
    raise KeyError(name)


SCALARS = {"threshold": 40, "offset": -1234, "level_scale": 16, "saturation_limit": 4095, "z_offset": 10000,
           "factor": 2, "max_factor": 2, "range": 5.0, "pixel_size": 2e-5, "light_position": (0.02, -0.01, 0.005)}


def make_case(fn, h, w, seed):
    rng = np.random.default_rng(seed)
    arrays, scalars = {}, {}
    for name, kind, optional in SIGNATURES[fn][0]:
        if kind == "array":
            arrays[name] = input_value(fn, name, rng, h, w)
        elif name in ("width", "height", "count"):
            scalars[name] = {"width": w, "height": h, "count": h * w}[name]
        else:
            scalars[name] = SCALARS[name]
    return arrays, scalars


def run_both(reference, fn, h, w, mode, seed=7):
    arrays, scalars = make_case(fn, h, w, seed)
    if mode == "shifted":  # one element past a 64-byte boundary, no room past the end
        given = {k: misaligned(v, v.itemsize) for k, v in arrays.items()}
    elif mode == "odd":  # one byte off: not even aligned to the element size
        given = {k: misaligned(v, 1) for k, v in arrays.items()}
    else:
        given = arrays
    before = {k: v.copy() for k, v in given.items()}
    result = getattr(kernels, fn)(**given, **scalars)
    outs = result if isinstance(result, tuple) else (result,)
    out_names = [o[0] for o in SIGNATURES[fn][1]]
    c_scalars = dict(scalars, count=h * w, width=w, height=h)
    expected = reference(fn, arrays, c_scalars, {k: (o.dtype, o.shape) for k, o in zip(out_names, outs)})
    for k, v in given.items():
        assert np.array_equal(v.view(np.uint8), before[k].view(np.uint8)), f"{fn}: input {k} changed"
    for k, o in zip(out_names, outs):
        assert o.dtype == expected[k].dtype and o.shape == expected[k].shape
        assert np.array_equal(o.view(np.uint8), expected[k].view(np.uint8)), f"{fn}: {k} differs ({mode}, {h}x{w})"
    return outs


@pytest.mark.parametrize("mode", ["plain", "shifted", "odd"])
@pytest.mark.parametrize("fn", NAMES)
def test_equals_c_on_edge_sizes(reference, fn, mode):
    for h, w in BINNING_SIZES if fn in BINNING else EDGE_SIZES:
        run_both(reference, fn, h, w, mode)


@pytest.mark.parametrize("mode", ["plain", "shifted"])
@pytest.mark.parametrize("fn", NAMES)
def test_equals_c_on_a_frame(reference, fn, mode):
    run_both(reference, fn, *FRAME, mode)


def test_every_export_is_bound(reference):
    assert sorted(reference.protos) == NAMES


@pytest.mark.parametrize("fn", ["i_and_q_to_phase_and_confidence_simd", "phase_to_vertices_int16_simd",
                                "tarn_1_1_16bits_quads_to_i_and_q_simd", "depth_float_to_uv_float_simd",
                                "i8cp_to_phase_and_confidence_simd"])
def test_out_arrays_misaligned_and_unpadded(reference, fn):
    """out= arrays that miss the alignment and end at their last pixel get the same values."""
    h, w = 3, 7
    arrays, scalars = make_case(fn, h, w, 3)
    first = getattr(kernels, fn)(**arrays, **scalars)
    first = first if isinstance(first, tuple) else (first,)
    outs = tuple(misaligned(np.full_like(o, 77), o.itemsize) for o in first)
    second = getattr(kernels, fn)(**arrays, **scalars, out=outs if len(outs) > 1 else outs[0])
    second = second if isinstance(second, tuple) else (second,)
    for a, b, o in zip(first, second, outs):
        assert b is o
        assert np.array_equal(a.view(np.uint8), b.view(np.uint8))


def test_in_place_where_allowed():
    rng = np.random.default_rng(5)
    phase = int16_plane(rng, 1001)
    expected = kernels.add_phase_offset_simd(phase, 300)
    assert np.array_equal(kernels.add_phase_offset_simd(phase, 300, out=phase), expected)
    assert np.array_equal(phase, expected)
    src = rng.integers(0, 65536, (5, 33), dtype=np.uint16)
    mirrored = src[:, ::-1].copy()
    kernels.mirror_16bpp_simd(src, out=src)
    assert np.array_equal(src, mirrored)


def test_aligned_arrays_are_used_in_place():
    """A padded, aligned frame plane is not copied: the output is the array given."""
    phase = np.zeros(640 * 480, np.int16)
    assert phase.ctypes.data % 16 == 0 or pytest.skip("numpy gave an unaligned array")
    out = np.empty_like(phase)
    assert kernels.add_phase_offset_simd(phase, 5, out=out) is out
    alloc = kernels.add_phase_offset_simd(phase[:1001], 5)
    assert alloc.ctypes.data % 64 == 0 and alloc.shape == (1001,)
