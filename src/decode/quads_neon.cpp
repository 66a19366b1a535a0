// Advanced SIMD generic planar quads: eight pixels a block, invalid lanes
// selected to the saturation code; the bytes of the x86 body.
#include "common/blocks.h"
#include "common/lanes_neon.h"
#include "decode/decode.h"

namespace tofkern::decode {
namespace {

using namespace neon;

// All of bits 12-15 clear.
inline uint16x8_t invalid_lanes(int16x8_t raw) {
  // A lane becomes all ones where the top four bits are zero, the form a lane select needs: 0x0123
  // is invalid, 0x1123 is valid.
  return vceqzq_u16(vandq_u16(vreinterpretq_u16_s16(raw), vdupq_n_u16(0xF000)));
}

// The left shift drops the validity bits and brings bit 11 to the sign; the arithmetic shift back
// copies it down. 0x1FFF becomes 0xFFF0, then -1.
inline int16x8_t sign_extend_12(int16x8_t raw) { return vshrq_n_s16(shift_left<4>(raw), 4); }

}  // namespace

// The last block is written whole, so i and q need room up to the next multiple of eight: a count
// of 12 stores 16 samples in each.
void quads_to_i_and_q_simd(const uint16_t* quads, int16_t* i, int16_t* q, uint64_t count) {
  const uint16_t* plane0 = quads;
  const uint16_t* plane1 = quads + count;
  const uint16_t* plane2 = quads + 2 * count;
  const uint16_t* plane3 = quads + 3 * count;
  const int16x8_t saturated = splat16(32767);
  const uint64_t blocks = whole_blocks(count, 8);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 8;
    const int16x8_t raw0 = load8(plane0 + k);
    const int16x8_t raw1 = load8(plane1 + k);
    const int16x8_t raw2 = load8(plane2 + k);
    const int16x8_t raw3 = load8(plane3 + k);
    // One invalid sample out of four marks the pixel, and the same mask serves both outputs.
    const uint16x8_t invalid = vorrq_u16(vorrq_u16(invalid_lanes(raw0), invalid_lanes(raw1)),
                                         vorrq_u16(invalid_lanes(raw2), invalid_lanes(raw3)));
    // Values lie in -2048..2047, so the largest result is 2 * (2047 + 2048) = 8190: nothing wraps,
    // and no valid pixel can equal 32767.
    const int16x8_t i_lanes = shift_left<1>(wrapping_sub(sign_extend_12(raw0), sign_extend_12(raw2)));
    const int16x8_t q_lanes = shift_left<1>(wrapping_sub(sign_extend_12(raw1), sign_extend_12(raw3)));
    store8(i + k, select(invalid, saturated, i_lanes));
    store8(q + k, select(invalid, saturated, q_lanes));
  }
}

}  // namespace tofkern::decode
