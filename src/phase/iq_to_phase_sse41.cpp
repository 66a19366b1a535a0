// I and Q to phase and confidence, SSE4.1: the block of iq_to_phase_block.h,
// eight pixels a block.
#include "common/level_sse41.h"
#include "phase/iq_to_phase_block.h"
#include "phase/phase_levels.h"

namespace tofkern::phase {

void i_and_q_to_phase_and_confidence_sse41(const int16_t* i, const int16_t* q, int16_t* phase, int16_t* confidence,
                                           int16_t threshold, uint64_t count) {
  iq_to_phase_rows<level::Sse41>(i, q, phase, confidence, threshold, count, nullptr);
}

}  // namespace tofkern::phase
