// The SSE4.1 lane type of the block layer: eight 16-bit pixels a register.
// Every level's lane type (level_avx2.h, level_avx512.h, level_neon.h) has
// the same names, so that a block written once over `L` compiles at each
// level; an operation whose instructions differ between levels but whose
// bits must not (the reciprocal estimate, the fixed-point product) is one of
// these names. Included by the SSE4.1 instances of the bodies only.
#pragma once

#include <smmintrin.h>

#include <cstdint>

#include "common/interleave_words.h"

namespace tofkern::level {

struct Sse41 {
  static constexpr uint64_t kPixels = 8;    // 16-bit lanes of one register
  static constexpr bool kNarrowest = true;  // steps of whole blocks, no head or tail of a lower level
  using I16 = __m128i;                      // eight 16-bit lanes, one a pixel
  using Mask = __m128i;                     // a 16-bit lane all ones where true
  using I32 = __m128i;                      // four 32-bit lanes
  using F32 = __m128;                       // four floats
  using FMask = __m128;                     // a float lane all ones where true

  // Memory: 16-bit samples at any address; `stream` needs a 16-byte boundary.
  static I16 load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static I16 load(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store(int16_t* p, I16 v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static void stream(int16_t* p, I16 v) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), v); }
  static F32 load(const float* p) { return _mm_loadu_ps(p); }
  static void store(float* p, F32 v) { _mm_storeu_ps(p, v); }
  static void stream(float* p, F32 v) { _mm_stream_ps(p, v); }

  // 16-bit lanes; add and sub wrap.
  static I16 splat(int16_t v) { return _mm_set1_epi16(v); }
  static I16 zero() { return _mm_setzero_si128(); }
  static I16 add(I16 a, I16 b) { return _mm_add_epi16(a, b); }
  static I16 sub(I16 a, I16 b) { return _mm_sub_epi16(a, b); }
  static I16 bit_and(I16 a, I16 b) { return _mm_and_si128(a, b); }
  // Shifts of the lanes' bits: left wrapping, right arithmetic.
  template <int kBits>
  static I16 shift_left(I16 v) {
    return _mm_slli_epi16(v, kBits);
  }
  template <int kBits>
  static I16 shift_right(I16 v) {
    return _mm_srai_epi16(v, kBits);
  }
  // |v| read as unsigned: |-32768| is 32768.
  static I16 magnitude(I16 v) { return _mm_abs_epi16(v); }
  static I16 reverse(I16 v) {  // the lanes in the opposite order
    return _mm_shuffle_epi8(v, _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1));
  }
  static I16 add_saturating_u16(I16 a, I16 b) { return _mm_adds_epu16(a, b); }
  static I16 min_u16(I16 a, I16 b) { return _mm_min_epu16(a, b); }
  static I16 max_u16(I16 a, I16 b) { return _mm_max_epu16(a, b); }
  // Bits 15..30 of the 32-bit products: the high half shifted left by one
  // plus bit 15 of the low half, the scalar arithmetic shift kept to 16 bits.
  static I16 fixed_point_products(I16 factors, I16 values) {
    const __m128i high = _mm_mulhi_epi16(values, factors);
    const __m128i low = _mm_mullo_epi16(values, factors);
    return _mm_add_epi16(_mm_slli_epi16(high, 1), _mm_srli_epi16(low, 15));
  }

  // Comparisons of signed lanes, and what a mask does.
  static Mask equal(I16 a, I16 b) { return _mm_cmpeq_epi16(a, b); }
  static Mask not_equal(I16 a, I16 b) { return _mm_xor_si128(_mm_cmpeq_epi16(a, b), _mm_set1_epi16(-1)); }
  static Mask greater(I16 a, I16 b) { return _mm_cmpgt_epi16(a, b); }
  static Mask either(Mask a, Mask b) { return _mm_or_si128(a, b); }
  static Mask except(Mask a, Mask b) { return _mm_andnot_si128(b, a); }  // a and not b
  static I16 select(Mask m, I16 when_set, I16 otherwise) { return _mm_blendv_epi8(otherwise, when_set, m); }
  static I16 clear_where(Mask m, I16 v) { return _mm_andnot_si128(m, v); }

  // Unsigned 16-bit lanes zero-extended to 32 bits in two registers, in the
  // order join_low_halves undoes (not the pixels' order on wider levels).
  static I32 spread_low_u16(I16 v) { return _mm_cvtepu16_epi32(v); }
  static I32 spread_high_u16(I16 v) { return _mm_unpackhi_epi16(v, _mm_setzero_si128()); }
  // The low 16 bits of every 32-bit lane.
  // Signed 16-bit lanes (or a mask) sign-extended in the order of spread_*.
  static I32 spread_low_i16(I16 v) { return _mm_cvtepi16_epi32(v); }
  static I32 spread_high_i16(I16 v) { return _mm_cvtepi16_epi32(_mm_srli_si128(v, 8)); }
  static FMask float_mask_spread_low(Mask m) { return _mm_castsi128_ps(spread_low_i16(m)); }
  static FMask float_mask_spread_high(Mask m) { return _mm_castsi128_ps(spread_high_i16(m)); }
  static I16 join_low_halves(I32 low, I32 high) {
    const __m128i low16 = _mm_set1_epi32(0xFFFF);
    return _mm_packus_epi32(_mm_and_si128(low, low16), _mm_and_si128(high, low16));
  }
  // Signed 16-bit lanes sign-extended, the first and the second half of the
  // pixels in their order.
  static I32 widen_first_half(I16 v) { return _mm_cvtepi16_epi32(v); }
  static I32 widen_second_half(I16 v) { return _mm_cvtepi16_epi32(_mm_srli_si128(v, 8)); }

  // Floats; `truncate` gives the most negative int32 for NaN and out of range.
  static F32 splat(float v) { return _mm_set1_ps(v); }
  static F32 to_float(I32 v) { return _mm_cvtepi32_ps(v); }
  static I32 truncate(F32 v) { return _mm_cvttps_epi32(v); }
  static F32 mul(F32 a, F32 b) { return _mm_mul_ps(a, b); }
  static F32 sub(F32 a, F32 b) { return _mm_sub_ps(a, b); }
  static F32 add(F32 a, F32 b) { return _mm_add_ps(a, b); }
  static F32 div(F32 a, F32 b) { return _mm_div_ps(a, b); }
  static F32 sqrt(F32 v) { return _mm_sqrt_ps(v); }
  static FMask greater(F32 a, F32 b) { return _mm_cmpgt_ps(a, b); }  // false where either is NaN
  static FMask less(F32 a, F32 b) { return _mm_cmplt_ps(a, b); }
  static FMask at_least(F32 a, F32 b) { return _mm_cmpge_ps(a, b); }
  static FMask either(FMask a, FMask b) { return _mm_or_ps(a, b); }
  // 32-bit lanes.
  static I32 splat32(int32_t v) { return _mm_set1_epi32(v); }
  static I32 bit_and32(I32 a, I32 b) { return _mm_and_si128(a, b); }
  static I32 select(FMask m, I32 when_set, I32 otherwise) {
    return _mm_blendv_epi8(otherwise, when_set, _mm_castps_si128(m));
  }
  // To the nearest integer, ties to even.
  static F32 round_to_nearest(F32 v) { return _mm_round_ps(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
  // A 16-bit mask's first and second half of the pixels as float lanes.
  static FMask float_mask_first_half(Mask m) { return _mm_castsi128_ps(_mm_cvtepi16_epi32(m)); }
  static FMask float_mask_second_half(Mask m) { return _mm_castsi128_ps(_mm_cvtepi16_epi32(_mm_srli_si128(m, 8))); }
  static F32 select(FMask m, F32 when_set, F32 otherwise) { return _mm_blendv_ps(otherwise, when_set, m); }
  static F32 clear_where(FMask m, F32 v) { return _mm_andnot_ps(m, v); }
  // Three planes' lanes interleaved, x0 y0 z0 x1 ...: floats with ordinary
  // stores (three registers), 16-bit lanes streamed (p on a 16-byte boundary).
  struct Interleaved {
    F32 r[3];
  };
  static Interleaved interleave(F32 x, F32 y, F32 z) {
    const __m128 xy_low = _mm_unpacklo_ps(x, y);                                // x0 y0 x1 y1
    const __m128 xy_high = _mm_unpackhi_ps(x, y);                               // x2 y2 x3 y3
    const __m128 z0x1 = _mm_shuffle_ps(z, x, _MM_SHUFFLE(1, 1, 0, 0));          // z0 z0 x1 x1
    const __m128 y1z1 = _mm_shuffle_ps(y, z, _MM_SHUFFLE(1, 1, 1, 1));          // y1 y1 z1 z1
    const __m128 z2x3y3 = _mm_shuffle_ps(z, xy_high, _MM_SHUFFLE(3, 2, 2, 2));  // z2 z2 x3 y3
    const __m128 y3z3 = _mm_shuffle_ps(xy_high, z, _MM_SHUFFLE(3, 3, 3, 3));    // y3 y3 z3 z3
    return {{_mm_shuffle_ps(xy_low, z0x1, _MM_SHUFFLE(2, 0, 1, 0)), _mm_shuffle_ps(y1z1, xy_high, _MM_SHUFFLE(1, 0, 2, 0)),
             _mm_shuffle_ps(z2x3y3, y3z3, _MM_SHUFFLE(2, 0, 2, 0))}};
  }
  static void store_interleaved(float* out, F32 x, F32 y, F32 z) {
    const Interleaved v = interleave(x, y, z);
    for (int o = 0; o < 3; ++o) _mm_storeu_ps(out + 4 * o, v.r[o]);
  }
  // The same, streamed: `out` on a 16-byte boundary.
  static void stream_interleaved(float* out, F32 x, F32 y, F32 z) {
    const Interleaved v = interleave(x, y, z);
    for (int o = 0; o < 3; ++o) _mm_stream_ps(out + 4 * o, v.r[o]);
  }
  // Output register o of three planes' eight 16-bit lanes interleaved.
  static __m128i interleaved_words(int o, I16 x, I16 y, I16 z) {
    const auto gather = [](__m128i plane, int o, int which) {
      return _mm_shuffle_epi8(plane, _mm_load_si128(reinterpret_cast<const __m128i*>(
                                         words16_detail::kMasks[o][which].data())));
    };
    return _mm_or_si128(_mm_or_si128(gather(x, o, 0), gather(y, o, 1)), gather(z, o, 2));
  }
  static void stream_interleaved(int16_t* out, I16 x, I16 y, I16 z) {
    for (int o = 0; o < 3; ++o) _mm_stream_si128(reinterpret_cast<__m128i*>(out) + o, interleaved_words(o, x, y, z));
  }
  static void store_interleaved(int16_t* out, I16 x, I16 y, I16 z) {
    for (int o = 0; o < 3; ++o) _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + o, interleaved_words(o, x, y, z));
  }

  // About 12 bits of 1/x.
  static F32 reciprocal_estimate(F32 x) { return _mm_rcp_ps(x); }

  // Depth to UV (registration/uv_rows.h): (u, v) pairs streamed, `out` on a
  // 16-byte boundary; a comparison of signed 32-bit lanes.
  static void stream_pairs(float* out, F32 u, F32 v) {
    _mm_stream_ps(out, _mm_unpacklo_ps(u, v));
    _mm_stream_ps(out + 4, _mm_unpackhi_ps(u, v));
  }
  static FMask greater32(I32 a, I32 b) { return _mm_castsi128_ps(_mm_cmpgt_epi32(a, b)); }
  // Parallax correction: 32-bit lanes of the pixels' halves to 16 bits, saturating, in the pixels' order.
  static I16 narrow_halves_saturated(I32 first, I32 second) { return _mm_packs_epi32(first, second); }
  // The tarn frame and revision decoders and i8cp (decode/tarn*_block.h, phase/i8cp_block.h).
  struct ThreeByteSamples {
    I16 words, third_bytes;  // bytes 0-1 of each sample, low first; byte 2 zero-extended
  };
  // Eight samples (24 bytes): loads at offsets 0 and 8 hold samples 0-4 and 5-7 whole; byte
  // shuffles place each load's samples, a word blend takes lanes 5-7 from the second load.
  static ThreeByteSamples load_three_byte_samples(const uint8_t* p) {
    const __m128i front = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i back = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    const auto take = [&](__m128i front_bytes, __m128i back_bytes) {
      return _mm_blend_epi16(_mm_shuffle_epi8(front, front_bytes), _mm_shuffle_epi8(back, back_bytes), 0xE0);
    };
    return {take(_mm_setr_epi8(0, 1, 3, 4, 6, 7, 9, 10, 12, 13, -1, -1, -1, -1, -1, -1),
                 _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 7, 8, 10, 11, 13, 14)),
            take(_mm_setr_epi8(2, -1, 5, -1, 8, -1, 11, -1, 14, -1, -1, -1, -1, -1, -1, -1),
                 _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 9, -1, 12, -1, 15, -1))};
  }
  // Sixteen samples (48 bytes) split into their first, second and third bytes: byte f of
  // sample n lies in 16-byte part (3n + f) / 16; a byte shuffle of each part places its bytes,
  // the other lanes zero, and OR joins the parts.
  struct ThreeByteFields {
    I16 first, second, third;  // one byte of each sample, in the samples' order
  };
  static ThreeByteFields load_three_byte_fields(const uint8_t* p) {
    struct Controls {
      alignas(16) int8_t bytes[3][3][16];  // [field][part][lane]
    };
    static constexpr Controls controls = [] {
      Controls c{};
      for (int f = 0; f < 3; ++f)
        for (int part = 0; part < 3; ++part)
          for (int n = 0; n < 16; ++n) {
            const int source = 3 * n + f - 16 * part;
            c.bytes[f][part][n] = static_cast<int8_t>(source >= 0 && source < 16 ? source : -128);
          }
      return c;
    }();
    const __m128i parts[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32))};
    const auto field = [&](int f) {
      const auto control = [&](int part) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(controls.bytes[f][part]));
      };
      return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(parts[0], control(0)), _mm_shuffle_epi8(parts[1], control(1))),
                          _mm_shuffle_epi8(parts[2], control(2)));
    };
    return {field(0), field(1), field(2)};
  }
  // 16-bit lanes of bytes 0-7 (first half) or 8-15 (second half), `low` the low byte.
  static I16 interleave_bytes_first_half(I16 low, I16 high) { return _mm_unpacklo_epi8(low, high); }
  static I16 interleave_bytes_second_half(I16 low, I16 high) { return _mm_unpackhi_epi8(low, high); }
  static Mask zero_bytes(I16 v) { return _mm_cmpeq_epi8(v, _mm_setzero_si128()); }  // 0xFF in each zero byte
  // A byte mask's bytes 0-7 or 8-15 sign-extended to 16-bit lanes.
  static Mask widen_byte_mask_first_half(Mask m) { return _mm_cvtepi8_epi16(m); }
  static Mask widen_byte_mask_second_half(Mask m) { return _mm_cvtepi8_epi16(_mm_srli_si128(m, 8)); }
  static Mask has_bit(I16 v, I16 bit) { return _mm_cmpeq_epi16(_mm_and_si128(v, bit), bit); }  // bit: one bit set
  static I16 mul_wrapping(I16 a, I16 b) { return _mm_mullo_epi16(a, b); }  // the low 16 bits of the products
  // a + b > limit, the sum of the sign-extended lanes in 32 bits; the two masks pack back in order.
  static Mask sum_greater(I16 a, I16 b, I32 limit) {
    const __m128i low = _mm_add_epi32(spread_low_i16(a), spread_low_i16(b));
    const __m128i high = _mm_add_epi32(spread_high_i16(a), spread_high_i16(b));
    return _mm_packs_epi32(_mm_cmpgt_epi32(low, limit), _mm_cmpgt_epi32(high, limit));
  }
};

}  // namespace tofkern::level
