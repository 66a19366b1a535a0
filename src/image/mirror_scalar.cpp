// Left-to-right mirroring, one pair of pixels at a time from both ends.
#include "image/image.h"
#include "image/mirror_rules.h"

namespace tofkern::image {

void mirror_16bpp_scalar(const uint16_t* src, uint16_t* dst, uint64_t width, uint64_t height) {
  for (uint64_t row = 0; row < height; ++row) mirror_row_middle(src + row * width, dst + row * width, width, 0);
}

}  // namespace tofkern::image
