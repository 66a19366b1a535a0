// quill (and sedge) 16-bit and 32-bit formats to I and Q, four separate planes.
//
// 16-bit: a 12-bit two's-complement value, bits 12-15 ignored; -2048 marks an
// invalid sample. 32-bit: two tap words per sample, A then B, each an 11-bit
// tap value with a saturation flag in bit 11; the sample is A - B. A pixel
// with an invalid sample or a saturated tap gets 32767 in both planes.
#include "decode/decode.h"
#include "common/encodings.h"

namespace tofkern::decode {
namespace {

constexpr int32_t kQuillInvalid = -2048;
constexpr uint16_t kTapSaturated = 0x0800;
constexpr uint16_t kTapValue = 0x07FF;

inline int32_t quill_value(uint16_t word) { return static_cast<int16_t>(static_cast<uint16_t>(word << 4)) >> 4; }

}  // namespace

void quill_16bits_quads_to_i_and_q_scalar(const uint16_t* const* quad_planes, int16_t* i, int16_t* q,
                                          uint64_t count) {
  const uint16_t* plane0 = quad_planes[0];
  const uint16_t* plane1 = quad_planes[1];
  const uint16_t* plane2 = quad_planes[2];
  const uint16_t* plane3 = quad_planes[3];
  for (uint64_t k = 0; k < count; ++k) {
    const int32_t s0 = quill_value(plane0[k]);
    const int32_t s1 = quill_value(plane1[k]);
    const int32_t s2 = quill_value(plane2[k]);
    const int32_t s3 = quill_value(plane3[k]);
    if (s0 == kQuillInvalid || s1 == kQuillInvalid || s2 == kQuillInvalid || s3 == kQuillInvalid) {
      i[k] = kIqSaturated;
      q[k] = kIqSaturated;
      continue;
    }
    // Valid values lie in -2047..2047: the differences stay within +-4094.
    i[k] = static_cast<int16_t>(s0 - s2);
    q[k] = static_cast<int16_t>(s1 - s3);
  }
}

void quill_32bits_quads_to_i_and_q_scalar(const uint16_t* const* quad_planes, int16_t* i, int16_t* q,
                                          uint64_t count) {
  const uint16_t* plane0 = quad_planes[0];
  const uint16_t* plane1 = quad_planes[1];
  const uint16_t* plane2 = quad_planes[2];
  const uint16_t* plane3 = quad_planes[3];
  for (uint64_t k = 0; k < count; ++k) {
    const uint16_t a0 = plane0[2 * k], b0 = plane0[2 * k + 1];
    const uint16_t a1 = plane1[2 * k], b1 = plane1[2 * k + 1];
    const uint16_t a2 = plane2[2 * k], b2 = plane2[2 * k + 1];
    const uint16_t a3 = plane3[2 * k], b3 = plane3[2 * k + 1];
    // Tested in pairs: A of quads 1 and 0, A of quads 3 and 2, then the B words.
    if (((a1 | a0) & kTapSaturated) != 0 || ((a3 | a2) & kTapSaturated) != 0 || ((b1 | b0) & kTapSaturated) != 0 ||
        ((b3 | b2) & kTapSaturated) != 0) {
      i[k] = kIqSaturated;
      q[k] = kIqSaturated;
      continue;
    }
    const int32_t s0 = (a0 & kTapValue) - (b0 & kTapValue);
    const int32_t s1 = (a1 & kTapValue) - (b1 & kTapValue);
    const int32_t s2 = (a2 & kTapValue) - (b2 & kTapValue);
    const int32_t s3 = (a3 & kTapValue) - (b3 & kTapValue);
    i[k] = static_cast<int16_t>(s0 - s2);
    q[k] = static_cast<int16_t>(s1 - s3);
  }
}

}  // namespace tofkern::decode
