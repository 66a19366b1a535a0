// Advanced SIMD tarn quad frame: sixteen pixels a block. One de-interleaving
// load splits the 48 bytes of a block's samples in each plane into the 16 low
// bytes, 16 high bytes and 16 validity bytes; then eight lanes at a time.
// The bytes read and written are those of the x86 body.
#include "common/blocks.h"
#include "common/lanes_neon.h"
#include "decode/decode.h"

namespace tofkern::decode {
namespace {

using namespace neon;

// Sign-magnitude word to value: bit 12 set gives 0 - (word AND 0x0FFF). The
// word already has bits 13-15 cleared, so with bit 12 clear it is the value.
inline int16x8_t sign_magnitude(uint16x8_t word) {
  const uint16x8_t negative = vtstq_u16(word, vdupq_n_u16(0x1000));
  const int16x8_t value = vreinterpretq_s16_u16(word);
  const int16x8_t negated = wrapping_negate(vreinterpretq_s16_u16(vandq_u16(word, vdupq_n_u16(0x0FFF))));
  return select(negative, negated, value);
}

struct PlaneBlock {
  int16x8_t value_low_half, value_high_half;
  uint8x16_t invalid_bytes;
};

inline PlaneBlock decode_plane(const uint8_t* samples) {
  const uint8x16x3_t fields = vld3q_u8(samples);
  const uint8x16_t low = fields.val[0];
  const uint8x16_t high = vandq_u8(fields.val[1], vdupq_n_u8(0x1F));
  return {sign_magnitude(vreinterpretq_u16_u8(vzip1q_u8(low, high))),
          sign_magnitude(vreinterpretq_u16_u8(vzip2q_u8(low, high))), vceqzq_u8(fields.val[2])};
}

}  // namespace

void tarn_quads_to_i_and_q_simd(const uint8_t* quads, int16_t* i, int16_t* q, uint64_t count) {
  const uint8_t* plane0 = quads;
  const uint8_t* plane1 = quads + 3 * count;
  const uint8_t* plane2 = quads + 6 * count;
  const uint8_t* plane3 = quads + 9 * count;
  const int16x8_t saturated = splat16(32767);
  const uint64_t blocks = whole_blocks(count, 16);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 16;
    const PlaneBlock s0 = decode_plane(plane0 + 3 * k);
    const PlaneBlock s1 = decode_plane(plane1 + 3 * k);
    const PlaneBlock s2 = decode_plane(plane2 + 3 * k);
    const PlaneBlock s3 = decode_plane(plane3 + 3 * k);
    const uint8x16_t invalid_bytes = vorrq_u8(vorrq_u8(s0.invalid_bytes, s1.invalid_bytes),
                                              vorrq_u8(s2.invalid_bytes, s3.invalid_bytes));
    // Byte masks widened to 16-bit lanes: 0xFF sign-extends to 0xFFFF.
    const int8x16_t invalid_signed = vreinterpretq_s8_u8(invalid_bytes);
    const uint16x8_t invalid_low_half = vreinterpretq_u16_s16(vmovl_s8(vget_low_s8(invalid_signed)));
    const uint16x8_t invalid_high_half = vreinterpretq_u16_s16(vmovl_high_s8(invalid_signed));

    const int16x8_t i_low = shift_left<1>(wrapping_sub(s0.value_low_half, s2.value_low_half));
    const int16x8_t i_high = shift_left<1>(wrapping_sub(s0.value_high_half, s2.value_high_half));
    const int16x8_t q_low = shift_left<1>(wrapping_sub(s1.value_low_half, s3.value_low_half));
    const int16x8_t q_high = shift_left<1>(wrapping_sub(s1.value_high_half, s3.value_high_half));
    store8(i + k, select(invalid_low_half, saturated, i_low));
    store8(i + k + 8, select(invalid_high_half, saturated, i_high));
    store8(q + k, select(invalid_low_half, saturated, q_low));
    store8(q + k + 8, select(invalid_high_half, saturated, q_high));
  }
}

}  // namespace tofkern::decode
