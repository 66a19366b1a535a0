// Block-interleaved phase and confidence stream to the phase and confidence
// planes: per block of eight pixels, eight confidence words then eight phase
// words. The flags become the invalid-pixel codes of the I/Q to phase stage,
// so later stages cannot tell the two sources apart.
#include <smmintrin.h>

#include "common/blocks.h"
#include "common/encodings.h"
#include "common/lanes_sse41.h"
#include "phase/phase.h"

namespace tofkern::phase {

void i8cp_to_phase_and_confidence_simd(const uint16_t* cp, int16_t* phase, int16_t* confidence, int16_t threshold,
                                       uint64_t count) {
  const __m128i saturation_bit = _mm_set1_epi16(0x2000);
  const __m128i confidence_bits = _mm_set1_epi16(0x1FFF);
  const __m128i phase_bits = _mm_set1_epi16(0x3FFF);
  const __m128i invalid_word = _mm_set1_epi16(kPhaseInvalid);
  const __m128i threshold8 = _mm_set1_epi16(threshold);
  const uint64_t blocks = whole_blocks(count, 8);
  for (uint64_t b = 0; b < blocks; ++b) {
    const __m128i conf_words = lanes::load_unaligned(cp + 16 * b);
    const __m128i phase_words = lanes::load_unaligned(cp + 16 * b + 8);

    const __m128i saturated = _mm_cmpeq_epi16(_mm_and_si128(conf_words, saturation_bit), saturation_bit);
    const __m128i invalid = _mm_cmpeq_epi16(phase_words, invalid_word);
    const __m128i conf13 = _mm_and_si128(conf_words, confidence_bits);

    const __m128i conf = _mm_andnot_si128(_mm_or_si128(saturated, invalid), conf13);
    lanes::store_streaming(confidence + 8 * b, conf);

    // The threshold judges the stream's own confidence, even where a flag
    // has zeroed the confidence written.
    const __m128i weak = _mm_cmpgt_epi16(threshold8, conf13);

    // The word holds the phase in units of two counts: 0..32766, even.
    __m128i out = _mm_slli_epi16(_mm_and_si128(phase_words, phase_bits), 1);
    out = _mm_blendv_epi8(out, invalid_word, invalid);
    out = _mm_blendv_epi8(out, _mm_set1_epi16(kPhaseWeak), weak);
    out = _mm_blendv_epi8(out, _mm_set1_epi16(kPhaseSaturated), saturated);
    lanes::store_streaming(phase + 8 * b, out);
  }
}

}  // namespace tofkern::phase
