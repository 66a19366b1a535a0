// The i8iq stream, Advanced SIMD: the loop of i8iq_block.h, one block of
// eight pixels a step, the bytes of the x86 body.
#include "common/level_neon.h"
#include "decode/decode.h"
#include "decode/i8iq_block.h"

namespace tofkern::decode {

void i8iq_to_i_and_q_simd(const int16_t* iq, int16_t* i, int16_t* q, uint64_t count) {
  i8iq_rows<level::Neon>(iq, i, q, count);
}

}  // namespace tofkern::decode
