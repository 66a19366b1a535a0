// The vector path of the unwrapping at any width: the per-pixel rule of
// unwrap.cpp lane by lane, in the same order, so every width gives the
// scalar bits. GCC's vector types keep the arithmetic portable; each file
// that includes this header instantiates its own width (4 lanes in the
// baseline object, 8 and 16 in the AVX2 and AVX-512 objects), and everything
// here has internal linkage, so no object shares code built for another set.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "multi/unwrap.h"

namespace tofkern_road_impl {
namespace {

template <int Lanes>
struct UnwrapVectors {
  typedef float Floats __attribute__((vector_size(4 * Lanes)));
  typedef int32_t Ints __attribute__((vector_size(4 * Lanes)));
  typedef int16_t Shorts __attribute__((vector_size(2 * Lanes)));
};

// The whole-turn distances of frequency k at the lanes' keys, one load per
// lane; a wide object may permute or gather instead, with the same values.
// Made once per call from the plan.
template <int Lanes>
struct LaneByLaneLookup {
  using Floats = typename UnwrapVectors<Lanes>::Floats;
  using Ints = typename UnwrapVectors<Lanes>::Ints;
  explicit LaneByLaneLookup(const UnwrapPlan& plan) {
    for (int k = 0; k < 3; ++k) table[k] = plan.turns_of_key[k].data();
  }
  Floats operator()(int k, Ints key) const {
    int32_t keys[Lanes];
    std::memcpy(keys, &key, sizeof keys);
    float t[Lanes];
    for (int l = 0; l < Lanes; ++l) t[l] = table[k][keys[l]];
    Floats turns;
    std::memcpy(&turns, t, sizeof t);
    return turns;
  }
  const float* table[3];
};

// The frequency count as a constant: every loop over frequencies unrolls
// and the lanes stay in registers. Pixels past the last whole step go
// through the scalar rule.
template <int Lanes, int count, typename Lookup>
void unwrap_blocks(const UnwrapPlan& plan, const UnwrapInput& in, uint64_t begin, uint64_t end, float* distance,
                   float* weight) {
  const Lookup lookup(plan);
  using Floats = typename UnwrapVectors<Lanes>::Floats;
  using Ints = typename UnwrapVectors<Lanes>::Ints;
  using Shorts = typename UnwrapVectors<Lanes>::Shorts;
  auto load_widened = [](const int16_t* p) {
    Shorts s;
    std::memcpy(&s, p, sizeof s);
    return __builtin_convertvector(s, Ints);
  };
  // A value in every lane, the value itself (a splat by addition to zero
  // would turn -0 into +0).
  auto splat = [](auto v) {
    using Vector = std::conditional_t<std::is_floating_point_v<decltype(v)>, Floats, Ints>;
    Vector r;
    for (int l = 0; l < Lanes; ++l) r[l] = v;
    return r;
  };
  // The plan's values and the planes' addresses in locals, taken once: the
  // stores below could alias them as far as the compiler knows.
  const int16_t* phase_of[3];
  const int16_t* confidence_of[3];
  Floats range[3], inverse_range_squared[3], a[3], b[3];
  int32_t b_int[3], stride[3];
  for (int k = 0; k < count; ++k) {
    phase_of[k] = in.phase[k];
    confidence_of[k] = in.confidence[k];
    range[k] = splat(plan.range[k]);
    inverse_range_squared[k] = splat(plan.inverse_range_squared[k]);
    a[k] = splat(static_cast<float>(plan.a[k]));
    b[k] = splat(static_cast<float>(plan.b[k]));
    b_int[k] = plan.b[k];
    stride[k] = plan.stride[k];
  }
  const Floats ambiguous_beyond = splat(plan.ambiguous_beyond), ambiguous_below = splat(-plan.ambiguous_beyond);
  const Floats max_disagreement = splat(plan.max_disagreement), farthest = splat(plan.farthest);
  uint64_t i = begin;
  for (; i + Lanes <= end; i += Lanes) {
    Ints phase[3], conf[3];
    Ints coded = splat(0), first_code = splat(0);
    for (int k = 0; k < count; ++k) {
      phase[k] = load_widened(phase_of[k] + i);
      conf[k] = load_widened(confidence_of[k] + i);
    }
    // The first code in frequency order, as the scalar rule takes it.
    for (int k = count - 1; k >= 0; --k) {
      const Ints is_code = phase[k] < 0;
      coded |= is_code;
      first_code = is_code ? phase[k] : first_code;
    }
    // Coded lanes compute on phase 0 (their result is replaced below), so
    // every table index stays inside the table.
    Floats phi[3];
    for (int k = 0; k < count; ++k)
      phi[k] = __builtin_convertvector(coded ? splat(0) : phase[k], Floats) * splat(1.f / 32768.f);
    Ints failed = splat(0), key = splat(0);
    for (int j = 1; j < count; ++j) {
      const Floats e = a[j] * phi[j] - b[j] * phi[0];
      // floor(e + 0.5) for |e| < 128: truncation of a positive, exact sum.
      const Ints rounded = __builtin_convertvector(e + splat(128.5f), Ints) - 128;
      const Floats r = e - __builtin_convertvector(rounded, Floats);
      failed |= (r > ambiguous_beyond) | (r < ambiguous_below);
      key += (rounded + b_int[j]) * stride[j];
    }
    Floats turns[3] = {};
    for (int k = 0; k < count; ++k) turns[k] = lookup(k, key);
    failed |= turns[0] < splat(0.f);
    Floats d[3], w[3];
    for (int k = 0; k < count; ++k) {
      d[k] = turns[k] + phi[k] * range[k];
      const Floats cf = __builtin_convertvector(conf[k] < 1 ? splat(1) : conf[k], Floats);
      w[k] = (cf * cf) * inverse_range_squared[k];
    }
    Floats wsum = w[0] + w[1];
    Floats dsum = w[0] * d[0] + w[1] * d[1];
    if (count == 3) {
      wsum = wsum + w[2];
      dsum = dsum + w[2] * d[2];
    }
    const Floats mean = dsum / wsum;
    Floats worst = splat(0.f);
    for (int k = 0; k < count; ++k) {
      Floats diff = d[k] - mean;
      diff = diff < splat(0.f) ? -diff : diff;
      worst = diff > worst ? diff : worst;
    }
    failed |= (worst > max_disagreement) | (mean > farthest);
    // Codes: -32768 - phase, and -32768 (not a phase) fails.
    const Floats code_value = first_code == -32768 ? splat(kUnwrapFailedFloat)
                                                   : __builtin_convertvector(-32768 - first_code, Floats);
    const Floats out = coded ? code_value : failed ? splat(kUnwrapFailedFloat) : mean;
    const Floats out_weight = (coded | failed) ? splat(0.f) : wsum;
    std::memcpy(distance + i, &out, sizeof out);
    std::memcpy(weight + i, &out_weight, sizeof out_weight);
  }
  unwrap_scalar(plan, in, i, end, distance, weight);
}

template <int Lanes, typename Lookup>
void unwrap_lanes(const UnwrapPlan& plan, const UnwrapInput& in, uint64_t begin, uint64_t end, float* distance,
                  float* weight) {
  if (plan.count == 2)
    unwrap_blocks<Lanes, 2, Lookup>(plan, in, begin, end, distance, weight);
  else
    unwrap_blocks<Lanes, 3, Lookup>(plan, in, begin, end, distance, weight);
}

}  // namespace
}  // namespace tofkern_road_impl
