// The block-interleaved phase and confidence stream to the phase and
// confidence planes as a block of the block layer (common/block_loop.h),
// written once for the lane types of the eight-lane levels (SSE4.1, Advanced
// SIMD), and the export's loop over it. Per block of eight pixels, eight
// confidence words then eight phase words. The flags become the invalid-pixel
// codes of the I/Q to phase stage, so later stages cannot tell the two
// sources apart.
#pragma once

#include <cstdint>

#include "common/block_loop.h"
#include "common/encodings.h"

namespace tofkern::phase {

template <class L>
struct StreamPhaseAndConfidence {
  typename L::I16 phase, confidence;
};

template <class L>
inline StreamPhaseAndConfidence<L> i8cp_block(typename L::I16 conf_words, typename L::I16 phase_words,
                                              typename L::I16 threshold) {
  const auto invalid_word = L::splat(kPhaseInvalid);
  const auto saturated = L::has_bit(conf_words, L::splat(int16_t{0x2000}));
  const auto invalid = L::equal(phase_words, invalid_word);
  const auto conf13 = L::bit_and(conf_words, L::splat(int16_t{0x1FFF}));
  const auto confidence = L::clear_where(L::either(saturated, invalid), conf13);

  // The threshold judges the stream's own confidence, even where a flag has
  // zeroed the confidence written.
  const auto weak = L::greater(threshold, conf13);

  // The word holds the phase in units of two counts: 0..32766, even.
  auto phase = L::template shift_left<1>(L::bit_and(phase_words, L::splat(int16_t{0x3FFF})));
  phase = L::select(invalid, invalid_word, phase);
  phase = L::select(weak, L::splat(kPhaseWeak), phase);
  phase = L::select(saturated, L::splat(kPhaseSaturated), phase);
  return {phase, confidence};
}

template <class L, Stores S = Stores::streaming>
inline void i8cp_rows(const uint16_t* cp, int16_t* phase, int16_t* confidence, int16_t threshold, uint64_t count) {
  static_assert(L::kPixels == 8, "a register holds one half of a stream block");
  const auto threshold_lanes = L::splat(threshold);
  for_level_steps<L>(count, phase, sizeof(int16_t), nullptr, [&](uint64_t k) {
    const StreamPhaseAndConfidence<L> out = i8cp_block<L>(L::load(cp + 2 * k), L::load(cp + 2 * k + 8),
                                                          threshold_lanes);
    put<L, S>(confidence + k, out.confidence);
    put<L, S>(phase + k, out.phase);
  });
}

}  // namespace tofkern::phase
