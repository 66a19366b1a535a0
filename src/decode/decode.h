// Raw frame decoders and stream unpacking: scalar references and SSE4.1 twins.
#pragma once

#include <cstdint>

namespace tofkern::decode {

// Generic planar quads.
void quads_to_i_and_q_scalar(const uint16_t* quads, int16_t* i, int16_t* q, uint64_t count);
void quads_to_i_and_q_simd(const uint16_t* quads, int16_t* i, int16_t* q, uint64_t count);

// tarn quad frame (three-byte samples with a validity byte) and proto1 frame.
void tarn_quads_to_i_and_q_scalar(const uint8_t* quads, int16_t* i, int16_t* q, uint64_t count);
void tarn_quads_to_i_and_q_simd(const uint8_t* quads, int16_t* i, int16_t* q, uint64_t count);
void fjord_tarn_proto1_quads_to_i_and_q_scalar(const uint16_t* quads, int16_t* i, int16_t* q, uint64_t count);

// tarn revisions 1.1 and 2.0, four separate quad planes.
void tarn_1_1_16bits_quads_to_i_and_q_scalar(const uint16_t* const* quad_planes, int16_t* i, int16_t* q,
                                             uint64_t count);
void tarn_1_1_16bits_quads_to_i_and_q_simd(const uint16_t* const* quad_planes, int16_t* i, int16_t* q, uint64_t count);
void tarn_1_1_24bits_quads_to_i_and_q_scalar(const uint8_t* const* quad_planes, int16_t* i, int16_t* q,
                                             int16_t level_scale, int16_t saturation_limit, uint64_t count);
void tarn_1_1_24bits_quads_to_i_and_q_simd(const uint8_t* const* quad_planes, int16_t* i, int16_t* q,
                                           int16_t level_scale, int16_t saturation_limit, uint64_t count);
void tarn_2_0_16bits_quads_to_i_and_q_scalar(const uint16_t* const* quad_planes, int16_t* i, int16_t* q,
                                             int16_t level_scale, int16_t saturation_limit, uint64_t count);
void tarn_2_0_16bits_quads_to_i_and_q_simd(const uint16_t* const* quad_planes, int16_t* i, int16_t* q,
                                           int16_t level_scale, int16_t saturation_limit, uint64_t count);
void tarn_2_0_24bits_quads_to_i_and_q_scalar(const uint8_t* const* quad_planes, int16_t* i, int16_t* q,
                                             int16_t level_scale, int16_t saturation_limit, uint64_t count);
void tarn_2_0_24bits_quads_to_i_and_q_simd(const uint8_t* const* quad_planes, int16_t* i, int16_t* q,
                                           int16_t level_scale, int16_t saturation_limit, uint64_t count);

// quill 16-bit and 32-bit formats (also the sedge formats).
void quill_16bits_quads_to_i_and_q_scalar(const uint16_t* const* quad_planes, int16_t* i, int16_t* q, uint64_t count);
void quill_32bits_quads_to_i_and_q_scalar(const uint16_t* const* quad_planes, int16_t* i, int16_t* q, uint64_t count);

// i8iq stream: blocks of 8 I samples followed by their 8 Q samples.
void i8iq_to_i_and_q_scalar(const int16_t* iq, int16_t* i, int16_t* q, uint64_t count);
void i8iq_to_i_and_q_simd(const int16_t* iq, int16_t* i, int16_t* q, uint64_t count);

}  // namespace tofkern::decode
