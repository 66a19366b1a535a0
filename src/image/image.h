// Image utilities: left-to-right mirroring of 16-bit images, scalar reference
// and SSE2 twin.
#pragma once

#include <cstdint>

namespace tofkern::image {

void mirror_16bpp_scalar(const uint16_t* src, uint16_t* dst, uint64_t width, uint64_t height);
void mirror_16bpp_simd(const uint16_t* src, uint16_t* dst, uint64_t width, uint64_t height);

// Mirrors the columns first .. width - 1 - first of one row pixel by pixel,
// the middle pixel of an odd row included: the whole row for first = 0, the
// columns between the two vector fronts for the simd variant.
void mirror_row_middle(const uint16_t* src_row, uint16_t* dst_row, uint64_t width, uint64_t first);

}  // namespace tofkern::image
