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
 * _simd functions need SSE4.1, process whole blocks (mostly 8 pixels: the
 * caller pads every buffer to whole blocks) and write some outputs with
 * non-temporal stores, which need 16-byte aligned output planes.
 */
#ifndef TOFKERN_H
#define TOFKERN_H

#include <stdint.h>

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

/* ------------------------------------------------------------------------ */
/* I/Q binning.                                                              */
/* ------------------------------------------------------------------------ */

/* == binning == */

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

/* ------------------------------------------------------------------------ */
/* Phase corrections and their tables.                                       */
/* ------------------------------------------------------------------------ */

/* == correction == */

/* ------------------------------------------------------------------------ */
/* Phase to depth and point clouds.                                          */
/* ------------------------------------------------------------------------ */

/* depth = phase x scale per pixel. Float: scale in depth units per count.
 * Int16: scale in depth units per turn, depth = (phase * scale) >> 15.
 * Phases -32767..-32765 become the depth codes. `depth` may be `scale` (and
 * in the int16 form `phase`). simd: blocks of 8, all buffers padded, depth
 * 16-byte aligned, non-temporal stores; identical to scalar. */
TOFKERN_API void tofkern_phase_to_depth_float_scalar(const int16_t* phase, const float* scale, float* depth, uint64_t count);
TOFKERN_API void tofkern_phase_to_depth_float_simd(const int16_t* phase, const float* scale, float* depth, uint64_t count);
TOFKERN_API void tofkern_phase_to_depth_int16_scalar(const int16_t* phase, const int16_t* scale, int16_t* depth, uint64_t count);
TOFKERN_API void tofkern_phase_to_depth_int16_simd(const int16_t* phase, const int16_t* scale, int16_t* depth, uint64_t count);

/* == pointcloud: vertices == */

/* ------------------------------------------------------------------------ */
/* Lens geometry.                                                            */
/* ------------------------------------------------------------------------ */

/* == geometry == */

/* ------------------------------------------------------------------------ */
/* Depth-to-UV registration.                                                 */
/* ------------------------------------------------------------------------ */

/* == registration == */

/* ------------------------------------------------------------------------ */
/* Image utilities.                                                          */
/* ------------------------------------------------------------------------ */

/* == image == */

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TOFKERN_H */
