// The tarn quad frame to I and Q as a block of the block layer
// (common/block_loop.h), written once for the lane types of the eight-lane
// levels (SSE4.1, Advanced SIMD), and the export's loop over it. Four planes
// of three-byte samples: a sign-magnitude value word (bits 0-11 magnitude,
// bit 12 sign, bits 13-15 ignored), low byte first, then a validity byte.
// I = 2 (s0 - s2), Q = 2 (s1 - s3); a validity byte of 0 in any quad marks
// the pixel saturated.
#pragma once

#include <cstdint>

#include "common/block_loop.h"
#include "common/encodings.h"
#include "decode/decode_block.h"

namespace tofkern::decode {

template <class L>
struct TarnLanes {
  typename L::I16 value;
  typename L::Mask invalid;
};

// Bit 12 set gives 0 - (word AND 0x0FFF); with bits 13-15 cleared and bit 12
// clear, the word is the value.
template <class L>
inline typename L::I16 tarn_sign_magnitude(typename L::I16 word) {
  const auto negative = L::has_bit(word, L::splat(int16_t{0x1000}));
  return L::select(negative, L::sub(L::zero(), L::bit_and(word, L::splat(int16_t{0x0FFF}))), word);
}

template <class L>
inline TarnLanes<L> tarn_plane_block(const typename L::ThreeByteSamples& raw) {
  return {tarn_sign_magnitude<L>(L::bit_and(raw.words, L::splat(int16_t{0x1FFF}))), L::equal(raw.third_bytes, L::zero())};
}

// |s| <= 4095, so the doubled differences stay within +-16380.
template <class L>
inline IqLanes<L> tarn_block(const TarnLanes<L>& s0, const TarnLanes<L>& s1, const TarnLanes<L>& s2,
                             const TarnLanes<L>& s3) {
  const auto invalid = L::either(L::either(s0.invalid, s1.invalid), L::either(s2.invalid, s3.invalid));
  const auto i = L::template shift_left<1>(L::sub(s0.value, s2.value));
  const auto q = L::template shift_left<1>(L::sub(s1.value, s3.value));
  const auto saturated = L::splat(kIqSaturated);
  return {L::select(invalid, saturated, i), L::select(invalid, saturated, q)};
}

// The export's loop: sixteen pixels a step (two blocks, one load of each
// plane's 48 bytes), so the last step writes up to 15 pixels past `count`.
template <class L, Stores S = Stores::ordinary>
inline void tarn_rows(const uint8_t* quads, int16_t* i, int16_t* q, uint64_t count) {
  static_assert(L::kNarrowest, "the tarn frame has no wide loop");
  const uint8_t* planes[4] = {quads, quads + 3 * count, quads + 6 * count, quads + 9 * count};
  const uint64_t end = whole_blocks(count, 16) * 16;
  for (uint64_t k = 0; k < end; k += 16) {
    typename L::ThreeByteSampleBlocks s[4];
    for (int p = 0; p < 4; ++p) s[p] = L::load_three_byte_samples_two_blocks(planes[p] + 3 * k);
    const IqLanes<L> first = tarn_block<L>(tarn_plane_block<L>(s[0].first), tarn_plane_block<L>(s[1].first),
                                           tarn_plane_block<L>(s[2].first), tarn_plane_block<L>(s[3].first));
    const IqLanes<L> second = tarn_block<L>(tarn_plane_block<L>(s[0].second), tarn_plane_block<L>(s[1].second),
                                            tarn_plane_block<L>(s[2].second), tarn_plane_block<L>(s[3].second));
    put<L, S>(i + k, first.i);
    put<L, S>(i + k + 8, second.i);
    put<L, S>(q + k, first.q);
    put<L, S>(q + k + 8, second.q);
  }
}

}  // namespace tofkern::decode
