// AVX2 mirroring: per row, sixteen pixels from each end per step, then eight,
// then the pixels between the two fronts one by one, as the SSE2 body does.
// Both loads of a step come before both stores: safe in place. Frames larger
// than the caches, on 32-byte rows, go out with streaming stores.
#include <immintrin.h>

#include "image/image.h"
#include "image/image_levels.h"
#include "image/mirror_lanes_avx2.h"
#include "image/mirror_rules.h"

namespace tofkern::image {

void mirror_16bpp_avx2(const uint16_t* src, uint16_t* dst, uint64_t width, uint64_t height) {
  const bool stream = mirror_streams(src, dst, width, height);
  for (uint64_t row = 0; row < height; ++row) {
    const uint16_t* s = src + row * width;
    uint16_t* d = dst + row * width;
    const uint64_t done = stream ? mirror_row_fronts_avx2<true>(s, d, width, 0)
                                 : mirror_row_fronts_avx2(s, d, width, 0);
    mirror_row_middle(s, d, width, done);
  }
}

}  // namespace tofkern::image
