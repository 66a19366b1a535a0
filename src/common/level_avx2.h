// The AVX2 lane type of the block layer: sixteen 16-bit pixels a register,
// the names of level_sse41.h. 16-bit lanes widen to 32 bits within each
// 128-bit half and pack back the same way (spread/join), so pixels keep their
// places without a cross-lane shuffle; _mm256_rcp_ps gives the bits of
// _mm_rcp_ps. `stream` streams where the address sits on a 32-byte boundary
// and stores unaligned elsewhere (a second output need not share the first
// one's alignment). Included by the AVX2 instances of the bodies only.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "common/interleave_words.h"

namespace tofkern::level {

struct Avx2 {
  static constexpr uint64_t kPixels = 16;
  static constexpr bool kNarrowest = false;  // head and tail run the SSE4.1 body
  using I16 = __m256i;
  using Mask = __m256i;
  using I32 = __m256i;  // eight 32-bit lanes
  using F32 = __m256;   // eight floats
  using FMask = __m256;

  static I16 load(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static I16 load(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void store(int16_t* p, I16 v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static void stream(int16_t* p, I16 v) {
    if ((reinterpret_cast<uintptr_t>(p) & 31) == 0) {
      _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
    } else {
      store(p, v);
    }
  }
  static F32 load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, F32 v) { _mm256_storeu_ps(p, v); }
  static void stream(float* p, F32 v) {
    if ((reinterpret_cast<uintptr_t>(p) & 31) == 0) {
      _mm256_stream_ps(p, v);
    } else {
      store(p, v);
    }
  }

  // Half a register: eight 16-bit lanes (the upper ones zero) or the first
  // half of the pixels' floats, for a last step of eight pixels.
  static I16 load_half(const int16_t* p) {
    return _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static void store_half(int16_t* p, I16 v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
  }

  static I16 splat(int16_t v) { return _mm256_set1_epi16(v); }
  static I16 zero() { return _mm256_setzero_si256(); }
  static I16 add(I16 a, I16 b) { return _mm256_add_epi16(a, b); }
  static I16 sub(I16 a, I16 b) { return _mm256_sub_epi16(a, b); }
  static I16 bit_and(I16 a, I16 b) { return _mm256_and_si256(a, b); }
  template <int kBits>
  static I16 shift_left(I16 v) {
    return _mm256_slli_epi16(v, kBits);
  }
  template <int kBits>
  static I16 shift_right(I16 v) {
    return _mm256_srai_epi16(v, kBits);
  }
  static I16 magnitude(I16 v) { return _mm256_abs_epi16(v); }
  static I16 reverse(I16 v) {  // within each half, then the halves
    const __m256i within = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1,  //
                                            14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, within), _MM_SHUFFLE(1, 0, 3, 2));
  }
  static I16 add_saturating_u16(I16 a, I16 b) { return _mm256_adds_epu16(a, b); }
  static I16 min_u16(I16 a, I16 b) { return _mm256_min_epu16(a, b); }
  static I16 max_u16(I16 a, I16 b) { return _mm256_max_epu16(a, b); }
  static I16 fixed_point_products(I16 factors, I16 values) {
    const __m256i high = _mm256_mulhi_epi16(values, factors);
    const __m256i low = _mm256_mullo_epi16(values, factors);
    return _mm256_add_epi16(_mm256_slli_epi16(high, 1), _mm256_srli_epi16(low, 15));
  }

  static Mask equal(I16 a, I16 b) { return _mm256_cmpeq_epi16(a, b); }
  static Mask not_equal(I16 a, I16 b) { return _mm256_xor_si256(_mm256_cmpeq_epi16(a, b), _mm256_set1_epi16(-1)); }
  static Mask greater(I16 a, I16 b) { return _mm256_cmpgt_epi16(a, b); }
  static Mask either(Mask a, Mask b) { return _mm256_or_si256(a, b); }
  static Mask except(Mask a, Mask b) { return _mm256_andnot_si256(b, a); }
  static I16 select(Mask m, I16 when_set, I16 otherwise) { return _mm256_blendv_epi8(otherwise, when_set, m); }
  static I16 clear_where(Mask m, I16 v) { return _mm256_andnot_si256(m, v); }

  static I32 spread_low_u16(I16 v) { return _mm256_unpacklo_epi16(v, _mm256_setzero_si256()); }
  static I32 spread_high_u16(I16 v) { return _mm256_unpackhi_epi16(v, _mm256_setzero_si256()); }
  static I32 spread_low_i16(I16 v) { return _mm256_srai_epi32(_mm256_unpacklo_epi16(v, v), 16); }
  static I32 spread_high_i16(I16 v) { return _mm256_srai_epi32(_mm256_unpackhi_epi16(v, v), 16); }
  static FMask float_mask_spread_low(Mask m) { return _mm256_castsi256_ps(spread_low_i16(m)); }
  static FMask float_mask_spread_high(Mask m) { return _mm256_castsi256_ps(spread_high_i16(m)); }
  static I16 join_low_halves(I32 low, I32 high) {
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    return _mm256_packus_epi32(_mm256_and_si256(low, low16), _mm256_and_si256(high, low16));
  }
  static I32 widen_first_half(I16 v) { return _mm256_cvtepi16_epi32(_mm256_castsi256_si128(v)); }
  static I32 widen_second_half(I16 v) { return _mm256_cvtepi16_epi32(_mm256_extracti128_si256(v, 1)); }

  static F32 splat(float v) { return _mm256_set1_ps(v); }
  static F32 to_float(I32 v) { return _mm256_cvtepi32_ps(v); }
  static I32 truncate(F32 v) { return _mm256_cvttps_epi32(v); }
  static F32 mul(F32 a, F32 b) { return _mm256_mul_ps(a, b); }
  static F32 sub(F32 a, F32 b) { return _mm256_sub_ps(a, b); }
  static F32 add(F32 a, F32 b) { return _mm256_add_ps(a, b); }
  static F32 div(F32 a, F32 b) { return _mm256_div_ps(a, b); }
  static F32 sqrt(F32 v) { return _mm256_sqrt_ps(v); }
  static FMask greater(F32 a, F32 b) { return _mm256_cmp_ps(a, b, _CMP_GT_OS); }
  static FMask less(F32 a, F32 b) { return _mm256_cmp_ps(a, b, _CMP_LT_OS); }
  static FMask at_least(F32 a, F32 b) { return _mm256_cmp_ps(a, b, _CMP_GE_OS); }
  static FMask either(FMask a, FMask b) { return _mm256_or_ps(a, b); }
  static I32 splat32(int32_t v) { return _mm256_set1_epi32(v); }
  static I32 bit_and32(I32 a, I32 b) { return _mm256_and_si256(a, b); }
  static I32 select(FMask m, I32 when_set, I32 otherwise) {
    return _mm256_blendv_epi8(otherwise, when_set, _mm256_castps_si256(m));
  }
  static F32 round_to_nearest(F32 v) { return _mm256_round_ps(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
  static FMask float_mask_first_half(Mask m) { return _mm256_castsi256_ps(widen_first_half(m)); }
  static FMask float_mask_second_half(Mask m) { return _mm256_castsi256_ps(widen_second_half(m)); }
  static F32 select(FMask m, F32 when_set, F32 otherwise) { return _mm256_blendv_ps(otherwise, when_set, m); }
  static F32 clear_where(FMask m, F32 v) { return _mm256_andnot_ps(m, v); }
  static F32 reciprocal_estimate(F32 x) { return _mm256_rcp_ps(x); }

  // Three planes' eight floats interleaved, x0 y0 z0 x1 ...: output
  // register o holds the floats 8o .. 8o + 7, float j of it coordinate
  // (8o + j) % 3 of pixel (8o + j) / 3, one lane permutation per plane and two
  // blends.
  struct Interleaved {
    F32 r[3];
  };
  static Interleaved interleave(F32 x, F32 y, F32 z) {
    static const int32_t pixel[3][8] = {{0, 0, 0, 1, 1, 1, 2, 2}, {2, 3, 3, 3, 4, 4, 4, 5}, {5, 5, 6, 6, 6, 7, 7, 7}};
    const auto output = [&](int o) {
      const __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixel[o]));
      const __m256 from_x = _mm256_permutevar8x32_ps(x, index);
      const __m256 from_y = _mm256_permutevar8x32_ps(y, index);
      const __m256 from_z = _mm256_permutevar8x32_ps(z, index);
      // Blend masks: lanes j with (8o + j) % 3 == 1 take y, == 2 take z.
      switch (o) {
        case 0:
          return _mm256_blend_ps(_mm256_blend_ps(from_x, from_y, 0x92), from_z, 0x24);
        case 1:
          return _mm256_blend_ps(_mm256_blend_ps(from_x, from_y, 0x24), from_z, 0x49);
        default:
          return _mm256_blend_ps(_mm256_blend_ps(from_x, from_y, 0x49), from_z, 0x92);
      }
    };
    return {{output(0), output(1), output(2)}};
  }
  static void store_interleaved(float* out, F32 x, F32 y, F32 z) {
    const Interleaved v = interleave(x, y, z);
    for (int o = 0; o < 3; ++o) _mm256_storeu_ps(out + 8 * o, v.r[o]);
  }
  // The same, streamed where `out` sits on a 32-byte boundary.
  static void stream_interleaved(float* out, F32 x, F32 y, F32 z) {
    const Interleaved v = interleave(x, y, z);
    for (int o = 0; o < 3; ++o) stream(out + 8 * o, v.r[o]);
  }
  // Three planes' sixteen 16-bit lanes interleaved: each 128-bit half's eight
  // pixels by byte shuffles within the half (the SSE4.1 masks in both halves),
  // the first half's 48 bytes, then the second's; streamed where `out` sits on
  // a 16-byte boundary.
  static void interleaved_words(I16 x, I16 y, I16 z, __m128i words[6]) {
    const auto gather = [](__m256i plane, const int8_t* mask) {
      return _mm256_shuffle_epi8(plane,
                                 _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mask))));
    };
    for (int o = 0; o < 3; ++o) {
      const auto& m = words16_detail::kMasks[o];
      const __m256i w = _mm256_or_si256(_mm256_or_si256(gather(x, m[0].data()), gather(y, m[1].data())),
                                        gather(z, m[2].data()));
      words[o] = _mm256_castsi256_si128(w);
      words[3 + o] = _mm256_extracti128_si256(w, 1);
    }
  }
  static void store_interleaved(int16_t* out, I16 x, I16 y, I16 z) {
    __m128i words[6];
    interleaved_words(x, y, z, words);
    for (int o = 0; o < 6; ++o) _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + o, words[o]);
  }
  static void stream_interleaved(int16_t* out, I16 x, I16 y, I16 z) {
    if ((reinterpret_cast<uintptr_t>(out) & 15) != 0) return store_interleaved(out, x, y, z);
    __m128i words[6];
    interleaved_words(x, y, z, words);
    for (int o = 0; o < 6; ++o) _mm_stream_si128(reinterpret_cast<__m128i*>(out) + o, words[o]);
  }

  // Depth to UV (registration/uv_rows.h): (u, v) pairs of eight pixels in two
  // registers, streamed; a last block of 4 pixels in the low half; the int16
  // samples of one float register, sign- and zero-extended; a comparison of
  // signed 32-bit lanes; whether a lane of a..d holds a NaN.
  struct Pairs {
    F32 first, second;  // (u, v) of pixels 0..3, then 4..7
  };
  static Pairs pairs(F32 u, F32 v) {
    const __m256 low = _mm256_unpacklo_ps(u, v);   // u0 v0 u1 v1 | u4 v4 u5 v5
    const __m256 high = _mm256_unpackhi_ps(u, v);  // u2 v2 u3 v3 | u6 v6 u7 v7
    return {_mm256_permute2f128_ps(low, high, 0x20), _mm256_permute2f128_ps(low, high, 0x31)};
  }
  static void stream_pairs(float* out, F32 u, F32 v) {
    const Pairs p = pairs(u, v);
    stream(out, p.first);
    stream(out + 8, p.second);
  }
  // `n` pixels, a multiple of 4 below 8: the low half (the upper floats 0).
  static F32 load_first(const float* p, uint64_t /*n*/) {
    return _mm256_maskload_ps(p, _mm256_setr_epi32(-1, -1, -1, -1, 0, 0, 0, 0));
  }
  static void stream_first_pairs(float* out, F32 u, F32 v, uint64_t /*n*/) { stream(out, pairs(u, v).first); }
  struct Widened {
    I32 as_signed, as_unsigned;
  };
  static Widened widen_samples(const int16_t* p) {
    const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return {_mm256_cvtepi16_epi32(samples), _mm256_cvtepu16_epi32(samples)};
  }
  static FMask greater32(I32 a, I32 b) { return _mm256_castsi256_ps(_mm256_cmpgt_epi32(a, b)); }
  static bool any_nan(F32 a, F32 b, F32 c, F32 d) {
    return _mm256_movemask_ps(_mm256_or_ps(_mm256_cmp_ps(a, b, _CMP_UNORD_Q), _mm256_cmp_ps(c, d, _CMP_UNORD_Q))) != 0;
  }

  // Parallax correction: 32-bit lanes of the pixels' halves to 16 bits, saturating, in the pixels' order.
  static I16 narrow_halves_saturated(I32 first, I32 second) {
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(first, second), _MM_SHUFFLE(3, 1, 2, 0));
  }

  // The tarn revision decoders (decode/tarn_revisions_block.h).
  struct ThreeByteSamples {
    I16 words, third_bytes;  // bytes 0-1 of each sample, low first; byte 2 zero-extended
  };
  // Sixteen samples, each half's eight read as the SSE4.1 body reads them (loads at 0 and 8 of
  // the half's 24 bytes, the same shuffles and blend within the half).
  static ThreeByteSamples load_three_byte_samples(const uint8_t* p) {
    const auto halves = [](const uint8_t* low, const uint8_t* high) {
      return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
    };
    const __m256i front = halves(p, p + 24);
    const __m256i back = halves(p + 8, p + 32);
    const auto take = [&](__m128i front_bytes, __m128i back_bytes) {
      return _mm256_blend_epi16(_mm256_shuffle_epi8(front, _mm256_broadcastsi128_si256(front_bytes)),
                                _mm256_shuffle_epi8(back, _mm256_broadcastsi128_si256(back_bytes)), 0xE0);
    };
    return {take(_mm_setr_epi8(0, 1, 3, 4, 6, 7, 9, 10, 12, 13, -1, -1, -1, -1, -1, -1),
                 _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 7, 8, 10, 11, 13, 14)),
            take(_mm_setr_epi8(2, -1, 5, -1, 8, -1, 11, -1, 14, -1, -1, -1, -1, -1, -1, -1),
                 _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 9, -1, 12, -1, 15, -1))};
  }
  static Mask has_bit(I16 v, I16 bit) { return _mm256_cmpeq_epi16(_mm256_and_si256(v, bit), bit); }
  static I16 mul_wrapping(I16 a, I16 b) { return _mm256_mullo_epi16(a, b); }
  static Mask sum_greater(I16 a, I16 b, I32 limit) {  // widened and packed back within halves
    const __m256i low = _mm256_add_epi32(spread_low_i16(a), spread_low_i16(b));
    const __m256i high = _mm256_add_epi32(spread_high_i16(a), spread_high_i16(b));
    return _mm256_packs_epi32(_mm256_cmpgt_epi32(low, limit), _mm256_cmpgt_epi32(high, limit));
  }
};

}  // namespace tofkern::level
