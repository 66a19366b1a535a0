// Phase to depth as blocks of the block layer (common/block_loop.h), written
// once for every level's lane type `L`, and the exports' loops over them. Both
// the scaled value and the depth code are computed for every lane and the
// code mask selects: the float code is -32768 - phase (-1, -2, -3), the int16
// code phase - 768 (32001..32003); the int16 scale is a fixed-point product
// (bits 15..30 of the 32-bit product).
#pragma once

#include <cstdint>

#include "common/block_loop.h"
#include "common/encodings.h"

namespace tofkern::pointcloud {

// Lanes holding -32767, -32766 or -32765.
template <class L>
inline typename L::Mask depth_code_mask(typename L::I16 phases) {
  const auto weak = L::equal(phases, L::splat(kPhaseWeak));
  const auto saturated = L::equal(phases, L::splat(kPhaseSaturated));
  const auto invalid = L::equal(phases, L::splat(kPhaseInvalid));
  return L::either(L::either(weak, saturated), invalid);
}

// The float depths of one register of phases, in two registers of floats: the
// first and the second half of the pixels.
template <class L>
struct FloatHalves {
  typename L::F32 first, second;
};

template <class L>
inline typename L::F32 depth_float_half(typename L::I32 phases32, typename L::FMask coded, typename L::F32 scale) {
  const auto phase_f = L::to_float(phases32);
  const auto code = L::sub(L::splat(-32768.0f), phase_f);
  return L::select(coded, code, L::mul(phase_f, scale));
}

template <class L>
inline FloatHalves<L> depth_float_block(typename L::I16 phases, const FloatHalves<L>& scale) {
  const auto coded = depth_code_mask<L>(phases);
  return {depth_float_half<L>(L::widen_first_half(phases), L::float_mask_first_half(coded), scale.first),
          depth_float_half<L>(L::widen_second_half(phases), L::float_mask_second_half(coded), scale.second)};
}

template <class L>
inline typename L::I16 depth_int16_block(typename L::I16 phases, typename L::I16 scale) {
  const auto scaled = L::fixed_point_products(scale, phases);
  const auto code = L::add(phases, L::splat(int16_t{-768}));
  return L::select(depth_code_mask<L>(phases), code, scaled);
}

// The exports' loops: `narrow` is the next lower level's body (nullptr at the
// narrowest level). `depth` may be `scale`: a step reads before it writes.
template <class L, Stores S = Stores::streaming, class Narrow>
inline void depth_float_rows(const int16_t* phase, const float* scale, float* depth, uint64_t count, Narrow narrow) {
  constexpr uint64_t half = L::kPixels / 2;
  for_level_steps<L>(
      count, depth, sizeof(float),
      [&](uint64_t first, uint64_t n) {
        if constexpr (!L::kNarrowest) narrow(phase + first, scale + first, depth + first, n);
      },
      [&](uint64_t k) {
        const FloatHalves<L> d = depth_float_block<L>(L::load(phase + k),
                                                      FloatHalves<L>{L::load(scale + k), L::load(scale + k + half)});
        put<L, S>(depth + k, d.first);
        put<L, S>(depth + k + half, d.second);
      });
}

template <class L, Stores S = Stores::streaming, class Narrow>
inline void depth_int16_rows(const int16_t* phase, const int16_t* scale, int16_t* depth, uint64_t count,
                             Narrow narrow) {
  for_level_steps<L>(
      count, depth, sizeof(int16_t),
      [&](uint64_t first, uint64_t n) {
        if constexpr (!L::kNarrowest) narrow(phase + first, scale + first, depth + first, n);
      },
      [&](uint64_t k) { put<L, S>(depth + k, depth_int16_block<L>(L::load(phase + k), L::load(scale + k))); });
}

}  // namespace tofkern::pointcloud
