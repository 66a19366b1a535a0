// Image utilities: left-to-right mirroring of 16-bit images, scalar reference
// and SSE2 twin.
#pragma once

#include <cstdint>

namespace tofkern::image {

void mirror_16bpp_scalar(const uint16_t* src, uint16_t* dst, uint64_t width, uint64_t height);
void mirror_16bpp_simd(const uint16_t* src, uint16_t* dst, uint64_t width, uint64_t height);

}  // namespace tofkern::image
