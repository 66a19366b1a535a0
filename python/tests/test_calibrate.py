"""tofkern.calibrate on the synthetic calibration recordings: the fitted camera against the one the
scenes' sensor has, the residuals it returns, and the refusals as ValueError."""
import numpy as np
import pytest

import tofkern
from tofkern import synthetic

calibrate = pytest.importorskip("tofkern._tofkern").calibrate if hasattr(tofkern._tofkern, "calibrate") else None
pytestmark = pytest.mark.skipif(calibrate is None, reason="module built without the tool")


@pytest.fixture(scope="module")
def truth():
    return synthetic.calibration_camera()


def test_intrinsics_from_the_checkerboard(truth, tmp_path):
    raw = synthetic.checkerboard_recording(12)
    assert raw.shape == (12, 4, 480, 640) and raw.dtype == np.uint16
    start = synthetic.uncalibrated(truth)
    fit = tofkern.calibrate.intrinsics(raw, start)
    assert np.all(np.abs(fit.camera.intrinsics[2:6] - truth.intrinsics[2:6]) < 0.5), fit.camera.intrinsics
    assert 0 < fit.rms < 0.2
    assert [f["used"] for f in fit.frames] == [True] * 12
    # The rest of the camera is kept; a file gives what the array gives.
    assert fit.camera.range == start.range and fit.camera.light_position == start.light_position
    path = tmp_path / "board.raw"
    raw.tofile(path)
    assert np.array_equal(tofkern.calibrate.intrinsics(str(path), start).camera.intrinsics, fit.camera.intrinsics)


def test_phase_from_the_wall(truth):
    distances = synthetic.wall_distances()
    raw = synthetic.wall_recording(distances)
    fit = tofkern.calibrate.phase(raw, synthetic.uncalibrated(truth), distances)
    assert fit.camera.cyclic_model == "indirect"
    assert abs(fit.camera.phase_offset - truth.phase_offset) < 2e-4
    assert np.max(np.abs(fit.camera.cyclic_coefficients - truth.cyclic_coefficients)) < 2e-4
    assert np.max(np.abs(fit.camera.gradient_coefficients - truth.gradient_coefficients)) < 1e-4
    # The residual against the phase, before (the whole error: offset, cyclic, gradient) and after
    # (the noise).
    assert fit.phase.shape == fit.before.shape == fit.after.shape and fit.phase.size > 1000
    rms = lambda r: float(np.sqrt(np.mean(np.square(r, dtype=np.float64))))
    assert rms(fit.before) > 100 * rms(fit.after)
    # The cyclic error alone: the residual before, less its mean, follows the phase.
    assert np.std(fit.before) > 5 * np.std(fit.after)
    assert fit.rms_after < 10 and len(fit.frames) == len(distances)
    # The camera round-trips through its JSON with the fitted model.
    again = tofkern.Camera.from_json(fit.camera.to_json())
    assert again.phase_offset == pytest.approx(fit.camera.phase_offset)


@pytest.mark.parametrize("what, run, says", [
    ("too few wall frames",
     lambda c: tofkern.calibrate.phase(synthetic.wall_recording([1.0, 2.0]), c, [1.0, 2.0]), "too few frames"),
    ("less than a turn",
     lambda c: tofkern.calibrate.phase(synthetic.wall_recording([1.0, 1.1, 1.2]), c, [1.0, 1.1, 1.2]),
     "of a turn"),
    ("no board",
     lambda c: tofkern.calibrate.intrinsics(synthetic.wall_recording([1.0, 1.5, 2.0, 2.5]), c), "was not found"),
    ("frames of another size",
     lambda c: tofkern.calibrate.intrinsics(synthetic.wall_recording([1.0])[:, :, :100], c), "another size"),
])
def test_refusals(truth, what, run, says):
    with pytest.raises(ValueError, match=says):
        run(synthetic.uncalibrated(truth))
