// The _simd exports of the phase stage on x86-64: the body of the level chosen
// at first use.
#include "common/simd_level.h"
#include "phase/phase.h"
#include "phase/phase_levels.h"

namespace tofkern::phase {

void i_and_q_to_phase_and_confidence_simd(const int16_t* i, const int16_t* q, int16_t* phase, int16_t* confidence,
                                          int16_t threshold, uint64_t count) {
  static const auto body = x86::pick(&i_and_q_to_phase_and_confidence_sse41, &i_and_q_to_phase_and_confidence_avx2,
                                     &i_and_q_to_phase_and_confidence_avx512);
  body(i, q, phase, confidence, threshold, count);
}

}  // namespace tofkern::phase
