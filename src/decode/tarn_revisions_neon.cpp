// Advanced SIMD tarn revisions 1.1 and 2.0: eight pixels a block, masks and
// selections in place of branches. The 24-bit forms split the 24 bytes of a
// block's samples with one de-interleaving load into value words and 16-bit
// levels. The bytes read and written are those of the x86 body.
#include "common/blocks.h"
#include "common/lanes_neon.h"
#include "decode/decode.h"

namespace tofkern::decode {
namespace {

using namespace neon;

// 1.1 sign-magnitude: a magnitude of 0x0FFF counts as 0, bit 12 negates.
inline int16x8_t tarn_1_1_values(int16x8_t word) {
  const uint16x8_t w = vreinterpretq_u16_s16(word);
  const uint16x8_t all_ones_magnitude = vdupq_n_u16(0x0FFF);
  uint16x8_t magnitude = vandq_u16(w, all_ones_magnitude);
  // The compare mask clears the lanes that hold 0x0FFF, so both 0x0FFF and 0x1FFF decode to 0.
  // This has to come before the negation, which would otherwise yield -4095.
  magnitude = vbicq_u16(magnitude, vceqq_u16(magnitude, all_ones_magnitude));
  const uint16x8_t negative = vtstq_u16(w, vdupq_n_u16(0x1000));
  const int16x8_t m = vreinterpretq_s16_u16(magnitude);
  // 0x1005 gives -5 and 0x0005 gives 5. Bits 13-15 reach neither the magnitude nor the sign test.
  return select(negative, wrapping_negate(m), m);
}

// 2.0: bits 0-12 as a 13-bit two's-complement number.
inline int16x8_t tarn_2_0_values(int16x8_t word) { return vshrq_n_s16(shift_left<3>(word), 3); }

// 2.0 16-bit level: bits 13-15 moved to bits 5-7, i.e. 32 x (word >> 13).
inline int16x8_t tarn_2_0_levels(int16x8_t word) { return vandq_s16(vshrq_n_s16(word, 8), splat16(0xE0)); }

// One sample per lane. Levels are never negative: up to 255 from a level byte, up to 224 from bits
// 13-15 of a 16-bit word.
struct ValuesAndLevels {
  int16x8_t values, levels;
};

// |value| + P > saturation_limit with P the low 16 bits of level x
// level_scale, summed in 32-bit lanes (a 16-bit sum would wrap).
struct SaturationTest {
  int16x8_t level_scale;
  // Held in 32-bit lanes because it is compared with the widened sums, not with the 16-bit values.
  int32x4_t limit;
  SaturationTest(int16_t scale, int16_t saturation_limit)
      : level_scale(vdupq_n_s16(scale)), limit(vdupq_n_s32(saturation_limit)) {}

  uint16x8_t operator()(const ValuesAndLevels& s) const {
    const int16x8_t product = wrapping_mul(s.levels, level_scale);
    // The values stay within -4096..4095, so the one input whose absolute value does not fit,
    // -32768, cannot occur.
    const int16x8_t magnitude = vabsq_s16(s.values);
    // The widening add sign-extends both operands, so P counts as a signed number: level 224 x
    // scale 200 = 44800 enters the sum as -20736.
    const int32x4_t sum_low = vaddl_s16(vget_low_s16(magnitude), vget_low_s16(product));
    const int32x4_t sum_high = vaddl_high_s16(magnitude, product);
    // Narrowing keeps the low half of each all-ones or zero mask, giving 0xFFFF or 0, and low
    // before high keeps the lanes in pixel order. The compare is strict: a sum equal to the limit
    // is not saturated.
    return vcombine_u16(vmovn_u32(vcgtq_s32(sum_low, limit)), vmovn_u32(vcgtq_s32(sum_high, limit)));
  }
};

// Shared loop of the three forms that carry levels. read(plane, k) returns samples k..k+7 of one
// plane; k counts samples, so a reader of three-byte samples has to scale it to bytes itself.
template <typename Plane, typename ReadBlock>
void decode_with_saturation_test(const Plane* const* quad_planes, int16_t* i, int16_t* q, int16_t level_scale,
                                 int16_t saturation_limit, uint64_t count, ReadBlock read) {
  const Plane* plane0 = quad_planes[0];
  const Plane* plane1 = quad_planes[1];
  const Plane* plane2 = quad_planes[2];
  const Plane* plane3 = quad_planes[3];
  const SaturationTest saturated_lanes(level_scale, saturation_limit);
  const int16x8_t saturated = splat16(32767);
  const uint64_t blocks = whole_blocks(count, 8);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 8;
    const ValuesAndLevels s0 = read(plane0, k);
    const ValuesAndLevels s2 = read(plane2, k);
    // Not doubled. With values in -4096..4095 the difference is at most 8191 in size, so it fits
    // the lane and cannot be mistaken for 32767.
    const int16x8_t i_lanes = wrapping_sub(s0.values, s2.values);
    const uint16x8_t i_saturated = vorrq_u16(saturated_lanes(s0), saturated_lanes(s2));

    const ValuesAndLevels s1 = read(plane1, k);
    const ValuesAndLevels s3 = read(plane3, k);
    const int16x8_t q_lanes = wrapping_sub(s1.values, s3.values);
    const uint16x8_t q_saturated = vorrq_u16(saturated_lanes(s1), saturated_lanes(s3));

    const uint16x8_t pixel_saturated = vorrq_u16(i_saturated, q_saturated);
    store8(i + k, select(pixel_saturated, saturated, i_lanes));
    store8(q + k, select(pixel_saturated, saturated, q_lanes));
  }
}

// Sample n occupies bytes 3n..3n+2: value word (little-endian), level byte.
template <int16x8_t (*Values)(int16x8_t)>
void decode_24bits(const uint8_t* const* quad_planes, int16_t* i, int16_t* q, int16_t level_scale,
                   int16_t saturation_limit, uint64_t count) {
  decode_with_saturation_test(
      quad_planes, i, q, level_scale, saturation_limit, count, [](const uint8_t* plane, uint64_t k) {
        // Reads 24 bytes and sorts them by position within the sample: low bytes of the words,
        // high bytes, level bytes. Sample k starts at byte 3k, so the load needs no particular
        // alignment.
        const uint8x8x3_t bytes = vld3_u8(plane + 3 * k);
        // Bytes 0x34, 0x12 join to the word 0x1234.
        const uint16x8_t word = vorrq_u16(vmovl_u8(bytes.val[0]), vshll_n_u8(bytes.val[1], 8));
        // The level byte is zero-extended, so 0xFF stays 255 and does not turn into -1 when the
        // lanes are read as signed.
        return ValuesAndLevels{Values(vreinterpretq_s16_u16(word)), vreinterpretq_s16_u16(vmovl_u8(bytes.val[2]))};
      });
}

}  // namespace

void tarn_1_1_16bits_quads_to_i_and_q_simd(const uint16_t* const* quad_planes, int16_t* i, int16_t* q, uint64_t count) {
  const uint16_t* plane0 = quad_planes[0];
  const uint16_t* plane1 = quad_planes[1];
  const uint16_t* plane2 = quad_planes[2];
  const uint16_t* plane3 = quad_planes[3];
  const uint64_t blocks = whole_blocks(count, 8);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 8;
    const int16x8_t s0 = tarn_1_1_values(load8(plane0 + k));
    const int16x8_t s1 = tarn_1_1_values(load8(plane1 + k));
    const int16x8_t s2 = tarn_1_1_values(load8(plane2 + k));
    const int16x8_t s3 = tarn_1_1_values(load8(plane3 + k));
    store8(i + k, wrapping_sub(s0, s2));
    store8(q + k, wrapping_sub(s1, s3));
  }
}

void tarn_1_1_24bits_quads_to_i_and_q_simd(const uint8_t* const* quad_planes, int16_t* i, int16_t* q,
                                           int16_t level_scale, int16_t saturation_limit, uint64_t count) {
  // The level has its own byte here, so bits 13-15 of the value word are simply ignored by
  // tarn_1_1_values.
  decode_24bits<tarn_1_1_values>(quad_planes, i, q, level_scale, saturation_limit, count);
}

void tarn_2_0_16bits_quads_to_i_and_q_simd(const uint16_t* const* quad_planes, int16_t* i, int16_t* q,
                                           int16_t level_scale, int16_t saturation_limit, uint64_t count) {
  decode_with_saturation_test(quad_planes, i, q, level_scale, saturation_limit, count,
                              [](const uint16_t* plane, uint64_t k) {
                                const int16x8_t word = load8(plane + k);
                                // One word supplies both parts: 0xA005 has 5 in bits 13-15 and
                                // gives level 160 with value 5. The mask in tarn_2_0_levels
                                // removes the copies of the sign bit that the arithmetic shift
                                // brings in.
                                return ValuesAndLevels{tarn_2_0_values(word), tarn_2_0_levels(word)};
                              });
}

void tarn_2_0_24bits_quads_to_i_and_q_simd(const uint8_t* const* quad_planes, int16_t* i, int16_t* q,
                                           int16_t level_scale, int16_t saturation_limit, uint64_t count) {
  // Only the value decoding differs from the 1.1 form: the word 0x1FFF reads as -1 here, but as 0
  // there.
  decode_24bits<tarn_2_0_values>(quad_planes, i, q, level_scale, saturation_limit, count);
}

}  // namespace tofkern::decode
