// The row rule both mirror twins share (mirror_rules.cpp).
#pragma once

#include <cstdint>

namespace tofkern::image {

// Mirrors the columns first .. width - 1 - first of one row pixel by pixel,
// the middle pixel of an odd row included: the whole row for first = 0, the
// columns between the two vector fronts for the simd variant.
void mirror_row_middle(const uint16_t* src_row, uint16_t* dst_row, uint64_t width, uint64_t first);

}  // namespace tofkern::image
