// The _simd exports of the tarn revision decoders on x86-64: the body of the
// level chosen at first use.
#include "common/simd_level.h"
#include "decode/decode.h"
#include "decode/decode_levels.h"

namespace tofkern::decode {

using Body24 = void (*)(const uint8_t* const*, int16_t*, int16_t*, int16_t, int16_t, uint64_t);
using Body16 = void (*)(const uint16_t* const*, int16_t*, int16_t*, int16_t, int16_t, uint64_t);

// Each function here keeps its own static pointer, which pick fills from the SSE4.1 and AVX2
// bodies on the first call; later calls jump straight through it with their arguments unchanged.
// The choice therefore holds for the life of the process.
void tarn_1_1_24bits_quads_to_i_and_q_simd(const uint8_t* const* quad_planes, int16_t* i, int16_t* q,
                                           int16_t level_scale, int16_t saturation_limit, uint64_t count) {
  // A function-local static is initialised exactly once, even when several threads make the first
  // call together. The null third argument means that no third body is offered to pick.
  static const Body24 body = x86::pick<Body24>(&tarn_1_1_24bits_quads_to_i_and_q_sse41,
                                               &tarn_1_1_24bits_quads_to_i_and_q_avx2, nullptr);
  body(quad_planes, i, q, level_scale, saturation_limit, count);
}

void tarn_2_0_16bits_quads_to_i_and_q_simd(const uint16_t* const* quad_planes, int16_t* i, int16_t* q,
                                           int16_t level_scale, int16_t saturation_limit, uint64_t count) {
  // Body16 because this format's planes are 16-bit words; the 24-bit formats read bytes and use
  // Body24. A body with another parameter list would not convert to the pointer type.
  static const Body16 body = x86::pick<Body16>(&tarn_2_0_16bits_quads_to_i_and_q_sse41,
                                               &tarn_2_0_16bits_quads_to_i_and_q_avx2, nullptr);
  body(quad_planes, i, q, level_scale, saturation_limit, count);
}

void tarn_2_0_24bits_quads_to_i_and_q_simd(const uint8_t* const* quad_planes, int16_t* i, int16_t* q,
                                           int16_t level_scale, int16_t saturation_limit, uint64_t count) {
  static const Body24 body = x86::pick<Body24>(&tarn_2_0_24bits_quads_to_i_and_q_sse41,
                                               &tarn_2_0_24bits_quads_to_i_and_q_avx2, nullptr);
  // The scale and the saturation limit are applied in the chosen body, so both bodies must treat
  // them alike for results not to depend on the processor.
  body(quad_planes, i, q, level_scale, saturation_limit, count);
}

}  // namespace tofkern::decode
