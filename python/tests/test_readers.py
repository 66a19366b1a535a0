"""tofkern.Camera reads files as the tool does: the same bounds on size and depth, the same
refusal of unknown and repeated keys, the same one-line message (as ValueError) for hostile
input: deep nesting, devices, huge files, random bytes."""
import json
import os
import re
import subprocess

import numpy as np
import pytest

import tofkern

LENS = {"image_width": 64, "image_height": 48, "fx": 50.0, "fy": 50.0, "cx": 32.0, "cy": 24.0}
CAMERA = {"intrinsics": LENS, "range": 7.5}
CALIBRATION = """%YAML:1.0
---
image_width: 64
image_height: 48
camera_matrix: !!opencv-matrix
   rows: 3
   cols: 3
   dt: d
   data: [ 50., 0., 32., 0., 50., 24., 0., 0., 1. ]
distortion_coefficients: !!opencv-matrix
   rows: 1
   cols: 5
   dt: d
   data: [ -0.1, 0.01, 0., 0., 0. ]
"""


def camera_text(**changes):
    return json.dumps(dict(CAMERA, **changes))


def deep(opening, closing, levels, inner=""):
    return opening * levels + inner + closing * levels


# (what, reader, file contents): nesting far past what a recursive parser's stack holds.
DEEP_FILES = [
    ("yaml flow", "opencv", "%YAML:1.0\n---\nx: " + deep("[", "]", 50000) + "\n"),
    ("yaml block", "opencv", "%YAML:1.0\n---\nx: " + "- " * 50000 + "1\n"),
    ("yaml keys", "opencv", "%YAML:1.0\n---\n" + "a:" * 50000 + " 1\n"),
    ("xml", "opencv", "<?xml version=\"1.0\"?>\n<opencv_storage>\n" + deep("<a>", "</a>", 50000) + "\n</opencv_storage>\n"),
    ("opencv json", "opencv", "{\"a\": " + deep("[", "]", 100000) + "}"),
    ("camera arrays", "json", camera_text()[:-1] + ", \"gradient_coefficients\": " + deep("[", "]", 100000) + "}"),
    ("camera objects", "json", "{\"range\": " + deep("{\"a\": ", "}", 100000, "1") + "}"),
]


@pytest.mark.parametrize("what, reader, text", DEEP_FILES, ids=[c[0] for c in DEEP_FILES])
def test_deep_nesting_is_refused_in_one_line(tmp_path, what, reader, text):
    path = tmp_path / "nested"
    path.write_text(text)
    with pytest.raises(ValueError) as info:
        if reader == "opencv":
            tofkern.Camera.from_opencv(path, range=7.5)
        else:
            tofkern.Camera.from_json(path)
    message = str(info.value)
    assert message.startswith(f"{path}: nested more than ") and "\n" not in message


def test_deep_text_and_dictionaries_are_refused_too():
    with pytest.raises(ValueError, match="^camera: nested more than 64 levels deep"):
        tofkern.Camera.from_json("{\"range\": " + deep("[", "]", 100000) + "}")
    nested = {}
    inner = nested
    for _ in range(100000):
        inner["a"] = {}
        inner = inner["a"]
    looped = dict(CAMERA)
    looped["saturation"] = looped  # a dictionary that holds itself
    for description in (dict(CAMERA, range=nested), looped):
        with pytest.raises(ValueError, match="^camera: nested more than 64 levels deep"):
            tofkern.Camera.from_dict(description)


@pytest.fixture
def not_files(tmp_path):
    huge = tmp_path / "huge.json"
    with open(huge, "wb") as f:
        f.truncate(4 << 30)  # sparse: nothing is written
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    return [("/dev/zero", "is a character device, not a regular file"), (str(fifo), "is a FIFO, not a regular file"),
            (str(huge), "has 4294967296 bytes; at most 1048576 are accepted"),
            (str(tmp_path), "is a folder, not a regular file")]


def test_devices_fifos_folders_and_huge_files_are_refused_unread(not_files):
    for path, message in not_files:
        for read in (tofkern.Camera.from_json, lambda p: tofkern.Camera.from_opencv(p, range=7.5)):
            with pytest.raises(ValueError, match=re.escape(f"{path}' {message}")):
                read(path)


def test_raw_frames_come_from_regular_files_only(not_files):
    for path, _ in not_files[:2] + not_files[3:]:  # the huge sparse file is a regular file
        with pytest.raises(ValueError, match=re.escape(f"{path}: the raw file is not a regular file")):
            next(tofkern.read_raw(path, "generic", 16, 4))


# (description, message): what the old reader let through or let the last copy win.
KEYS = [
    (camera_text(cyclic_eror={"coefficients": [0] * 24}),
     'unknown key "cyclic_eror" \u2014 did you mean "cyclic_error"?'),
    (camera_text(intrinsics=dict(LENS, image_widht=64)),
     'unknown key "intrinsics.image_widht" \u2014 did you mean "intrinsics.image_width"?'),
    (camera_text(saturation={"limt": 100}), 'unknown key "saturation.limt" \u2014 did you mean "saturation.limit"?'),
    (camera_text()[:-1] + ", \"range\": 99}", 'key "range" is given twice'),
    (camera_text()[:-1] + ", \"saturation\": {\"limit\": 1, \"limit\": 2}}", 'key "limit" is given twice'),
]


@pytest.mark.parametrize("text, message", KEYS)
def test_unknown_and_repeated_keys_are_errors(tmp_path, text, message):
    with pytest.raises(ValueError, match=re.escape("camera: " + message)):
        tofkern.Camera.from_json(text)
    path = tmp_path / "camera.json"
    path.write_text(text)
    with pytest.raises(ValueError, match=re.escape(f"{path}: {message}")):
        tofkern.Camera.from_json(path)
    if "given twice" not in message:  # a dictionary cannot hold a key twice
        with pytest.raises(ValueError, match=re.escape("camera: " + message)):
            tofkern.Camera.from_dict(json.loads(text))


@pytest.mark.parametrize("value, message", [
    (1e308, "'range' must lie in 0..1e+05 metres"),
    (1e39, "'range' must lie in 0..1e+05 metres"),
    (float("nan"), "'range' is not a finite number"),
    (float("inf"), "'range' is not a finite number"),
    ("far", "'range' must be a number"),
    (np.float32(0), "'range' must be positive"),
])
def test_numbers_out_of_range_name_the_range_allowed(value, message):
    with pytest.raises(ValueError, match=re.escape("camera: " + message)):
        tofkern.Camera.from_dict(dict(CAMERA, range=value))


def random_texts():
    rng = np.random.default_rng(30)
    noise = [rng.integers(0, 256, n, dtype=np.uint8).tobytes() for n in (1, 17, 4096, 100000)]
    printable = rng.integers(32, 127, 20000, dtype=np.uint8).tobytes()
    return noise + [printable, b"%YAML:1.0\n" + noise[2], b"<?xml version=\"1.0\"?>\n" + noise[2], b"{" + noise[2],
                    b"%YAML:1.0\n" + printable, b"\x00" * 1000]


@pytest.mark.parametrize("data", random_texts(), ids=lambda d: f"{len(d)}-bytes")
def test_random_bytes_are_no_calibration_file(tmp_path, data):
    path = tmp_path / "calibration.yml"
    path.write_bytes(data)
    with pytest.raises(ValueError) as info:
        tofkern.Camera.from_opencv(path, range=7.5)
    assert str(info.value).startswith(f"{path}: ") and "\n" not in str(info.value)


def test_a_calibration_file_reads_as_the_tools_does(tmp_path):
    path = tmp_path / "calibration.yml"
    path.write_text(CALIBRATION)
    cam = tofkern.Camera.from_opencv(path, range=7.5, confidence_threshold=10)
    assert cam.intrinsics.tolist() == [64, 48, 50, 50, 32, 24, np.float32(-0.1), np.float32(0.01), 0, 0, 0]
    assert cam.range == 7.5 and cam.confidence_threshold == 10


@pytest.fixture(scope="module")
def tool():
    path = os.environ.get("TOFKERN_TOOL")
    if not path or not os.access(path, os.X_OK):
        pytest.skip("no tofkern tool in this build (TOFKERN_TOOL)")
    return path


def test_python_and_the_tool_say_the_same(tool, tmp_path):
    """One reader: for each bad file the ValueError is the tool's error line."""
    raw = tmp_path / "frame.raw"
    raw.write_bytes(bytes(64 * 48 * 8))
    files = {"typo.json": KEYS[0][0], "twice.json": KEYS[3][0], "far.json": camera_text(range=1e308),
             "deep.json": "{\"range\": " + deep("[", "]", 100000) + "}", "broken.json": camera_text()[:-3]}
    for name, text in files.items():
        path = tmp_path / name
        path.write_text(text)
        r = subprocess.run([tool, "process", str(raw), "-c", str(path), "-o", str(tmp_path / "out")],
                           capture_output=True, text=True, timeout=60)
        with pytest.raises(ValueError) as info:
            tofkern.Camera.from_json(path)
        assert r.returncode != 0 and r.stderr.strip().splitlines()[-1] == f"tofkern: error: {info.value}", name
    calibration = tmp_path / "deep.yml"
    calibration.write_text(DEEP_FILES[0][2])
    r = subprocess.run([tool, "process", str(raw), "-c", str(tmp_path / "far.json"), "--calibration", str(calibration),
                        "-o", str(tmp_path / "out")], capture_output=True, text=True, timeout=60)
    with pytest.raises(ValueError) as info:
        tofkern.Camera.from_opencv(calibration, range=7.5)
    assert r.stderr.strip().splitlines()[-1] == f"tofkern: error: {info.value}"
