// AVX-512 parallax correction: the AVX2 body's arithmetic on two blocks (16
// pixels) a step. The reciprocal estimates are taken with _mm256_rcp_ps on
// each 256-bit half, since rcp14 gives other bits than the 128-bit estimate;
// square root and division are exact at any width. A last lone block runs in
// the low half of a step with its vector loads masked to it.
#include <immintrin.h>

#include "common/blocks.h"
#include "common/lanes_sse41.h"
#include "correction/correction.h"
#include "correction/correction_levels.h"

namespace tofkern::correction {
namespace {

struct Form {
  __m512 xx, yy, zz, xy2, xz2, yz2;
  __m512 hx, hy, hz;
  __m512 hh;
};
struct Record {
  __m512 half_baseline2;
  Form across, along;
};

// As the SSE4.1 body folds the record: the same scalar operations in the same
// order.
Form fold(const float* m, const float* h) {
  const float mh_x = m[3] * h[0] + m[0] * h[1] + m[1] * h[2];
  const float mh_y = m[0] * h[0] + m[4] * h[1] + m[2] * h[2];
  const float mh_z = m[1] * h[0] + m[2] * h[1] + m[5] * h[2];
  return {_mm512_set1_ps(m[3]),        _mm512_set1_ps(m[4]),
          _mm512_set1_ps(m[5]),        _mm512_set1_ps(m[0] + m[0]),
          _mm512_set1_ps(m[1] + m[1]), _mm512_set1_ps(m[2] + m[2]),
          _mm512_set1_ps(mh_x),        _mm512_set1_ps(mh_y),
          _mm512_set1_ps(mh_z),        _mm512_set1_ps(h[0] * mh_x + h[1] * mh_y + h[2] * mh_z)};
}

Record broadcast(const float* d) { return {_mm512_set1_ps(d[0]), fold(d + 7, d + 13), fold(d + 1, d + 13)}; }

// The 128-bit estimate's bits: _mm256_rcp_ps on each half (rcp14 differs).
inline __m512 estimate_reciprocal(__m512 x) {
  const __m256 low = _mm256_rcp_ps(_mm512_castps512_ps256(x));
  const __m256 high = _mm256_rcp_ps(_mm512_extractf32x8_ps(x, 1));
  return _mm512_insertf32x8(_mm512_castps256_ps512(low), high, 1);
}

inline __m512 refined_reciprocal(__m512 x) {
  const __m512 r = estimate_reciprocal(x);
  return _mm512_mul_ps(r, _mm512_sub_ps(_mm512_set1_ps(2.0f), _mm512_mul_ps(r, x)));
}

struct Products {
  __m512 xx, yy, zz, xy, xz, yz;
};

inline __m512 quadratic(const Form& f, const Products& v) {
  const __m512 diagonal_xy = _mm512_add_ps(_mm512_mul_ps(f.xx, v.xx), _mm512_mul_ps(f.yy, v.yy));
  const __m512 diagonal_z = _mm512_add_ps(_mm512_mul_ps(f.zz, v.zz), _mm512_mul_ps(f.xy2, v.xy));
  const __m512 off = _mm512_add_ps(_mm512_mul_ps(f.xz2, v.xz), _mm512_mul_ps(f.yz2, v.yz));
  return _mm512_add_ps(_mm512_add_ps(diagonal_xy, diagonal_z), off);
}

inline __m512 bilinear(const Form& f, __m512 vx, __m512 vy, __m512 vz) {
  return _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(vx, f.hx), _mm512_mul_ps(vy, f.hy)), _mm512_mul_ps(vz, f.hz));
}

inline __m512i intersect_sixteen(__m512i p32, __m512 vx, __m512 vy, __m512 vz, const Record& d) {
  const __m512 pf = _mm512_cvtepi32_ps(p32);
  const __m512 q = _mm512_mul_ps(_mm512_mul_ps(pf, pf), _mm512_set1_ps(0.25f));
  const __m512 ia = refined_reciprocal(q);
  const __m512 ib = refined_reciprocal(_mm512_sub_ps(q, d.half_baseline2));

  const Products v{_mm512_mul_ps(vx, vx), _mm512_mul_ps(vy, vy), _mm512_mul_ps(vz, vz),
                   _mm512_mul_ps(vx, vy), _mm512_mul_ps(vx, vz), _mm512_mul_ps(vy, vz)};
  const __m512 a = _mm512_add_ps(_mm512_mul_ps(ib, quadratic(d.across, v)), _mm512_mul_ps(ia, quadratic(d.along, v)));
  const __m512 e = _mm512_add_ps(_mm512_mul_ps(ib, bilinear(d.across, vx, vy, vz)),
                                 _mm512_mul_ps(ia, bilinear(d.along, vx, vy, vz)));
  const __m512 g = _mm512_add_ps(_mm512_mul_ps(ib, d.across.hh), _mm512_mul_ps(ia, d.along.hh));

  const __m512 b = _mm512_mul_ps(_mm512_set1_ps(-2.0f), e);
  const __m512 disc = _mm512_sub_ps(_mm512_mul_ps(b, b), _mm512_mul_ps(_mm512_sub_ps(g, _mm512_set1_ps(1.0f)),
                                                                       _mm512_mul_ps(_mm512_set1_ps(4.0f), a)));
  const __m512 r = _mm512_div_ps(_mm512_sub_ps(_mm512_sqrt_ps(disc), b), a);
  const __m512i corrected = _mm512_and_si512(_mm512_cvttps_epi32(r), _mm512_set1_epi32(kPhaseMask));
  const __mmask16 too_short = _mm512_cmp_ps_mask(d.half_baseline2, q, _CMP_GT_OS);
  return _mm512_mask_mov_epi32(corrected, too_short, p32);
}

// Sixteen (or, with `mask` 0xFF, eight) vectors of a plane as floats.
// Whole steps load unmasked: masked loads from memory run far slower.
inline __m512 load_vectors(const float* plane, __mmask16 mask) {
  return mask == 0xFFFF ? _mm512_loadu_ps(plane) : _mm512_maskz_loadu_ps(mask, plane);
}
inline __m512 load_vectors(const int16_t* plane, __mmask16 mask) {
  const __m256i v = mask == 0xFFFF ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plane))
                                   : _mm256_maskz_loadu_epi16(mask, plane);
  return _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(v));
}

template <typename Vector>
inline void correct_blocks(const int16_t* phase, int16_t* corrected_phase, const Vector* x, const Vector* y,
                           const Vector* z, const Record& d, bool two) {
  const __mmask16 mask = two ? 0xFFFF : 0x00FF;
  const __m256i p = two ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(phase))
                        : _mm256_maskz_loadu_epi16(mask, phase);
  const __m512i r = intersect_sixteen(_mm512_cvtepi16_epi32(p), load_vectors(x, mask), load_vectors(y, mask),
                                      load_vectors(z, mask), d);
  // Saturating packs, as _mm_packs_epi32 per block.
  const __m256i corrected = _mm512_cvtsepi32_epi16(r);
  const __m256i is_code = _mm256_cmpgt_epi16(_mm256_setzero_si256(), p);
  const __m256i out = _mm256_blendv_epi8(corrected, p, is_code);
  if (two) {
    lanes::store_streaming(corrected_phase, _mm256_castsi256_si128(out));
    lanes::store_streaming(corrected_phase + 8, _mm256_extracti128_si256(out, 1));
  } else {
    lanes::store_streaming(corrected_phase, _mm256_castsi256_si128(out));
  }
}

template <typename Vector>
void parallax_correction_avx512(const int16_t* phase, int16_t* corrected_phase, const float* parallax_data,
                                const Vector* vectors, uint64_t count) {
  const Record d = broadcast(parallax_data);
  const Vector* x = vectors;
  const Vector* y = vectors + count;
  const Vector* z = vectors + 2 * count;
  const uint64_t blocks = whole_blocks(count, 8);
  uint64_t b = 0;
  for (; b + 2 <= blocks; b += 2) {
    const uint64_t k = b * 8;
    correct_blocks(phase + k, corrected_phase + k, x + k, y + k, z + k, d, true);
  }
  if (b < blocks) correct_blocks(phase + b * 8, corrected_phase + b * 8, x + b * 8, y + b * 8, z + b * 8, d, false);
}

}  // namespace

void parallax_correction_with_float_vectors_avx512(const int16_t* phase, int16_t* corrected_phase,
                                                   const float* parallax_data, const float* vectors, uint64_t count) {
  parallax_correction_avx512(phase, corrected_phase, parallax_data, vectors, count);
}

void parallax_correction_with_int16_vectors_avx512(const int16_t* phase, int16_t* corrected_phase,
                                                   const float* parallax_data, const int16_t* vectors, uint64_t count) {
  parallax_correction_avx512(phase, corrected_phase, parallax_data, vectors, count);
}

}  // namespace tofkern::correction
