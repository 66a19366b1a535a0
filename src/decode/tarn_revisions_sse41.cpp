// The tarn revisions 1.1 and 2.0, SSE4.1: the blocks of
// tarn_revisions_block.h, eight pixels a block; 1.1 16-bit streams its
// stores, the other forms store plainly.
#include "common/level_sse41.h"
#include "decode/decode.h"
#include "decode/decode_levels.h"
#include "decode/tarn_revisions_block.h"

namespace tofkern::decode {

using L = level::Sse41;

void tarn_1_1_16bits_quads_to_i_and_q_simd(const uint16_t* const* quad_planes, int16_t* i, int16_t* q, uint64_t count) {
  tarn_1_1_16bits_rows<L>(quad_planes, i, q, count);
}

void tarn_1_1_24bits_quads_to_i_and_q_sse41(const uint8_t* const* quad_planes, int16_t* i, int16_t* q,
                                            int16_t level_scale, int16_t saturation_limit, uint64_t count) {
  tarn_revision_rows<L>(quad_planes, i, q, level_scale, saturation_limit, count, 3,
                        ReadTarn24Bits<L, ValueWord::tarn_1_1>{}, nullptr);
}

void tarn_2_0_16bits_quads_to_i_and_q_sse41(const uint16_t* const* quad_planes, int16_t* i, int16_t* q,
                                            int16_t level_scale, int16_t saturation_limit, uint64_t count) {
  tarn_revision_rows<L>(quad_planes, i, q, level_scale, saturation_limit, count, 1, ReadTarn20Words<L>{}, nullptr);
}

void tarn_2_0_24bits_quads_to_i_and_q_sse41(const uint8_t* const* quad_planes, int16_t* i, int16_t* q,
                                            int16_t level_scale, int16_t saturation_limit, uint64_t count) {
  tarn_revision_rows<L>(quad_planes, i, q, level_scale, saturation_limit, count, 3,
                        ReadTarn24Bits<L, ValueWord::tarn_2_0>{}, nullptr);
}

}  // namespace tofkern::decode
