// I and Q to phase and confidence, Advanced SIMD: the block of
// iq_to_phase_block.h, eight pixels a block. Arm's reciprocal estimate is
// not x86's, so a phase can differ from the x86 simd one, and from the scalar
// one by one count at most, like the x86 body; confidence and every code are
// exact.
#include "common/level_neon.h"
#include "phase/iq_to_phase_block.h"
#include "phase/phase.h"

namespace tofkern::phase {

void i_and_q_to_phase_and_confidence_simd(const int16_t* i, const int16_t* q, int16_t* phase, int16_t* confidence,
                                          int16_t threshold, uint64_t count) {
  iq_to_phase_rows<level::Neon>(i, q, phase, confidence, threshold, count, nullptr);
}

}  // namespace tofkern::phase
