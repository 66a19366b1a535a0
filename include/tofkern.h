/*
 * tofkern: computation kernels for continuous-wave time-of-flight cameras.
 *
 * A flat set of C functions over caller-owned buffers. No function returns a
 * value, checks an argument or keeps state; invalid pixels travel in-band:
 *
 *   I/Q planes    32767 saturated or invalid raw samples (both planes),
 *                 32765 a sentinel the library never writes
 *   phase plane   0..32767 phase counts (32768 per turn);
 *                 -32767 weak, -32766 saturated, -32765 invalid in a stream,
 *                 -32764 I or Q held 32765
 *   depth         float -1/-2/-3, int16 32001/32002/32003 for -32767/-32766/-32765
 *
 * _scalar functions touch exactly `count` elements and accept any alignment.
 * _simd functions need SSE4.1 on x86-64 (Advanced SIMD, present on every
 * armv8-a processor, on 64-bit Arm), process whole blocks (mostly 8 pixels:
 * the caller pads every buffer to whole blocks) and write some outputs with
 * non-temporal stores, which need 16-byte aligned output planes.
 *
 * A NaN that a float result creates (from infinite inputs) has the
 * processor's bits, sign set on x86-64 and clear on Arm: test with isnan.
 */
#ifndef TOFKERN_H
#define TOFKERN_H

#include <stdint.h>

/* The version of this header and the library built with it: the project's one
 * version source (the build, the packages and the Python package read it from
 * here). A new MAJOR is a new soname; DEVELOPERS.md says when. */
#define TOFKERN_VERSION_MAJOR 0
#define TOFKERN_VERSION_MINOR 1
#define TOFKERN_VERSION_PATCH 0

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(TOFKERN_BUILDING)
#    define TOFKERN_API __declspec(dllexport)
#  else
#    define TOFKERN_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define TOFKERN_API __attribute__((visibility("default")))
#else
#  define TOFKERN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Raw frame decoding: four quads per pixel to signed I and Q planes.        */
/* ------------------------------------------------------------------------ */

/* Generic planar quads: 4 planes of `count` uint16 words one after the other;
 * bits 0-11 a two's-complement value, bits 12-15 validity (all clear: invalid).
 * I = 2(q0 - q2), Q = 2(q1 - q3); an invalid quad gives I = Q = 32767.
 * simd: blocks of 8, reads up to 7 words past each plane, i and q 16-byte
 * aligned and padded, non-temporal stores. */
TOFKERN_API void tofkern_quads_to_i_and_q_scalar(const uint16_t* quads, int16_t* i, int16_t* q, uint64_t count);
TOFKERN_API void tofkern_quads_to_i_and_q_simd(const uint16_t* quads, int16_t* i, int16_t* q, uint64_t count);

/* == decode: more decoders == */

/* tarn quad frame: one buffer of 4 planes of `count` three-byte samples
 * (12 x count bytes); a sample is a little-endian sign-magnitude value word
 * (bits 0-11 magnitude, bit 12 sign, bits 13-15 ignored) and a validity byte
 * (0: invalid). I = 2(s0 - s2), Q = 2(s1 - s3); an invalid sample gives
 * I = Q = 32767. simd: blocks of 16, reads up to 45 bytes past each plane and
 * writes up to 15 samples past `count`; no alignment, no streaming stores. */
TOFKERN_API void tofkern_tarn_quads_to_i_and_q_scalar(const uint8_t* quads, int16_t* i, int16_t* q, uint64_t count);
TOFKERN_API void tofkern_tarn_quads_to_i_and_q_simd(const uint8_t* quads, int16_t* i, int16_t* q, uint64_t count);

/* proto1 frame: 4 planes of `count` uint16 words one after the other; value =
 * bits 0-9 minus 64 (0 stays 0), negated by bit 12. I = s0 - s2, Q = s1 - s3;
 * no invalid samples. */
TOFKERN_API void tofkern_fjord_tarn_proto1_quads_to_i_and_q_scalar(const uint16_t* quads, int16_t* i, int16_t* q,
                                                                   uint64_t count);

/* tarn 1.1 and 2.0: `quad_planes` points to 4 plane pointers of `count`
 * samples each, 16-bit words or three bytes (value word, level byte).
 * 1.1 value: sign-magnitude, bits 0-11 (4095 counts as 0), sign bit 12.
 * 2.0 value: bits 0-12 two's complement; 16-bit form level = 32 x bits 13-15.
 * All but 1.1 16-bit mark a pixel I = Q = 32767 when a sample has
 * |value| + (int16)(level x level_scale) > saturation_limit (no wrapping).
 * I = s0 - s2, Q = s1 - s3. simd: blocks of 8, reads up to 7 samples past
 * each plane and writes up to 7 past `count`. 1.1 16-bit simd: planes 0 and 2,
 * i and q 16-byte aligned, non-temporal stores; the others need no alignment. */
TOFKERN_API void tofkern_tarn_1_1_16bits_quads_to_i_and_q_scalar(const uint16_t* const* quad_planes, int16_t* i,
                                                                 int16_t* q, uint64_t count);
TOFKERN_API void tofkern_tarn_1_1_16bits_quads_to_i_and_q_simd(const uint16_t* const* quad_planes, int16_t* i,
                                                               int16_t* q, uint64_t count);
TOFKERN_API void tofkern_tarn_1_1_24bits_quads_to_i_and_q_scalar(const uint8_t* const* quad_planes, int16_t* i,
                                                                 int16_t* q, int16_t level_scale,
                                                                 int16_t saturation_limit, uint64_t count);
TOFKERN_API void tofkern_tarn_1_1_24bits_quads_to_i_and_q_simd(const uint8_t* const* quad_planes, int16_t* i,
                                                               int16_t* q, int16_t level_scale,
                                                               int16_t saturation_limit, uint64_t count);
TOFKERN_API void tofkern_tarn_2_0_16bits_quads_to_i_and_q_scalar(const uint16_t* const* quad_planes, int16_t* i,
                                                                 int16_t* q, int16_t level_scale,
                                                                 int16_t saturation_limit, uint64_t count);
TOFKERN_API void tofkern_tarn_2_0_16bits_quads_to_i_and_q_simd(const uint16_t* const* quad_planes, int16_t* i,
                                                               int16_t* q, int16_t level_scale,
                                                               int16_t saturation_limit, uint64_t count);
TOFKERN_API void tofkern_tarn_2_0_24bits_quads_to_i_and_q_scalar(const uint8_t* const* quad_planes, int16_t* i,
                                                                 int16_t* q, int16_t level_scale,
                                                                 int16_t saturation_limit, uint64_t count);
TOFKERN_API void tofkern_tarn_2_0_24bits_quads_to_i_and_q_simd(const uint8_t* const* quad_planes, int16_t* i,
                                                               int16_t* q, int16_t level_scale,
                                                               int16_t saturation_limit, uint64_t count);

/* quill and sedge (same entry points): 4 plane pointers. 16-bit: bits 0-11
 * two's complement, -2048 invalid. 32-bit: 2 x `count` words per plane, tap
 * words A, B with an 11-bit value and a saturation flag in bit 11; sample =
 * A - B. I = s0 - s2, Q = s1 - s3; invalid gives I = Q = 32767. */
TOFKERN_API void tofkern_quill_16bits_quads_to_i_and_q_scalar(const uint16_t* const* quad_planes, int16_t* i,
                                                              int16_t* q, uint64_t count);
TOFKERN_API void tofkern_quill_32bits_quads_to_i_and_q_scalar(const uint16_t* const* quad_planes, int16_t* i,
                                                              int16_t* q, uint64_t count);
TOFKERN_API void tofkern_sedge_16bits_quads_to_i_and_q_scalar(const uint16_t* const* quad_planes, int16_t* i,
                                                              int16_t* q, uint64_t count);
TOFKERN_API void tofkern_sedge_32bits_quads_to_i_and_q_scalar(const uint16_t* const* quad_planes, int16_t* i,
                                                              int16_t* q, uint64_t count);

/* i8iq stream: blocks of 16 int16, 8 I samples then their 8 Q samples, copied
 * unchanged into the planes. simd: whole blocks, writes up to 7 samples past
 * `count`; no alignment. */
TOFKERN_API void tofkern_i8iq_to_i_and_q_scalar(const int16_t* iq, int16_t* i, int16_t* q, uint64_t count);
TOFKERN_API void tofkern_i8iq_to_i_and_q_simd(const int16_t* iq, int16_t* i, int16_t* q, uint64_t count);

/* ------------------------------------------------------------------------ */
/* I/Q binning.                                                              */
/* ------------------------------------------------------------------------ */

/* == binning == */

/* Plain binning: every pixel of each factor x factor block (aligned to
 * multiples of factor) gets binned I = (sum of the block's I) >> log2(factor),
 * rounded toward minus infinity, and binned Q likewise. A block holding 32767
 * in I or Q, or whose bin leaves the int16 range, becomes 32767 in both planes.
 * Nothing is written unless factor is a power of two dividing width and height.
 * Outputs may be the input planes (in place). scalar: every power of two,
 * factor 1 copies and spreads 32767 to both planes. simd: factors 2, 4, 8, 16
 * only (width a multiple of 16 for factor 16); reads and writes exactly
 * width x height samples, no alignment needed; identical to scalar. */
TOFKERN_API void tofkern_i_and_q_binning_scalar(const int16_t* i, const int16_t* q, int16_t* binned_i,
                                                int16_t* binned_q, uint64_t factor, uint64_t width, uint64_t height);
TOFKERN_API void tofkern_i_and_q_binning_simd(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q,
                                              uint64_t factor, uint64_t width, uint64_t height);

/* Binning avoiding saturation, factors 2, 4, 8, 16: a block whose bin is
 * rejected (32767 in a sample, or a bin outside int16) takes the value of the
 * block at its top-left corner at the next smaller factor, down to the input
 * pair of its top-left pixel; at factor 2 a rejected block keeps its own input
 * pairs. Acceptable blocks match plain binning. Outputs must not overlap the
 * inputs. Reads and writes exactly width x height samples. */
TOFKERN_API void tofkern_i_and_q_binning_avoiding_saturation_simd(const int16_t* i, const int16_t* q, int16_t* binned_i,
                                                                  int16_t* binned_q, uint64_t factor, uint64_t width,
                                                                  uint64_t height);

/* Adaptive binning: pixels with |I| + |Q| >= threshold keep their values; the
 * weak pixels of each 2 x 2, then 4 x 4, ... block up to max_factor are binned
 * as (sum / sqrt(count)) truncated, accepted once the bin reaches the
 * threshold or at max_factor. settled[p] = 1 for pixels that hold a final
 * value, 0 for those that kept a weak input value. Nothing is written unless
 * max_factor is a power of two dividing width and height. Outputs may be the
 * input planes; binned_i must not overlap q. */
TOFKERN_API void tofkern_i_and_q_adaptive_binning_scalar(const int16_t* i, const int16_t* q, uint8_t* settled,
                                                         int16_t* binned_i, int16_t* binned_q, uint64_t max_factor,
                                                         int16_t threshold, uint64_t width, uint64_t height);

/* ------------------------------------------------------------------------ */
/* Phase and confidence.                                                     */
/* ------------------------------------------------------------------------ */

/* Phase in counts of the vector (I, -Q) and confidence min(|I| + |Q|, 32767).
 * A pixel below `threshold` (signed) gets -32767 and keeps its confidence;
 * 32765 in I or Q gives -32764, else 32767 gives -32766, both confidence 0.
 * `phase` may be the buffer `i` or `q`. simd: blocks of 8, all buffers padded,
 * phase and confidence 16-byte aligned and written with non-temporal stores;
 * its phases may differ from the scalar ones by one count. */
TOFKERN_API void tofkern_i_and_q_to_phase_and_confidence_scalar(const int16_t* i, const int16_t* q, int16_t* phase,
                                                                int16_t* confidence, int16_t threshold, uint64_t count);
TOFKERN_API void tofkern_i_and_q_to_phase_and_confidence_simd(const int16_t* i, const int16_t* q, int16_t* phase,
                                                              int16_t* confidence, int16_t threshold, uint64_t count);

/* == phase: more conversions == */

/* Phase and confidence back to I and Q: (cos, -sin) / (|cos| + |sin|) of the
 * phase angle, times the confidence, rounded half away from zero. Phase -32766
 * gives I = Q = 32767, every other negative phase I = Q = 0. `i` and `q` may
 * be the buffer `phase` or `confidence`. Any alignment, exactly `count`. */
TOFKERN_API void tofkern_phase_and_confidence_to_i_and_q_scalar(const int16_t* phase, const int16_t* confidence,
                                                                int16_t* i, int16_t* q, uint64_t count);
/* Fills `lut` (32768 floats, 128 KiB) with the normalised cosine of every
 * phase; the entry a quarter turn later holds the negated sine. */
TOFKERN_API void tofkern_generate_phase_and_confidence_to_i_and_q_lut_scalar(float* lut);
/* The same conversion through a table filled by the generator: I or Q may
 * differ from the scalar form by one, for about one pixel in a thousand. */
TOFKERN_API void tofkern_phase_and_confidence_to_i_and_q_lut(const int16_t* phase, const int16_t* confidence,
                                                             const float* lut, int16_t* i, int16_t* q, uint64_t count);

/* i8cp stream: per 8 pixels, 8 confidence words (bits 0-12 confidence, bit 13
 * saturated) then 8 phase words (bits 0-13 phase in units of 2 counts, 0x8003
 * invalid). Codes, the later winning: -32765 invalid, -32767 confidence below
 * `threshold`, -32766 saturated; flagged pixels get confidence 0. Blocks of 8:
 * reads whole 16-word blocks of `cp`; cp, phase and confidence 16-byte
 * aligned, the outputs padded and written with non-temporal stores. */
TOFKERN_API void tofkern_i8cp_to_phase_and_confidence_simd(const uint16_t* cp, int16_t* phase, int16_t* confidence,
                                                           int16_t threshold, uint64_t count);

/* ------------------------------------------------------------------------ */
/* Phase corrections and their tables.                                       */
/* ------------------------------------------------------------------------ */

/* == correction == */

/* Every correction maps a phase plane to a phase plane of the same form and
 * may run in place (`corrected_phase` == `phase`). Valid results are taken
 * modulo one turn (low 15 bits); each function states which negative values
 * pass unchanged. simd: blocks of 8, every buffer padded to whole blocks,
 * `corrected_phase` 16-byte aligned and written with non-temporal stores. */

/* p >= 0 becomes (p + offset) & 0x7FFF; every negative value passes. */
TOFKERN_API void tofkern_add_phase_offset_scalar(const int16_t* phase, int16_t* corrected_phase, int16_t offset,
                                                 uint64_t count);
TOFKERN_API void tofkern_add_phase_offset_simd(const int16_t* phase, int16_t* corrected_phase, int16_t offset,
                                               uint64_t count);

/* Four-term cyclic error model, coefficients in radians of
 * cos 2phi, sin 2phi, cos 4phi, sin 4phi. scalar: sinf/cosf, halves rounded
 * away from zero, values <= -32762 pass. simd: polynomials, ties to even,
 * values <= -32763 pass (-32762 is corrected); may differ by one count.
 * lut: corrected = lut[p + 32768], 65536 entries, any alignment. */
#define TOFKERN_CYCLIC_ERROR_4_TERMS 4
#define TOFKERN_CYCLIC_ERROR_LUT_ENTRIES 65536
TOFKERN_API void tofkern_cyclic_error_correction_scalar(const int16_t* phase, int16_t* corrected_phase,
                                                        const float* coefficients, uint64_t count);
TOFKERN_API void tofkern_cyclic_error_correction_simd(const int16_t* phase, int16_t* corrected_phase,
                                                      const float* coefficients, uint64_t count);
TOFKERN_API void tofkern_cyclic_error_correction_lut(const int16_t* phase, int16_t* corrected_phase, const int16_t* lut,
                                                     uint64_t count);

/* Cyclic error tables from 24 coefficients (a_k of cos k.phi, b_k of
 * sin k.phi, k = 1..12, interleaved, radians). Direct: entry = p + series(p).
 * Indirect: the series is the sensor's error, the table inverts
 * measured = true + series(true); it allocates a 128 KiB scratch table and
 * throws std::bad_alloc (leaving `lut` untouched) if that fails. Entries of
 * -32768..-32762 map to themselves, all others lie in 0..32767.
 * scalar: sinf/cosf per entry; simd: phasor recurrences. */
#define TOFKERN_CYCLIC_ERROR_12_HARMONICS_COEFFICIENTS 24
TOFKERN_API void tofkern_generate_direct_cyclic_error_12_harmonics_lut_scalar(int16_t* lut, const float* coefficients);
TOFKERN_API void tofkern_generate_direct_cyclic_error_12_harmonics_lut_simd(int16_t* lut, const float* coefficients);
TOFKERN_API void tofkern_generate_indirect_cyclic_error_12_harmonics_lut_scalar(int16_t* lut,
                                                                                const float* coefficients);
TOFKERN_API void tofkern_generate_indirect_cyclic_error_12_harmonics_lut_simd(int16_t* lut, const float* coefficients);

/* Gradient distortion: a map of per-pixel offsets in counts from 21
 * coefficients (radians) of the monomials x^i y^j, i + j <= 5, in graded
 * order, over normalised pixel coordinates; corrected = (p + map) & 0x7FFF
 * for p > -32762, values <= -32762 pass. */
#define TOFKERN_GRADIENT_COEFFICIENTS 21
TOFKERN_API void tofkern_gradient_distortion_correction_map_scalar(const float* coefficients, int16_t* map,
                                                                   uint64_t width, uint64_t height);
TOFKERN_API void tofkern_gradient_distortion_correction_scalar(const int16_t* phase, const int16_t* map,
                                                               int16_t* corrected_phase, uint64_t count);
TOFKERN_API void tofkern_gradient_distortion_correction_simd(const int16_t* phase, const int16_t* map,
                                                             int16_t* corrected_phase, uint64_t count);

/* Parallax between light source and lens. The generators build a record of
 * 16 floats from the light position (relative to the sensor centre, in the
 * unit of `range`, on the axes of the vector field), the first six fields of
 * the camera record (image width, height, fx, fy, cx, cy), the pixel pitch and
 * the range; the corrections replace each phase p >= 0 whose p^2/4 reaches the
 * half baseline squared by twice the distance to the point where the pixel's
 * ray meets the spheroid of path length p. Negative values pass. simd:
 * reciprocal estimates, may differ by one count; the vector planes are read
 * 8 elements a block. */
#define TOFKERN_PARALLAX_DATA_FLOATS 16
typedef struct tofkern_light_position {
  float x, y, z;
} tofkern_light_position;
TOFKERN_API void tofkern_generate_parallax_data_for_float_vectors_scalar(float* parallax_data,
                                                                         tofkern_light_position light_position,
                                                                         const float* intrinsics, float pixel_size,
                                                                         float range);
TOFKERN_API void tofkern_generate_parallax_data_for_int16_vectors_scalar(float* parallax_data,
                                                                         tofkern_light_position light_position,
                                                                         const float* intrinsics, float pixel_size,
                                                                         float range);
TOFKERN_API void tofkern_parallax_correction_with_float_vectors_scalar(const int16_t* phase, int16_t* corrected_phase,
                                                                       const float* parallax_data, const float* vectors,
                                                                       uint64_t count);
TOFKERN_API void tofkern_parallax_correction_with_float_vectors_simd(const int16_t* phase, int16_t* corrected_phase,
                                                                     const float* parallax_data, const float* vectors,
                                                                     uint64_t count);
TOFKERN_API void tofkern_parallax_correction_with_int16_vectors_scalar(const int16_t* phase, int16_t* corrected_phase,
                                                                       const float* parallax_data,
                                                                       const int16_t* vectors, uint64_t count);
TOFKERN_API void tofkern_parallax_correction_with_int16_vectors_simd(const int16_t* phase, int16_t* corrected_phase,
                                                                     const float* parallax_data, const int16_t* vectors,
                                                                     uint64_t count);

/* ------------------------------------------------------------------------ */
/* Phase to depth and point clouds.                                          */
/* ------------------------------------------------------------------------ */

/* depth = phase x scale per pixel. Float: scale in depth units per count.
 * Int16: scale in depth units per turn, depth = (phase * scale) >> 15.
 * Phases -32767..-32765 become the depth codes. `depth` may be `scale` (and
 * in the int16 form `phase`). simd: blocks of 8, all buffers padded, depth
 * 16-byte aligned, non-temporal stores; identical to scalar. */
TOFKERN_API void tofkern_phase_to_depth_float_scalar(const int16_t* phase, const float* scale, float* depth,
                                                     uint64_t count);
TOFKERN_API void tofkern_phase_to_depth_float_simd(const int16_t* phase, const float* scale, float* depth,
                                                   uint64_t count);
TOFKERN_API void tofkern_phase_to_depth_int16_scalar(const int16_t* phase, const int16_t* scale, int16_t* depth,
                                                     uint64_t count);
TOFKERN_API void tofkern_phase_to_depth_int16_simd(const int16_t* phase, const int16_t* scale, int16_t* depth,
                                                   uint64_t count);

/* == pointcloud: vertices == */

/* One vertex per pixel, coordinate = phase x factor of the vector field
 * (X plane, Y plane, Z plane of `count` each). Phases -32767..-32765 give
 * (0, 0, depth code). Float: x, y, z packed, 12 bytes a vertex; int16: 6 bytes,
 * (factor * phase) >> 15. simd: blocks of 8, `phase` and the Z plane readable
 * and `vertices` writable up to whole blocks; the int16 simd form needs
 * `vertices` 16-byte aligned (non-temporal stores). Identical to scalar. */
TOFKERN_API void tofkern_phase_to_vertices_float_scalar(const int16_t* phase, const float* vectors, float* vertices,
                                                        uint64_t count);
TOFKERN_API void tofkern_phase_to_vertices_float_simd(const int16_t* phase, const float* vectors, float* vertices,
                                                      uint64_t count);
TOFKERN_API void tofkern_phase_to_vertices_int16_scalar(const int16_t* phase, const int16_t* vectors, int16_t* vertices,
                                                        uint64_t count);
TOFKERN_API void tofkern_phase_to_vertices_int16_simd(const int16_t* phase, const int16_t* vectors, int16_t* vertices,
                                                      uint64_t count);

/* The same conversion into three planes X, Y, Z of `count` each. The
 * with-offset form pairs with the int16 field built with `z_offset` and stores
 * its Z plane minus `z_offset` (codes unchanged). simd: any `count`, whole
 * blocks of 8 and the rest one by one, nothing written outside the planes;
 * `vertices` 16-byte aligned. Identical to scalar. */
TOFKERN_API void tofkern_phase_to_planar_vertices_float_scalar(const int16_t* phase, const float* vectors,
                                                               float* vertices, uint64_t count);
TOFKERN_API void tofkern_phase_to_planar_vertices_float_simd(const int16_t* phase, const float* vectors,
                                                             float* vertices, uint64_t count);
TOFKERN_API void tofkern_phase_to_planar_vertices_int16_scalar(const int16_t* phase, const int16_t* vectors,
                                                               int16_t* vertices, uint64_t count);
TOFKERN_API void tofkern_phase_to_planar_vertices_int16_simd(const int16_t* phase, const int16_t* vectors,
                                                             int16_t* vertices, uint64_t count);
TOFKERN_API void tofkern_phase_to_planar_vertices_int16_with_offset_scalar(const int16_t* phase, const int16_t* vectors,
                                                                           int16_t* vertices, uint64_t count,
                                                                           int16_t z_offset);

/* ------------------------------------------------------------------------ */
/* Lens geometry.                                                            */
/* ------------------------------------------------------------------------ */

/* == geometry == */

/* Camera record: image size and focal lengths in pixels, principal point in
 * pixels (column, row), distortion k1 k2 k3 (radial or fisheye) and p1 p2
 * (tangential, pinhole only). Eleven floats, in this order. */
typedef struct tofkern_intrinsics {
  float image_width;
  float image_height;
  float fx;
  float fy;
  float cx;
  float cy;
  float k1;
  float k2;
  float k3;
  float p1;
  float p2;
} tofkern_intrinsics;

/* Projection: one (x, y) pair per pixel, row-major, the undistorted point of
 * the pixel's ray on the plane z = 1. The estimates invert the pinhole or the
 * fisheye lens model per pixel in double precision; the fisheye projection
 * applies the fisheye model forward once. */
TOFKERN_API void tofkern_radial_to_cartesian_projection_estimate_scalar(float* projection,
                                                                        const tofkern_intrinsics* intrinsics,
                                                                        uint64_t width, uint64_t height);
TOFKERN_API void tofkern_radial_to_cartesian_projection_estimate_fisheye_scalar(float* projection,
                                                                                const tofkern_intrinsics* intrinsics,
                                                                                uint64_t width, uint64_t height);
TOFKERN_API void tofkern_radial_to_cartesian_projection_fisheye_scalar(float* projection,
                                                                       const tofkern_intrinsics* intrinsics,
                                                                       uint64_t width, uint64_t height);

/* Vector field from a projection and the range R of one full turn of phase:
 * planes X, Y, Z of `count` each. Float: (x, y, 1) R / (32768 n) with
 * n = |(x, y, 1)|. Int16: (x, y, 1) 1000 R / n, truncated and wrapped to 16
 * bits; the with-offset form stores Z minus `z_offset`. */
TOFKERN_API void tofkern_radial_to_cartesian_vector_field_float_scalar(const float* projection, float* vectors,
                                                                       float range, uint64_t count);
TOFKERN_API void tofkern_radial_to_cartesian_vector_field_int16_scalar(const float* projection, int16_t* vectors,
                                                                       float range, uint64_t count);
TOFKERN_API void tofkern_radial_to_cartesian_vector_field_int16_with_offset_scalar(const float* projection,
                                                                                   int16_t* vectors, float range,
                                                                                   uint64_t count, int16_t z_offset);

/* Direction factors: the 3 x 3 row-major `rotation` (nine floats) times
 * (x, y, 1) of every pixel, as planes X, Y, Z of `count` each. */
TOFKERN_API void tofkern_rotation_mapping_scalar(const float* projection, float* directions, const float* rotation,
                                                 uint64_t count);

/* ------------------------------------------------------------------------ */
/* Depth-to-UV registration.                                                 */
/* ------------------------------------------------------------------------ */

/* == registration == */

/* Extrinsics record: a 3 x 3 rotation (not applied by depth to UV: rotations
 * enter through the direction factors) and the translation from the depth
 * camera's frame into the second camera's. Twelve floats, in this order. */
typedef struct tofkern_extrinsics {
  float rotation[9];
  float translation[3];
} tofkern_extrinsics;

/* Normalised (u, v) in the second camera's image for every depth pixel:
 * point = depth x direction + translation, perspective division, the
 * camera record's distortion, divided by its image size. An invalid depth
 * (float below 0; int16 above 32000 as unsigned, millimetres) or a position
 * outside [0, 1) gives u = v = -3.4028235e38. simd: float depth in blocks of
 * 4, int16 in blocks of 8; inputs readable and `uv` writable to whole blocks,
 * `uv` 16-byte aligned (non-temporal stores). Identical to scalar. */
TOFKERN_API void tofkern_depth_float_to_uv_float_scalar(const float* depth, const float* directions, float* uv,
                                                        const tofkern_extrinsics* extrinsics,
                                                        const tofkern_intrinsics* intrinsics, uint64_t width,
                                                        uint64_t height);
TOFKERN_API void tofkern_depth_float_to_uv_float_simd(const float* depth, const float* directions, float* uv,
                                                      const tofkern_extrinsics* extrinsics,
                                                      const tofkern_intrinsics* intrinsics, uint64_t width,
                                                      uint64_t height);
TOFKERN_API void tofkern_depth_int16_to_uv_float_scalar(const int16_t* depth, const float* directions, float* uv,
                                                        const tofkern_extrinsics* extrinsics,
                                                        const tofkern_intrinsics* intrinsics, uint64_t width,
                                                        uint64_t height);
TOFKERN_API void tofkern_depth_int16_to_uv_float_simd(const int16_t* depth, const float* directions, float* uv,
                                                      const tofkern_extrinsics* extrinsics,
                                                      const tofkern_intrinsics* intrinsics, uint64_t width,
                                                      uint64_t height);

/* ------------------------------------------------------------------------ */
/* Image utilities.                                                          */
/* ------------------------------------------------------------------------ */

/* == image == */

/* Left-to-right mirror of `height` rows of `width` 16-bit pixels (dense
 * rows): dst[j] = src[width - 1 - j] in every row. `dst` may be `src`; no
 * other overlap. Both variants take any width and alignment and touch exactly
 * width x height pixels. */
TOFKERN_API void tofkern_mirror_16bpp_scalar(const uint16_t* src, uint16_t* dst, uint64_t width, uint64_t height);
TOFKERN_API void tofkern_mirror_16bpp_simd(const uint16_t* src, uint16_t* dst, uint64_t width, uint64_t height);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TOFKERN_H */
