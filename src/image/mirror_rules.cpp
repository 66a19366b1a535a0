// The pixel-by-pixel mirror of a row's middle, shared by the scalar mirror
// (the whole row) and the simd one (the columns between its vector fronts).
#include "image/mirror_rules.h"

namespace tofkern::image {

void mirror_row_middle(const uint16_t* src_row, uint16_t* dst_row, uint64_t width, uint64_t first) {
  for (uint64_t j = first; j < width / 2; ++j) {
    // Both ends read before either is written: safe in place.
    const uint16_t left = src_row[j];
    const uint16_t right = src_row[width - 1 - j];
    dst_row[width - 1 - j] = left;
    dst_row[j] = right;
  }
  if (width % 2 != 0) dst_row[(width - 1) / 2] = src_row[(width - 1) / 2];
}

}  // namespace tofkern::image
