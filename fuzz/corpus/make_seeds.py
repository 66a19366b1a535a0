#!/usr/bin/env python3
"""Writes the seed inputs of every fuzz target into fuzz/corpus/<target>/.

Each target reads its parameters from the front of the input (little-endian,
in the order its LLVMFuzzerTestOneInput takes them) and fills its planes from
the rest, cycling. The seeds put the edge cases of the tests there: sentinels,
codes, limits, counts around whole blocks, rejected factors."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def u8(v): return struct.pack('<B', v & 0xFF)
def u16(v): return struct.pack('<H', v & 0xFFFF)
def i16(v): return struct.pack('<h', v)
def words(*vs): return b''.join(u16(v) for v in vs)
def upto(v): return u16(v)  # Input::upto(max) takes u16 % (max + 1)
def f16(lo, hi, x):  # Input::float_in: 65536 steps from lo to hi
    return u16(round((x - lo) / (hi - lo) * 65535))
def val(lo, hi, x):  # Input::value: selector 0 (in range), then float_in
    return u8(0) + f16(lo, hi, x)
def hostile(k):  # Input::value: selector 224 + k picks entry k of the hostile table
    return u8(224 + k)
NAN, INF, NEG_INF, DENORM, ZERO, NEG_ZERO, HUGE = 0, 2, 3, 4, 10, 11, 12
def large_count(blocks, tail):  # Input::count: one above the small range, tail 1..15
    return u16(0xE000 + tail - 1) + u16(blocks)
def large_side(extra):  # Input::side: small + 1 + extra (less one when a multiple of 4)
    return u16(0xE000) + u16(extra)


def write(target, name, data):
    d = os.path.join(here, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)


# decode: count, level_scale, saturation_limit, raw words
quads = words(0x1005, 0x1000, 0x1FFB, 0x1000)
for n in (0, 1, 7, 8, 9, 17, 640):
    write('decode', f'quads_count_{n}', upto(n) + i16(16) + i16(4095) + quads)
write('decode', 'quads_frame', large_count(2400, 9) + i16(16) + i16(4095) + quads)
write('decode', 'extremes', upto(9) + i16(16) + i16(4095) + words(0x17FF, 0x1800, 0x1800, 0x17FF, 0x0FFF, 0xF005))
write('decode', 'invalid_markers', upto(33) + i16(100) + i16(1000) + words(0x0800, 0xF800, 0x0801, 0x0FFF, 0x1FFF, 0x0000))
write('decode', 'level_255', upto(15) + i16(128) + i16(32767) + bytes([0x10, 0x00, 0xFF, 0xA0, 0x0F, 0xFF]))
write('decode', 'negative_limit', upto(8) + i16(0) + i16(-1) + words(0x0005, 0x1005, 0xE005, 0x2005))
write('decode', 'product_wraps', upto(17) + i16(200) + i16(-14000) + bytes([0x05, 0x00, 0xFF, 0x10, 0x00, 0x80]))

# phase: count, threshold, I and Q planes
pairs = [(1000, 0), (0, 1000), (-1000, 0), (0, -1000), (1000, -1000), (3, 4), (100, -1), (0, 0),
         (32766, -32766), (-32768, 0), (0, -32768), (-32768, 32766), (32765, 5), (5, 32767), (32767, 32765)]
iq = b''.join(i16(i) for i, _ in pairs) + b''.join(i16(q) for _, q in pairs)
for n, threshold in ((15, 0), (1, 16), (9, -5), (8, 32767), (0, 0), (600, 40)):
    write('phase', f'pairs_{n}_threshold_{threshold}', upto(n) + i16(threshold) + iq)
write('phase', 'pairs_frame', large_count(4020, 11) + i16(40) + iq)
write('phase', 'i8cp_flags', upto(8) + i16(100) + words(0x0100, 0x2100, 0x0050, 0xC100, 0x2050, 0x0100, 0x0100, 0x0050,
                                                         0x1000, 0x3FFF, 0xC123, 0x0123, 0x8003, 0x8001, 0x8002, 0x8003))

# pointcloud: count, then phases and scales, then the z offset
codes = [-32768, -32767, -32766, -32765, -32764, -32763, -32762, -1, 0, 1, 16384, 32767]
phases = b''.join(i16(p) for p in codes)
for n in (0, 1, 7, 8, 9, 12, 100):
    write('pointcloud', f'codes_{n}', upto(n) + phases + i16(32767) + i16(-32768) + i16(5000))

write('pointcloud', 'codes_large', large_count(4000, 7) + phases + i16(32767))

# correction: mode, count, then each mode's parameters and planes
edge_phases = b''.join(i16(p) for p in codes + [32000, 8192, 24576])
write('correction', 'tables_gentle', u8(0) + upto(9) + u8(1) + b'\x00' * 72 + u8(0) + edge_phases)
write('correction', 'tables_folding', u8(32) + upto(33) + u8(0) + (u8(0) + b'\xff\x7f') * 24 + u8(2) + edge_phases)
write('correction', 'tables_indirect', u8(64) + upto(17) + u8(1) + (u8(0) + b'\x00\xa0') * 24 + u8(3) + edge_phases)
write('correction', 'gradient_map_one_row', u8(1) + upto(0) + upto(9) + upto(1) + b'\x00' * 42)
write('correction', 'gradient_map', u8(1) + upto(0) + upto(7) + upto(5) + (u8(0) + u16(40000)) * 21)
write('correction', 'parallax', u8(2) + upto(17) + (u8(0) + b'\x00\x80') * 11 + u8(0) + edge_phases)
write('correction', 'parallax_hostile', u8(2) + upto(17) + hostile(NAN) + hostile(INF) + hostile(NEG_ZERO) +
      hostile(ZERO) + hostile(DENORM) + hostile(ZERO) + (u8(0) + b'\x00\x80') * 3 + hostile(HUGE) + hostile(NEG_INF) +
      u8(0) + edge_phases)
write('correction', 'cyclic_hostile', u8(12) + upto(9) + i16(5) + hostile(NAN) + hostile(INF) + hostile(DENORM) +
      hostile(HUGE) + edge_phases)
write('correction', 'offset_cyclic_large', u8(12) + large_count(3000, 5) + edge_phases + i16(-1))
write('correction', 'gradient_map_large', u8(1) + upto(0) + large_side(250) + large_side(180) + hostile(NAN) +
      (u8(0) + u16(40000)) * 20)
write('correction', 'parallax_raw_record', u8(2) + upto(9) + (u8(0) + b'\x00\x80') * 11 + u8(0xFF) + edge_phases)
for n in (0, 1, 7, 9, 65):
    write('correction', f'offset_cyclic_{n}', u8(12) + upto(n) + edge_phases + i16(-1) + b'\x80\x80' * 4)

# binning: factor index (2, 4, 8, 16, 1, 32, 0, 3, 6), width and height steps, then the frame
frame = b''.join(i16(v) for v in (20000, 32767, -1, 0, 10000, 32765, -32768, 3, -3, 5, 0, 16000))
for index, w, h in ((0, 3, 2), (1, 1, 1), (2, 2, 1), (3, 2, 1), (4, 6, 3), (5, 1, 1), (6, 4, 4), (7, 3, 3), (8, 2, 2)):
    write('binning', f'factor_index_{index}', u8(index) + upto(w) + upto(h) + u8(200) + u8(0) + frame + i16(3000))
write('binning', 'any_size', u8(1) + upto(1) + upto(1) + u8(0) + upto(6) + upto(4) + frame + i16(-5))
write('binning', 'width_12_height_8', u8(2) + upto(0) + upto(0) + u8(0) + upto(12) + upto(8) + frame + i16(100))

# geometry: projections (flag 1) or fields (flag 0); projections: width, height, mode (bits 0-1: 0 plausible,
# 2 moderate, 3 arbitrary; bit 2: no distortion), then the camera fields
write('geometry', 'projection_undistorted', u8(1) + upto(9) + upto(7) + u8(4) + val(-200, 400, 100) * 2 +
      val(-40, 80, 4) + val(-40, 80, 3) + b'\x00' * 15)
write('geometry', 'projection_distorted', u8(1) + upto(12) + upto(12) + u8(0) + val(-200, 400, 60) +
      val(-200, 400, 60) + val(-40, 80, 6) + val(-40, 80, 6) + val(-1, 1, -0.3) + val(-1, 1, 0.1) + val(-1, 1, 0) +
      val(-0.1, 0.1, 0.001) + val(-0.1, 0.1, -0.002))
write('geometry', 'projection_moderate', u8(1) + upto(12) + upto(10) + u8(2) + f16(20, 400, 8) + f16(20, 400, 8) +
      f16(0, 12, 6) + f16(0, 10, 5) + f16(-0.3, 0.3, -0.3) + f16(-0.1, 0.1, 0.1) + f16(-0.02, 0.02, 0.0) +
      f16(-0.01, 0.01, 0.001) + f16(-0.01, 0.01, -0.002))
write('geometry', 'projection_moderate_fisheye', u8(1) + upto(12) + upto(10) + u8(6) + f16(20, 400, 7) +
      f16(20, 400, 7) + f16(0, 12, 6) + f16(0, 10, 5) + b'\x00' * 10)
write('geometry', 'projection_large', u8(1) + large_side(200) + large_side(150) + u8(2) + f16(20, 400, 300) * 2 +
      f16(0, 320, 160) + f16(0, 240, 120) + f16(-0.3, 0.3, -0.2) + f16(-0.1, 0.1, 0.05) + b'\x00' * 6)
write('geometry', 'projection_any_record', u8(1) + upto(5) + upto(5) + u8(3) + (u8(1) + b'\x00\x00\xc0\x7f') * 11)
write('geometry', 'projection_hostile_record', u8(1) + upto(5) + upto(5) + u8(3) +
      b''.join(u8(0) + u8(k) for k in (0, 2, 4, 10, 11, 12, 16, 3, 6, 8, 1)))
write('geometry', 'fields', u8(0) + upto(17) + val(0, 60, 40) + i16(10000) + u8(0) + b'\x00\x80\xff\xff' * 8)
write('geometry', 'fields_any_projection', u8(0) + upto(9) + u8(255) + b'\x00\x00\x80\x7f' + i16(-1) + u8(1) +
      b'\x00\x00\xc0\x7f\x00\x00\x80\xff')
write('geometry', 'fields_hostile', u8(0) + large_count(2000, 3) + hostile(HUGE) + i16(0) + u8(0) + u8(255) +
      b'\x00\x80\xff\xff' * 8)

# registration: width, height, arbitrary (< 40), extrinsics, camera, planes
plausible = u8(200) + (u8(0) + b'\x00\x80') * 23
for w, h in ((1, 1), (3, 1), (5, 3), (9, 1), (17, 2), (0, 4)):
    write('registration', f'uv_{w}x{h}', upto(w) + upto(h) + plausible + i16(32000) + i16(32001) + i16(-1) + i16(0))
write('registration', 'frame', large_side(400) + large_side(300) + plausible + i16(32000) + i16(-1))
write('registration', 'hostile_camera', upto(9) + upto(2) + u8(200) + hostile(NAN) * 4 + (u8(0) + b'\x00\x80') * 8 +
      hostile(ZERO) * 2 + hostile(INF) + hostile(DENORM) + (u8(0) + b'\x00\x80') * 7 + i16(100))
write('registration', 'any_floats', upto(7) + upto(3) + u8(0) + b'\x00\x00\xc0\x7f' * 23 + b'\x00\x00\x80\xbf')

# image: width, height, misalignment, pixels
write('image', 'mirror_frame', large_side(300) + large_side(400) + upto(3) + words(1, 2, 3))
for w, h in ((4, 1), (3, 1), (1, 5), (16, 2), (32, 3), (17, 2), (0, 3), (300, 9)):
    write('image', f'mirror_{w}x{h}', upto(w) + upto(h) + upto(1) + words(1, 2, 3, 4, 0xFFFF, 0x8000))

# cli: a first byte below 128 makes the rest a camera description; 128 and
# above a process run: layout pick, width, height, binning, ply, file choices,
# then the raw file
valid_camera = (b'{"intrinsics": {"image_width": 8, "image_height": 6, "fx": 9.5, "fy": 9.0, "cx": 4.5, "cy": 3.5,'
                b' "k1": -0.1, "p2": 0.001}, "range": 5.0, "light_position": [0.02, 0, 0], "pixel_size": 1e-5,'
                b' "cyclic_error": {"model": "direct", "coefficients": [0.01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,'
                b' 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]}, "gradient_coefficients": [0.001, 0, 0, 0, 0, 0, 0, 0, 0, 0,'
                b' 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], "confidence_threshold": 20,'
                b' "saturation": {"level_scale": 16, "limit": 4095}}')
write('cli', 'camera_valid', b'\x00' + valid_camera)
write('cli', 'camera_minimal', b'\x00' + b'{"intrinsics": {"image_width": 1, "image_height": 1, "fx": 1, "fy": 1,'
      b' "cx": 0, "cy": 0}, "range": 1}')
write('cli', 'camera_missing_range', b'\x00' + b'{"intrinsics": {"image_width": 4, "image_height": 4, "fx": 1,'
      b' "fy": 1, "cx": 0, "cy": 0}}')
write('cli', 'camera_wrong_types', b'\x00' + b'{"intrinsics": [1, 2], "range": "far", "confidence_threshold": 1.5}')
write('cli', 'camera_threshold_range', b'\x00' + b'{"intrinsics": {"image_width": 4, "image_height": 4, "fx": 1,'
      b' "fy": 1, "cx": 0, "cy": 0}, "range": 1, "confidence_threshold": 40000}')
# An integer past the signed 64-bit range must not wrap into an accepted value.
write('cli', 'camera_threshold_wraps', b'\x00' + b'{"intrinsics": {"image_width": 4, "image_height": 4, "fx": 1,'
      b' "fy": 1, "cx": 0, "cy": 0}, "range": 1, "confidence_threshold": 18446744073709551615}')
write('cli', 'camera_not_json', b'\x00' + b'{"intrinsics": ')
# A number past the double range: the parser's overflow error must also be
# reported as a camera error.
write('cli', 'camera_number_overflow', b'\x00' + b'{"range": 1e999}')
frame_bytes = [8, 12, 8, 8, 12, 8, 12, 8, 16, 0, 0]  # per pixel; 0: 32 bytes per 8 pixels
for pick, w, h, flags, frames in ((0, 8, 6, 0x00, 2), (1, 8, 6, 0x01, 1), (4, 8, 6, 0x00, 1), (8, 4, 4, 0x01, 1),
                                  (9, 8, 6, 0x00, 1), (10, 8, 6, 0x00, 1), (3, 3, 5, 0x01, 1), (0, 0, 6, 0x01, 1),
                                  (0, 8, 6, 0x03, 1), (0, 8, 6, 0x05, 1), (6, 7, 3, 0x00, 1)):
    per = frame_bytes[pick] * w * h if frame_bytes[pick] else (w * h + 7) // 8 * 32
    raw = (bytes(range(256)) * 64)[:max(per * frames, 16)]
    params = u8(pick) + upto(w) + upto(h) + u8(flags & 1) + u8(1) + u8(1 | (flags & 6))
    write('cli', f'process_layout_{pick}_{w}x{h}_{flags}', b'\x80' + params + raw)
# An output folder that holds files already: a user's, and one of the run's own names
# that a successful run replaces whole; a failed run (raw file missing) must leave both.
# Twice into the same folder: refused the second time, or replaced with --overwrite.
for name, files in (('process_into_folder', 0x09), ('process_replacing', 0x19), ('process_failing_in_folder', 0x1B),
                    ('process_twice', 0x41), ('process_twice_overwrite', 0xC1)):
    raw = (bytes(range(256)) * 64)[:8 * 8 * 6]
    write('cli', name, b'\x80' + u8(0) + upto(8) + upto(6) + u8(0) + u8(1) + u8(files) + raw)
