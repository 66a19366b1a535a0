// Generic planar quads to I and Q as a block of the block layer
// (common/block_loop.h), written once for every level's lane type `L`, and
// the export's loop over it. Four raw planes of 12-bit samples (bits 12-15
// clear marks an invalid sample): I = 2 (s0 - s2), Q = 2 (s1 - s3) of the
// sign-extended samples, wrapping; a pixel with any invalid sample gets the
// saturation code in both planes.
#pragma once

#include <cstdint>

#include "common/block_loop.h"
#include "common/encodings.h"

namespace tofkern::decode {

template <class L>
struct IqLanes {
  typename L::I16 i, q;
};

// All of bits 12-15 clear.
template <class L>
inline typename L::Mask invalid_sample(typename L::I16 raw) {
  return L::equal(L::bit_and(raw, L::splat(static_cast<int16_t>(0xF000))), L::zero());
}

template <class L>
inline typename L::I16 sign_extend_12(typename L::I16 raw) {
  return L::template shift_right<4>(L::template shift_left<4>(raw));
}

template <class L>
inline IqLanes<L> quads_block(typename L::I16 raw0, typename L::I16 raw1, typename L::I16 raw2, typename L::I16 raw3) {
  const auto invalid = L::either(L::either(invalid_sample<L>(raw0), invalid_sample<L>(raw1)),
                                 L::either(invalid_sample<L>(raw2), invalid_sample<L>(raw3)));
  const auto i = L::template shift_left<1>(L::sub(sign_extend_12<L>(raw0), sign_extend_12<L>(raw2)));
  const auto q = L::template shift_left<1>(L::sub(sign_extend_12<L>(raw1), sign_extend_12<L>(raw3)));
  const auto saturated = L::splat(kIqSaturated);
  return {L::select(invalid, saturated, i), L::select(invalid, saturated, q)};
}

// The export's loop, at the narrowest level of a processor (the planes lie
// `count` apart, so no lower body can take a head or a tail).
template <class L, Stores S = Stores::streaming>
inline void quads_rows(const uint16_t* quads, int16_t* i, int16_t* q, uint64_t count) {
  static_assert(L::kNarrowest, "the planar decoder has no wide loop");
  const uint16_t* plane0 = quads;
  const uint16_t* plane1 = quads + count;
  const uint16_t* plane2 = quads + 2 * count;
  const uint16_t* plane3 = quads + 3 * count;
  for_level_steps<L>(count, i, sizeof(int16_t), nullptr, [&](uint64_t k) {
    const IqLanes<L> out = quads_block<L>(L::load(plane0 + k), L::load(plane1 + k), L::load(plane2 + k),
                                          L::load(plane3 + k));
    put<L, S>(i + k, out.i);
    put<L, S>(q + k, out.q);
  });
}

}  // namespace tofkern::decode
