"""Type stubs of tofkern.kernels (written by python/make_stubs.py)."""
from typing import Optional, Sequence, Tuple, Union

import numpy as np

_Out = Union[None, np.ndarray, Sequence[Optional[np.ndarray]]]

def library_path() -> str: ...

def add_phase_offset_scalar(phase: np.ndarray, offset: int, *, out: _Out = None) -> np.ndarray:
    """Adds `offset` counts to every valid phase (p >= 0 becomes (p + offset) & 0x7FFF); negative values pass."""

def add_phase_offset_simd(phase: np.ndarray, offset: int, *, out: _Out = None) -> np.ndarray:
    """Adds `offset` counts to every valid phase (p >= 0 becomes (p + offset) & 0x7FFF); negative values pass."""

def cyclic_error_correction_lut(phase: np.ndarray, lut: np.ndarray, *, out: _Out = None) -> np.ndarray:
    """Cyclic error correction through a table: corrected = lut[p + 32768], `lut` 65536 int16."""

def cyclic_error_correction_scalar(phase: np.ndarray, coefficients: np.ndarray, *, out: _Out = None) -> np.ndarray:
    """Four-term cyclic error correction, `coefficients` (4 float32, radians) of cos 2phi, sin 2phi, cos 4phi, sin 4phi. scalar: values <= -32762 pass; simd: values <= -32763 pass, may differ by one count."""

def cyclic_error_correction_simd(phase: np.ndarray, coefficients: np.ndarray, *, out: _Out = None) -> np.ndarray:
    """Four-term cyclic error correction, `coefficients` (4 float32, radians) of cos 2phi, sin 2phi, cos 4phi, sin 4phi. scalar: values <= -32762 pass; simd: values <= -32763 pass, may differ by one count."""

def depth_float_to_uv_float_scalar(depth: np.ndarray, directions: np.ndarray, extrinsics: np.ndarray, intrinsics: np.ndarray, *, out: _Out = None) -> np.ndarray:
    """Normalised (u, v) (height, width, 2) float32 in a second camera for every pixel of a float32 depth image (height, width): point = depth x direction (3 planes) + translation, projected with `intrinsics` (11 float32) and divided by its image size; `extrinsics` 12 float32 (rotation, unused here, and translation). Invalid depth (below 0) or outside [0, 1): -3.4028235e38."""

def depth_float_to_uv_float_simd(depth: np.ndarray, directions: np.ndarray, extrinsics: np.ndarray, intrinsics: np.ndarray, *, out: _Out = None) -> np.ndarray:
    """Normalised (u, v) (height, width, 2) float32 in a second camera for every pixel of a float32 depth image (height, width): point = depth x direction (3 planes) + translation, projected with `intrinsics` (11 float32) and divided by its image size; `extrinsics` 12 float32 (rotation, unused here, and translation). Invalid depth (below 0) or outside [0, 1): -3.4028235e38."""

def depth_int16_to_uv_float_scalar(depth: np.ndarray, directions: np.ndarray, extrinsics: np.ndarray, intrinsics: np.ndarray, *, out: _Out = None) -> np.ndarray:
    """The same from an int16 depth image in millimetres (above 32000 as unsigned: invalid)."""

def depth_int16_to_uv_float_simd(depth: np.ndarray, directions: np.ndarray, extrinsics: np.ndarray, intrinsics: np.ndarray, *, out: _Out = None) -> np.ndarray:
    """The same from an int16 depth image in millimetres (above 32000 as unsigned: invalid)."""

def fjord_tarn_proto1_quads_to_i_and_q_scalar(quads: np.ndarray, *, out: _Out = None) -> Tuple[np.ndarray, np.ndarray]:
    """proto1 frame to I and Q: 4 planes of uint16 words, value = bits 0-9 minus 64 (0 stays 0), negated by bit 12. I = s0 - s2, Q = s1 - s3; no invalid samples."""

def generate_direct_cyclic_error_12_harmonics_lut_scalar(coefficients: np.ndarray, *, out: _Out = None) -> np.ndarray:
    """Direct cyclic error table (65536 int16): entry = p + series(p), from 24 coefficients (a_k, b_k of cos and sin k.phi, k = 1..12, radians)."""

def generate_direct_cyclic_error_12_harmonics_lut_simd(coefficients: np.ndarray, *, out: _Out = None) -> np.ndarray:
    """Direct cyclic error table by phasor recurrences."""

def generate_indirect_cyclic_error_12_harmonics_lut_scalar(coefficients: np.ndarray, *, out: _Out = None) -> np.ndarray:
    """Indirect cyclic error table (65536 int16): inverts measured = true + series(true). Entries no step reaches keep what `out` held (zero in an allocated table). MemoryError if its scratch table cannot be allocated."""

def generate_indirect_cyclic_error_12_harmonics_lut_simd(coefficients: np.ndarray, *, out: _Out = None) -> np.ndarray:
    """Indirect cyclic error table by phasor recurrences."""

def generate_parallax_data_for_float_vectors_scalar(light_position: Tuple[float, float, float], intrinsics: np.ndarray, pixel_size: float, range: float, *, out: _Out = None) -> np.ndarray:
    """The parallax record (16 float32) from the light position (x, y, z relative to the sensor centre, in the unit of `range`), the camera record (its first six fields: width, height, fx, fy, cx, cy), the pixel pitch and the range of one turn."""

def generate_parallax_data_for_int16_vectors_scalar(light_position: Tuple[float, float, float], intrinsics: np.ndarray, pixel_size: float, range: float, *, out: _Out = None) -> np.ndarray:
    """The parallax record (16 float32) from the light position (x, y, z relative to the sensor centre, in the unit of `range`), the camera record (its first six fields: width, height, fx, fy, cx, cy), the pixel pitch and the range of one turn."""

def generate_phase_and_confidence_to_i_and_q_lut_scalar(*, out: _Out = None) -> np.ndarray:
    """The table (32768 float32) of the normalised cosine of every phase, for phase_and_confidence_to_i_and_q_lut."""

def gradient_distortion_correction_map_scalar(coefficients: np.ndarray, width: int, height: int, *, out: _Out = None) -> np.ndarray:
    """Gradient distortion map (height, width) of per-pixel offsets in counts from 21 coefficients (radians) of the monomials x^i y^j, i + j <= 5, over normalised pixel coordinates."""

def gradient_distortion_correction_scalar(phase: np.ndarray, map: np.ndarray, *, out: _Out = None) -> np.ndarray:
    """Gradient distortion correction: corrected = (p + map) & 0x7FFF for p > -32762; values <= -32762 pass."""

def gradient_distortion_correction_simd(phase: np.ndarray, map: np.ndarray, *, out: _Out = None) -> np.ndarray:
    """Gradient distortion correction: corrected = (p + map) & 0x7FFF for p > -32762; values <= -32762 pass."""

def i8cp_to_phase_and_confidence_simd(cp: np.ndarray, threshold: int, count: Optional[int] = None, *, out: _Out = None) -> Tuple[np.ndarray, np.ndarray]:
    """i8cp stream to phase and confidence: per 8 pixels 8 confidence words (bits 0-12, bit 13 saturated) then 8 phase words (bits 0-13 in units of 2 counts, 0x8003 invalid). Codes: -32765 invalid, -32767 below `threshold`, -32766 saturated (flagged pixels confidence 0). `count` defaults to half the stream's length."""

def i8iq_to_i_and_q_scalar(iq: np.ndarray, count: Optional[int] = None, *, out: _Out = None) -> Tuple[np.ndarray, np.ndarray]:
    """i8iq stream to I and Q planes: blocks of 16 int16, 8 I samples then their 8 Q samples, copied unchanged. `count` defaults to half the stream's length."""

def i8iq_to_i_and_q_simd(iq: np.ndarray, count: Optional[int] = None, *, out: _Out = None) -> Tuple[np.ndarray, np.ndarray]:
    """i8iq stream to I and Q planes: blocks of 16 int16, 8 I samples then their 8 Q samples, copied unchanged. `count` defaults to half the stream's length."""

def i_and_q_adaptive_binning_scalar(i: np.ndarray, q: np.ndarray, max_factor: int, threshold: int, *, out: _Out = None) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Adaptive binning: pixels with |I| + |Q| >= threshold keep their values; the weak pixels of each 2x2, 4x4, ... block up to max_factor are binned as sum / sqrt(count). settled (uint8) is 1 where a pixel holds a final value."""

def i_and_q_binning_avoiding_saturation_simd(i: np.ndarray, q: np.ndarray, factor: int, *, out: _Out = None) -> Tuple[np.ndarray, np.ndarray]:
    """Binning avoiding saturation, factors 2, 4, 8, 16: a rejected block takes the value of its top-left block at the next smaller factor. Outputs must not overlap the inputs."""

def i_and_q_binning_scalar(i: np.ndarray, q: np.ndarray, factor: int, *, out: _Out = None) -> Tuple[np.ndarray, np.ndarray]:
    """Plain binning of (H, W) I and Q planes: every pixel of each factor x factor block gets the block's sum >> log2(factor) (toward minus infinity); a block holding 32767 or leaving int16 becomes 32767. `factor` a power of two dividing H and W."""

def i_and_q_binning_simd(i: np.ndarray, q: np.ndarray, factor: int, *, out: _Out = None) -> Tuple[np.ndarray, np.ndarray]:
    """Plain binning, factors 2, 4, 8, 16; identical to the scalar form."""

def i_and_q_to_phase_and_confidence_scalar(i: np.ndarray, q: np.ndarray, threshold: int, *, out: _Out = None) -> Tuple[np.ndarray, np.ndarray]:
    """Phase (0..32767 counts a turn) of the vector (I, -Q) and confidence min(|I| + |Q|, 32767). Below `threshold`: -32767 (confidence kept); 32765 in I or Q: -32764, else 32767: -32766 (confidence 0). The simd phases may differ from the scalar ones by one count."""

def i_and_q_to_phase_and_confidence_simd(i: np.ndarray, q: np.ndarray, threshold: int, *, out: _Out = None) -> Tuple[np.ndarray, np.ndarray]:
    """Phase (0..32767 counts a turn) of the vector (I, -Q) and confidence min(|I| + |Q|, 32767). Below `threshold`: -32767 (confidence kept); 32765 in I or Q: -32764, else 32767: -32766 (confidence 0). The simd phases may differ from the scalar ones by one count."""

def mirror_16bpp_scalar(src: np.ndarray, *, out: _Out = None) -> np.ndarray:
    """Left-to-right mirror of a (height, width) uint16 image: dst[r, j] = src[r, width - 1 - j]; `out` may be `src`."""

def mirror_16bpp_simd(src: np.ndarray, *, out: _Out = None) -> np.ndarray:
    """Left-to-right mirror of a (height, width) uint16 image: dst[r, j] = src[r, width - 1 - j]; `out` may be `src`."""

def parallax_correction_with_float_vectors_scalar(phase: np.ndarray, parallax_data: np.ndarray, vectors: np.ndarray, *, out: _Out = None) -> np.ndarray:
    """Parallax correction of valid phases with the record of the generator and the vector field (3 planes); negative values pass. simd: may differ by one count."""

def parallax_correction_with_float_vectors_simd(phase: np.ndarray, parallax_data: np.ndarray, vectors: np.ndarray, *, out: _Out = None) -> np.ndarray:
    """Parallax correction of valid phases with the record of the generator and the vector field (3 planes); negative values pass. simd: may differ by one count."""

def parallax_correction_with_int16_vectors_scalar(phase: np.ndarray, parallax_data: np.ndarray, vectors: np.ndarray, *, out: _Out = None) -> np.ndarray:
    """Parallax correction of valid phases with the record of the generator and the vector field (3 planes); negative values pass. simd: may differ by one count."""

def parallax_correction_with_int16_vectors_simd(phase: np.ndarray, parallax_data: np.ndarray, vectors: np.ndarray, *, out: _Out = None) -> np.ndarray:
    """Parallax correction of valid phases with the record of the generator and the vector field (3 planes); negative values pass. simd: may differ by one count."""

def phase_and_confidence_to_i_and_q_lut(phase: np.ndarray, confidence: np.ndarray, lut: np.ndarray, *, out: _Out = None) -> Tuple[np.ndarray, np.ndarray]:
    """Phase and confidence to I and Q through the generated table (32768 float32); may differ from the scalar form by one for about one pixel in a thousand."""

def phase_and_confidence_to_i_and_q_scalar(phase: np.ndarray, confidence: np.ndarray, *, out: _Out = None) -> Tuple[np.ndarray, np.ndarray]:
    """Phase and confidence back to I and Q: (cos, -sin) / (|cos| + |sin|) x confidence, rounded half away from zero; phase -32766 gives 32767, other negative phases 0."""

def phase_to_depth_float_scalar(phase: np.ndarray, scale: np.ndarray, *, out: _Out = None) -> np.ndarray:
    """depth = phase x scale (float32 depth units per count); phases -32767..-32765 become -1, -2, -3."""

def phase_to_depth_float_simd(phase: np.ndarray, scale: np.ndarray, *, out: _Out = None) -> np.ndarray:
    """depth = phase x scale (float32 depth units per count); phases -32767..-32765 become -1, -2, -3."""

def phase_to_depth_int16_scalar(phase: np.ndarray, scale: np.ndarray, *, out: _Out = None) -> np.ndarray:
    """depth = (phase x scale) >> 15 (int16 scale in depth units per turn); phases -32767..-32765 become 32001..32003."""

def phase_to_depth_int16_simd(phase: np.ndarray, scale: np.ndarray, *, out: _Out = None) -> np.ndarray:
    """depth = (phase x scale) >> 15 (int16 scale in depth units per turn); phases -32767..-32765 become 32001..32003."""

def phase_to_planar_vertices_float_scalar(phase: np.ndarray, vectors: np.ndarray, *, out: _Out = None) -> np.ndarray:
    """The same vertices as three planes X, Y, Z (3, ...)."""

def phase_to_planar_vertices_float_simd(phase: np.ndarray, vectors: np.ndarray, *, out: _Out = None) -> np.ndarray:
    """The same vertices as three planes X, Y, Z (3, ...)."""

def phase_to_planar_vertices_int16_scalar(phase: np.ndarray, vectors: np.ndarray, *, out: _Out = None) -> np.ndarray:
    """The same vertices as three planes X, Y, Z (3, ...)."""

def phase_to_planar_vertices_int16_simd(phase: np.ndarray, vectors: np.ndarray, *, out: _Out = None) -> np.ndarray:
    """The same vertices as three planes X, Y, Z (3, ...)."""

def phase_to_planar_vertices_int16_with_offset_scalar(phase: np.ndarray, vectors: np.ndarray, z_offset: int, *, out: _Out = None) -> np.ndarray:
    """Planar int16 vertices for a vector field built with `z_offset`: the Z plane minus z_offset (codes unchanged)."""

def phase_to_vertices_float_scalar(phase: np.ndarray, vectors: np.ndarray, *, out: _Out = None) -> np.ndarray:
    """Vertices (..., 3) float32 x, y, z = phase x the vector field's factors (3 planes); phases -32767..-32765 give (0, 0, -1/-2/-3)."""

def phase_to_vertices_float_simd(phase: np.ndarray, vectors: np.ndarray, *, out: _Out = None) -> np.ndarray:
    """Vertices (..., 3) float32 x, y, z = phase x the vector field's factors (3 planes); phases -32767..-32765 give (0, 0, -1/-2/-3)."""

def phase_to_vertices_int16_scalar(phase: np.ndarray, vectors: np.ndarray, *, out: _Out = None) -> np.ndarray:
    """Vertices (..., 3) int16 = (factor x phase) >> 15; codes give (0, 0, 32001..32003)."""

def phase_to_vertices_int16_simd(phase: np.ndarray, vectors: np.ndarray, *, out: _Out = None) -> np.ndarray:
    """Vertices (..., 3) int16 = (factor x phase) >> 15; codes give (0, 0, 32001..32003)."""

def quads_to_i_and_q_scalar(quads: np.ndarray, *, out: _Out = None) -> Tuple[np.ndarray, np.ndarray]:
    """Generic planar quads to I and Q: 4 planes of 12-bit two's-complement samples, bits 12-15 validity (all clear: invalid). I = 2(q0 - q2), Q = 2(q1 - q3); an invalid quad gives I = Q = 32767."""

def quads_to_i_and_q_simd(quads: np.ndarray, *, out: _Out = None) -> Tuple[np.ndarray, np.ndarray]:
    """Generic planar quads to I and Q: 4 planes of 12-bit two's-complement samples, bits 12-15 validity (all clear: invalid). I = 2(q0 - q2), Q = 2(q1 - q3); an invalid quad gives I = Q = 32767."""

def quill_16bits_quads_to_i_and_q_scalar(quads: np.ndarray, *, out: _Out = None) -> Tuple[np.ndarray, np.ndarray]:
    """quill/sedge 16-bit frame to I and Q: 4 planes of uint16, bits 0-11 two's complement, -2048 invalid. I = s0 - s2, Q = s1 - s3."""

def quill_32bits_quads_to_i_and_q_scalar(quads: np.ndarray, *, out: _Out = None) -> Tuple[np.ndarray, np.ndarray]:
    """quill/sedge 32-bit frame to I and Q: 4 planes of 2 uint16 tap words a pixel (11-bit value, saturation flag in bit 11); sample = A - B."""

def radial_to_cartesian_projection_estimate_fisheye_scalar(intrinsics: np.ndarray, width: int, height: int, *, out: _Out = None) -> np.ndarray:
    """Projection (height, width, 2) float32 inverting the fisheye model (k1 k2 k3)."""

def radial_to_cartesian_projection_estimate_scalar(intrinsics: np.ndarray, width: int, height: int, *, out: _Out = None) -> np.ndarray:
    """Projection (height, width, 2) float32: the undistorted (x, y) on the plane z = 1 of every pixel's ray, inverting the pinhole model of `intrinsics` (11 float32: width, height, fx, fy, cx, cy, k1, k2, k3, p1, p2) in double precision."""

def radial_to_cartesian_projection_fisheye_scalar(intrinsics: np.ndarray, width: int, height: int, *, out: _Out = None) -> np.ndarray:
    """Projection (height, width, 2) float32 applying the fisheye model forward once."""

def radial_to_cartesian_vector_field_float_scalar(projection: np.ndarray, range: float, *, out: _Out = None) -> np.ndarray:
    """Vector field (3, ...) float32 from a projection (..., 2) and the range R of one turn: (x, y, 1) R / (32768 n), n = |(x, y, 1)|."""

def radial_to_cartesian_vector_field_int16_scalar(projection: np.ndarray, range: float, *, out: _Out = None) -> np.ndarray:
    """Vector field (3, ...) int16: (x, y, 1) 1000 R / n, truncated and wrapped to 16 bits."""

def radial_to_cartesian_vector_field_int16_with_offset_scalar(projection: np.ndarray, range: float, z_offset: int, *, out: _Out = None) -> np.ndarray:
    """Int16 vector field whose Z plane holds Z minus `z_offset`."""

def rotation_mapping_scalar(projection: np.ndarray, rotation: np.ndarray, *, out: _Out = None) -> np.ndarray:
    """Direction factors (3, ...) float32: the 3x3 row-major `rotation` (9 float32) times (x, y, 1) of every pixel of the projection (..., 2)."""

def sedge_16bits_quads_to_i_and_q_scalar(quads: np.ndarray, *, out: _Out = None) -> Tuple[np.ndarray, np.ndarray]:
    """quill/sedge 16-bit frame to I and Q: 4 planes of uint16, bits 0-11 two's complement, -2048 invalid. I = s0 - s2, Q = s1 - s3."""

def sedge_32bits_quads_to_i_and_q_scalar(quads: np.ndarray, *, out: _Out = None) -> Tuple[np.ndarray, np.ndarray]:
    """quill/sedge 32-bit frame to I and Q: 4 planes of 2 uint16 tap words a pixel (11-bit value, saturation flag in bit 11); sample = A - B."""

def tarn_1_1_16bits_quads_to_i_and_q_scalar(quads: np.ndarray, *, out: _Out = None) -> Tuple[np.ndarray, np.ndarray]:
    """tarn 1.1 16-bit frame to I and Q: 4 planes of uint16 sign-magnitude words (bits 0-11, 4095 counts as 0, sign bit 12). I = s0 - s2, Q = s1 - s3."""

def tarn_1_1_16bits_quads_to_i_and_q_simd(quads: np.ndarray, *, out: _Out = None) -> Tuple[np.ndarray, np.ndarray]:
    """tarn 1.1 16-bit frame to I and Q: 4 planes of uint16 sign-magnitude words (bits 0-11, 4095 counts as 0, sign bit 12). I = s0 - s2, Q = s1 - s3."""

def tarn_1_1_24bits_quads_to_i_and_q_scalar(quads: np.ndarray, level_scale: int, saturation_limit: int, *, out: _Out = None) -> Tuple[np.ndarray, np.ndarray]:
    """tarn 1.1 24-bit frame to I and Q: 4 planes of three-byte samples (sign-magnitude value word, level byte), uint8 of 3 bytes a sample. A pixel is 32767 in I and Q when a sample has |value| + (int16)(level x level_scale) > saturation_limit."""

def tarn_1_1_24bits_quads_to_i_and_q_simd(quads: np.ndarray, level_scale: int, saturation_limit: int, *, out: _Out = None) -> Tuple[np.ndarray, np.ndarray]:
    """tarn 1.1 24-bit frame to I and Q: 4 planes of three-byte samples (sign-magnitude value word, level byte), uint8 of 3 bytes a sample. A pixel is 32767 in I and Q when a sample has |value| + (int16)(level x level_scale) > saturation_limit."""

def tarn_2_0_16bits_quads_to_i_and_q_scalar(quads: np.ndarray, level_scale: int, saturation_limit: int, *, out: _Out = None) -> Tuple[np.ndarray, np.ndarray]:
    """tarn 2.0 16-bit frame to I and Q: 4 planes of uint16 words, bits 0-12 two's complement, level = 32 x bits 13-15, with the saturation test of level_scale and saturation_limit."""

def tarn_2_0_16bits_quads_to_i_and_q_simd(quads: np.ndarray, level_scale: int, saturation_limit: int, *, out: _Out = None) -> Tuple[np.ndarray, np.ndarray]:
    """tarn 2.0 16-bit frame to I and Q: 4 planes of uint16 words, bits 0-12 two's complement, level = 32 x bits 13-15, with the saturation test of level_scale and saturation_limit."""

def tarn_2_0_24bits_quads_to_i_and_q_scalar(quads: np.ndarray, level_scale: int, saturation_limit: int, *, out: _Out = None) -> Tuple[np.ndarray, np.ndarray]:
    """tarn 2.0 24-bit frame to I and Q: 4 planes of three-byte samples (13-bit two's-complement value word, level byte), with the saturation test of level_scale and saturation_limit."""

def tarn_2_0_24bits_quads_to_i_and_q_simd(quads: np.ndarray, level_scale: int, saturation_limit: int, *, out: _Out = None) -> Tuple[np.ndarray, np.ndarray]:
    """tarn 2.0 24-bit frame to I and Q: 4 planes of three-byte samples (13-bit two's-complement value word, level byte), with the saturation test of level_scale and saturation_limit."""

def tarn_quads_to_i_and_q_scalar(quads: np.ndarray, *, out: _Out = None) -> Tuple[np.ndarray, np.ndarray]:
    """tarn quad frame to I and Q: 4 planes of three-byte samples (sign-magnitude value word, validity byte; 0 invalid), uint8 of 12 bytes a pixel. I = 2(s0 - s2), Q = 2(s1 - s3)."""

def tarn_quads_to_i_and_q_simd(quads: np.ndarray, *, out: _Out = None) -> Tuple[np.ndarray, np.ndarray]:
    """tarn quad frame to I and Q: 4 planes of three-byte samples (sign-magnitude value word, validity byte; 0 invalid), uint8 of 12 bytes a pixel. I = 2(s0 - s2), Q = 2(s1 - s3)."""
