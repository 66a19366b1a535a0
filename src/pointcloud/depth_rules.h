// One pixel of phase to depth, the scalar rules: the phase times the pixel's
// scale. The three phase codes that mean "no measurement" become depth codes,
// so the reason survives into the depth plane; every other value, negative
// ones included, is scaled like a phase. The scalar exports are loops over
// these; the road's scalar pass calls them pixel by pixel.
#pragma once

#include <cstdint>

#include "common/encodings.h"

namespace tofkern::pointcloud {

inline float depth_float_of(int16_t p, float scale) {
  return is_depth_coded_phase(p) ? float_depth_code(p) : static_cast<float>(p) * scale;
}

inline int16_t depth_int16_of(int16_t p, int16_t scale) {
  if (is_depth_coded_phase(p)) return int16_depth_code(p);
  // Fits in 32 bits; the arithmetic shift rounds toward minus infinity and
  // the one result out of range (-32768 x -32768) wraps to -32768.
  const int32_t product = static_cast<int32_t>(p) * static_cast<int32_t>(scale);
  return static_cast<int16_t>(product >> 15);
}

}  // namespace tofkern::pointcloud
