// The i8iq stream to I and Q planes on the block layer (common/block_loop.h),
// written once for the lane types of the eight-lane levels (SSE4.1, Advanced
// SIMD): blocks of 16 samples, the I samples of eight pixels then their Q
// samples, copied unchanged, sentinels included. A register holds one half of
// a block, so there is no arithmetic: the loop loads and stores. The last
// block is copied whole, so up to 7 samples past count are written.
#pragma once

#include <cstdint>

#include "common/block_loop.h"

namespace tofkern::decode {

template <class L, Stores S = Stores::ordinary>
inline void i8iq_rows(const int16_t* iq, int16_t* i, int16_t* q, uint64_t count) {
  static_assert(L::kPixels == 8, "a register holds one half of a stream block");
  for_level_steps<L>(count, i, sizeof(int16_t), nullptr, [&](uint64_t k) {
    // Both halves loaded before either store, which might alias the stream.
    const auto i_samples = L::load(iq + 2 * k);
    const auto q_samples = L::load(iq + 2 * k + 8);
    put<L, S>(i + k, i_samples);
    put<L, S>(q + k, q_samples);
  });
}

}  // namespace tofkern::decode
