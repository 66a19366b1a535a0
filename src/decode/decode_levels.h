// The x86-64 bodies behind the _simd exports of decode.h that have wider
// bodies, one per level; the dispatcher (decode_dispatch.cpp) picks one at
// first use.
#pragma once

#include <cstdint>

#include "common/level_list.h"

// The routines with bodies per level: name, highest level with a body of its
// own, parameters, arguments (common/level_list.h).
#define TOFKERN_DECODE_LEVEL_ROUTINES(X)                                                                        \
  X(tarn_1_1_24bits_quads_to_i_and_q, AVX2,                                                                     \
    (const uint8_t* const* quad_planes, int16_t* i, int16_t* q, int16_t level_scale, int16_t saturation_limit,  \
     uint64_t count),                                                                                           \
    (quad_planes, i, q, level_scale, saturation_limit, count))                                                  \
  X(tarn_2_0_16bits_quads_to_i_and_q, AVX2,                                                                     \
    (const uint16_t* const* quad_planes, int16_t* i, int16_t* q, int16_t level_scale, int16_t saturation_limit, \
     uint64_t count),                                                                                           \
    (quad_planes, i, q, level_scale, saturation_limit, count))                                                  \
  X(tarn_2_0_24bits_quads_to_i_and_q, AVX2,                                                                     \
    (const uint8_t* const* quad_planes, int16_t* i, int16_t* q, int16_t level_scale, int16_t saturation_limit,  \
     uint64_t count),                                                                                           \
    (quad_planes, i, q, level_scale, saturation_limit, count))

namespace tofkern::decode {

TOFKERN_DECODE_LEVEL_ROUTINES(TOFKERN_DECLARE_LEVEL_BODIES)

}  // namespace tofkern::decode
