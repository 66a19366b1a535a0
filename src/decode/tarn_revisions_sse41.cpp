// SSE4.1 tarn revisions 1.1 and 2.0: eight pixels a block, masks and blends in
// place of branches. The 24-bit forms load the 24 bytes of a block's samples
// as two overlapping 16-byte loads (offsets 0 and 8) and regroup them with
// fixed byte shuffles into value words and 16-bit levels.
#include <smmintrin.h>

#include "common/blocks.h"
#include "common/lanes_sse41.h"
#include "decode/decode.h"
#include "decode/decode_levels.h"

namespace tofkern::decode {
namespace {

using lanes::load_aligned;
using lanes::load_unaligned;
using lanes::store_unaligned;

// 1.1 sign-magnitude: a magnitude of 0x0FFF counts as 0, bit 12 negates.
inline __m128i tarn_1_1_values(__m128i word) {
  const __m128i all_ones_magnitude = _mm_set1_epi16(0x0FFF);
  const __m128i sign_bit = _mm_set1_epi16(0x1000);
  __m128i magnitude = _mm_and_si128(word, all_ones_magnitude);
  magnitude = _mm_andnot_si128(_mm_cmpeq_epi16(magnitude, all_ones_magnitude), magnitude);
  const __m128i negative = _mm_cmpeq_epi16(_mm_and_si128(word, sign_bit), sign_bit);
  return _mm_blendv_epi8(magnitude, _mm_sub_epi16(_mm_setzero_si128(), magnitude), negative);
}

// 2.0: bits 0-12 as a 13-bit two's-complement number.
inline __m128i tarn_2_0_values(__m128i word) { return _mm_srai_epi16(_mm_slli_epi16(word, 3), 3); }

// 2.0 16-bit level: bits 13-15 moved to bits 5-7, i.e. 32 x (word >> 13).
inline __m128i tarn_2_0_levels(__m128i word) { return _mm_and_si128(_mm_srai_epi16(word, 8), _mm_set1_epi16(0xE0)); }

// Byte shuffles of the 24-bit samples. Sample n occupies bytes 3n..3n+2 of the
// block. The load at offset 0 holds samples 0-4 whole, the load at offset 8
// holds samples 5-7 whole (bytes 7..15 of it); each shuffle fills the lanes
// of its samples, and a word blend takes lanes 5-7 from the second load.
struct SampleShuffles {
  __m128i word_front, word_back, level_front, level_back;
  SampleShuffles()
      : word_front(_mm_setr_epi8(0, 1, 3, 4, 6, 7, 9, 10, 12, 13, -128, -128, -128, -128, -128, -128)),
        word_back(_mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, 7, 8, 10, 11, 13, 14)),
        level_front(_mm_setr_epi8(2, -128, 5, -128, 8, -128, 11, -128, 14, -128, -128, -128, -128, -128, -128, -128)),
        level_back(
            _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, 9, -128, 12, -128, 15, -128)) {}
};
constexpr int kBackLanes = 0xE0;  // lanes 5, 6, 7

struct WordsAndLevels {
  __m128i words, levels;
};

inline WordsAndLevels regroup24(const uint8_t* samples, const SampleShuffles& shuffles) {
  const __m128i front = load_unaligned(samples);
  const __m128i back = load_unaligned(samples + 8);
  return {_mm_blend_epi16(_mm_shuffle_epi8(front, shuffles.word_front), _mm_shuffle_epi8(back, shuffles.word_back),
                          kBackLanes),
          _mm_blend_epi16(_mm_shuffle_epi8(front, shuffles.level_front), _mm_shuffle_epi8(back, shuffles.level_back),
                          kBackLanes)};
}

struct ValuesAndLevels {
  __m128i values, levels;
};

// |value| + P > saturation_limit with P the low 16 bits of level x
// level_scale. The sum goes through 32-bit lanes: |value| <= 4096 plus a P of
// up to 32767 would wrap in 16 bits and pass a saturated sample.
struct SaturationTest {
  __m128i level_scale, limit;
  SaturationTest(int16_t scale, int16_t saturation_limit)
      : level_scale(_mm_set1_epi16(scale)), limit(_mm_set1_epi32(saturation_limit)) {}

  __m128i operator()(const ValuesAndLevels& s) const {
    const __m128i product = _mm_mullo_epi16(s.levels, level_scale);
    const __m128i magnitude = _mm_abs_epi16(s.values);
    const __m128i sum_low = _mm_add_epi32(_mm_cvtepi16_epi32(magnitude), _mm_cvtepi16_epi32(product));
    const __m128i sum_high = _mm_add_epi32(_mm_cvtepi16_epi32(_mm_srli_si128(magnitude, 8)),
                                           _mm_cvtepi16_epi32(_mm_srli_si128(product, 8)));
    // All-ones and zero masks pack to all-ones and zero 16-bit lanes.
    return _mm_packs_epi32(_mm_cmpgt_epi32(sum_low, limit), _mm_cmpgt_epi32(sum_high, limit));
  }
};

// The three forms with a saturation test. `read(plane, k)` gives the values
// and levels of samples k..k+7 of one plane. I comes from quads 0 and 2, Q
// from quads 1 and 3; the masks of both passes mark the pixel in both planes.
template <typename Plane, typename ReadBlock>
void decode_with_saturation_test(const Plane* const* quad_planes, int16_t* i, int16_t* q, int16_t level_scale,
                                 int16_t saturation_limit, uint64_t count, ReadBlock read) {
  const Plane* plane0 = quad_planes[0];
  const Plane* plane1 = quad_planes[1];
  const Plane* plane2 = quad_planes[2];
  const Plane* plane3 = quad_planes[3];
  const SaturationTest saturated_lanes(level_scale, saturation_limit);
  const __m128i saturated = lanes::iq_saturated_lanes();
  const uint64_t blocks = whole_blocks(count, 8);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 8;
    const ValuesAndLevels s0 = read(plane0, k);
    const ValuesAndLevels s2 = read(plane2, k);
    const __m128i i_lanes = _mm_sub_epi16(s0.values, s2.values);
    const __m128i i_saturated = _mm_or_si128(saturated_lanes(s0), saturated_lanes(s2));

    const ValuesAndLevels s1 = read(plane1, k);
    const ValuesAndLevels s3 = read(plane3, k);
    const __m128i q_lanes = _mm_sub_epi16(s1.values, s3.values);
    const __m128i q_saturated = _mm_or_si128(saturated_lanes(s1), saturated_lanes(s3));

    const __m128i pixel_saturated = _mm_or_si128(i_saturated, q_saturated);
    store_unaligned(i + k, _mm_blendv_epi8(i_lanes, saturated, pixel_saturated));
    store_unaligned(q + k, _mm_blendv_epi8(q_lanes, saturated, pixel_saturated));
  }
}

// The two 24-bit forms differ only in how a value word reads: `Values` turns
// the block's eight regrouped words into sample values. A template argument,
// so that each form gets its own loop with the decoding inlined.
template <__m128i (*Values)(__m128i)>
void decode_24bits(const uint8_t* const* quad_planes, int16_t* i, int16_t* q, int16_t level_scale,
                   int16_t saturation_limit, uint64_t count) {
  const SampleShuffles shuffles;
  decode_with_saturation_test(quad_planes, i, q, level_scale, saturation_limit, count,
                              [&shuffles](const uint8_t* plane, uint64_t k) {
                                const WordsAndLevels raw = regroup24(plane + 3 * k, shuffles);
                                return ValuesAndLevels{Values(raw.words), raw.levels};
                              });
}

}  // namespace

void tarn_1_1_16bits_quads_to_i_and_q_simd(const uint16_t* const* quad_planes, int16_t* i, int16_t* q, uint64_t count) {
  // Quads 0 and 2 and both outputs are 16-byte aligned; quads 1 and 3 need not be.
  const uint16_t* plane0 = quad_planes[0];
  const uint16_t* plane1 = quad_planes[1];
  const uint16_t* plane2 = quad_planes[2];
  const uint16_t* plane3 = quad_planes[3];
  const uint64_t blocks = whole_blocks(count, 8);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 8;
    const __m128i s0 = tarn_1_1_values(load_aligned(plane0 + k));
    const __m128i s1 = tarn_1_1_values(load_unaligned(plane1 + k));
    const __m128i s2 = tarn_1_1_values(load_aligned(plane2 + k));
    const __m128i s3 = tarn_1_1_values(load_unaligned(plane3 + k));
    lanes::store_streaming(i + k, _mm_sub_epi16(s0, s2));
    lanes::store_streaming(q + k, _mm_sub_epi16(s1, s3));
  }
}

void tarn_1_1_24bits_quads_to_i_and_q_sse41(const uint8_t* const* quad_planes, int16_t* i, int16_t* q,
                                            int16_t level_scale, int16_t saturation_limit, uint64_t count) {
  decode_24bits<tarn_1_1_values>(quad_planes, i, q, level_scale, saturation_limit, count);
}

void tarn_2_0_16bits_quads_to_i_and_q_sse41(const uint16_t* const* quad_planes, int16_t* i, int16_t* q,
                                            int16_t level_scale, int16_t saturation_limit, uint64_t count) {
  decode_with_saturation_test(quad_planes, i, q, level_scale, saturation_limit, count,
                              [](const uint16_t* plane, uint64_t k) {
                                const __m128i word = load_unaligned(plane + k);
                                return ValuesAndLevels{tarn_2_0_values(word), tarn_2_0_levels(word)};
                              });
}

void tarn_2_0_24bits_quads_to_i_and_q_sse41(const uint8_t* const* quad_planes, int16_t* i, int16_t* q,
                                            int16_t level_scale, int16_t saturation_limit, uint64_t count) {
  decode_24bits<tarn_2_0_values>(quad_planes, i, q, level_scale, saturation_limit, count);
}

}  // namespace tofkern::decode
