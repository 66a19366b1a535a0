// The _simd export of the image utilities on x86-64: the body of the level
// chosen at first use.
#include "common/simd_level.h"
#include "image/image.h"
#include "image/image_levels.h"

namespace tofkern::image {

void mirror_16bpp_simd(const uint16_t* src, uint16_t* dst, uint64_t width, uint64_t height) {
  static const auto body = x86::pick(&mirror_16bpp_sse41, &mirror_16bpp_avx2, &mirror_16bpp_avx512);
  body(src, dst, width, height);
}

}  // namespace tofkern::image
