// The AVX-512 lane type of the block layer: thirty-two 16-bit pixels a
// register, the names of level_sse41.h, masks in mask registers. Every
// operation gives the AVX2 bits at twice the width; the reciprocal estimate is
// taken with _mm256_rcp_ps on each 256-bit half, since rcp14 gives other bits
// than the 128-bit estimate. `stream` streams on a 64-byte boundary and stores
// unaligned elsewhere. Included by the AVX-512 instances of the bodies only.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "common/interleave_words.h"

namespace tofkern::level {

struct Avx512 {
  static constexpr uint64_t kPixels = 32;
  // Indices of store_interleaved's permutations (16 and up: the second register).
  struct Interleave {
    int32_t from_xy[3][16], from_z[3][16];
  };
  static Interleave make_interleave() {
    Interleave t{};
    for (int o = 0; o < 3; ++o)
      for (int j = 0; j < 16; ++j) {
        const int g = 16 * o + j, pixel = g / 3, coordinate = g % 3;
        t.from_xy[o][j] = coordinate == 1 ? 16 + pixel : pixel;
        t.from_z[o][j] = coordinate == 2 ? 16 + pixel : j;
      }
    return t;
  }
  static constexpr bool kNarrowest = false;  // head and tail run the AVX2 body
  using I16 = __m512i;
  using Mask = __mmask32;
  using I32 = __m512i;  // sixteen 32-bit lanes
  using F32 = __m512;   // sixteen floats
  using FMask = __mmask16;

  static I16 load(const int16_t* p) { return _mm512_loadu_si512(p); }
  static I16 load(const uint16_t* p) { return _mm512_loadu_si512(p); }
  static void store(int16_t* p, I16 v) { _mm512_storeu_si512(p, v); }
  static void stream(int16_t* p, I16 v) {
    if ((reinterpret_cast<uintptr_t>(p) & 63) == 0) {
      _mm512_stream_si512(reinterpret_cast<__m512i*>(p), v);
    } else {
      store(p, v);
    }
  }
  static F32 load(const float* p) { return _mm512_loadu_ps(p); }
  static void store(float* p, F32 v) { _mm512_storeu_ps(p, v); }
  static void stream(float* p, F32 v) {
    if ((reinterpret_cast<uintptr_t>(p) & 63) == 0) {
      _mm512_stream_ps(p, v);
    } else {
      store(p, v);
    }
  }

  static I16 splat(int16_t v) { return _mm512_set1_epi16(v); }
  static I16 zero() { return _mm512_setzero_si512(); }
  static I16 add(I16 a, I16 b) { return _mm512_add_epi16(a, b); }
  static I16 sub(I16 a, I16 b) { return _mm512_sub_epi16(a, b); }
  static I16 bit_and(I16 a, I16 b) { return _mm512_and_si512(a, b); }
  template <int kBits>
  static I16 shift_left(I16 v) {
    return _mm512_slli_epi16(v, kBits);
  }
  template <int kBits>
  static I16 shift_right(I16 v) {
    return _mm512_srai_epi16(v, kBits);
  }
  static I16 magnitude(I16 v) { return _mm512_abs_epi16(v); }
  static I16 reverse(I16 v) {  // one lane permutation
    const __m512i reversed = _mm512_set_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                              20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    return _mm512_permutexvar_epi16(reversed, v);
  }
  static I16 add_saturating_u16(I16 a, I16 b) { return _mm512_adds_epu16(a, b); }
  static I16 min_u16(I16 a, I16 b) { return _mm512_min_epu16(a, b); }
  static I16 max_u16(I16 a, I16 b) { return _mm512_max_epu16(a, b); }
  static I16 fixed_point_products(I16 factors, I16 values) {
    const __m512i high = _mm512_mulhi_epi16(values, factors);
    const __m512i low = _mm512_mullo_epi16(values, factors);
    return _mm512_add_epi16(_mm512_slli_epi16(high, 1), _mm512_srli_epi16(low, 15));
  }

  static Mask equal(I16 a, I16 b) { return _mm512_cmpeq_epi16_mask(a, b); }
  static Mask not_equal(I16 a, I16 b) { return _mm512_cmpneq_epi16_mask(a, b); }
  static Mask greater(I16 a, I16 b) { return _mm512_cmpgt_epi16_mask(a, b); }
  static Mask either(Mask a, Mask b) { return a | b; }
  static Mask except(Mask a, Mask b) { return static_cast<__mmask32>(a & ~b); }
  static I16 select(Mask m, I16 when_set, I16 otherwise) { return _mm512_mask_blend_epi16(m, otherwise, when_set); }
  static I16 clear_where(Mask m, I16 v) { return _mm512_maskz_mov_epi16(static_cast<__mmask32>(~m), v); }

  static I32 spread_low_u16(I16 v) { return _mm512_unpacklo_epi16(v, _mm512_setzero_si512()); }
  static I32 spread_high_u16(I16 v) { return _mm512_unpackhi_epi16(v, _mm512_setzero_si512()); }
  static I32 spread_low_i16(I16 v) { return _mm512_srai_epi32(_mm512_unpacklo_epi16(v, v), 16); }
  static I32 spread_high_i16(I16 v) { return _mm512_srai_epi32(_mm512_unpackhi_epi16(v, v), 16); }
  static FMask float_mask_spread_low(Mask m) { return _mm512_movepi32_mask(spread_low_i16(_mm512_movm_epi16(m))); }
  static FMask float_mask_spread_high(Mask m) { return _mm512_movepi32_mask(spread_high_i16(_mm512_movm_epi16(m))); }
  static I16 join_low_halves(I32 low, I32 high) {
    const __m512i low16 = _mm512_set1_epi32(0xFFFF);
    return _mm512_packus_epi32(_mm512_and_si512(low, low16), _mm512_and_si512(high, low16));
  }
  static I32 widen_first_half(I16 v) { return _mm512_cvtepi16_epi32(_mm512_castsi512_si256(v)); }
  static I32 widen_second_half(I16 v) { return _mm512_cvtepi16_epi32(_mm512_extracti64x4_epi64(v, 1)); }

  static F32 splat(float v) { return _mm512_set1_ps(v); }
  static F32 to_float(I32 v) { return _mm512_cvtepi32_ps(v); }
  static I32 truncate(F32 v) { return _mm512_cvttps_epi32(v); }
  static F32 mul(F32 a, F32 b) { return _mm512_mul_ps(a, b); }
  static F32 sub(F32 a, F32 b) { return _mm512_sub_ps(a, b); }
  static F32 add(F32 a, F32 b) { return _mm512_add_ps(a, b); }
  static F32 div(F32 a, F32 b) { return _mm512_div_ps(a, b); }
  static F32 sqrt(F32 v) { return _mm512_sqrt_ps(v); }
  static FMask greater(F32 a, F32 b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OS); }
  static FMask less(F32 a, F32 b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OS); }
  static FMask at_least(F32 a, F32 b) { return _mm512_cmp_ps_mask(a, b, _CMP_GE_OS); }
  static FMask either(FMask a, FMask b) { return static_cast<__mmask16>(a | b); }
  static I32 splat32(int32_t v) { return _mm512_set1_epi32(v); }
  static I32 bit_and32(I32 a, I32 b) { return _mm512_and_si512(a, b); }
  static I32 select(FMask m, I32 when_set, I32 otherwise) { return _mm512_mask_mov_epi32(otherwise, m, when_set); }
  // roundscale to nearest, ties to even: the rounding of _mm_round_ps.
  static F32 round_to_nearest(F32 v) { return _mm512_roundscale_ps(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
  static FMask float_mask_first_half(Mask m) { return static_cast<__mmask16>(m); }
  static FMask float_mask_second_half(Mask m) { return static_cast<__mmask16>(m >> 16); }
  static F32 select(FMask m, F32 when_set, F32 otherwise) { return _mm512_mask_blend_ps(m, otherwise, when_set); }
  static F32 clear_where(FMask m, F32 v) { return _mm512_maskz_mov_ps(static_cast<__mmask16>(~m), v); }
  // Three planes' sixteen floats interleaved, x0 y0 z0 x1 ...: float j of output register o is coordinate (16o + j) % 3 of pixel
  // (16o + j) / 3; two two-register permutations each, x and y into place,
  // then z.
  static __m512 interleaved(int o, F32 x, F32 y, F32 z) {
    static const Interleave interleave = make_interleave();
    const __m512 xy = _mm512_permutex2var_ps(x, _mm512_loadu_si512(interleave.from_xy[o]), y);
    return _mm512_permutex2var_ps(xy, _mm512_loadu_si512(interleave.from_z[o]), z);
  }
  static void store_interleaved(float* out, F32 x, F32 y, F32 z) {
    for (int o = 0; o < 3; ++o) _mm512_storeu_ps(out + 16 * o, interleaved(o, x, y, z));
  }
  // The same, streamed where `out` sits on a 64-byte boundary.
  static void stream_interleaved(float* out, F32 x, F32 y, F32 z) {
    for (int o = 0; o < 3; ++o) stream(out + 16 * o, interleaved(o, x, y, z));
  }
  // Three planes' thirty-two 16-bit lanes interleaved: each 128-bit lane's
  // eight pixels by byte shuffles within the lane (the SSE4.1 masks in every
  // lane), the lanes' 48 bytes one after the other; streamed where `out` sits
  // on a 16-byte boundary.
  static void interleaved_words(I16 x, I16 y, I16 z, __m128i words[12]) {
    const auto gather = [](__m512i plane, const int8_t* mask) {
      return _mm512_shuffle_epi8(plane,
                                 _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mask))));
    };
    for (int o = 0; o < 3; ++o) {
      const auto& m = words16_detail::kMasks[o];
      const __m512i w = _mm512_or_si512(_mm512_or_si512(gather(x, m[0].data()), gather(y, m[1].data())),
                                        gather(z, m[2].data()));
      words[o] = _mm512_castsi512_si128(w);
      words[3 + o] = _mm512_extracti32x4_epi32(w, 1);
      words[6 + o] = _mm512_extracti32x4_epi32(w, 2);
      words[9 + o] = _mm512_extracti32x4_epi32(w, 3);
    }
  }
  static void store_interleaved(int16_t* out, I16 x, I16 y, I16 z) {
    __m128i words[12];
    interleaved_words(x, y, z, words);
    for (int o = 0; o < 12; ++o) _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + o, words[o]);
  }
  static void stream_interleaved(int16_t* out, I16 x, I16 y, I16 z) {
    if ((reinterpret_cast<uintptr_t>(out) & 15) != 0) return store_interleaved(out, x, y, z);
    __m128i words[12];
    interleaved_words(x, y, z, words);
    for (int o = 0; o < 12; ++o) _mm_stream_si128(reinterpret_cast<__m128i*>(out) + o, words[o]);
  }
  static F32 reciprocal_estimate(F32 x) {
    const __m256 low = _mm256_rcp_ps(_mm512_castps512_ps256(x));
    const __m256 high = _mm256_rcp_ps(_mm512_extractf32x8_ps(x, 1));
    return _mm512_insertf32x8(_mm512_castps256_ps512(low), high, 1);
  }

  // Depth to UV (registration/uv_rows.h): (u, v) pairs of sixteen pixels in
  // two registers, streamed; a last step of the first n pixels, its loads and
  // stores masked to them; the int16 samples of one float register, sign- and
  // zero-extended; a comparison of signed 32-bit lanes; whether a lane of a..d
  // holds a NaN.
  struct Pairs {
    F32 first, second;  // (u, v) of pixels 0..7, then 8..15
  };
  static Pairs pairs(F32 u, F32 v) {
    const __m512i first = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i second = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    return {_mm512_permutex2var_ps(u, first, v), _mm512_permutex2var_ps(u, second, v)};
  }
  static void stream_pairs(float* out, F32 u, F32 v) {
    const Pairs p = pairs(u, v);
    stream(out, p.first);
    stream(out + 16, p.second);
  }
  static __mmask16 first_lanes(uint64_t n) { return static_cast<__mmask16>((uint32_t{1} << n) - 1); }
  static F32 load_first(const float* p, uint64_t n) { return _mm512_maskz_loadu_ps(first_lanes(n), p); }
  // 2n floats of pairs: whole registers streamed, the rest masked.
  static void stream_first_pairs(float* out, F32 u, F32 v, uint64_t n) {
    const Pairs p = pairs(u, v);
    if (n >= 8) {
      stream(out, p.first);
      if (n > 8) _mm512_mask_storeu_ps(out + 16, first_lanes(2 * n - 16), p.second);
    } else {
      _mm512_mask_storeu_ps(out, first_lanes(2 * n), p.first);
    }
  }
  struct Widened {
    I32 as_signed, as_unsigned;
  };
  static Widened widen(__m256i samples) { return {_mm512_cvtepi16_epi32(samples), _mm512_cvtepu16_epi32(samples)}; }
  static Widened widen_samples(const int16_t* p) {
    return widen(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  }
  static Widened widen_first_samples(const int16_t* p, uint64_t n) {
    return widen(_mm256_maskz_loadu_epi16(first_lanes(n), p));
  }
  static FMask greater32(I32 a, I32 b) { return _mm512_cmpgt_epi32_mask(a, b); }
  static bool any_nan(F32 a, F32 b, F32 c, F32 d) {
    return (_mm512_cmp_ps_mask(a, b, _CMP_UNORD_Q) | _mm512_cmp_ps_mask(c, d, _CMP_UNORD_Q)) != 0;
  }
  // Parallax correction: 32-bit lanes of the pixels' halves to 16 bits, saturating, in the pixels' order.
  static I16 narrow_halves_saturated(I32 first, I32 second) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtsepi32_epi16(first)), _mm512_cvtsepi32_epi16(second), 1);
  }
};

}  // namespace tofkern::level
