// Byte shuffles that interleave three planes' eight 16-bit lanes, x0 y0 z0 x1
// ...: kMasks[o][plane] gathers one plane's words into their places among the
// 8 words of output register o (of three); the other words come out zero, so
// the three gathered planes combine by OR. The shuffles of every x86-64
// level's interleaved 16-bit stores (one 128-bit lane at a time).
#pragma once

#include <array>
#include <cstdint>

namespace tofkern::level::words16_detail {

using InterleaveMasks = std::array<std::array<std::array<int8_t, 16>, 3>, 3>;  // [output][plane][byte]
constexpr InterleaveMasks make_interleave_masks() {
  InterleaveMasks masks{};
  for (int out = 0; out < 3; ++out)
    for (int plane = 0; plane < 3; ++plane)
      for (int word = 0; word < 8; ++word) {
        const int position = out * 8 + word;
        const bool mine = position % 3 == plane;
        const int pixel = position / 3;
        masks[out][plane][2 * word] = static_cast<int8_t>(mine ? 2 * pixel : -128);
        masks[out][plane][2 * word + 1] = static_cast<int8_t>(mine ? 2 * pixel + 1 : -128);
      }
  return masks;
}
alignas(16) constexpr InterleaveMasks kMasks = make_interleave_masks();

}  // namespace tofkern::level::words16_detail
