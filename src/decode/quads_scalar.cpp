// Generic planar quads: four planes of 16-bit words, a 12-bit two's-complement
// value in bits 0-11 and validity in bits 12-15. I = 2(q0 - q2), Q = 2(q1 - q3).
#include "decode/decode.h"
#include "common/encodings.h"

namespace tofkern::decode {
namespace {

inline bool quad_is_valid(uint16_t raw) { return (raw & 0xF000u) != 0; }

// The low 12 bits as a signed value: move bit 11 to the sign bit and shift back.
inline int32_t quad_value(uint16_t raw) {
  return static_cast<int16_t>(static_cast<uint16_t>(raw << 4)) >> 4;
}

}  // namespace

void quads_to_i_and_q_scalar(const uint16_t* quads, int16_t* i, int16_t* q, uint64_t count) {
  const uint16_t* q0 = quads;
  const uint16_t* q1 = quads + count;
  const uint16_t* q2 = quads + 2 * count;
  const uint16_t* q3 = quads + 3 * count;
  for (uint64_t k = 0; k < count; ++k) {
    if (!quad_is_valid(q0[k]) || !quad_is_valid(q1[k]) || !quad_is_valid(q2[k]) || !quad_is_valid(q3[k])) {
      i[k] = kIqSaturated;
      q[k] = kIqSaturated;
      continue;
    }
    // |differences| <= 4095, doubled <= 8190: no overflow in 16 bits.
    i[k] = static_cast<int16_t>(2 * (quad_value(q0[k]) - quad_value(q2[k])));
    q[k] = static_cast<int16_t>(2 * (quad_value(q1[k]) - quad_value(q3[k])));
  }
}

}  // namespace tofkern::decode
