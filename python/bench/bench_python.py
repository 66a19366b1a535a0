"""Benchmarks of the Python package at 640x480 (the demo frame):

1. the numpy chain a Python user would write (decode, arctan2, |I| + |Q|, scaling,
   products with the ray planes) against Road.process on one thread and on all cores;
2. the cost of a Python call over the C call for a few exports (the C call through
   ctypes on the same buffers) and the fixed cost per call;
3. threads calling one export at once, the GIL released.

    PYTHONPATH=build/release/python /usr/bin/python3 python/bench/bench_python.py
"""
import ctypes
import os
import threading
import time

import numpy as np

import tofkern
from tofkern import kernels


def best(fn, repeats=30, inner=1):
    """The fastest of `repeats` runs: the figure least disturbed by other work on the machine."""
    times = []
    for _ in range(repeats):
        t = time.perf_counter()
        for _ in range(inner):
            fn()
        times.append((time.perf_counter() - t) / inner)
    return min(times)


def numpy_chain(raw, rays, scale):
    """Decoding (12-bit two's complement, validity bits), phase by arctan2, confidence
    |I| + |Q|, phase to distance, distance times the ray planes: float32 throughout."""
    v = ((raw & 0x0FFF).astype(np.int16) ^ 0x800) - 0x800
    valid = np.all(raw & 0xF000, axis=0)
    i = 2 * (v[0] - v[2])
    q = 2 * (v[1] - v[3])
    phase = np.arctan2(-q.astype(np.float32), i.astype(np.float32))
    phase = np.where(phase < 0, phase + np.float32(2 * np.pi), phase)
    confidence = np.abs(i) + np.abs(q)
    distance = phase * scale
    distance[~valid] = np.nan
    return distance[None] * rays, confidence


def main():
    frame = tofkern.synthetic.demo_frame(seed=1)
    cam = frame.camera
    raw = frame.raw
    n = cam.width * cam.height
    rays = frame.truth.ray.transpose(2, 0, 1).astype(np.float32).copy()
    scale = np.float32(cam.range / (2 * np.pi))
    print(f"tofkern Python benchmarks, {cam.width}x{cam.height}, {os.cpu_count()} logical cores\n")

    t_numpy = best(lambda: numpy_chain(raw, rays, scale), 20)
    print(f"numpy chain                        {t_numpy * 1e3:8.3f} ms")
    lib = ctypes.CDLL(kernels.library_path())
    i = np.zeros(n, np.int16)
    q = np.zeros(n, np.int16)
    phase = np.zeros(n, np.int16)
    conf = np.zeros(n, np.int16)
    projection = kernels.radial_to_cartesian_projection_estimate_scalar(cam.intrinsics, cam.width, cam.height)
    vectors = kernels.radial_to_cartesian_vector_field_float_scalar(projection, cam.range)
    vertices = np.zeros(3 * n, np.float32)
    p = lambda a: ctypes.c_void_p(a.ctypes.data)  # noqa: E731
    n64 = ctypes.c_uint64(n)

    def three_ctypes():
        lib.tofkern_quads_to_i_and_q_simd(p(raw), p(i), p(q), n64)
        lib.tofkern_i_and_q_to_phase_and_confidence_simd(p(i), p(q), p(phase), p(conf), ctypes.c_int16(60), n64)
        lib.tofkern_phase_to_vertices_float_simd(p(phase), p(vectors), p(vertices), n64)

    t_three = best(three_ctypes, 50)
    print(f"three simd calls through ctypes    {t_three * 1e3:8.3f} ms   (numpy / ctypes: {t_numpy / t_three:.1f}x)")

    if hasattr(tofkern, "Road"):
        # The numpy chain's stages only (no cyclic error or parallax correction, points and
        # confidence), then the whole road of the demo camera.
        plain = cam.to_dict()
        for key in ("cyclic_error", "light_position", "gradient_coefficients"):
            plain.pop(key, None)
        for label_road, camera, outputs in (("numpy's stages", tofkern.Camera.from_dict(plain), ("points", "confidence")),
                                            ("whole road", cam, ("depth", "points", "confidence", "phase"))):
          for threads in (1, 4, 0):
            road = tofkern.Road(camera, threads=threads, outputs=outputs)
            t_road = best(lambda: road.process(raw), 50)
            reused = road.process(raw)
            t_reuse = best(lambda: road.process(raw, out=reused), 50)
            t_c = min(road._road._time_c_process(raw, 5) for _ in range(30))
            label = label_road + (", 1 thread" if threads == 1 else f", {road.threads} threads")
            print(f"Road.process, {label:28s} {t_road * 1e3:7.3f} ms (out= {t_reuse * 1e3:.3f} ms)  numpy chain / Road: "
                  f"{t_numpy / t_road:4.1f}x  C road call {t_c * 1e3:.3f} ms, Python overhead "
                  f"{(t_road - t_c) / t_c * 100:+.1f} % new arrays, {(t_reuse - t_c) / t_c * 100:+.1f} % out=")
    else:
        print("Road.process: not built (no road library)")

    print("\nper call, Python against the same C call through ctypes (out= given, arrays aligned):")
    out_pc = (np.empty_like(phase), np.empty_like(conf))
    i2 = i.reshape(cam.height, cam.width)
    cases = [
        ("i_and_q_to_phase_and_confidence_simd",
         lambda: kernels.i_and_q_to_phase_and_confidence_simd(i, q, 60, out=out_pc),
         lambda: lib.tofkern_i_and_q_to_phase_and_confidence_simd(p(i), p(q), p(phase), p(conf), ctypes.c_int16(60), n64)),
        ("quads_to_i_and_q_simd", lambda: kernels.quads_to_i_and_q_simd(raw, out=(i, q)),
         lambda: lib.tofkern_quads_to_i_and_q_simd(p(raw), p(i), p(q), n64)),
        ("phase_to_vertices_float_simd", lambda: kernels.phase_to_vertices_float_simd(phase, vectors, out=vertices),
         lambda: lib.tofkern_phase_to_vertices_float_simd(p(phase), p(vectors), p(vertices), n64)),
        ("add_phase_offset_simd", lambda: kernels.add_phase_offset_simd(phase, 5, out=conf),
         lambda: lib.tofkern_add_phase_offset_simd(p(phase), p(conf), ctypes.c_int16(5), n64)),
        ("mirror_16bpp_simd", lambda: kernels.mirror_16bpp_simd(raw[0], out=raw[1].copy()),
         None),
    ]
    for name, py_call, c_call in cases:
        t_py = best(py_call, 50, 5)
        if c_call is None:
            print(f"  {name:38s} python {t_py * 1e6:8.1f} us")
            continue
        t_c = best(c_call, 50, 5)
        print(f"  {name:38s} python {t_py * 1e6:8.1f} us   C {t_c * 1e6:8.1f} us   overhead {(t_py - t_c) / t_c * 100:+5.1f} %")
    small_i, small_q = np.zeros(8, np.int16), np.zeros(8, np.int16)
    small_out = (np.zeros(8, np.int16), np.zeros(8, np.int16))
    t_small_py = best(lambda: kernels.i_and_q_to_phase_and_confidence_simd(small_i, small_q, 0, out=small_out), 50, 200)
    t_small_alloc = best(lambda: kernels.i_and_q_to_phase_and_confidence_simd(small_i, small_q, 0), 50, 200)
    t_small_c = best(lambda: lib.tofkern_i_and_q_to_phase_and_confidence_simd(
        p(small_i), p(small_q), p(small_out[0]), p(small_out[1]), ctypes.c_int16(0), ctypes.c_uint64(8)), 50, 200)
    print(f"  fixed cost, 8 pixels: python {t_small_py * 1e6:.2f} us with out=, {t_small_alloc * 1e6:.2f} us allocating; "
          f"ctypes {t_small_c * 1e6:.2f} us")
    del i2

    print("\nthreads, each calling i_and_q_to_phase_and_confidence_simd on its own 640x480 planes (GIL released):")
    rng = np.random.default_rng(1)
    base = None
    for threads in (1, 2, 4, 8):
        planes = [(rng.integers(-3000, 3000, n).astype(np.int16), rng.integers(-3000, 3000, n).astype(np.int16))
                  for _ in range(threads)]
        outs = [(np.empty(n, np.int16), np.empty(n, np.int16)) for _ in range(threads)]
        calls = 40

        def run_once():
            barrier = threading.Barrier(threads + 1)

            def work(k):
                barrier.wait()
                for _ in range(calls):
                    kernels.i_and_q_to_phase_and_confidence_simd(*planes[k], 60, out=outs[k])

            pool = [threading.Thread(target=work, args=(k,)) for k in range(threads)]
            for t in pool:
                t.start()
            start = time.perf_counter()
            barrier.wait()
            for t in pool:
                t.join()
            return threads * calls / (time.perf_counter() - start)

        rate = max(run_once() for _ in range(5))  # the best of five: the least disturbed
        base = base or rate
        print(f"  {threads} thread(s): {rate:8.0f} calls/s   {rate / base:4.2f}x one thread")


if __name__ == "__main__":
    main()
