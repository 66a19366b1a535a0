// Exported names of the phase and confidence stage: forwarding only.
#include "phase/phase.h"
#include "tofkern.h"

namespace ph = tofkern::phase;

extern "C" {

// `threshold` stands before `count`, and a swap of the two compiles, with the count cut to 16
// bits.
TOFKERN_API void tofkern_i_and_q_to_phase_and_confidence_scalar(const int16_t* i, const int16_t* q, int16_t* phase,
                                                                int16_t* confidence, int16_t threshold,
                                                                uint64_t count) {
  ph::i_and_q_to_phase_and_confidence_scalar(i, q, phase, confidence, threshold, count);
}
TOFKERN_API void tofkern_i_and_q_to_phase_and_confidence_simd(const int16_t* i, const int16_t* q, int16_t* phase,
                                                              int16_t* confidence, int16_t threshold, uint64_t count) {
  ph::i_and_q_to_phase_and_confidence_simd(i, q, phase, confidence, threshold, count);
}

// The reverse conversion takes no threshold. All four buffers are int16_t; const protects the
// inputs only if the caller's own pointers are const too.
TOFKERN_API void tofkern_phase_and_confidence_to_i_and_q_scalar(const int16_t* phase, const int16_t* confidence,
                                                                int16_t* i, int16_t* q, uint64_t count) {
  ph::phase_and_confidence_to_i_and_q_scalar(phase, confidence, i, q, count);
}
// No size is passed, so `lut` must have room for the whole table the generator writes.
TOFKERN_API void tofkern_generate_phase_and_confidence_to_i_and_q_lut_scalar(float* lut) {
  ph::generate_phase_and_confidence_to_i_and_q_lut_scalar(lut);
}
// Run the generator first: this call reads `lut` and has no means to tell whether it was filled.
// One table can serve many frames because it is const here.
TOFKERN_API void tofkern_phase_and_confidence_to_i_and_q_lut(const int16_t* phase, const int16_t* confidence,
                                                             const float* lut, int16_t* i, int16_t* q, uint64_t count) {
  ph::phase_and_confidence_to_i_and_q_lut(phase, confidence, lut, i, q, count);
}
// Phase and confidence come in through the single `cp` pointer, yet leave as two signed buffers.
// The input words are unsigned, so a host holding int16_t data must cast.
TOFKERN_API void tofkern_i8cp_to_phase_and_confidence_simd(const uint16_t* cp, int16_t* phase, int16_t* confidence,
                                                           int16_t threshold, uint64_t count) {
  ph::i8cp_to_phase_and_confidence_simd(cp, phase, confidence, threshold, count);
}

}  // extern "C"
