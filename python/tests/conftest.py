"""Shared fixtures: the C library loaded through ctypes as the reference, and
planes with every code and limit the exports treat apart."""
import ctypes
import os
import re

import numpy as np
import pytest

import tofkern
from tofkern import kernels

HEADER = os.path.join(os.path.dirname(__file__), "..", "..", "include", "tofkern.h")


class Light(ctypes.Structure):
    _fields_ = [("x", ctypes.c_float), ("y", ctypes.c_float), ("z", ctypes.c_float)]


_SCALARS = {"int16_t": ctypes.c_int16, "uint64_t": ctypes.c_uint64, "float": ctypes.c_float,
            "tofkern_light_position": Light}


def parse_header():
    """{name without prefix: [(C type, parameter name)]} from the public header."""
    text = open(HEADER).read()
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    out = {}
    for m in re.finditer(r"TOFKERN_API\s+void\s+tofkern_(\w+)\s*\(([^)]*)\)", text):
        params = []
        for p in m.group(2).split(","):
            p = " ".join(p.split())
            name = re.search(r"(\w+)$", p).group(1)
            params.append((p[: -len(name)].strip(), name))
        out[m.group(1)] = params
    return out


class Reference:
    """Calls an export through ctypes on copies of the arrays in 64-byte aligned
    buffers padded by 4 KiB: every contract of the header is met."""

    PAD = 4096

    def __init__(self):
        self.lib = ctypes.CDLL(kernels.library_path())
        self.protos = parse_header()
        self._keep = []

    def buffer(self, array):
        raw = np.zeros(array.nbytes + 2 * self.PAD + 64, dtype=np.uint8)
        start = (-raw.ctypes.data) % 64
        view = raw[start:start + array.nbytes + self.PAD]
        view[: array.nbytes] = np.ascontiguousarray(array).view(np.uint8).ravel()
        self._keep.append(raw)
        return view

    def planes(self, array):
        """Four separately padded planes and the array of their pointers."""
        planes = [self.buffer(np.ascontiguousarray(array[k])) for k in range(4)]
        ptrs = (ctypes.c_void_p * 4)(*[p.ctypes.data for p in planes])
        self._keep.append(ptrs)
        return ptrs

    def __call__(self, name, arrays, scalars, outputs):
        """arrays: inputs by C name; scalars: by C name; outputs: {name: (dtype, shape)}.
        Returns {name: array} of the outputs."""
        args, results = [], {}
        for ctype, pname in self.protos[name]:
            if pname in outputs:
                dtype, shape = outputs[pname]
                template = np.zeros(shape, dtype=dtype)
                buf = self.buffer(template)
                results[pname] = (buf, template)
                args.append(ctypes.c_void_p(buf.ctypes.data))
            elif pname == "quad_planes":
                args.append(self.planes(arrays["quads"]))
            elif "*" in ctype:
                args.append(ctypes.c_void_p(self.buffer(arrays[pname]).ctypes.data))
            elif ctype == "tofkern_light_position":
                args.append(Light(*scalars[pname]))
            else:
                args.append(_SCALARS[ctype](scalars[pname]))
        getattr(self.lib, "tofkern_" + name)(*args)
        self._keep.clear()
        return {k: buf[: t.nbytes].view(t.dtype).reshape(t.shape).copy() for k, (buf, t) in results.items()}


@pytest.fixture(scope="session")
def reference():
    return Reference()


def int16_plane(rng, n):
    """Random int16 with the codes, sentinels and limits mixed in."""
    v = rng.integers(-32768, 32768, n, dtype=np.int64)
    small = rng.integers(-3000, 3000, n)
    v = np.where(rng.random(n) < 0.5, small, v)
    specials = np.array([32767, 32765, -32767, -32766, -32765, -32764, -32768, 0, 1, -1, 32766, -32762, -32763])
    mask = rng.random(n) < 0.1
    v[mask] = rng.choice(specials, mask.sum())
    return v.astype(np.int16)


def misaligned(array, offset_bytes=2):
    """A copy of `array` whose data starts `offset_bytes` past a 64-byte boundary and
    ends exactly where the array ends (no room for whole blocks past it)."""
    raw = np.zeros(array.nbytes + 128, dtype=np.uint8)
    start = (-raw.ctypes.data) % 64 + offset_bytes
    view = raw[start:start + array.nbytes].view(array.dtype).reshape(array.shape)
    view[...] = array
    return view
