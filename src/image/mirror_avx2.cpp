// AVX2 mirroring: the fronts of image/mirror_block.h, sixteen pixels from
// each end a step, then the SSE4.1 body's rest of the row. Frames larger than
// the caches, on 32-byte rows, go out with streaming stores.
#include "common/level_avx2.h"
#include "image/image.h"
#include "image/image_levels.h"
#include "image/mirror_block.h"

namespace tofkern::image {

void mirror_row_rest_avx2(const uint16_t* s, uint16_t* d, uint64_t width, uint64_t done, bool stream) {
  done = stream ? mirror_fronts<level::Avx2, Stores::streaming>(s, d, width, done)
                : mirror_fronts<level::Avx2>(s, d, width, done);
  mirror_row_rest_sse41(s, d, width, done);
}

void mirror_16bpp_avx2(const uint16_t* src, uint16_t* dst, uint64_t width, uint64_t height) {
  const bool stream = mirror_streams(src, dst, width, height, 32);
  for (uint64_t row = 0; row < height; ++row)
    mirror_row_rest_avx2(src + row * width, dst + row * width, width, 0, stream);
}

}  // namespace tofkern::image
