// Vector fields: per-pixel factors that turn a phase into cartesian
// coordinates with one multiplication each. The square root and the division
// are folded in here, once per camera and range.

#include "common/conversions.h"
#include "geometry/geometry.h"

namespace tofkern::geometry {
namespace {

// range / (32768 |(x, y, 1)|), single precision in this order.
inline float factor_per_count(float x, float y, float range) {
  float s = x * x + y * y;
  s = s + 1.0f;
  const float length = square_root(s);
  return range / (length * 32768.0f);
}

// Truncation toward zero, low 16 bits kept; out of the 32-bit range (and NaN)
// the conversion gives the most negative integer, whose low bits are 0.
inline int16_t truncated_int16(float value) { return static_cast<int16_t>(truncate_to_int32(value)); }

// Thousandths of the range unit per full turn: (k x 32768) x 1000, with k as
// computed, not simplified away.
inline float per_turn_milli(float per_count) { return (per_count * 32768.0f) * 1000.0f; }

}  // namespace

void radial_to_cartesian_vector_field_float_scalar(const float* projection, float* vectors, float range,
                                                   uint64_t count) {
  float* xs = vectors;
  float* ys = vectors + count;
  float* zs = vectors + 2 * count;
  for (uint64_t k = 0; k < count; ++k) {
    const float x = projection[2 * k], y = projection[2 * k + 1];
    const float z = factor_per_count(x, y, range);
    xs[k] = x * z;
    ys[k] = y * z;
    zs[k] = z;
  }
}

void radial_to_cartesian_vector_field_int16_scalar(const float* projection, int16_t* vectors, float range,
                                                   uint64_t count) {
  int16_t* xs = vectors;
  int16_t* ys = vectors + count;
  int16_t* zs = vectors + 2 * count;
  for (uint64_t k = 0; k < count; ++k) {
    const float x = projection[2 * k], y = projection[2 * k + 1];
    const float z = factor_per_count(x, y, range);
    xs[k] = truncated_int16(per_turn_milli(x * z));
    ys[k] = truncated_int16(per_turn_milli(y * z));
    zs[k] = truncated_int16(per_turn_milli(z));
  }
}

// Long ranges: the Z plane is stored minus z_offset so that it fits 16 bits.
void radial_to_cartesian_vector_field_int16_with_offset_scalar(const float* projection, int16_t* vectors, float range,
                                                               uint64_t count, int16_t z_offset) {
  int16_t* xs = vectors;
  int16_t* ys = vectors + count;
  int16_t* zs = vectors + 2 * count;
  const float offset = static_cast<float>(z_offset);
  for (uint64_t k = 0; k < count; ++k) {
    const float x = projection[2 * k], y = projection[2 * k + 1];
    const float z = factor_per_count(x, y, range);
    xs[k] = truncated_int16(per_turn_milli(x * z));
    ys[k] = truncated_int16(per_turn_milli(y * z));
    zs[k] = truncated_int16(per_turn_milli(z) - offset);
  }
}

}  // namespace tofkern::geometry
