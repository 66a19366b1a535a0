// The x86-64 bodies behind the _simd exports of phase.h, one per level; the
// dispatcher (phase_dispatch.cpp) picks one at first use.
#pragma once

#include <cstdint>

#include "common/level_list.h"

// The routines with bodies per level: name, highest level with a body of its
// own, parameters, arguments (common/level_list.h).
#define TOFKERN_PHASE_LEVEL_ROUTINES(X)                                                                           \
  X(i_and_q_to_phase_and_confidence, AVX512,                                                                      \
    (const int16_t* i, const int16_t* q, int16_t* phase, int16_t* confidence, int16_t threshold, uint64_t count), \
    (i, q, phase, confidence, threshold, count))

namespace tofkern::phase {

TOFKERN_PHASE_LEVEL_ROUTINES(TOFKERN_DECLARE_LEVEL_BODIES)

}  // namespace tofkern::phase
