// I and Q to phase and confidence, AVX-512: the block of iq_to_phase_block.h
// on thirty-two pixels a step (estimates on 256-bit halves), AVX2 for head
// and tail.
#include "common/level_avx512.h"
#include "phase/iq_to_phase_block.h"
#include "phase/phase_levels.h"

namespace tofkern::phase {

void i_and_q_to_phase_and_confidence_avx512(const int16_t* i, const int16_t* q, int16_t* phase, int16_t* confidence,
                                            int16_t threshold, uint64_t count) {
  iq_to_phase_rows<level::Avx512>(i, q, phase, confidence, threshold, count, &i_and_q_to_phase_and_confidence_avx2);
}

}  // namespace tofkern::phase
