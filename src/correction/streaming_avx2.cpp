// AVX2 phase offset and gradient correction: the SSE4.1 steps on sixteen
// pixels, aligned streaming stores after an SSE4.1 head.
#include <immintrin.h>

#include "common/encodings.h"
#include "common/lanes_avx2.h"
#include "common/wide_steps.h"
#include "correction/correction.h"
#include "correction/correction_levels.h"

namespace tofkern::correction {

// Both functions here hand their loop to for_wide_steps with two callbacks: one passes a run of n
// pixels starting at first to the SSE4.1 body, the other corrects the sixteen pixels at k. Every
// lane is computed as if it held a phase and then blended with the input, so codes come through
// unchanged without a branch. The two differ in what they add, one constant or a map value per
// pixel, and in the threshold that tells phases from codes.
void add_phase_offset_avx2(const int16_t* phase, int16_t* corrected_phase, int16_t offset, uint64_t count) {
  const __m256i offset16 = _mm256_set1_epi16(offset);
  const __m256i mask = x86::phase_mask_lanes_256();
  const __m256i minus_one = _mm256_set1_epi16(-1);
  x86::for_wide_steps<16>(
      count, corrected_phase, sizeof(int16_t),
      [&](uint64_t first, uint64_t n) { add_phase_offset_sse41(phase + first, corrected_phase + first, offset, n); },
      [&](uint64_t k) {
        const __m256i p = x86::load256(phase + k);
        // The 16-bit sum may wrap; the mask clears the sign bit, so the result stays a phase:
        // 32767 + 10 wraps to -32759 and is kept as 9.
        const __m256i shifted = _mm256_and_si256(_mm256_add_epi16(p, offset16), mask);
        // AVX2 compares signed 16-bit lanes only for equal and greater, so p >= 0 is written as p
        // > -1 and phase 0 is still shifted.
        const __m256i is_phase = _mm256_cmpgt_epi16(p, minus_one);
        x86::stream_or_store(corrected_phase + k, _mm256_blendv_epi8(p, shifted, is_phase));
      });
}

void gradient_distortion_correction_avx2(const int16_t* phase, const int16_t* map, int16_t* corrected_phase,
                                         uint64_t count) {
  const __m256i mask = x86::phase_mask_lanes_256();
  // Holds the highest code that passes, not a phase. The compare below is strict, so a pixel equal
  // to it is copied and correction starts one above.
  const __m256i lowest_phase = x86::highest_passing_code_lanes_256();
  x86::for_wide_steps<16>(
      count, corrected_phase, sizeof(int16_t),
      [&](uint64_t first, uint64_t n) {
        // The map advances with the phase, so each pixel keeps its own entry.
        gradient_distortion_correction_sse41(phase + first, map + first, corrected_phase + first, n);
      },
      [&](uint64_t k) {
        const __m256i p = x86::load256(phase + k);
        const __m256i m = x86::load256(map + k);
        const __m256i corrected = _mm256_and_si256(_mm256_add_epi16(p, m), mask);
        const __m256i is_phase = _mm256_cmpgt_epi16(p, lowest_phase);
        x86::stream_or_store(corrected_phase + k, _mm256_blendv_epi8(p, corrected, is_phase));
      });
}

}  // namespace tofkern::correction
