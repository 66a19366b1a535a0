// AVX2 tarn revisions 2.0 16-bit and 1.1 / 2.0 24-bit: the SSE4.1 steps on
// sixteen pixels, each 128-bit half decoding the block of eight the SSE4.1
// body would (the 24-bit forms load each half's samples exactly as the SSE4.1
// body loads a block, and every shuffle, blend and widening stays within its
// half). A last lone block of eight goes to the SSE4.1 body.
#include <immintrin.h>

#include "common/blocks.h"
#include "common/lanes_avx2.h"
#include "decode/decode.h"
#include "decode/decode_levels.h"

namespace tofkern::decode {
namespace {

inline __m256i tarn_1_1_values(__m256i word) {
  const __m256i all_ones_magnitude = _mm256_set1_epi16(0x0FFF);
  const __m256i sign_bit = _mm256_set1_epi16(0x1000);
  __m256i magnitude = _mm256_and_si256(word, all_ones_magnitude);
  magnitude = _mm256_andnot_si256(_mm256_cmpeq_epi16(magnitude, all_ones_magnitude), magnitude);
  const __m256i negative = _mm256_cmpeq_epi16(_mm256_and_si256(word, sign_bit), sign_bit);
  return _mm256_blendv_epi8(magnitude, _mm256_sub_epi16(_mm256_setzero_si256(), magnitude), negative);
}
inline __m256i tarn_2_0_values(__m256i word) { return _mm256_srai_epi16(_mm256_slli_epi16(word, 3), 3); }
inline __m256i tarn_2_0_levels(__m256i word) {
  return _mm256_and_si256(_mm256_srai_epi16(word, 8), _mm256_set1_epi16(0xE0));
}

// The SSE4.1 body's byte shuffles in both halves.
struct SampleShuffles {
  __m256i word_front, word_back, level_front, level_back;
  SampleShuffles()
      : word_front(_mm256_broadcastsi128_si256(
            _mm_setr_epi8(0, 1, 3, 4, 6, 7, 9, 10, 12, 13, -128, -128, -128, -128, -128, -128))),
        word_back(_mm256_broadcastsi128_si256(
            _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, 7, 8, 10, 11, 13, 14))),
        level_front(_mm256_broadcastsi128_si256(
            _mm_setr_epi8(2, -128, 5, -128, 8, -128, 11, -128, 14, -128, -128, -128, -128, -128, -128, -128))),
        level_back(_mm256_broadcastsi128_si256(
            _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, 9, -128, 12, -128, 15, -128))) {}
};
constexpr int kBackLanes = 0xE0;  // lanes 5, 6, 7 of each half

struct ValuesAndLevels {
  __m256i values, levels;
};

inline __m256i load_halves(const uint8_t* low, const uint8_t* high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// Samples k..k+15 of a 24-bit plane: bytes 3k.. for the low half, 3k + 24..
// for the high half, each as two overlapping loads at offsets 0 and 8.
template <__m256i (*Values)(__m256i)>
inline ValuesAndLevels read24(const uint8_t* samples, const SampleShuffles& s) {
  const __m256i front = load_halves(samples, samples + 24);
  const __m256i back = load_halves(samples + 8, samples + 32);
  const __m256i words = _mm256_blend_epi16(_mm256_shuffle_epi8(front, s.word_front),
                                           _mm256_shuffle_epi8(back, s.word_back), kBackLanes);
  const __m256i levels = _mm256_blend_epi16(_mm256_shuffle_epi8(front, s.level_front),
                                            _mm256_shuffle_epi8(back, s.level_back), kBackLanes);
  return {Values(words), levels};
}

// |value| + P > limit in 32-bit lanes, widened and packed back within halves.
struct SaturationTest {
  __m256i level_scale, limit;
  SaturationTest(int16_t scale, int16_t saturation_limit)
      : level_scale(_mm256_set1_epi16(scale)), limit(_mm256_set1_epi32(saturation_limit)) {}

  __m256i operator()(const ValuesAndLevels& s) const {
    const __m256i product = _mm256_mullo_epi16(s.levels, level_scale);
    const __m256i magnitude = _mm256_abs_epi16(s.values);
    const __m256i sum_low = _mm256_add_epi32(_mm256_srai_epi32(_mm256_unpacklo_epi16(magnitude, magnitude), 16),
                                             _mm256_srai_epi32(_mm256_unpacklo_epi16(product, product), 16));
    const __m256i sum_high = _mm256_add_epi32(_mm256_srai_epi32(_mm256_unpackhi_epi16(magnitude, magnitude), 16),
                                              _mm256_srai_epi32(_mm256_unpackhi_epi16(product, product), 16));
    return _mm256_packs_epi32(_mm256_cmpgt_epi32(sum_low, limit), _mm256_cmpgt_epi32(sum_high, limit));
  }
};

// Steps of sixteen; `read(plane, k)` gives samples k..k+15 of a plane, and
// `narrow(planes advanced to k, i + k, q + k)` decodes a last block of eight.
template <typename Plane, typename Read, typename Narrow>
void decode_with_saturation_test(const Plane* const* quad_planes, int16_t* i, int16_t* q, int16_t level_scale,
                                 int16_t saturation_limit, uint64_t count, uint64_t units_per_sample, Read read,
                                 Narrow narrow) {
  const SaturationTest saturated_lanes(level_scale, saturation_limit);
  const __m256i saturated = x86::iq_saturated_lanes_256();
  const uint64_t padded = whole_blocks(count, 8) * 8;
  uint64_t k = 0;
  for (; k + 16 <= padded; k += 16) {
    const ValuesAndLevels s0 = read(quad_planes[0], k);
    const ValuesAndLevels s2 = read(quad_planes[2], k);
    const __m256i i_lanes = _mm256_sub_epi16(s0.values, s2.values);
    const __m256i i_saturated = _mm256_or_si256(saturated_lanes(s0), saturated_lanes(s2));
    const ValuesAndLevels s1 = read(quad_planes[1], k);
    const ValuesAndLevels s3 = read(quad_planes[3], k);
    const __m256i q_lanes = _mm256_sub_epi16(s1.values, s3.values);
    const __m256i q_saturated = _mm256_or_si256(saturated_lanes(s1), saturated_lanes(s3));
    const __m256i pixel_saturated = _mm256_or_si256(i_saturated, q_saturated);
    x86::store256(i + k, _mm256_blendv_epi8(i_lanes, saturated, pixel_saturated));
    x86::store256(q + k, _mm256_blendv_epi8(q_lanes, saturated, pixel_saturated));
  }
  if (k < padded) {
    const uint64_t at = k * units_per_sample;
    const Plane* const rest[4] = {quad_planes[0] + at, quad_planes[1] + at, quad_planes[2] + at, quad_planes[3] + at};
    narrow(rest, i + k, q + k, level_scale, saturation_limit, padded - k);
  }
}

}  // namespace

void tarn_1_1_24bits_quads_to_i_and_q_avx2(const uint8_t* const* quad_planes, int16_t* i, int16_t* q,
                                           int16_t level_scale, int16_t saturation_limit, uint64_t count) {
  const SampleShuffles shuffles;
  decode_with_saturation_test(
      quad_planes, i, q, level_scale, saturation_limit, count, 3,
      [&shuffles](const uint8_t* plane, uint64_t k) { return read24<tarn_1_1_values>(plane + 3 * k, shuffles); },
      &tarn_1_1_24bits_quads_to_i_and_q_sse41);
}

void tarn_2_0_24bits_quads_to_i_and_q_avx2(const uint8_t* const* quad_planes, int16_t* i, int16_t* q,
                                           int16_t level_scale, int16_t saturation_limit, uint64_t count) {
  const SampleShuffles shuffles;
  decode_with_saturation_test(
      quad_planes, i, q, level_scale, saturation_limit, count, 3,
      [&shuffles](const uint8_t* plane, uint64_t k) { return read24<tarn_2_0_values>(plane + 3 * k, shuffles); },
      &tarn_2_0_24bits_quads_to_i_and_q_sse41);
}

void tarn_2_0_16bits_quads_to_i_and_q_avx2(const uint16_t* const* quad_planes, int16_t* i, int16_t* q,
                                           int16_t level_scale, int16_t saturation_limit, uint64_t count) {
  decode_with_saturation_test(
      quad_planes, i, q, level_scale, saturation_limit, count, 1,
      [](const uint16_t* plane, uint64_t k) {
        const __m256i word = x86::load256(plane + k);
        return ValuesAndLevels{tarn_2_0_values(word), tarn_2_0_levels(word)};
      },
      &tarn_2_0_16bits_quads_to_i_and_q_sse41);
}

}  // namespace tofkern::decode
