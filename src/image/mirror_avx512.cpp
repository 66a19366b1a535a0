// AVX-512 mirroring: the fronts of image/mirror_block.h, thirty-two pixels
// from each end a step, then the AVX2 body's rest of the row. Frames larger
// than the caches, on 64-byte rows, go out with streaming stores.
#include "common/level_avx512.h"
#include "image/image.h"
#include "image/image_levels.h"
#include "image/mirror_block.h"

namespace tofkern::image {

void mirror_16bpp_avx512(const uint16_t* src, uint16_t* dst, uint64_t width, uint64_t height) {
  const bool stream = mirror_streams(src, dst, width, height, 64);
  for (uint64_t row = 0; row < height; ++row) {
    const uint16_t* s = src + row * width;
    uint16_t* d = dst + row * width;
    const uint64_t done = stream ? mirror_fronts<level::Avx512, Stores::streaming>(s, d, width, 0)
                                 : mirror_fronts<level::Avx512>(s, d, width, 0);
    mirror_row_rest_avx2(s, d, width, done, stream);
  }
}

}  // namespace tofkern::image
