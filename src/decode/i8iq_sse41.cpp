// The i8iq stream, SSE4.1: the loop of i8iq_block.h, one block of eight
// pixels a step, unaligned loads and stores.
#include "common/level_sse41.h"
#include "decode/decode.h"
#include "decode/i8iq_block.h"

namespace tofkern::decode {

void i8iq_to_i_and_q_simd(const int16_t* iq, int16_t* i, int16_t* q, uint64_t count) {
  i8iq_rows<level::Sse41>(iq, i, q, count);
}

}  // namespace tofkern::decode
