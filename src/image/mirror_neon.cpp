// Advanced SIMD mirroring: per row, eight pixels from each end per step,
// reversed and swapped, moving towards the middle; the columns left between
// the two fronts are mirrored pixel by pixel, so every width gives the scalar
// result.
#include <arm_neon.h>

#include "image/image.h"
#include "image/mirror_rules.h"

namespace tofkern::image {
namespace {

// Reverses the eight 16-bit lanes: within each half, then the halves.
inline uint16x8_t reverse_lanes(uint16x8_t v) {
  const uint16x8_t halves_reversed = vrev64q_u16(v);
  return vextq_u16(halves_reversed, halves_reversed, 4);
}

}  // namespace

void mirror_16bpp_simd(const uint16_t* src, uint16_t* dst, uint64_t width, uint64_t height) {
  const uint64_t steps = width / 16;
  for (uint64_t row = 0; row < height; ++row) {
    const uint16_t* s = src + row * width;
    uint16_t* d = dst + row * width;
    for (uint64_t b = 0; b < steps; ++b) {
      const uint64_t left_column = 8 * b;
      const uint64_t right_column = width - 8 - 8 * b;
      // Both loads come before both stores: safe in place.
      const uint16x8_t left = vld1q_u16(s + left_column);
      const uint16x8_t right = vld1q_u16(s + right_column);
      vst1q_u16(d + right_column, reverse_lanes(left));
      vst1q_u16(d + left_column, reverse_lanes(right));
    }
    mirror_row_middle(s, d, width, 8 * steps);
  }
}

}  // namespace tofkern::image
