"""Raw capture files: whole frames one after the other, in one of the layouts
of the ``tofkern`` tool."""
from __future__ import annotations

import os
import stat
from typing import Iterator

import numpy as np

# Bytes a pixel of each layout (0: blocks of 8 pixels in 32 bytes).
LAYOUTS = {"generic": 8, "tarn": 12, "proto1": 8, "tarn-1.1-16": 8, "tarn-1.1-24": 12, "tarn-2.0-16": 8,
           "tarn-2.0-24": 12, "quill-16": 8, "quill-32": 16, "i8iq": 0, "i8cp": 0}
_DTYPES = {8: np.uint16, 12: np.uint8, 16: np.uint16}


def frame_bytes(layout: str, width: int, height: int) -> int:
    """Bytes of one frame of width x height pixels in `layout`."""
    if layout not in LAYOUTS:
        raise ValueError(f"layout: unknown layout '{layout}' (one of {', '.join(LAYOUTS)})")
    for name, v in (("width", width), ("height", height)):
        if isinstance(v, bool) or not isinstance(v, (int, np.integer)):
            raise TypeError(f"{name}: expected an integer")
        if v <= 0:
            raise ValueError(f"{name}: must be positive")
    n = int(width) * int(height)
    per = LAYOUTS[layout]
    return per * n if per else (n + 7) // 8 * 32


def _frame_array(data: bytes, layout: str, width: int, height: int) -> np.ndarray:
    per = LAYOUTS[layout]
    if per == 0:
        dtype = np.uint16 if layout == "i8cp" else np.int16
        return np.frombuffer(data, dtype=dtype).copy()
    arr = np.frombuffer(data, dtype=_DTYPES[per]).copy()
    if per == 8:
        return arr.reshape(4, height, width)
    if per == 12:
        return arr.reshape(4, height, width, 3)
    return arr.reshape(4, height, width, 2)


def read_raw(path: "str | os.PathLike", layout: str, width: int, height: int) -> Iterator[np.ndarray]:
    """Yields the frames of a raw file as numpy arrays: (4, H, W) uint16 planes (8-byte layouts),
    (4, H, W, 3) uint8 (three-byte samples), (4, H, W, 2) uint16 (quill-32 tap words), or the
    flat stream of blocks (i8iq int16, i8cp uint16). A file that is not a regular file, is empty or
    is not a whole number of frames raises ValueError before any frame is yielded."""
    size = frame_bytes(layout, width, height)
    path = os.fspath(path)
    info = os.stat(path)
    if not stat.S_ISREG(info.st_mode):  # a device or FIFO would read without end or block
        raise ValueError(f"{path}: the raw file is not a regular file")
    total = info.st_size
    if total == 0:
        raise ValueError(f"{path}: the raw file is empty")
    if total % size:
        raise ValueError(f"{path}: {total} bytes are not a whole number of {layout} frames of {width}x{height} "
                         f"({size} bytes each)")
    with open(path, "rb") as f:
        for _ in range(total // size):
            data = f.read(size)
            if len(data) != size:
                raise ValueError(f"{path}: the file was truncated while reading")
            yield _frame_array(data, layout, width, height)
