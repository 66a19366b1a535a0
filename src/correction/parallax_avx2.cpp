// AVX2 parallax correction: the SSE4.1 body's arithmetic on the eight pixels
// of a block in one group of eight lanes instead of two of four, the same
// record folding, reciprocal estimates (_mm256_rcp_ps gives the bits of
// _mm_rcp_ps), exact square root and division, and the same loads and stores
// of a block (the vector planes lie `count` apart). Two blocks a turn keep
// two chains of reciprocal, square root and division in flight.
#include <immintrin.h>

#include "common/blocks.h"
#include "common/lanes_sse41.h"
#include "correction/correction.h"
#include "correction/correction_levels.h"

namespace tofkern::correction {
namespace {

struct Form {
  __m256 xx, yy, zz, xy2, xz2, yz2;
  __m256 hx, hy, hz;
  __m256 hh;
};
struct Record {
  __m256 half_baseline2;
  Form across, along;
};

// As the SSE4.1 body folds the record: the same scalar operations in the same
// order.
Form fold(const float* m, const float* h) {
  const float mh_x = m[3] * h[0] + m[0] * h[1] + m[1] * h[2];
  const float mh_y = m[0] * h[0] + m[4] * h[1] + m[2] * h[2];
  const float mh_z = m[1] * h[0] + m[2] * h[1] + m[5] * h[2];
  return {_mm256_set1_ps(m[3]),        _mm256_set1_ps(m[4]),
          _mm256_set1_ps(m[5]),        _mm256_set1_ps(m[0] + m[0]),
          _mm256_set1_ps(m[1] + m[1]), _mm256_set1_ps(m[2] + m[2]),
          _mm256_set1_ps(mh_x),        _mm256_set1_ps(mh_y),
          _mm256_set1_ps(mh_z),        _mm256_set1_ps(h[0] * mh_x + h[1] * mh_y + h[2] * mh_z)};
}

Record broadcast(const float* d) { return {_mm256_set1_ps(d[0]), fold(d + 7, d + 13), fold(d + 1, d + 13)}; }

inline __m256 refined_reciprocal(__m256 x) {
  const __m256 r = _mm256_rcp_ps(x);
  return _mm256_mul_ps(r, _mm256_sub_ps(_mm256_set1_ps(2.0f), _mm256_mul_ps(r, x)));
}

struct Products {
  __m256 xx, yy, zz, xy, xz, yz;
};

inline __m256 quadratic(const Form& f, const Products& v) {
  const __m256 diagonal_xy = _mm256_add_ps(_mm256_mul_ps(f.xx, v.xx), _mm256_mul_ps(f.yy, v.yy));
  const __m256 diagonal_z = _mm256_add_ps(_mm256_mul_ps(f.zz, v.zz), _mm256_mul_ps(f.xy2, v.xy));
  const __m256 off = _mm256_add_ps(_mm256_mul_ps(f.xz2, v.xz), _mm256_mul_ps(f.yz2, v.yz));
  return _mm256_add_ps(_mm256_add_ps(diagonal_xy, diagonal_z), off);
}

inline __m256 bilinear(const Form& f, __m256 vx, __m256 vy, __m256 vz) {
  return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(vx, f.hx), _mm256_mul_ps(vy, f.hy)), _mm256_mul_ps(vz, f.hz));
}

inline __m256i intersect_eight(__m256i p32, __m256 vx, __m256 vy, __m256 vz, const Record& d) {
  const __m256 pf = _mm256_cvtepi32_ps(p32);
  const __m256 q = _mm256_mul_ps(_mm256_mul_ps(pf, pf), _mm256_set1_ps(0.25f));
  const __m256 ia = refined_reciprocal(q);
  const __m256 ib = refined_reciprocal(_mm256_sub_ps(q, d.half_baseline2));

  const Products v{_mm256_mul_ps(vx, vx), _mm256_mul_ps(vy, vy), _mm256_mul_ps(vz, vz),
                   _mm256_mul_ps(vx, vy), _mm256_mul_ps(vx, vz), _mm256_mul_ps(vy, vz)};
  const __m256 a = _mm256_add_ps(_mm256_mul_ps(ib, quadratic(d.across, v)), _mm256_mul_ps(ia, quadratic(d.along, v)));
  const __m256 e = _mm256_add_ps(_mm256_mul_ps(ib, bilinear(d.across, vx, vy, vz)),
                                 _mm256_mul_ps(ia, bilinear(d.along, vx, vy, vz)));
  const __m256 g = _mm256_add_ps(_mm256_mul_ps(ib, d.across.hh), _mm256_mul_ps(ia, d.along.hh));

  const __m256 b = _mm256_mul_ps(_mm256_set1_ps(-2.0f), e);
  const __m256 disc = _mm256_sub_ps(_mm256_mul_ps(b, b), _mm256_mul_ps(_mm256_sub_ps(g, _mm256_set1_ps(1.0f)),
                                                                       _mm256_mul_ps(_mm256_set1_ps(4.0f), a)));
  const __m256 r = _mm256_div_ps(_mm256_sub_ps(_mm256_sqrt_ps(disc), b), a);
  const __m256i corrected = _mm256_and_si256(_mm256_cvttps_epi32(r), _mm256_set1_epi32(kPhaseMask));
  const __m256i too_short = _mm256_castps_si256(_mm256_cmp_ps(d.half_baseline2, q, _CMP_GT_OS));
  return _mm256_blendv_epi8(corrected, p32, too_short);
}

inline __m256 load_eight(const float* plane) { return _mm256_loadu_ps(plane); }
inline __m256 load_eight(const int16_t* plane) {
  return _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(lanes::load_unaligned(plane)));
}

template <typename Vector>
inline void correct_block(const int16_t* phase, int16_t* corrected_phase, const Vector* x, const Vector* y,
                          const Vector* z, const Record& d) {
  const __m128i p = lanes::load_unaligned(phase);
  const __m256i r = intersect_eight(_mm256_cvtepi16_epi32(p), load_eight(x), load_eight(y), load_eight(z), d);
  const __m128i corrected = _mm_packs_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
  const __m128i is_code = _mm_cmpgt_epi16(_mm_setzero_si128(), p);
  lanes::store_streaming(corrected_phase, _mm_blendv_epi8(corrected, p, is_code));
}

template <typename Vector>
void parallax_correction_avx2(const int16_t* phase, int16_t* corrected_phase, const float* parallax_data,
                              const Vector* vectors, uint64_t count) {
  const Record d = broadcast(parallax_data);
  const Vector* x = vectors;
  const Vector* y = vectors + count;
  const Vector* z = vectors + 2 * count;
  const uint64_t blocks = whole_blocks(count, 8);
  uint64_t b = 0;
  for (; b + 2 <= blocks; b += 2) {
    const uint64_t k = b * 8;
    correct_block(phase + k, corrected_phase + k, x + k, y + k, z + k, d);
    correct_block(phase + k + 8, corrected_phase + k + 8, x + k + 8, y + k + 8, z + k + 8, d);
  }
  if (b < blocks) correct_block(phase + b * 8, corrected_phase + b * 8, x + b * 8, y + b * 8, z + b * 8, d);
}

}  // namespace

void parallax_correction_with_float_vectors_avx2(const int16_t* phase, int16_t* corrected_phase,
                                                 const float* parallax_data, const float* vectors, uint64_t count) {
  parallax_correction_avx2(phase, corrected_phase, parallax_data, vectors, count);
}

void parallax_correction_with_int16_vectors_avx2(const int16_t* phase, int16_t* corrected_phase,
                                                 const float* parallax_data, const int16_t* vectors, uint64_t count) {
  parallax_correction_avx2(phase, corrected_phase, parallax_data, vectors, count);
}

}  // namespace tofkern::correction
