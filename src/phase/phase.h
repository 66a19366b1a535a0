// Phase and confidence: scalar references and SSE4.1 twins.
#pragma once

#include <cstdint>

namespace tofkern::phase {

void i_and_q_to_phase_and_confidence_scalar(const int16_t* i, const int16_t* q, int16_t* phase, int16_t* confidence,
                                            int16_t threshold, uint64_t count);
void i_and_q_to_phase_and_confidence_simd(const int16_t* i, const int16_t* q, int16_t* phase, int16_t* confidence,
                                          int16_t threshold, uint64_t count);

// Phase and confidence back to I and Q: directly with sine and cosine, or
// through a table of 32768 normalised cosines filled by the generator.
void phase_and_confidence_to_i_and_q_scalar(const int16_t* phase, const int16_t* confidence, int16_t* i, int16_t* q,
                                            uint64_t count);
void generate_phase_and_confidence_to_i_and_q_lut_scalar(float* lut);
void phase_and_confidence_to_i_and_q_lut(const int16_t* phase, const int16_t* confidence, const float* lut, int16_t* i,
                                         int16_t* q, uint64_t count);

// Block-interleaved phase and confidence stream to the two planes.
void i8cp_to_phase_and_confidence_simd(const uint16_t* cp, int16_t* phase, int16_t* confidence, int16_t threshold,
                                       uint64_t count);

}  // namespace tofkern::phase
