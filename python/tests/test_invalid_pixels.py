"""One invalid-pixel convention in the high level: Road and MultiRoad give NaN in
float depth and points wherever a pixel holds a code, the code of every pixel
(the numbers of the tool's codes PNG) and the counts; the kernels keep the
library's codes."""
import os
import subprocess
import warnings

import numpy as np
import pytest

import tofkern

if not hasattr(tofkern, "Road"):
    pytest.skip("the package was built without the road library", allow_module_level=True)

from tofkern.road import CODE_NAMES  # noqa: E402
from test_interop import kernel_chain  # noqa: E402

TOOL = os.environ.get("TOFKERN_TOOL", "")
C = 299792458.0


@pytest.fixture(scope="module")
def demo():
    return tofkern.synthetic.demo_frame(seed=5)


@pytest.fixture(scope="module")
def result(demo):
    return tofkern.Road(demo.camera, threads=1,
                        outputs=("depth", "points", "planar_points", "depth_mm", "phase")).process(demo.raw)


def test_road_nan_exactly_where_a_pixel_holds_a_code(result, demo):
    codes = result.codes
    assert codes.shape == (480, 640) and codes.dtype == np.uint8
    invalid = codes != 0
    # The demo frame has weak and saturated pixels: the rule has something to show.
    assert np.count_nonzero(codes == 1) > 0 and np.count_nonzero(codes == 2) > 0
    assert np.array_equal(np.isnan(result.depth), invalid)
    assert np.array_equal(np.isnan(result.points).all(axis=2), invalid)
    assert np.array_equal(np.isnan(result.points).any(axis=2), invalid)
    assert np.array_equal(np.isnan(result.planar_points).all(axis=0), invalid)
    assert np.all(result.depth[~invalid] > 0)
    # What a colour map of the depth paints: no negative codes, no zeros.
    assert np.nanmin(result.depth) > 0.1
    # The int16 outputs keep the library's codes (above 32000 millimetres).
    assert np.all(result.depth_mm[invalid] > 32000) and np.all(result.depth_mm[~invalid] <= 32000)
    assert np.array_equal(result.valid, ~invalid)


def test_road_codes_are_the_kernels_phase_codes(result, demo):
    phase, _, points = kernel_chain(demo.raw, demo.camera)
    expected = np.full(phase.shape, 5, np.uint8)
    for number, value in ((0, None), (1, -32767), (2, -32766), (3, -32765), (4, -32764)):
        expected[phase >= 0 if value is None else phase == value] = number
    assert np.array_equal(result.codes, expected)
    # The kernels themselves still hold the codes: negative z in the points.
    assert np.all(points[expected != 0][:, 2] < 0)
    assert np.array_equal(result.points[expected == 0].view(np.uint32), points[expected == 0].view(np.uint32))


def numpy_rule(phase, depth):
    """The invalid-pixel rule of Result in numpy: phase codes 1..4, 5 for any other negative
    phase or a depth along the axis that is no positive finite number."""
    k = phase.astype(np.int32) + 32768
    codes = np.where(phase >= 0, 0, np.where((k >= 1) & (k <= 4), k, 5)).astype(np.uint8)
    if depth is not None:
        with np.errstate(invalid="ignore"):
            codes[(codes == 0) & ~((depth > 0) & np.isfinite(depth))] = 5
    return codes


@pytest.mark.parametrize("given", [("depth",), ("points",), ("planar_points",), ("points", "planar_points"),
                                   ("depth", "points", "planar_points"), ()])
def test_mark_pixels_is_the_numpy_rule(given):
    rng = np.random.default_rng(len(given) * 7 + sum(map(len, given)))
    h, w = 37, 29  # no whole number of any block
    phase = rng.integers(-32768, 32768, (h, w), dtype=np.int16)
    phase.flat[:8] = [-32768, -32767, -32766, -32765, -32764, -32763, -1, 0]
    floats = {"depth": rng.normal(2, 1, (h, w)).astype(np.float32),
              "points": rng.normal(2, 1, (h, w, 3)).astype(np.float32),
              "planar_points": rng.normal(2, 1, (3, h, w)).astype(np.float32)}
    specials = np.array([np.nan, np.inf, -np.inf, 0.0, -0.0, -1.0, 1e-30, np.finfo(np.float32).max], np.float32)
    for a in floats.values():
        flat = a.reshape(-1)
        flat[rng.integers(0, flat.size, 200)] = rng.choice(specials, 200)
    arrays = {name: floats[name] for name in given}
    depth = (arrays["depth"] if "depth" in arrays else arrays["points"][..., 2] if "points" in arrays
             else arrays["planar_points"][2] if "planar_points" in arrays else None)
    expected = numpy_rule(phase, depth)
    before = {name: a.copy() for name, a in arrays.items()}
    codes = tofkern._tofkern.mark_pixels(phase, arrays.get("depth"), arrays.get("points"), arrays.get("planar_points"))
    assert codes.dtype == np.uint8 and codes.shape == (h, w)
    np.testing.assert_array_equal(codes, expected)
    assert set(expected.ravel().tolist()) == {0, 1, 2, 3, 4, 5}  # every code number appears
    invalid = expected != 0
    quiet_nan = np.array(np.nan, np.float32).view(np.uint32)
    for name, a in arrays.items():
        bits, old = a.view(np.uint32), before[name].view(np.uint32)
        mask = invalid[..., None].repeat(3, -1) if name == "points" else (
            np.broadcast_to(invalid, a.shape) if name == "planar_points" else invalid)
        assert np.all(bits[mask] == quiet_nan), name
        np.testing.assert_array_equal(bits[~mask], old[~mask], err_msg=name)


def test_road_counts_under_their_own_name(result):
    counts = result.code_counts
    assert list(counts) == list(CODE_NAMES[:6])
    assert sum(counts.values()) == 480 * 640
    for number, name in enumerate(CODE_NAMES[:6]):
        assert counts[name] == np.count_nonzero(result.codes == number), name
    # The counts of earlier versions, by name, still answer, with a warning.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert result.codes["weak"] == counts["weak"]
    assert any(issubclass(w.category, DeprecationWarning) for w in caught)


def test_road_written_again_marks_the_new_frame(demo):
    road = tofkern.Road(demo.camera, threads=1)
    other = road.process(np.zeros_like(demo.raw))  # a frame of other codes
    first_codes = other.codes.copy()
    again = road.process(demo.raw, out=other)
    fresh = road.process(demo.raw)
    assert np.array_equal(again.codes, fresh.codes) and not np.array_equal(first_codes, fresh.codes)
    assert np.array_equal(np.isnan(again.depth), fresh.codes != 0)
    assert np.array_equal(again.depth.view(np.uint32), fresh.depth.view(np.uint32))


def test_road_codes_are_the_tools_codes_png(result, demo, tmp_path):
    if not TOOL or not os.path.exists(TOOL):
        pytest.skip("the tofkern tool is not built (TOFKERN_TOOL)")
    cv2 = pytest.importorskip("cv2")
    raw = tmp_path / "frame.raw"
    raw.write_bytes(demo.raw.tobytes())
    demo.camera.to_json(tmp_path / "camera.json")
    subprocess.run([TOOL, "process", str(raw), "-c", str(tmp_path / "camera.json"), "-o", str(tmp_path / "out"),
                    "--npy", "-q"], check=True, capture_output=True)
    png = cv2.imread(str(tmp_path / "out" / "codes_0000.png"), cv2.IMREAD_UNCHANGED)
    assert np.array_equal(png, result.codes)
    npy = np.load(tmp_path / "out" / "depth_0000.npy")
    assert np.array_equal(npy, result.depth, equal_nan=True)


def test_multi_road_nan_and_codes():
    hz = (80e6, 60e6)
    shots = [tofkern.synthetic.demo_frame(seed=7 + k, range_per_turn=C / (2 * f), back_wall=5.7)
             for k, f in enumerate(hz)]
    raw = np.concatenate([s.raw.ravel() for s in shots])
    road = tofkern.MultiRoad(shots[0].camera, hz, outputs=("distance", "distance_mm", "depth", "points",
                                                          "planar_points"),
                             flying_filter=True, flying_a=0.01, flying_b=0.01, flying_m=2, max_disagreement=0.02)
    out = road.process(raw)
    codes = out["codes"]
    assert codes.shape == (480, 640) and codes.dtype == np.uint8
    invalid = codes != 0
    for name in ("distance", "depth"):
        assert np.array_equal(np.isnan(out[name]), invalid), name
    assert np.array_equal(np.isnan(out["points"]).all(axis=2), invalid)
    assert np.array_equal(np.isnan(out["planar_points"]).all(axis=0), invalid)
    # The codes read from the int16 distance, which keeps the library's codes, are the same.
    mm = out["distance_mm"]
    from_mm = np.full(mm.shape, 5, np.uint8)
    from_mm[(mm >= 0) & (mm <= 32000)] = 0
    for value, number in ((32001, 1), (32002, 2), (32003, 3), (32004, 4), (32008, 6), (32009, 7)):
        from_mm[mm == value] = number
    assert np.array_equal(codes, from_mm)
    # Weak, saturated, unwrapping failed and flying pixels all occur in this scene.
    for number in (1, 2, 6, 7):
        assert np.count_nonzero(codes == number) > 0, CODE_NAMES[number]
    assert out["code_counts"] == {name: int(np.count_nonzero(codes == k)) for k, name in enumerate(CODE_NAMES)}
