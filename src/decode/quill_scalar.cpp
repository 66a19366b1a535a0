// quill (and sedge) 16-bit and 32-bit formats to I and Q, four separate planes.
//
// 16-bit: a 12-bit two's-complement value, bits 12-15 ignored; -2048 marks an
// invalid sample. 32-bit: two tap words per sample, A then B, each an 11-bit
// tap value with a saturation flag in bit 11; the sample is A - B. A pixel
// with an invalid sample or a saturated tap gets 32767 in both planes.
#include "decode/decode.h"
#include "decode/quad_rules.h"

namespace tofkern::decode {
namespace {

constexpr int32_t kQuillInvalid = -2048;
constexpr uint16_t kTapSaturated = 0x0800;
constexpr uint16_t kTapValue = 0x07FF;

inline int32_t quill_value(uint16_t word) { return static_cast<int16_t>(static_cast<uint16_t>(word << 4)) >> 4; }

}  // namespace

void quill_16bits_quads_to_i_and_q_scalar(const uint16_t* const* quad_planes, int16_t* i, int16_t* q, uint64_t count) {
  // Valid values lie in -2047..2047: the differences stay within +-4094.
  decode_quad_pixels(i, q, count, 1, [quad_planes](int plane, uint64_t k) {
    const int32_t value = quill_value(quad_planes[plane][k]);
    return QuadSample{value, value == kQuillInvalid};
  });
}

// A sample is tap A - tap B; a saturated tap invalidates it.
void quill_32bits_quads_to_i_and_q_scalar(const uint16_t* const* quad_planes, int16_t* i, int16_t* q, uint64_t count) {
  decode_quad_pixels(i, q, count, 1, [quad_planes](int plane, uint64_t k) {
    const uint16_t a = quad_planes[plane][2 * k], b = quad_planes[plane][2 * k + 1];
    return QuadSample{(a & kTapValue) - (b & kTapValue), ((a | b) & kTapSaturated) != 0};
  });
}

}  // namespace tofkern::decode
