// The x86-64 bodies behind the _simd export of image.h, one per level; the
// dispatcher (image_dispatch.cpp) picks one at first use.
#pragma once

#include <cstdint>

namespace tofkern::image {

void mirror_16bpp_sse41(const uint16_t* src, uint16_t* dst, uint64_t width, uint64_t height);
void mirror_16bpp_avx2(const uint16_t* src, uint16_t* dst, uint64_t width, uint64_t height);
void mirror_16bpp_avx512(const uint16_t* src, uint16_t* dst, uint64_t width, uint64_t height);

}  // namespace tofkern::image
