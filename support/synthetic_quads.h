/* Synthetic raw frames in the generic planar quad format, for the tests, the
 * benchmarks, the tools and the examples: C and C++ alike.
 *
 * A quad word holds a 12-bit two's-complement sample in bits 0-11 and validity
 * in bits 12-15 (0x1000 set: valid; all clear: the pixel decodes to 32767).
 * A frame of `count` pixels holds four planes one after the other, plane j at
 * quads + j * count, sample j of a pixel of amplitude a and phase theta being
 * a cos(theta + j pi / 2). */
#ifndef TOFKERN_SUPPORT_SYNTHETIC_QUADS_H
#define TOFKERN_SUPPORT_SYNTHETIC_QUADS_H

#include <math.h>
#include <stddef.h>
#include <stdint.h>

#define TOFKERN_QUAD_VALID 0x1000u
#define TOFKERN_QUAD_VALUE_MIN (-2048L)
#define TOFKERN_QUAD_VALUE_MAX 2047L

/* A sample clamped to -2048..2047, with its validity bit set or left clear. */
static inline uint16_t tofkern_quad_word(long value, int valid) {
  const long v = value < TOFKERN_QUAD_VALUE_MIN   ? TOFKERN_QUAD_VALUE_MIN
                 : value > TOFKERN_QUAD_VALUE_MAX ? TOFKERN_QUAD_VALUE_MAX
                                                  : value;
  const uint16_t bits = (uint16_t)((unsigned long)v & 0x0FFFu);
  return valid ? (uint16_t)(TOFKERN_QUAD_VALID | bits) : bits;
}

/* The valid word nearest to `value` (halves away from zero). */
static inline uint16_t tofkern_quad_of(double value) { return tofkern_quad_word(lround(value), 1); }

/* Pixel k's four valid words for amplitude a and phase theta (radians). */
static inline void tofkern_encode_quad_pixel(uint16_t* quads, size_t count, size_t k, double amplitude, double theta) {
  const double quarter_turn = 1.57079632679489661923;
  int j;
  for (j = 0; j < 4; ++j) quads[(size_t)j * count + k] = tofkern_quad_of(amplitude * cos(theta + j * quarter_turn));
}

/* Marks pixel k invalid: its sample in plane 2 loses its validity bits. */
static inline void tofkern_invalidate_quad_pixel(uint16_t* quads, size_t count, size_t k) {
  quads[2 * count + k] = 0x0000;
}

#endif
