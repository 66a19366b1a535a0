// The x86-64 bodies behind the _simd exports of decode.h that have wider
// bodies, one per level; the dispatcher (decode_dispatch.cpp) picks one at
// first use.
#pragma once

#include <cstdint>

namespace tofkern::decode {

// Declares an SSE4.1 and an AVX2 body for each of three decoders. The two bodies of a pair share
// one parameter list, so the dispatcher can hold either in the same function pointer; a change to
// one signature has to be made to its twin, to the pointer type and to the export in decode.h.
void tarn_1_1_24bits_quads_to_i_and_q_sse41(const uint8_t* const* quad_planes, int16_t* i, int16_t* q,
                                            int16_t level_scale, int16_t saturation_limit, uint64_t count);
void tarn_1_1_24bits_quads_to_i_and_q_avx2(const uint8_t* const* quad_planes, int16_t* i, int16_t* q,
                                           int16_t level_scale, int16_t saturation_limit, uint64_t count);
// The only pair here that takes its planes as 16-bit words; the 24-bit pairs take bytes.
void tarn_2_0_16bits_quads_to_i_and_q_sse41(const uint16_t* const* quad_planes, int16_t* i, int16_t* q,
                                            int16_t level_scale, int16_t saturation_limit, uint64_t count);
void tarn_2_0_16bits_quads_to_i_and_q_avx2(const uint16_t* const* quad_planes, int16_t* i, int16_t* q,
                                           int16_t level_scale, int16_t saturation_limit, uint64_t count);
void tarn_2_0_24bits_quads_to_i_and_q_sse41(const uint8_t* const* quad_planes, int16_t* i, int16_t* q,
                                            int16_t level_scale, int16_t saturation_limit, uint64_t count);
// Both the plane pointers and the samples are const, so a body can step through local copies only.
void tarn_2_0_24bits_quads_to_i_and_q_avx2(const uint8_t* const* quad_planes, int16_t* i, int16_t* q,
                                           int16_t level_scale, int16_t saturation_limit, uint64_t count);

}  // namespace tofkern::decode
