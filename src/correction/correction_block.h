// The phase offset and the gradient correction as blocks of the block layer
// (common/block_loop.h), written once for every level's lane type `L`, and
// the exports' loops over them. Both wrap the corrected phase into one turn:
//   offset    the sum kept where the input is a phase (p >= 0), the input
//             itself where it is a code;
//   gradient  the sum with the map's value kept where the input lies above
//             the codes the corrections pass (kHighestPassingCode).
#pragma once

#include <cstdint>

#include "common/block_loop.h"
#include "common/encodings.h"

namespace tofkern::correction {

template <class L>
inline typename L::I16 phase_offset_block(typename L::I16 phase, typename L::I16 offset) {
  const auto shifted = L::bit_and(L::add(phase, offset), L::splat(kPhaseMask));
  return L::select(L::greater(phase, L::splat(int16_t{-1})), shifted, phase);
}

template <class L>
inline typename L::I16 gradient_block(typename L::I16 phase, typename L::I16 map) {
  const auto corrected = L::bit_and(L::add(phase, map), L::splat(kPhaseMask));
  return L::select(L::greater(phase, L::splat(kHighestPassingCode)), corrected, phase);
}

// The exports' loops: `narrow` is the next lower level's body (nullptr at the
// narrowest level).
template <class L, Stores S = Stores::streaming, class Narrow>
inline void phase_offset_rows(const int16_t* phase, int16_t* corrected_phase, int16_t offset, uint64_t count,
                              Narrow narrow) {
  const auto offset_lanes = L::splat(offset);
  for_level_steps<L>(
      count, corrected_phase, sizeof(int16_t),
      [&](uint64_t first, uint64_t n) {
        if constexpr (!L::kNarrowest) narrow(phase + first, corrected_phase + first, offset, n);
      },
      [&](uint64_t k) { put<L, S>(corrected_phase + k, phase_offset_block<L>(L::load(phase + k), offset_lanes)); });
}

template <class L, Stores S = Stores::streaming, class Narrow>
inline void gradient_rows(const int16_t* phase, const int16_t* map, int16_t* corrected_phase, uint64_t count,
                          Narrow narrow) {
  for_level_steps<L>(
      count, corrected_phase, sizeof(int16_t),
      [&](uint64_t first, uint64_t n) {
        if constexpr (!L::kNarrowest) narrow(phase + first, map + first, corrected_phase + first, n);
      },
      [&](uint64_t k) { put<L, S>(corrected_phase + k, gradient_block<L>(L::load(phase + k), L::load(map + k))); });
}

}  // namespace tofkern::correction
