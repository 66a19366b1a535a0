// tarn quad frame and proto1 frame to I and Q.
//
// tarn: four planes of three-byte samples (value word low, high, validity
// byte); the value word is sign-magnitude, bits 0-11 magnitude, bit 12 sign,
// bits 13-15 ignored. I = 2(s0 - s2), Q = 2(s1 - s3); a validity byte of 0 in
// any quad marks the pixel saturated.
//
// proto1: four planes of 16-bit words, a 10-bit magnitude offset by 64 (0
// stays 0) and a sign in bit 12; no invalid samples, no doubling.
#include "decode/decode.h"
#include "decode/quad_rules.h"

namespace tofkern::decode {
namespace {

struct TarnSample {
  bool valid;
  int32_t value;
};

inline TarnSample tarn_sample(const uint8_t* bytes) {
  const uint32_t word = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8);
  const int32_t magnitude = static_cast<int32_t>(word & 0x0FFFu);
  return {bytes[2] != 0, (word & 0x1000u) != 0 ? -magnitude : magnitude};
}

inline int32_t proto1_value(uint16_t word) {
  const int32_t raw = word & 0x03FF;
  const int32_t offset = raw == 0 ? 0 : raw - 64;
  return (word & 0x1000) != 0 ? -offset : offset;
}

}  // namespace

void tarn_quads_to_i_and_q_scalar(const uint8_t* quads, int16_t* i, int16_t* q, uint64_t count) {
  // |s| <= 4095, so the doubled differences stay within +-16380.
  decode_quad_pixels(i, q, count, 2, [quads, count](int plane, uint64_t k) {
    const TarnSample s = tarn_sample(quads + 3 * (plane * count + k));
    return QuadSample{s.value, !s.valid};
  });
}

void fjord_tarn_proto1_quads_to_i_and_q_scalar(const uint16_t* quads, int16_t* i, int16_t* q, uint64_t count) {
  // |s| <= 959: the differences stay within +-1918; no invalid samples.
  decode_quad_pixels(i, q, count, 1, [quads, count](int plane, uint64_t k) {
    return QuadSample{proto1_value(quads[plane * count + k]), false};
  });
}

}  // namespace tofkern::decode
