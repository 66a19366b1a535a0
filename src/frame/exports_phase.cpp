// Exported names of the phase and confidence stage: forwarding only.
#include "tofkern.h"
#include "phase/phase.h"

namespace ph = tofkern::phase;

extern "C" {

// Exposes the phase stage to C callers as a scalar and a simd entry point with one signature,
// keeping no state and checking nothing before the call.
TOFKERN_API void tofkern_i_and_q_to_phase_and_confidence_scalar(const int16_t* i, const int16_t* q, int16_t* phase,
                                                                int16_t* confidence, int16_t threshold, uint64_t count) {
  ph::i_and_q_to_phase_and_confidence_scalar(i, q, phase, confidence, threshold, count);
}
TOFKERN_API void tofkern_i_and_q_to_phase_and_confidence_simd(const int16_t* i, const int16_t* q, int16_t* phase,
                                                              int16_t* confidence, int16_t threshold, uint64_t count) {
  // i and q share a type, as do phase and confidence, so a swapped pair would still compile.
  ph::i_and_q_to_phase_and_confidence_simd(i, q, phase, confidence, threshold, count);
}

}  // extern "C"
