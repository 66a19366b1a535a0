// SSE4.1 generic planar quads: eight pixels a block, invalid lanes blended to
// the saturation code, streaming stores.
#include <smmintrin.h>

#include "common/blocks.h"
#include "common/lanes_simd.h"
#include "decode/decode.h"

namespace tofkern::decode {
namespace {

using lanes::load8;

// All of bits 12-15 clear.
inline __m128i invalid_lanes(__m128i raw) {
  // The masked compare gives 0xFFFF or 0 per lane: 0x0ABC has an empty top nibble and is marked,
  // 0x1ABC is not.
  return _mm_cmpeq_epi16(_mm_and_si128(raw, _mm_set1_epi16(static_cast<short>(0xF000))), _mm_setzero_si128());
}

// Shifting left by 4 discards bits 12-15 and brings bit 11 to the sign position, so 0x1FFF becomes
// 0xFFF0 and then -1.
inline __m128i sign_extend_12(__m128i raw) { return _mm_srai_epi16(_mm_slli_epi16(raw, 4), 4); }

}  // namespace

void quads_to_i_and_q_simd(const uint16_t* quads, int16_t* i, int16_t* q, uint64_t count) {
  const uint16_t* plane0 = quads;
  // The four planes lie back to back, count samples apart.
  const uint16_t* plane1 = quads + count;
  const uint16_t* plane2 = quads + 2 * count;
  const uint16_t* plane3 = quads + 3 * count;
  const __m128i saturated = lanes::iq_saturated_lanes();
  const uint64_t blocks = whole_blocks(count, 8);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 8;
    const __m128i raw0 = load8(plane0 + k);
    const __m128i raw1 = load8(plane1 + k);
    const __m128i raw2 = load8(plane2 + k);
    const __m128i raw3 = load8(plane3 + k);
    const __m128i invalid = _mm_or_si128(_mm_or_si128(invalid_lanes(raw0), invalid_lanes(raw1)),
                                         _mm_or_si128(invalid_lanes(raw2), invalid_lanes(raw3)));
    // The differences span -4095..4095, so doubling gives at most 8190 in size and cannot wrap a
    // 16-bit lane.
    const __m128i i_lanes = _mm_slli_epi16(_mm_sub_epi16(sign_extend_12(raw0), sign_extend_12(raw2)), 1);
    const __m128i q_lanes = _mm_slli_epi16(_mm_sub_epi16(sign_extend_12(raw1), sign_extend_12(raw3)), 1);
    lanes::store_streaming(i + k, _mm_blendv_epi8(i_lanes, saturated, invalid));
    lanes::store_streaming(q + k, _mm_blendv_epi8(q_lanes, saturated, invalid));
  }
}

}  // namespace tofkern::decode
