// Generic planar quads: four planes of 16-bit words, a 12-bit two's-complement
// value in bits 0-11 and validity in bits 12-15. I = 2(q0 - q2), Q = 2(q1 - q3).
#include "decode/decode.h"
#include "decode/quad_rules.h"

namespace tofkern::decode {
namespace {

inline bool quad_is_valid(uint16_t raw) { return (raw & 0xF000u) != 0; }

// The low 12 bits as a signed value: move bit 11 to the sign bit and shift back.
inline int32_t quad_value(uint16_t raw) { return static_cast<int16_t>(static_cast<uint16_t>(raw << 4)) >> 4; }

}  // namespace

void quads_to_i_and_q_scalar(const uint16_t* quads, int16_t* i, int16_t* q, uint64_t count) {
  // |differences| <= 4095, doubled <= 8190.
  decode_quad_pixels(i, q, count, 2, [quads, count](int plane, uint64_t k) {
    const uint16_t raw = quads[plane * count + k];
    return QuadSample{quad_value(raw), !quad_is_valid(raw)};
  });
}

}  // namespace tofkern::decode
