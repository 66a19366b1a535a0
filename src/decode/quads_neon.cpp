// Generic planar quads to I and Q, Advanced SIMD: the block of decode_block.h,
// eight pixels a block, the bytes of the x86 body.
#include "common/level_neon.h"
#include "decode/decode.h"
#include "decode/decode_block.h"

namespace tofkern::decode {

void quads_to_i_and_q_simd(const uint16_t* quads, int16_t* i, int16_t* q, uint64_t count) {
  quads_rows<level::Neon>(quads, i, q, count);
}

}  // namespace tofkern::decode
