// i8iq stream, one block of eight pixels a step: the block's 16 bytes of I and
// 16 bytes of Q go straight to the planes. Unaligned loads and stores; the
// last block is copied whole, so up to 7 samples past count are written.
#include <emmintrin.h>

#include "common/blocks.h"
#include "common/lanes_sse41.h"
#include "decode/decode.h"

namespace tofkern::decode {

void i8iq_to_i_and_q_simd(const int16_t* iq, int16_t* i, int16_t* q, uint64_t count) {
  const uint64_t blocks = whole_blocks(count, 8);
  for (uint64_t b = 0; b < blocks; ++b) {
    const __m128i i_samples = lanes::load_unaligned(iq + 16 * b);
    const __m128i q_samples = lanes::load_unaligned(iq + 16 * b + 8);
    lanes::store_unaligned(i + 8 * b, i_samples);
    lanes::store_unaligned(q + 8 * b, q_samples);
  }
}

}  // namespace tofkern::decode
