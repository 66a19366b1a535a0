// The tarn revisions 2.0 16-bit and 1.1 / 2.0 24-bit, AVX2: the blocks of
// tarn_revisions_block.h on sixteen pixels a step, each 128-bit half
// decoding the eight pixels the SSE4.1 body would; head and tail run the
// SSE4.1 body.
#include "common/level_avx2.h"
#include "decode/decode.h"
#include "decode/decode_levels.h"
#include "decode/tarn_revisions_block.h"

namespace tofkern::decode {

using L = level::Avx2;

void tarn_1_1_24bits_quads_to_i_and_q_avx2(const uint8_t* const* quad_planes, int16_t* i, int16_t* q,
                                           int16_t level_scale, int16_t saturation_limit, uint64_t count) {
  tarn_revision_rows<L>(quad_planes, i, q, level_scale, saturation_limit, count, 3,
                        ReadTarn24Bits<L, ValueWord::tarn_1_1>{}, &tarn_1_1_24bits_quads_to_i_and_q_sse41);
}

void tarn_2_0_16bits_quads_to_i_and_q_avx2(const uint16_t* const* quad_planes, int16_t* i, int16_t* q,
                                           int16_t level_scale, int16_t saturation_limit, uint64_t count) {
  tarn_revision_rows<L>(quad_planes, i, q, level_scale, saturation_limit, count, 1, ReadTarn20Words<L>{},
                        &tarn_2_0_16bits_quads_to_i_and_q_sse41);
}

void tarn_2_0_24bits_quads_to_i_and_q_avx2(const uint8_t* const* quad_planes, int16_t* i, int16_t* q,
                                           int16_t level_scale, int16_t saturation_limit, uint64_t count) {
  tarn_revision_rows<L>(quad_planes, i, q, level_scale, saturation_limit, count, 3,
                        ReadTarn24Bits<L, ValueWord::tarn_2_0>{}, &tarn_2_0_24bits_quads_to_i_and_q_sse41);
}

}  // namespace tofkern::decode
