"""Bad arguments raise TypeError or ValueError naming the parameter; none
crashes or touches memory outside the arrays (this table also runs under the
AddressSanitizer build of the module, .ci/python.sh asan)."""
import numpy as np
import pytest

import tofkern
from tofkern import kernels

I = np.zeros((4, 8), np.int16)
Q = np.zeros((4, 8), np.int16)
QUADS = np.zeros((4, 4, 8), np.uint16)
PHASE = np.zeros(20, np.int16)
VECTORS = np.zeros((3, 20), np.float32)
READ_ONLY = np.zeros(20, np.int16)
READ_ONLY.flags.writeable = False


def call(fn, *args, **kwargs):
    return lambda: getattr(kernels, fn)(*args, **kwargs)


BAD_CALLS = [
    # wrong dtype
    ("i_and_q_to_phase_and_confidence_simd", call("i_and_q_to_phase_and_confidence_simd", I.astype(np.int32), Q, 0), TypeError, "i:"),
    ("quads_to_i_and_q_simd", call("quads_to_i_and_q_simd", QUADS.astype(np.int16)), TypeError, "quads:"),
    ("phase_to_depth_float_simd", call("phase_to_depth_float_simd", PHASE, PHASE.astype(np.float64)), TypeError, "scale:"),
    ("big-endian", call("add_phase_offset_simd", PHASE.astype(">i2"), 1), TypeError, "phase:"),
    ("not an array", call("add_phase_offset_simd", [1, 2, 3], 1), TypeError, "phase:"),
    # wrong shape or size
    ("q size", call("i_and_q_to_phase_and_confidence_simd", I, Q[:2], 0), ValueError, "q:"),
    ("quads planes", call("quads_to_i_and_q_simd", np.zeros(10, np.uint16)), ValueError, "quads:"),
    ("vectors size", call("phase_to_vertices_float_simd", PHASE, VECTORS[:2]), ValueError, "vectors:"),
    ("coefficients size", call("cyclic_error_correction_simd", PHASE, np.zeros(5, np.float32)), ValueError, "coefficients:"),
    ("lut size", call("cyclic_error_correction_lut", PHASE, np.zeros(100, np.int16)), ValueError, "lut:"),
    ("binning 1-D", call("i_and_q_binning_simd", PHASE, PHASE, 2), ValueError, "i:"),
    ("stream too short", call("i8iq_to_i_and_q_simd", np.zeros(16, np.int16), count=9), ValueError, "iq:"),
    ("stream too long", call("i8iq_to_i_and_q_simd", np.zeros(48, np.int16), count=9), ValueError, "iq:"),
    ("intrinsics size", call("radial_to_cartesian_projection_estimate_scalar", np.zeros(10, np.float32), 4, 4), ValueError, "intrinsics:"),
    # non-contiguous
    ("strided", call("add_phase_offset_simd", PHASE[::2], 1), ValueError, "phase:"),
    ("transposed", call("mirror_16bpp_simd", np.zeros((4, 6), np.uint16).T), ValueError, "src:"),
    # 0-size
    ("empty", call("add_phase_offset_simd", np.zeros(0, np.int16), 1), ValueError, "phase:"),
    ("empty image", call("mirror_16bpp_scalar", np.zeros((0, 5), np.uint16)), ValueError, "src:"),
    ("zero width", call("gradient_distortion_correction_map_scalar", np.zeros(21, np.float32), 0, 4), ValueError, "width:"),
    ("zero count", call("i8iq_to_i_and_q_scalar", np.zeros(16, np.int16), count=0), ValueError, "count:"),
    # scalars
    ("threshold range", call("i_and_q_to_phase_and_confidence_simd", I, Q, 40000), ValueError, "threshold:"),
    ("threshold type", call("i_and_q_to_phase_and_confidence_simd", I, Q, 1.5), TypeError, "threshold:"),
    ("factor", call("i_and_q_binning_simd", I, Q, 3), ValueError, "factor:"),
    ("factor too large", call("i_and_q_binning_simd", np.zeros((32, 32), np.int16), np.zeros((32, 32), np.int16), 32), ValueError, "factor:"),
    ("negative factor", call("i_and_q_binning_scalar", I, Q, -2), ValueError, "factor:"),
    ("light", call("generate_parallax_data_for_float_vectors_scalar", (1.0, 2.0), np.zeros(11, np.float32), 1e-5, 5.0), ValueError, "light_position:"),
    ("range type", call("radial_to_cartesian_vector_field_float_scalar", np.zeros((4, 2), np.float32), "5"), TypeError, "range:"),
    ("missing", call("add_phase_offset_simd", PHASE), TypeError, "offset"),
    ("unknown keyword", call("add_phase_offset_simd", PHASE, 1, offsett=2), TypeError, "offsett"),
    # out= arrays
    ("read-only out", call("add_phase_offset_simd", PHASE, 1, out=READ_ONLY), ValueError, "corrected_phase:"),
    ("small out", call("add_phase_offset_simd", PHASE, 1, out=np.zeros(19, np.int16)), ValueError, "corrected_phase:"),
    ("out dtype", call("add_phase_offset_simd", PHASE, 1, out=np.zeros(20, np.uint16)), TypeError, "corrected_phase:"),
    ("out strided", call("add_phase_offset_simd", PHASE, 1, out=np.zeros(40, np.int16)[::2]), ValueError, "corrected_phase:"),
    ("out count", call("i_and_q_to_phase_and_confidence_simd", I, Q, 0, out=(np.zeros((4, 8), np.int16),)), ValueError, "out:"),
    ("out overlaps", call("i_and_q_to_phase_and_confidence_simd", I.copy(), Q, 0, out=(None, None)), None, None),
    ("confidence into i", lambda: kernels.i_and_q_to_phase_and_confidence_simd(I, Q, 0, out=(None, I)), ValueError, "confidence:"),
    ("partial overlap", lambda: kernels.add_phase_offset_simd(PHASE[:10], 1, out=PHASE[5:15]), ValueError, "corrected_phase:"),
    ("avoiding saturation in place", lambda: kernels.i_and_q_binning_avoiding_saturation_simd(I, Q, 2, out=(I, None)), ValueError, "binned_i:"),
]


@pytest.mark.parametrize("case", BAD_CALLS, ids=[c[0] for c in BAD_CALLS])
def test_bad_arguments_raise_the_named_error(case):
    _, fn, error, name = case
    if error is None:  # a control: the same call with fresh outputs works
        fn()
        return
    with pytest.raises(error) as info:
        fn()
    assert name in str(info.value)


BAD_CAMERAS = [
    ({}, "intrinsics"),
    ({"intrinsics": {"image_width": 640, "image_height": 480, "fx": 500, "fy": 500, "cx": 320}, "range": 7.5}, "intrinsics.cy"),
    ({"intrinsics": {"image_width": 640.5, "image_height": 480, "fx": 500, "fy": 500, "cx": 320, "cy": 240}, "range": 7.5}, "image_width"),
    ({"intrinsics": {"image_width": 640, "image_height": 480, "fx": -1, "fy": 500, "cx": 320, "cy": 240}, "range": 7.5}, "fx"),
    ({"intrinsics": {"image_width": 640, "image_height": 480, "fx": 500, "fy": 500, "cx": 320, "cy": 240}}, "range"),
    ({"intrinsics": {"image_width": 640, "image_height": 480, "fx": 500, "fy": 500, "cx": "a", "cy": 240}, "range": 7.5}, "intrinsics.cx"),
    ({"intrinsics": {"image_width": 640, "image_height": 480, "fx": 500, "fy": 500, "cx": 320, "cy": 240}, "range": 0}, "range"),
    ({"intrinsics": {"image_width": 640, "image_height": 480, "fx": 500, "fy": 500, "cx": 320, "cy": 240}, "range": 7.5,
      "light_position": [0, 0]}, "light_position"),
    ({"intrinsics": {"image_width": 640, "image_height": 480, "fx": 500, "fy": 500, "cx": 320, "cy": 240}, "range": 7.5,
      "light_position": [0, 0, 0]}, "pixel_size"),
    ({"intrinsics": {"image_width": 640, "image_height": 480, "fx": 500, "fy": 500, "cx": 320, "cy": 240}, "range": 7.5,
      "cyclic_error": {"model": "sideways", "coefficients": [0] * 24}}, "cyclic_error.model"),
    ({"intrinsics": {"image_width": 640, "image_height": 480, "fx": 500, "fy": 500, "cx": 320, "cy": 240}, "range": 7.5,
      "cyclic_error": {"coefficients": [0] * 23}}, "cyclic_error.coefficients"),
    ({"intrinsics": {"image_width": 640, "image_height": 480, "fx": 500, "fy": 500, "cx": 320, "cy": 240}, "range": 7.5,
      "confidence_threshold": 40000}, "confidence_threshold"),
    ({"intrinsics": {"image_width": 640, "image_height": 480, "fx": 500, "fy": 500, "cx": 320, "cy": 240}, "range": 1e39}, "range"),
    ([1, 2, 3], "object"),
]


@pytest.mark.parametrize("description,field", BAD_CAMERAS, ids=[c[1] for c in BAD_CAMERAS])
def test_bad_camera_descriptions_name_the_field(description, field):
    with pytest.raises((TypeError, ValueError)) as info:
        tofkern.Camera.from_dict(description)
    assert field in str(info.value)


def test_bad_raw_files(tmp_path):
    empty = tmp_path / "empty.raw"
    empty.write_bytes(b"")
    short = tmp_path / "short.raw"
    short.write_bytes(bytes(8 * 16 * 4 + 3))
    with pytest.raises(ValueError, match="empty"):
        next(tofkern.read_raw(empty, "generic", 16, 4))
    with pytest.raises(ValueError, match="whole number"):
        next(tofkern.read_raw(short, "generic", 16, 4))
    with pytest.raises(ValueError, match="layout"):
        next(tofkern.read_raw(short, "sideways", 16, 4))
    with pytest.raises(ValueError, match="width"):
        next(tofkern.read_raw(short, "generic", 0, 4))


def test_committed_stubs_are_current():
    import importlib.util
    import os

    here = os.path.dirname(__file__)
    found = importlib.util.spec_from_file_location("make_stubs", os.path.join(here, "..", "make_stubs.py"))
    make_stubs = importlib.util.module_from_spec(found)
    found.loader.exec_module(make_stubs)
    with open(os.path.join(here, "..", "tofkern", "kernels.pyi")) as f:
        assert f.read() == make_stubs.stub_text(), "run python/make_stubs.py"


@pytest.mark.parametrize("name", kernels.__all__)
def test_docstrings_state_the_signature_and_dtypes(name):
    doc = getattr(kernels, name).__doc__
    assert doc.startswith(name + "(") and "numpy.ndarray of" in doc
