// i8iq stream, one block of eight pixels a step: the block's eight I and eight
// Q samples go straight to the planes; the last block is copied whole, so up
// to 7 samples past count are written, as on x86.
#include "common/blocks.h"
#include "common/lanes_neon.h"
#include "decode/decode.h"

namespace tofkern::decode {

void i8iq_to_i_and_q_simd(const int16_t* iq, int16_t* i, int16_t* q, uint64_t count) {
  const uint64_t blocks = whole_blocks(count, 8);
  for (uint64_t b = 0; b < blocks; ++b) {
    const int16x8_t i_samples = vld1q_s16(iq + 16 * b);
    const int16x8_t q_samples = vld1q_s16(iq + 16 * b + 8);
    vst1q_s16(i + 8 * b, i_samples);
    vst1q_s16(q + 8 * b, q_samples);
  }
}

}  // namespace tofkern::decode
