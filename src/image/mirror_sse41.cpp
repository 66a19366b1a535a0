// SSE2 mirroring: per row, eight pixels from each end per step, reversed and
// swapped, moving towards the middle. A width that is not a multiple of 16
// leaves fewer than 16 columns between the two fronts; they are mirrored
// pixel by pixel, so every width gives the scalar result.
#include <emmintrin.h>

#include "common/lanes_sse41.h"
#include "image/image.h"
#include "image/image_levels.h"
#include "image/mirror_rules.h"

namespace tofkern::image {
namespace {

// Reverses the eight 16-bit lanes: the four 32-bit pairs, then the two halves
// of each pair.
inline __m128i reverse_lanes(__m128i v) {
  const __m128i pairs_reversed = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(pairs_reversed, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
}

}  // namespace

void mirror_16bpp_sse41(const uint16_t* src, uint16_t* dst, uint64_t width, uint64_t height) {
  const uint64_t steps = width / 16;
  for (uint64_t row = 0; row < height; ++row) {
    const uint16_t* s = src + row * width;
    uint16_t* d = dst + row * width;
    for (uint64_t b = 0; b < steps; ++b) {
      const uint64_t left_column = 8 * b;
      const uint64_t right_column = width - 8 - 8 * b;
      // Rows start anywhere once the width is not a multiple of 8, so both
      // loads are unaligned. Both come before both stores: safe in place.
      const __m128i left = lanes::load_unaligned(s + left_column);
      const __m128i right = lanes::load_unaligned(s + right_column);
      lanes::store_unaligned(d + right_column, reverse_lanes(left));
      lanes::store_unaligned(d + left_column, reverse_lanes(right));
    }
    mirror_row_middle(s, d, width, 8 * steps);
  }
}

}  // namespace tofkern::image
