// Advanced SIMD mirroring: the fronts of image/mirror_block.h, eight pixels
// from each end a step, then the middle pixel by pixel.
#include "common/level_neon.h"
#include "image/image.h"
#include "image/mirror_block.h"
#include "image/mirror_rules.h"

namespace tofkern::image {

void mirror_16bpp_simd(const uint16_t* src, uint16_t* dst, uint64_t width, uint64_t height) {
  for (uint64_t row = 0; row < height; ++row) {
    const uint16_t* s = src + row * width;
    uint16_t* d = dst + row * width;
    mirror_row_middle(s, d, width, mirror_fronts<level::Neon>(s, d, width, 0));
  }
}

}  // namespace tofkern::image
