// The tarn quad frame, SSE4.1: the block of tarn_block.h, sixteen pixels a
// step (the one x86-64 body: the routine is bound by memory).
#include "common/level_sse41.h"
#include "decode/decode.h"
#include "decode/tarn_block.h"

namespace tofkern::decode {

void tarn_quads_to_i_and_q_simd(const uint8_t* quads, int16_t* i, int16_t* q, uint64_t count) {
  tarn_rows<level::Sse41>(quads, i, q, count);
}

}  // namespace tofkern::decode
