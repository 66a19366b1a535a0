// Left-to-right mirroring, one pair of pixels at a time from both ends.
#include "image/image.h"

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

void mirror_16bpp_scalar(const uint16_t* src, uint16_t* dst, uint64_t width, uint64_t height) {
  for (uint64_t row = 0; row < height; ++row) mirror_row_middle(src + row * width, dst + row * width, width, 0);
}

}  // namespace tofkern::image
