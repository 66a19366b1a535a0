// The x86-64 bodies behind i_and_q_binning_simd, one per level; the
// dispatcher (binning_dispatch.cpp) picks one at first use. Binning avoiding
// saturation has its SSE4.1 body only.
#pragma once

#include <cstdint>

#include "common/level_list.h"

// The routines with bodies per level: name, highest level with a body of its
// own, parameters, arguments (common/level_list.h).
#define TOFKERN_BINNING_LEVEL_ROUTINES(X)                                                                       \
  X(i_and_q_binning, AVX2,                                                                                      \
    (const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t factor, uint64_t width, \
     uint64_t height),                                                                                          \
    (i, q, binned_i, binned_q, factor, width, height))

namespace tofkern::binning {

TOFKERN_BINNING_LEVEL_ROUTINES(TOFKERN_DECLARE_LEVEL_BODIES)

}  // namespace tofkern::binning
