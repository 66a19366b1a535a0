// The x86-64 bodies behind the _simd exports of correction.h, one per level;
// the dispatcher (correction_dispatch.cpp) picks one at first use. A level
// without a body of its own runs the next lower one.
#pragma once

#include <cstdint>

namespace tofkern::correction {

// The phase offset and the gradient distortion map stop at AVX2, so at the AVX-512 level their
// AVX2 bodies run.
void add_phase_offset_sse41(const int16_t* phase, int16_t* corrected_phase, int16_t offset, uint64_t count);
void add_phase_offset_avx2(const int16_t* phase, int16_t* corrected_phase, int16_t offset, uint64_t count);

void gradient_distortion_correction_sse41(const int16_t* phase, const int16_t* map, int16_t* corrected_phase,
                                          uint64_t count);
void gradient_distortion_correction_avx2(const int16_t* phase, const int16_t* map, int16_t* corrected_phase,
                                         uint64_t count);

// Reads coefficients[0] to [3], the weights of cos 2phi, sin 2phi, cos 4phi and sin 4phi. The
// count is in pixels, taken in blocks of eight. The wider bodies call down to this one, so a
// change to its rounding or to its code test has to be made in all three, or results would vary
// along one buffer.
void cyclic_error_correction_sse41(const int16_t* phase, int16_t* corrected_phase, const float* coefficients,
                                   uint64_t count);
void cyclic_error_correction_avx2(const int16_t* phase, int16_t* corrected_phase, const float* coefficients,
                                  uint64_t count);
// Steps by 32 pixels and leaves the other stretches to the AVX2 body, which steps by 16 and leaves
// its own to SSE4.1. One call can therefore run all three bodies.
void cyclic_error_correction_avx512(const int16_t* phase, int16_t* corrected_phase, const float* coefficients,
                                    uint64_t count);

// The two parallax forms take the same arguments except for the element type of vectors, float
// here and int16_t below.
void parallax_correction_with_float_vectors_sse41(const int16_t* phase, int16_t* corrected_phase,
                                                  const float* parallax_data, const float* vectors, uint64_t count);
void parallax_correction_with_float_vectors_avx2(const int16_t* phase, int16_t* corrected_phase,
                                                 const float* parallax_data, const float* vectors, uint64_t count);
void parallax_correction_with_int16_vectors_sse41(const int16_t* phase, int16_t* corrected_phase,
                                                  const float* parallax_data, const int16_t* vectors, uint64_t count);
void parallax_correction_with_int16_vectors_avx2(const int16_t* phase, int16_t* corrected_phase,
                                                 const float* parallax_data, const int16_t* vectors, uint64_t count);
// Both parallax forms have a body at every level, so neither falls back at AVX-512.
void parallax_correction_with_float_vectors_avx512(const int16_t* phase, int16_t* corrected_phase,
                                                   const float* parallax_data, const float* vectors, uint64_t count);
void parallax_correction_with_int16_vectors_avx512(const int16_t* phase, int16_t* corrected_phase,
                                                   const float* parallax_data, const int16_t* vectors, uint64_t count);

}  // namespace tofkern::correction
