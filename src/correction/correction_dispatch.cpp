// The _simd exports of the phase corrections on x86-64: the body of the level
// chosen at first use.
#include "common/simd_level.h"
#include "correction/correction.h"
#include "correction/correction_levels.h"

namespace tofkern::correction {

using OffsetBody = void (*)(const int16_t*, int16_t*, int16_t, uint64_t);
using GradientBody = void (*)(const int16_t*, const int16_t*, int16_t*, uint64_t);
using CyclicBody = void (*)(const int16_t*, int16_t*, const float*, uint64_t);

void add_phase_offset_simd(const int16_t* phase, int16_t* corrected_phase, int16_t offset, uint64_t count) {
  // The null AVX-512 entry makes pick() go on to the AVX2 body, so levels avx512 and avx2 run the
  // same code here. The template argument is spelled out because Body cannot be deduced from
  // nullptr alongside function pointers.
  static const OffsetBody body = x86::pick<OffsetBody>(&add_phase_offset_sse41, &add_phase_offset_avx2, nullptr);
  body(phase, corrected_phase, offset, count);
}

void gradient_distortion_correction_simd(const int16_t* phase, const int16_t* map, int16_t* corrected_phase,
                                         uint64_t count) {
  // The function-local static is initialised once, even when several threads make the first call
  // together; later calls go straight through the stored pointer. As with the constant offset,
  // level avx512 takes the AVX2 body.
  static const GradientBody body = x86::pick<GradientBody>(&gradient_distortion_correction_sse41,
                                                           &gradient_distortion_correction_avx2, nullptr);
  body(phase, map, corrected_phase, count);
}

void cyclic_error_correction_simd(const int16_t* phase, int16_t* corrected_phase, const float* coefficients,
                                  uint64_t count) {
  // All three entries are filled, so each level has its own body: with avx512 supported and
  // TOFKERN_SIMD=avx2, chosen_level() gives avx2 and the second entry is stored.
  static const CyclicBody body = x86::pick<CyclicBody>(&cyclic_error_correction_sse41, &cyclic_error_correction_avx2,
                                                       &cyclic_error_correction_avx512);
  body(phase, corrected_phase, coefficients, count);
}

using FloatParallaxBody = void (*)(const int16_t*, int16_t*, const float*, const float*, uint64_t);
using Int16ParallaxBody = void (*)(const int16_t*, int16_t*, const float*, const int16_t*, uint64_t);

void parallax_correction_with_float_vectors_simd(const int16_t* phase, int16_t* corrected_phase,
                                                 const float* parallax_data, const float* vectors, uint64_t count) {
  // The order of the arguments is the rule pick() depends on: SSE4.1, AVX2, AVX-512. The three
  // share one type, so a swapped pair would compile and could run instructions the processor
  // lacks.
  static const FloatParallaxBody body = x86::pick<FloatParallaxBody>(&parallax_correction_with_float_vectors_sse41,
                                                                     &parallax_correction_with_float_vectors_avx2,
                                                                     &parallax_correction_with_float_vectors_avx512);
  body(phase, corrected_phase, parallax_data, vectors, count);
}

void parallax_correction_with_int16_vectors_simd(const int16_t* phase, int16_t* corrected_phase,
                                                 const float* parallax_data, const int16_t* vectors, uint64_t count) {
  // Int16ParallaxBody differs from FloatParallaxBody only in its fourth parameter, which is enough
  // for the compiler to reject a float-vector body listed here.
  static const Int16ParallaxBody body = x86::pick<Int16ParallaxBody>(&parallax_correction_with_int16_vectors_sse41,
                                                                     &parallax_correction_with_int16_vectors_avx2,
                                                                     &parallax_correction_with_int16_vectors_avx512);
  body(phase, corrected_phase, parallax_data, vectors, count);
}

}  // namespace tofkern::correction
