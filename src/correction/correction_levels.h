// The x86-64 bodies behind the _simd exports of correction.h, one per level;
// the dispatcher (correction_dispatch.cpp) picks one at first use. A level
// without a body of its own runs the next lower one.
#pragma once

#include <cstdint>

#include "common/level_list.h"

// The routines with bodies per level: name, highest level with a body of its
// own, parameters, arguments (common/level_list.h).
#define TOFKERN_CORRECTION_LEVEL_ROUTINES(X)                                                                  \
  X(add_phase_offset, AVX2, (const int16_t* phase, int16_t* corrected_phase, int16_t offset, uint64_t count), \
    (phase, corrected_phase, offset, count))                                                                  \
  X(gradient_distortion_correction, AVX2,                                                                     \
    (const int16_t* phase, const int16_t* map, int16_t* corrected_phase, uint64_t count),                     \
    (phase, map, corrected_phase, count))                                                                     \
  X(cyclic_error_correction, AVX512,                                                                          \
    (const int16_t* phase, int16_t* corrected_phase, const float* coefficients, uint64_t count),              \
    (phase, corrected_phase, coefficients, count))                                                            \
  X(parallax_correction_with_float_vectors, AVX512,                                                           \
    (const int16_t* phase, int16_t* corrected_phase, const float* parallax_data, const float* vectors,        \
     uint64_t count),                                                                                         \
    (phase, corrected_phase, parallax_data, vectors, count))                                                  \
  X(parallax_correction_with_int16_vectors, AVX512,                                                           \
    (const int16_t* phase, int16_t* corrected_phase, const float* parallax_data, const int16_t* vectors,      \
     uint64_t count),                                                                                         \
    (phase, corrected_phase, parallax_data, vectors, count))

namespace tofkern::correction {

TOFKERN_CORRECTION_LEVEL_ROUTINES(TOFKERN_DECLARE_LEVEL_BODIES)

}  // namespace tofkern::correction
