// Generic planar quads to I and Q, SSE4.1: the block of decode_block.h, eight
// pixels a block (the one x86-64 body: the routine is bound by memory).
#include "common/level_sse41.h"
#include "decode/decode.h"
#include "decode/decode_block.h"

namespace tofkern::decode {

void quads_to_i_and_q_simd(const uint16_t* quads, int16_t* i, int16_t* q, uint64_t count) {
  quads_rows<level::Sse41>(quads, i, q, count);
}

}  // namespace tofkern::decode
