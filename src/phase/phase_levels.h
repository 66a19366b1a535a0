// The x86-64 bodies behind the _simd exports of phase.h, one per level; the
// dispatcher (phase_dispatch.cpp) picks one at first use.
#pragma once

#include <cstdint>

namespace tofkern::phase {

void i_and_q_to_phase_and_confidence_sse41(const int16_t* i, const int16_t* q, int16_t* phase, int16_t* confidence,
                                           int16_t threshold, uint64_t count);
void i_and_q_to_phase_and_confidence_avx2(const int16_t* i, const int16_t* q, int16_t* phase, int16_t* confidence,
                                          int16_t threshold, uint64_t count);
void i_and_q_to_phase_and_confidence_avx512(const int16_t* i, const int16_t* q, int16_t* phase, int16_t* confidence,
                                            int16_t threshold, uint64_t count);

}  // namespace tofkern::phase
