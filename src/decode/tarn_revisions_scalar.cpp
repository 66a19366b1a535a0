// tarn revisions 1.1 and 2.0 to I and Q: four separate quad planes, 16-bit
// words or three-byte samples (value word plus level byte).
//
// 1.1 words are sign-magnitude (bits 0-11, a magnitude of 4095 counts as 0;
// sign in bit 12). 2.0 words are 13-bit two's complement; in the 16-bit form
// bits 13-15 carry the level in steps of 32. Every form but 1.1 16-bit marks
// a pixel saturated when a sample has |value| + P > saturation_limit, with P
// the low 16 bits of level x level_scale read as signed. I = s0 - s2 and
// Q = s1 - s3, not doubled.
#include "decode/decode.h"
#include "decode/quad_rules.h"

namespace tofkern::decode {
namespace {

struct Sample {
  int32_t value;
  int32_t level;
};

inline int32_t tarn_1_1_value(uint16_t word) {
  int32_t magnitude = word & 0x0FFF;
  if (magnitude == 0x0FFF) magnitude = 0;
  return (word & 0x1000) != 0 ? -magnitude : magnitude;
}

// Bits 0-12 as a 13-bit two's-complement number.
inline int32_t tarn_2_0_value(uint16_t word) { return static_cast<int16_t>(static_cast<uint16_t>(word << 3)) >> 3; }

inline uint16_t word24(const uint8_t* sample) { return static_cast<uint16_t>(sample[0] | (sample[1] << 8)); }

inline Sample tarn_1_1_24bits_sample(const uint8_t* plane, uint64_t k) {
  const uint8_t* sample = plane + 3 * k;
  return {tarn_1_1_value(word24(sample)), sample[2]};
}

inline Sample tarn_2_0_16bits_sample(const uint16_t* plane, uint64_t k) {
  return {tarn_2_0_value(plane[k]), 32 * (plane[k] >> 13)};
}

inline Sample tarn_2_0_24bits_sample(const uint8_t* plane, uint64_t k) {
  const uint8_t* sample = plane + 3 * k;
  return {tarn_2_0_value(word24(sample)), sample[2]};
}

// The product keeps only its low 16 bits; the sum is formed in 32 bits so a
// large level cannot wrap a bright sample back under the limit.
inline bool is_saturated(const Sample& s, int16_t level_scale, int16_t saturation_limit) {
  const int32_t product = static_cast<int16_t>(s.level * static_cast<int32_t>(level_scale));
  const int32_t magnitude = s.value < 0 ? -s.value : s.value;
  return magnitude + product > saturation_limit;
}

// Shared by the three forms with a saturation test: `sample(plane, k)` reads
// and decodes sample k of one plane.
template <typename Plane, typename ReadSample>
void decode_with_saturation_test(const Plane* const* quad_planes, int16_t* i, int16_t* q, int16_t level_scale,
                                 int16_t saturation_limit, uint64_t count, ReadSample sample) {
  // |s| <= 4096: the differences stay within +-8191 (1.1: +-8188).
  decode_quad_pixels(i, q, count, 1, [&](int plane, uint64_t k) {
    const Sample s = sample(quad_planes[plane], k);
    return QuadSample{s.value, is_saturated(s, level_scale, saturation_limit)};
  });
}

}  // namespace

void tarn_1_1_16bits_quads_to_i_and_q_scalar(const uint16_t* const* quad_planes, int16_t* i, int16_t* q,
                                             uint64_t count) {
  // No saturation test in this form: every sample is valid.
  decode_quad_pixels(i, q, count, 1, [quad_planes](int plane, uint64_t k) {
    return QuadSample{tarn_1_1_value(quad_planes[plane][k]), false};
  });
}

void tarn_1_1_24bits_quads_to_i_and_q_scalar(const uint8_t* const* quad_planes, int16_t* i, int16_t* q,
                                             int16_t level_scale, int16_t saturation_limit, uint64_t count) {
  decode_with_saturation_test(quad_planes, i, q, level_scale, saturation_limit, count, tarn_1_1_24bits_sample);
}

void tarn_2_0_16bits_quads_to_i_and_q_scalar(const uint16_t* const* quad_planes, int16_t* i, int16_t* q,
                                             int16_t level_scale, int16_t saturation_limit, uint64_t count) {
  decode_with_saturation_test(quad_planes, i, q, level_scale, saturation_limit, count, tarn_2_0_16bits_sample);
}

void tarn_2_0_24bits_quads_to_i_and_q_scalar(const uint8_t* const* quad_planes, int16_t* i, int16_t* q,
                                             int16_t level_scale, int16_t saturation_limit, uint64_t count) {
  decode_with_saturation_test(quad_planes, i, q, level_scale, saturation_limit, count, tarn_2_0_24bits_sample);
}

}  // namespace tofkern::decode
