// The tarn quad frame, Advanced SIMD: the block of tarn_block.h, sixteen
// pixels a step (one de-interleaving load a plane), the bytes of the x86 body.
#include "common/level_neon.h"
#include "decode/decode.h"
#include "decode/tarn_block.h"

namespace tofkern::decode {

void tarn_quads_to_i_and_q_simd(const uint8_t* quads, int16_t* i, int16_t* q, uint64_t count) {
  tarn_rows<level::Neon>(quads, i, q, count);
}

}  // namespace tofkern::decode
