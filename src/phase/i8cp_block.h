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

// What the stream's flags say of a pixel, and its 13-bit confidence.
template <class L>
struct StreamFlags {
  typename L::Mask saturated, invalid;
  typename L::I16 conf13;
};

template <class L>
inline StreamFlags<L> i8cp_flags(typename L::I16 conf_words, typename L::I16 phase_words) {
  return {L::has_bit(conf_words, L::splat(int16_t{0x2000})), L::equal(phase_words, L::splat(kPhaseInvalid)),
          L::bit_and(conf_words, L::splat(int16_t{0x1FFF}))};
}

template <class L>
inline typename L::I16 i8cp_confidence_block(const StreamFlags<L>& flags) {
  return L::clear_where(L::either(flags.saturated, flags.invalid), flags.conf13);
}

template <class L>
inline typename L::I16 i8cp_phase_block(const StreamFlags<L>& flags, typename L::I16 phase_words,
                                        typename L::I16 threshold) {
  // The threshold judges the stream's own confidence, even where a flag has
  // zeroed the confidence written.
  const auto weak = L::greater(threshold, flags.conf13);

  // The word holds the phase in units of two counts: 0..32766, even.
  auto phase = L::template shift_left<1>(L::bit_and(phase_words, L::splat(int16_t{0x3FFF})));
  phase = L::select(flags.invalid, L::splat(kPhaseInvalid), phase);
  phase = L::select(weak, L::splat(kPhaseWeak), phase);
  return L::select(flags.saturated, L::splat(kPhaseSaturated), phase);
}

// The confidence is stored before the phase is formed: that store may alias
// the stream, so the phase words stay in a register (with both stores last,
// the compiler loaded them again and the loop ran about 3% slower).
template <class L, Stores S = Stores::streaming>
inline void i8cp_rows(const uint16_t* cp, int16_t* phase, int16_t* confidence, int16_t threshold, uint64_t count) {
  static_assert(L::kPixels == 8, "a register holds one half of a stream block");
  const auto threshold_lanes = L::splat(threshold);
  for_level_steps<L>(count, phase, sizeof(int16_t), nullptr, [&](uint64_t k) {
    const auto conf_words = L::load(cp + 2 * k);
    const auto phase_words = L::load(cp + 2 * k + 8);
    const StreamFlags<L> flags = i8cp_flags<L>(conf_words, phase_words);
    put<L, S>(confidence + k, i8cp_confidence_block<L>(flags));
    put<L, S>(phase + k, i8cp_phase_block<L>(flags, phase_words, threshold_lanes));
  });
}

}  // namespace tofkern::phase
