// I and Q to phase and confidence, AVX2: the block of iq_to_phase_block.h on
// sixteen pixels a step, SSE4.1 for head and tail.
#include "common/level_avx2.h"
#include "phase/iq_to_phase_block.h"
#include "phase/phase_levels.h"

namespace tofkern::phase {

void i_and_q_to_phase_and_confidence_avx2(const int16_t* i, const int16_t* q, int16_t* phase, int16_t* confidence,
                                          int16_t threshold, uint64_t count) {
  iq_to_phase_rows<level::Avx2>(i, q, phase, confidence, threshold, count, &i_and_q_to_phase_and_confidence_sse41);
}

}  // namespace tofkern::phase
