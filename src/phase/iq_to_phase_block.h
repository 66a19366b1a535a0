// I and Q to phase and confidence as a block of the block layer
// (common/block_loop.h), written once for every level's lane type `L`:
// `iq_to_phase_block` is registers only; `iq_to_phase_rows` is the loop of the
// exports. Confidence is |I| + |Q| clamped to 32767 (0 where I or Q is a
// code); the octant angle is a polynomial in r = min/max, whose ratio comes
// from the level's reciprocal estimate refined by one Newton-Raphson step, so
// a phase can differ from the scalar one by one count where the polynomial
// lands within about 1e-3 of an integer. Codes: weak below the threshold,
// then saturated, then the sentinel, the last one winning.
#pragma once

#include <cstdint>

#include "common/block_loop.h"
#include "common/encodings.h"
#include "phase/arctangent_rules.h"

namespace tofkern::phase {

template <class L>
struct ArctangentLanes {
  typename L::F32 c0, c1, c2, c3, c4;
};

template <class L>
inline ArctangentLanes<L> arctangent_lanes(const ArctangentCoefficients& c) {
  return {L::splat(c.c0), L::splat(c.c1), L::splat(c.c2), L::splat(c.c3), L::splat(c.c4)};
}

// Octant angle t of 32-bit magnitudes. max = 0 (I = Q = 0) makes the ratio
// NaN, which truncates to the most negative int32: low half 0.
template <class L>
inline typename L::I32 octant_angle(typename L::I32 max32, typename L::I32 min32, const ArctangentLanes<L>& c) {
  const auto max_f = L::to_float(max32);
  const auto min_f = L::to_float(min32);
  const auto e = L::reciprocal_estimate(max_f);
  const auto r = L::mul(L::mul(L::sub(L::splat(2.0f), L::mul(e, max_f)), e), min_f);
  const auto s = L::mul(r, r);
  auto p = L::sub(c.c3, L::mul(s, c.c4));
  p = L::sub(c.c2, L::mul(s, p));
  p = L::sub(c.c1, L::mul(s, p));
  p = L::sub(c.c0, L::mul(s, p));
  p = L::mul(r, p);
  return L::truncate(p);
}

template <class L>
struct PhaseAndConfidence {
  typename L::I16 phase, confidence;
};

template <class L>
inline PhaseAndConfidence<L> iq_to_phase_block(typename L::I16 i, typename L::I16 q, typename L::I16 threshold,
                                               const ArctangentLanes<L>& c) {
  // Magnitudes as unsigned 16-bit lanes: |-32768| is 0x8000 = 32768.
  const auto a = L::magnitude(i);
  const auto b = L::magnitude(q);
  const auto sentinel = L::either(L::equal(i, L::splat(kIqSentinel)), L::equal(q, L::splat(kIqSentinel)));
  const auto saturated = L::either(L::equal(i, L::splat(kIqSaturated)), L::equal(q, L::splat(kIqSaturated)));

  // a + b <= 65536 saturates at 65535 and is then clamped to 32767.
  const auto sum = L::min_u16(L::add_saturating_u16(a, b), L::splat(int16_t{INT16_MAX}));
  const auto confidence = L::clear_where(L::either(sentinel, saturated), sum);
  const auto weak = L::greater(threshold, confidence);

  const auto max16 = L::max_u16(a, b);
  const auto min16 = L::min_u16(a, b);
  const auto b_greater = L::not_equal(max16, a);
  const auto i_negative = L::greater(L::zero(), i);
  const auto q_positive = L::greater(q, L::zero());

  const auto t_low = octant_angle<L>(L::spread_low_u16(max16), L::spread_low_u16(min16), c);
  const auto t_high = octant_angle<L>(L::spread_high_u16(max16), L::spread_high_u16(min16), c);
  const auto t = L::join_low_halves(t_low, t_high);

  const auto u = L::select(b_greater, L::sub(L::splat(int16_t{8192}), t), t);
  const auto v = L::select(i_negative, L::sub(L::splat(int16_t{16384}), u), u);
  const auto w = L::select(q_positive, L::sub(L::splat(int16_t{-32768}), v), v);
  auto phase = L::bit_and(w, L::splat(kPhaseMask));
  phase = L::select(weak, L::splat(kPhaseWeak), phase);
  phase = L::select(saturated, L::splat(kPhaseSaturated), phase);
  phase = L::select(sentinel, L::splat(kPhaseSentinel), phase);
  return {phase, confidence};
}

// The exports' loop: `narrow` is the next lower level's body (nullptr at the
// narrowest level).
template <class L, Stores S = Stores::streaming, class Narrow>
inline void iq_to_phase_rows(const int16_t* i, const int16_t* q, int16_t* phase, int16_t* confidence, int16_t threshold,
                             uint64_t count, Narrow narrow) {
  static const ArctangentCoefficients coefficients = make_arctangent_coefficients();
  const ArctangentLanes<L> c = arctangent_lanes<L>(coefficients);
  const auto threshold_lanes = L::splat(threshold);
  for_level_steps<L>(
      count, phase, sizeof(int16_t),
      [&](uint64_t first, uint64_t n) {
        if constexpr (!L::kNarrowest) narrow(i + first, q + first, phase + first, confidence + first, threshold, n);
      },
      [&](uint64_t k) {
        const PhaseAndConfidence<L> out = iq_to_phase_block<L>(L::load(i + k), L::load(q + k), threshold_lanes, c);
        put<L, S>(confidence + k, out.confidence);
        put<L, S>(phase + k, out.phase);
      });
}

}  // namespace tofkern::phase
