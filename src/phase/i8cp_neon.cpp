// Block-interleaved phase and confidence stream to the phase and confidence
// planes, Advanced SIMD: per block of eight pixels, eight confidence words
// then eight phase words; the bytes of the x86 body.
#include "common/blocks.h"
#include "common/encodings.h"
#include "common/lanes_neon.h"
#include "phase/phase.h"

namespace tofkern::phase {

using namespace neon;

void i8cp_to_phase_and_confidence_simd(const uint16_t* cp, int16_t* phase, int16_t* confidence, int16_t threshold,
                                       uint64_t count) {
  const int16x8_t invalid_word = splat16(kPhaseInvalid);
  const int16x8_t threshold8 = splat16(threshold);
  const uint64_t blocks = whole_blocks(count, 8);
  for (uint64_t b = 0; b < blocks; ++b) {
    const int16x8_t conf_words = load8(cp + 16 * b);
    const int16x8_t phase_words = load8(cp + 16 * b + 8);

    const uint16x8_t saturated = vtstq_s16(conf_words, splat16(0x2000));
    const uint16x8_t invalid = vceqq_s16(phase_words, invalid_word);
    const int16x8_t conf13 = vandq_s16(conf_words, splat16(0x1FFF));

    const int16x8_t conf = vbicq_s16(conf13, vreinterpretq_s16_u16(vorrq_u16(saturated, invalid)));
    store8(confidence + 8 * b, conf);

    // The threshold judges the stream's own confidence, even where a flag
    // has zeroed the confidence written.
    const uint16x8_t weak = vcgtq_s16(threshold8, conf13);

    // The word holds the phase in units of two counts: 0..32766, even.
    int16x8_t out = shift_left<1>(vandq_s16(phase_words, splat16(0x3FFF)));
    out = select(invalid, invalid_word, out);
    out = select(weak, splat16(kPhaseWeak), out);
    out = select(saturated, splat16(kPhaseSaturated), out);
    store8(phase + 8 * b, out);
  }
}

}  // namespace tofkern::phase
