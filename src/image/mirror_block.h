// Mirroring on the block layer, written once for every level's lane type `L`:
// per row the two fronts move towards the middle, a register of pixels from
// each end a step, each reversed (the lane type's `reverse`) and stored at the
// other end. A wide level's fronts stop where fewer than two of its registers
// are left and the next narrower level's body goes on (mirror_row_rest_*,
// compiled in that level's object: no level's code is shared with another's
// object); the columns left between the narrowest fronts are mirrored pixel
// by pixel (mirror_row_middle), so every width gives the scalar result. Both
// loads of a step come before both stores: safe in place.
#pragma once

#include <cstdint>

#include "common/block_loop.h"

namespace tofkern::image {

// Mirrors the columns from `done` on towards the middle in steps of
// L::kPixels from each end; returns the columns done from each end.
template <class L, Stores S = Stores::ordinary>
inline uint64_t mirror_fronts(const uint16_t* s, uint16_t* d, uint64_t width, uint64_t done) {
  int16_t* out = reinterpret_cast<int16_t*>(d);
  for (; 2 * (done + L::kPixels) <= width; done += L::kPixels) {
    const uint64_t right = width - L::kPixels - done;
    const auto left_pixels = L::load(s + done);
    const auto right_pixels = L::load(s + right);
    put<L, S>(out + right, L::reverse(left_pixels));
    put<L, S>(out + done, L::reverse(right_pixels));
  }
  return done;
}

// Streaming pays once the frame no longer fits the caches, and only where
// every row starts on a register boundary of a separate output (`row_bytes`:
// the widest register's bytes).
inline bool mirror_streams(const uint16_t* src, const uint16_t* dst, uint64_t width, uint64_t height,
                           uint64_t row_bytes) {
  const uint64_t pixels = row_bytes / sizeof(uint16_t);
  return src != dst && (reinterpret_cast<uintptr_t>(dst) & (row_bytes - 1)) == 0 && width % pixels == 0 &&
         width * height * sizeof(uint16_t) >= (uint64_t{4} << 20);
}

// The rest of one row from `done` on, at a level and every narrower one:
// its fronts, the narrower fronts, the middle.
void mirror_row_rest_sse41(const uint16_t* s, uint16_t* d, uint64_t width, uint64_t done);
void mirror_row_rest_avx2(const uint16_t* s, uint16_t* d, uint64_t width, uint64_t done, bool stream);

}  // namespace tofkern::image
