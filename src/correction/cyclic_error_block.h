// Four-term cyclic error correction by model as a block of the block layer
// (common/block_loop.h), written once for every level's lane type `L`, and
// the exports' loop over it. No library calls: 2phi is reduced on the integer
// phase to within a quarter turn of zero, sine and cosine come from fixed
// Taylor polynomials and 4phi from the double-angle formulas. Rounding is to
// nearest with ties to even, and only -32768..-32763 pass unchanged (-32762 is
// corrected), so results can differ from the scalar form by one count.
#pragma once

#include <cstdint>

#include "common/block_loop.h"
#include "common/encodings.h"

namespace tofkern::correction {

template <class L>
struct CyclicModelLanes {
  typename L::F32 c0, c1, c2, c3;
};

template <class L>
inline CyclicModelLanes<L> cyclic_model_lanes(const float* coefficients) {
  return {L::splat(coefficients[0]), L::splat(coefficients[1]), L::splat(coefficients[2]), L::splat(coefficients[3])};
}

// Correction in counts of 32-bit lanes, from the reduced double angle r
// (counts within a quarter turn of zero) and the sign of its cosine.
template <class L>
inline typename L::I32 cyclic_correction_counts(typename L::I32 r32, typename L::F32 cos_sign,
                                                const CyclicModelLanes<L>& c) {
  const auto x = L::mul(L::to_float(r32), L::splat(kRadiansPerCount));
  const auto x2 = L::mul(x, x);
  const auto x3 = L::mul(x2, x);
  const auto x5 = L::mul(x3, x2);
  const auto x7 = L::mul(x5, x2);
  const auto x9 = L::mul(x7, x2);
  const auto x4 = L::mul(x2, x2);
  const auto x6 = L::mul(x4, x2);
  const auto x8 = L::mul(x6, x2);

  auto sn = L::add(x, L::mul(x3, L::splat(-0.16666667f)));
  sn = L::add(sn, L::mul(x5, L::splat(0.008333333f)));
  sn = L::add(sn, L::mul(x7, L::splat(-0.00019841269f)));
  sn = L::add(sn, L::mul(x9, L::splat(2.7557319e-6f)));

  auto cs = L::add(L::mul(x2, L::splat(-0.5f)), L::splat(1.0f));
  cs = L::add(cs, L::mul(x4, L::splat(0.041666668f)));
  cs = L::add(cs, L::mul(x6, L::splat(-0.0013888889f)));
  cs = L::add(cs, L::mul(x8, L::splat(2.4801588e-5f)));
  cs = L::mul(cos_sign, cs);

  const auto cos4 = L::sub(L::mul(cs, cs), L::mul(sn, sn));
  const auto sin4 = L::mul(L::add(sn, sn), cs);

  auto s = L::add(L::mul(cs, c.c0), L::mul(sn, c.c1));
  s = L::add(L::mul(cos4, c.c2), s);
  s = L::add(s, L::mul(sin4, c.c3));
  return L::truncate(L::round_to_nearest(L::mul(s, L::splat(kCountsPerRadian))));
}

template <class L>
inline typename L::I16 cyclic_error_block(typename L::I16 p, const CyclicModelLanes<L>& c) {
  const auto is_code = L::greater(L::splat(kHighestPassingCode), p);

  // 2phi in counts, reduced to one turn, then to |r| <= 8192 by
  // sin(pi - a) = sin a, cos(pi - a) = -cos a.
  const auto d = L::bit_and(L::add(p, p), L::splat(kPhaseMask));
  const auto second_quarter_on = L::greater(d, L::splat(int16_t{8191}));
  const auto last_quarter = L::greater(d, L::splat(int16_t{24575}));
  const auto middle = L::except(second_quarter_on, last_quarter);
  auto r = L::select(middle, L::sub(L::splat(int16_t{16384}), d), d);
  r = L::select(last_quarter, L::sub(d, L::splat(static_cast<int16_t>(0x8000))), r);

  const auto plus_one = L::splat(1.0f);
  const auto minus_one = L::splat(-1.0f);
  const auto sign_low = L::select(L::float_mask_spread_low(middle), minus_one, plus_one);
  const auto sign_high = L::select(L::float_mask_spread_high(middle), minus_one, plus_one);
  const auto d_low = cyclic_correction_counts<L>(L::spread_low_i16(r), sign_low, c);
  const auto d_high = cyclic_correction_counts<L>(L::spread_high_i16(r), sign_high, c);
  const auto d16 = L::join_low_halves(d_low, d_high);

  const auto corrected = L::bit_and(L::add(p, d16), L::splat(kPhaseMask));
  return L::select(is_code, p, corrected);
}

// The exports' loop: `narrow` is the next lower level's body (nullptr at the
// narrowest level).
template <class L, Stores S = Stores::streaming, class Narrow>
inline void cyclic_error_rows(const int16_t* phase, int16_t* corrected_phase, const float* coefficients, uint64_t count,
                              Narrow narrow) {
  const CyclicModelLanes<L> c = cyclic_model_lanes<L>(coefficients);
  for_level_steps<L>(
      count, corrected_phase, sizeof(int16_t),
      [&](uint64_t first, uint64_t n) {
        if constexpr (!L::kNarrowest) narrow(phase + first, corrected_phase + first, coefficients, n);
      },
      [&](uint64_t k) { put<L, S>(corrected_phase + k, cyclic_error_block<L>(L::load(phase + k), c)); });
}

}  // namespace tofkern::correction
