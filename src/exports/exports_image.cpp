// Exported names of image utilities: forwarding only.
#include "image/image.h"
#include "tofkern.h"

namespace im = tofkern::image;

extern "C" {

TOFKERN_API void tofkern_mirror_16bpp_scalar(const uint16_t* src, uint16_t* dst, uint64_t width, uint64_t height) {
  im::mirror_16bpp_scalar(src, dst, width, height);
}
TOFKERN_API void tofkern_mirror_16bpp_simd(const uint16_t* src, uint16_t* dst, uint64_t width, uint64_t height) {
  im::mirror_16bpp_simd(src, dst, width, height);
}

}  // extern "C"
