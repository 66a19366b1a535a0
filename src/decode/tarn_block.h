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

// Bit 12 set gives 0 - (word AND 0x0FFF); with bits 13-15 cleared and bit 12
// clear, the word is the value.
template <class L>
inline typename L::I16 tarn_sign_magnitude(typename L::I16 word) {
  const auto negative = L::has_bit(word, L::splat(int16_t{0x1000}));
  return L::select(negative, L::sub(L::zero(), L::bit_and(word, L::splat(int16_t{0x0FFF}))), word);
}

// One plane's sixteen samples: values of the first and second eight, and
// 0xFF in each byte whose validity byte is 0.
template <class L>
struct TarnPlaneLanes {
  typename L::I16 value_first_half, value_second_half;
  typename L::Mask invalid_bytes;
};

template <class L>
inline TarnPlaneLanes<L> tarn_plane_block(const typename L::ThreeByteFields& bytes) {
  const auto high = L::bit_and(bytes.second, L::splat(int16_t{0x1F1F}));  // bits 13-15 of each word cleared
  return {tarn_sign_magnitude<L>(L::interleave_bytes_first_half(bytes.first, high)),
          tarn_sign_magnitude<L>(L::interleave_bytes_second_half(bytes.first, high)), L::zero_bytes(bytes.third)};
}

// Sixteen pixels, two registers a plane. |s| <= 4095, so the doubled
// differences stay within +-16380.
template <class L>
struct TarnIqLanes {
  IqLanes<L> first_half, second_half;
};
template <class L>
inline TarnIqLanes<L> tarn_block(const TarnPlaneLanes<L>& s0, const TarnPlaneLanes<L>& s1, const TarnPlaneLanes<L>& s2,
                                 const TarnPlaneLanes<L>& s3) {
  const auto invalid_bytes = L::either(L::either(s0.invalid_bytes, s1.invalid_bytes),
                                       L::either(s2.invalid_bytes, s3.invalid_bytes));
  const auto saturated = L::splat(kIqSaturated);
  const auto half = [&](typename L::I16 v0, typename L::I16 v1, typename L::I16 v2, typename L::I16 v3,
                        typename L::Mask invalid) {
    const auto i = L::template shift_left<1>(L::sub(v0, v2));
    const auto q = L::template shift_left<1>(L::sub(v1, v3));
    return IqLanes<L>{L::select(invalid, saturated, i), L::select(invalid, saturated, q)};
  };
  return {half(s0.value_first_half, s1.value_first_half, s2.value_first_half, s3.value_first_half,
               L::widen_byte_mask_first_half(invalid_bytes)),
          half(s0.value_second_half, s1.value_second_half, s2.value_second_half, s3.value_second_half,
               L::widen_byte_mask_second_half(invalid_bytes))};
}

// The export's loop: sixteen pixels a step (each plane's 48 bytes split at
// once), so the last step writes up to 15 pixels past `count`.
template <class L, Stores S = Stores::ordinary>
inline void tarn_rows(const uint8_t* quads, int16_t* i, int16_t* q, uint64_t count) {
  static_assert(L::kNarrowest, "the tarn frame has no wide loop");
  const uint8_t* planes[4] = {quads, quads + 3 * count, quads + 6 * count, quads + 9 * count};
  const uint64_t end = whole_blocks(count, 16) * 16;
  for (uint64_t k = 0; k < end; k += 16) {
    const auto plane = [&](int p) { return tarn_plane_block<L>(L::load_three_byte_fields(planes[p] + 3 * k)); };
    const TarnIqLanes<L> out = tarn_block<L>(plane(0), plane(1), plane(2), plane(3));
    put<L, S>(i + k, out.first_half.i);
    put<L, S>(i + k + 8, out.second_half.i);
    put<L, S>(q + k, out.first_half.q);
    put<L, S>(q + k + 8, out.second_half.q);
  }
}

}  // namespace tofkern::decode
