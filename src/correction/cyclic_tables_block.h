// Phasor evaluation of the twelve-harmonic forward table, written once for
// the four-float levels' lane types `L` (level::Sse41, level::Neon) and
// instantiated in cyclic_tables_sse41.cpp and cyclic_tables_neon.cpp. No
// library calls: cosine and sine of four consecutive phases ride on rotating
// phasors (a block phasor stepping 256 counts, lane phasors stepping 4), the
// harmonics come from the first by products, and since the series repeats
// every turn only the upper half is evaluated. The recurrences accumulate
// rounding error, so entries can differ from the scalar evaluation where a
// value lies close to a half count; every level runs the same float
// operations in the same order, so every level gives the same table.
#pragma once

#include <cstdint>

#include "common/encodings.h"

namespace tofkern::correction {

// Harmonics by the angle-sum formulas: c_2m = c_m c_m - s_m s_m,
// s_2m = (2 c_m) s_m, c_m+n = c_m c_n - s_m s_n, s_m+n = c_m s_n + s_m c_n.
template <class L>
struct Harmonic {
  typename L::F32 c, s;
};

template <class L>
inline Harmonic<L> harmonic_square(const Harmonic<L>& h) {
  return {L::sub(L::mul(h.c, h.c), L::mul(h.s, h.s)), L::mul(L::add(h.c, h.c), h.s)};
}

// Series of four lanes, from the first harmonic, summed from the left.
template <class L>
inline typename L::F32 harmonic_series(const Harmonic<L>& h1, const typename L::F32* a, const typename L::F32* b) {
  Harmonic<L> h[13];
  h[1] = h1;
  for (int k = 2; k <= 12; ++k) {
    if (k % 2 == 0) {
      h[k] = harmonic_square<L>(h[k / 2]);
    } else {
      // k = m + n with m = (k + 1) / 2 and n = (k - 1) / 2.
      const Harmonic<L>& m = h[(k + 1) / 2];
      const Harmonic<L>& n = h[(k - 1) / 2];
      h[k] = {L::sub(L::mul(m.c, n.c), L::mul(m.s, n.s)), L::add(L::mul(m.c, n.s), L::mul(m.s, n.c))};
    }
  }
  auto s = L::mul(a[0], h[1].c);
  s = L::add(s, L::mul(b[0], h[1].s));
  for (int k = 2; k <= 12; ++k) {
    s = L::add(s, L::mul(a[k - 1], h[k].c));
    s = L::add(s, L::mul(b[k - 1], h[k].s));
  }
  return s;
}

// The entries of the four phases whose series is `s` (the first phase `p`):
// the phase itself enters in counts, halves round away from zero, and the
// result is kept to 32 bits (the low 16 are the entry).
template <class L>
inline typename L::I32 forward_entries(typename L::F32 s, int p, typename L::F32 lane_offsets) {
  // p + j is exact in a float, as its conversion from 32 bits would be.
  const auto phase = L::add(L::splat(static_cast<float>(p)), lane_offsets);
  const auto v = L::add(L::mul(s, L::splat(kCountsPerRadian)), phase);
  const auto rounded = L::add(v, L::select(L::greater(v, L::splat(0.0f)), L::splat(0.5f), L::splat(-0.5f)));
  return L::truncate(rounded);
}

// The forward table: the entry of p at index p + 32768, both halves of the
// turn from the upper one (the entry of p - 32768 is that of p plus half a
// turn, wrapped to 16 bits). Eight phases a step, as two groups of four.
template <class L>
inline void forward_table_phasor(int16_t* forward, const float* coefficients) {
  static_assert(L::kPixels == 8, "four float lanes a group, eight 16-bit lanes a step");
  typename L::F32 a[12], b[12];
  for (int k = 0; k < 12; ++k) {
    a[k] = L::splat(coefficients[2 * k]);
    b[k] = L::splat(coefficients[2 * k + 1]);
  }
  static constexpr float kLaneCos[4] = {1.0f, 1.0f, 0.99999994f, 0.9999998f};
  static constexpr float kLaneSin[4] = {0.0f, 0.0001917476f, 0.00038349518f, 0.00057524274f};
  static constexpr float kLaneOffsets[4] = {0.0f, 1.0f, 2.0f, 3.0f};
  const auto lane_cos = L::load(kLaneCos), lane_sin = L::load(kLaneSin), lane_offsets = L::load(kLaneOffsets);
  const auto step_cos = L::splat(0.9999997f), step_sin = L::splat(0.0007669903f);
  const auto half_turn = L::splat(static_cast<int16_t>(-32768));
  float cb = 1.0f, sb = 0.0f;
  for (int block = 0; block < 128; ++block) {
    const auto cb4 = L::splat(cb), sb4 = L::splat(sb);
    auto sin_l = L::add(L::mul(cb4, lane_sin), L::mul(sb4, lane_cos));
    auto cos_l = L::sub(L::mul(cb4, lane_cos), L::mul(sb4, lane_sin));
    // The lane phasors' next turn, four counts on.
    const auto rotate = [&] {
      const auto next_sin = L::add(L::mul(sin_l, step_cos), L::mul(cos_l, step_sin));
      cos_l = L::sub(L::mul(cos_l, step_cos), L::mul(sin_l, step_sin));
      sin_l = next_sin;
    };
    for (int group = 0; group < 64; group += 2) {
      const int p = block * 256 + group * 4;
      const auto first = forward_entries<L>(harmonic_series<L>({cos_l, sin_l}, a, b), p, lane_offsets);
      rotate();
      const auto second = forward_entries<L>(harmonic_series<L>({cos_l, sin_l}, a, b), p + 4, lane_offsets);
      rotate();
      const auto upper = L::join_low_halves(first, second);
      L::store(forward + 32768 + p, upper);
      L::store(forward + p, L::add(upper, half_turn));
    }
    const float next_cb = cb * 0.99879545f - sb * 0.049067676f;
    sb = sb * 0.99879545f + cb * 0.049067676f;
    cb = next_cb;
  }
}

}  // namespace tofkern::correction
