// The loop side of the block layer. A routine's arithmetic is a block: a
// function on one level's registers (common/level_*.h), lanes in, lanes out,
// no loads and no stores, so that other code (a fused road) can chain blocks
// in registers. A routine's loop loads, calls the block and stores through a
// store policy chosen at compile time:
//   Stores::streaming  non-temporal stores where the level has them, for
//                      outputs larger than the cache (what the exports do)
//   Stores::ordinary   plain stores, for data that stays in cache
// `for_level_steps` walks the pixels of a call: whole blocks of 8 at the
// narrowest level of a processor (SSE4.1, Advanced SIMD), and on a wide level
// the head and tail of common/wide_steps.h run the next lower level's body.
#pragma once

#include <cstdint>

#include "common/blocks.h"
#include "common/wide_steps.h"

namespace tofkern {

enum class Stores { streaming, ordinary };

template <class L, Stores S, class T, class V>
inline void put(T* p, V v) {
  if constexpr (S == Stores::streaming) {
    L::stream(p, v);
  } else {
    L::store(p, v);
  }
}

// `step(k)` for every step of L::kPixels pixels at k; `narrow(first, n)` the
// lower level's body on n pixels (a multiple of 8) from first, for a wide
// level only (the narrowest takes nullptr). `out` and `bytes_per_pixel`: the
// output whose alignment the head establishes.
template <class L, class Narrow, class Step>
inline void for_level_steps(uint64_t count, const void* out, uint64_t bytes_per_pixel, Narrow&& narrow, Step&& step) {
  if constexpr (L::kNarrowest) {
    static_assert(L::kPixels == 8, "the narrowest level runs blocks of 8");
    const uint64_t end = whole_blocks(count, 8) * 8;
    for (uint64_t k = 0; k < end; k += 8) step(k);
  } else {
    x86::for_wide_steps<L::kPixels>(count, out, bytes_per_pixel, narrow, step);
  }
}

}  // namespace tofkern
