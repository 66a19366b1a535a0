// SSE4.1 mirroring: the fronts of image/mirror_block.h, eight pixels from each
// end a step, then the middle pixel by pixel.
#include "common/level_sse41.h"
#include "image/image.h"
#include "image/image_levels.h"
#include "image/mirror_block.h"
#include "image/mirror_rules.h"

namespace tofkern::image {

void mirror_row_rest_sse41(const uint16_t* s, uint16_t* d, uint64_t width, uint64_t done) {
  mirror_row_middle(s, d, width, mirror_fronts<level::Sse41>(s, d, width, done));
}

void mirror_16bpp_sse41(const uint16_t* src, uint16_t* dst, uint64_t width, uint64_t height) {
  for (uint64_t row = 0; row < height; ++row) mirror_row_rest_sse41(src + row * width, dst + row * width, width, 0);
}

}  // namespace tofkern::image
