// Phase and confidence: scalar references and SSE4.1 twins.
#pragma once

#include <cstdint>

namespace tofkern::phase {

void i_and_q_to_phase_and_confidence_scalar(const int16_t* i, const int16_t* q, int16_t* phase, int16_t* confidence,
                                            int16_t threshold, uint64_t count);
void i_and_q_to_phase_and_confidence_simd(const int16_t* i, const int16_t* q, int16_t* phase, int16_t* confidence,
                                          int16_t threshold, uint64_t count);

}  // namespace tofkern::phase
