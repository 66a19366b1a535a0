"""tofkern.MultiRoad: the demo's room with its back wall beyond one turn of 80 and of 60 MHz,
unwrapped from two frames; the filters; the errors of a bad configuration."""
import numpy as np
import pytest

import tofkern

pytestmark = pytest.mark.skipif(not hasattr(tofkern, "MultiRoad"), reason="built without the road library")

C = 299792458.0
HZ = (80e6, 60e6)


def frames(seed=1):
    shots = [tofkern.synthetic.demo_frame(seed=seed + k, range_per_turn=C / (2 * f), back_wall=5.7)
             for k, f in enumerate(HZ)]
    return np.concatenate([s.raw.ravel() for s in shots]), shots[0]


def test_the_far_wall_comes_out_unwrapped():
    raw, shot = frames()
    road = tofkern.MultiRoad(shot.camera, HZ, outputs=("distance", "depth", "points", "confidence"))
    assert road.unambiguous_range == pytest.approx(C / (2 * 20e6))
    out = road.process(raw)
    truth = shot.truth.distance
    assert truth.max() > 2 * C / (2 * HZ[1])  # beyond two turns of the longer range
    valid = out["distance"] >= 0
    assert valid.mean() > 0.98  # the dark patch is weak, the marker saturated
    error = np.abs(out["distance"][valid] - truth[valid])
    assert np.median(error) < 1e-3
    assert np.mean(error > 0.3) == 0  # no wrong wrap counts
    assert out["confidence"].shape == (2, 480, 640)
    np.testing.assert_array_equal(out["points"][..., 2], out["depth"])
    np.testing.assert_allclose(out["points"][..., 2][valid], out["distance"][valid] * shot.truth.ray[..., 2][valid],
                               rtol=1e-3, atol=1e-3)


def test_a_single_frequency_folds_the_wall_back():
    raw, shot = frames()
    single = tofkern.Road(shot.camera.to_dict() | {"range": C / (2 * HZ[0])}, outputs=("phase",))
    phase = single.process(raw[:single.frame_bytes // 2])["phase"]
    folded = phase.astype(np.float64) / 32768 * C / (2 * HZ[0])
    ok = phase >= 0
    assert np.mean(np.abs(folded[ok] - shot.truth.distance[ok]) > 0.3) > 0.5


def test_smoothing_an_unchanged_scene_keeps_it_and_a_reset_restarts():
    raw, shot = frames()
    road = tofkern.MultiRoad(shot.camera, HZ, outputs=("distance",), temporal_filter=True, flying_filter=True)
    first = road.process(raw)["distance"]
    np.testing.assert_array_equal(road.process(raw)["distance"], first)
    other, _ = frames(seed=7)
    smoothed = road.process(other)["distance"]
    road.reset()
    restarted = road.process(other)["distance"]
    assert not np.array_equal(smoothed, restarted)


@pytest.mark.parametrize("kwargs, names", [
    ({"frequencies": (80e6,)}, "frequencies"),
    ({"frequencies": (80e6, 60.5)}, "frequencies[1]"),
    ({"frequencies": HZ, "outputs": ("nothing",)}, "outputs"),
    ({"frequencies": HZ, "flying_filter": True, "flying_m": 9}, "flying_m"),
    ({"frequencies": HZ, "temporal_filter": True, "temporal_alpha": 0.0}, "temporal_alpha"),
])
def test_bad_settings_name_the_field(kwargs, names):
    _, shot = frames()
    with pytest.raises(ValueError, match=names.replace("[", r"\[").replace("]", r"\]")):
        tofkern.MultiRoad(shot.camera, **kwargs)


def test_a_camera_file_names_its_frequencies():
    _, shot = frames()
    d = shot.camera.to_dict()
    del d["range"]
    d["frequencies"] = [80, 60]
    camera = tofkern.Camera.from_dict(d)
    assert camera.frequencies == [80e6, 60e6]
    assert camera.range == pytest.approx(C / (2 * 80e6))
    assert tofkern.Camera.from_dict(camera.to_dict()).frequencies == camera.frequencies
    assert tofkern.MultiRoad(camera).unambiguous_range == pytest.approx(C / (2 * 20e6))
    with pytest.raises(ValueError, match="range"):
        tofkern.Camera.from_dict(d | {"range": 7.5})
    with pytest.raises(ValueError, match="frequencies"):
        tofkern.Camera.from_dict(d | {"frequencies": [80]})


def test_a_wrong_frame_size_is_refused():
    raw, shot = frames()
    road = tofkern.MultiRoad(shot.camera, HZ)
    with pytest.raises(ValueError, match="one frame per frequency"):
        road.process(raw[:-4])
