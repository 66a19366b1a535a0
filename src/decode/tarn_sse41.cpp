// SSE4.1 tarn quad frame: sixteen pixels a block. The 48 bytes of a block's
// samples in each plane are regrouped by byte shuffles into the 16 low bytes,
// 16 high bytes and 16 validity bytes, then decoded eight lanes at a time.
// Unaligned loads and stores only, no streaming stores.
#include <smmintrin.h>

#include "common/blocks.h"
#include "common/lanes_sse41.h"
#include "decode/decode.h"

namespace tofkern::decode {
namespace {

// Shuffle control that moves byte `field` (0 low, 1 high, 2 validity) of
// samples n = 0..15 to lane n, taking from the `part`-th 16 bytes of the
// block; lanes whose byte lies in another part get zero.
inline __m128i gather_control(int field, int part) {
  alignas(16) int8_t control[16];
  for (int n = 0; n < 16; ++n) {
    const int source = 3 * n + field - 16 * part;
    control[n] = static_cast<int8_t>(source >= 0 && source < 16 ? source : -128);
  }
  return lanes::load_aligned(control);
}

struct GatherControls {
  __m128i field[3][3];  // [field][part]
  GatherControls() {
    for (int f = 0; f < 3; ++f)
      for (int p = 0; p < 3; ++p) field[f][p] = gather_control(f, p);
  }
};

inline __m128i gather(const __m128i parts[3], const __m128i control[3]) {
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(parts[0], control[0]), _mm_shuffle_epi8(parts[1], control[1])),
                      _mm_shuffle_epi8(parts[2], control[2]));
}

// Sign-magnitude word to value: bit 12 set gives 0 - (word AND 0x0FFF). The
// word already has bits 13-15 cleared, so with bit 12 clear it is the value.
inline __m128i sign_magnitude(__m128i word) {
  const __m128i sign_bit = _mm_set1_epi16(0x1000);
  const __m128i negative = _mm_cmpeq_epi16(_mm_and_si128(word, sign_bit), sign_bit);
  const __m128i negated = _mm_sub_epi16(_mm_setzero_si128(), _mm_and_si128(word, _mm_set1_epi16(0x0FFF)));
  return _mm_blendv_epi8(word, negated, negative);
}

// One plane's 16 samples: values of lanes 0-7 and 8-15, and 0xFF in each
// byte lane whose validity byte is 0.
struct PlaneBlock {
  __m128i value_low_half, value_high_half, invalid_bytes;
};

inline PlaneBlock decode_plane(const uint8_t* samples, const GatherControls& controls) {
  const __m128i parts[3] = {lanes::load_unaligned(samples), lanes::load_unaligned(samples + 16),
                            lanes::load_unaligned(samples + 32)};
  const __m128i low = gather(parts, controls.field[0]);
  const __m128i high = _mm_and_si128(gather(parts, controls.field[1]), _mm_set1_epi8(0x1F));
  const __m128i validity = gather(parts, controls.field[2]);
  return {sign_magnitude(_mm_unpacklo_epi8(low, high)), sign_magnitude(_mm_unpackhi_epi8(low, high)),
          _mm_cmpeq_epi8(validity, _mm_setzero_si128())};
}

using lanes::store8;

}  // namespace

void tarn_quads_to_i_and_q_simd(const uint8_t* quads, int16_t* i, int16_t* q, uint64_t count) {
  const uint8_t* plane0 = quads;
  const uint8_t* plane1 = quads + 3 * count;
  const uint8_t* plane2 = quads + 6 * count;
  const uint8_t* plane3 = quads + 9 * count;
  const GatherControls controls;
  const __m128i saturated = lanes::iq_saturated_lanes();
  const uint64_t blocks = whole_blocks(count, 16);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 16;
    const PlaneBlock s0 = decode_plane(plane0 + 3 * k, controls);
    const PlaneBlock s1 = decode_plane(plane1 + 3 * k, controls);
    const PlaneBlock s2 = decode_plane(plane2 + 3 * k, controls);
    const PlaneBlock s3 = decode_plane(plane3 + 3 * k, controls);
    const __m128i invalid_bytes = _mm_or_si128(_mm_or_si128(s0.invalid_bytes, s1.invalid_bytes),
                                               _mm_or_si128(s2.invalid_bytes, s3.invalid_bytes));
    // Byte masks widened to 16-bit lanes: 0xFF sign-extends to 0xFFFF.
    const __m128i invalid_low_half = _mm_cvtepi8_epi16(invalid_bytes);
    const __m128i invalid_high_half = _mm_cvtepi8_epi16(_mm_srli_si128(invalid_bytes, 8));

    const __m128i i_low = _mm_slli_epi16(_mm_sub_epi16(s0.value_low_half, s2.value_low_half), 1);
    const __m128i i_high = _mm_slli_epi16(_mm_sub_epi16(s0.value_high_half, s2.value_high_half), 1);
    const __m128i q_low = _mm_slli_epi16(_mm_sub_epi16(s1.value_low_half, s3.value_low_half), 1);
    const __m128i q_high = _mm_slli_epi16(_mm_sub_epi16(s1.value_high_half, s3.value_high_half), 1);
    store8(i + k, _mm_blendv_epi8(i_low, saturated, invalid_low_half));
    store8(i + k + 8, _mm_blendv_epi8(i_high, saturated, invalid_high_half));
    store8(q + k, _mm_blendv_epi8(q_low, saturated, invalid_low_half));
    store8(q + k + 8, _mm_blendv_epi8(q_high, saturated, invalid_high_half));
  }
}

}  // namespace tofkern::decode
