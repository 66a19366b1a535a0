// SSE4.1 parallax correction: eight pixels a block as two groups of four
// lanes. 1/q and 1/(q - half baseline squared) come from the reciprocal
// estimate refined by one Newton-Raphson step, so a result can differ from
// the scalar form by one count where it lies very close to an integer; the
// final square root and division are exact. The quadratic forms are summed in
// another grouping (below), which can move such a result by one count too.
// Lanes whose path is shorter than the baseline, and codes, get their input
// back.
#include <smmintrin.h>

#include "common/blocks.h"
#include "common/lanes_sse41.h"
#include "correction/correction.h"
#include "correction/correction_levels.h"

namespace tofkern::correction {
namespace {

// The record broadcast to four lanes, with the parts of the quadratic forms
// that do not depend on the pixel folded once per call: with
// M = ib B + ia U (B across the baseline, U along it) the forms split as
// v'Mv = ib v'Bv + ia v'Uv, v'Mh = ib v'(Bh) + ia v'(Uh), h'Mh = ib h'Bh + ia h'Uh.
// That regrouping of the sums is the simd form's only other difference.
struct Form {
  __m128 xx, yy, zz, xy2, xz2, yz2;  // symmetric 3x3, off-diagonals doubled
  __m128 hx, hy, hz;                 // the matrix times the spheroid's centre
  __m128 hh;                         // the centre's form
};
struct Record {
  __m128 half_baseline2;
  Form across, along;
};

Form fold(const float* m, const float* h) {
  // m: xy, xz, yz, xx, yy, zz.
  const float mh_x = m[3] * h[0] + m[0] * h[1] + m[1] * h[2];
  const float mh_y = m[0] * h[0] + m[4] * h[1] + m[2] * h[2];
  const float mh_z = m[1] * h[0] + m[2] * h[1] + m[5] * h[2];
  return {_mm_set1_ps(m[3]),        _mm_set1_ps(m[4]),
          _mm_set1_ps(m[5]),        _mm_set1_ps(m[0] + m[0]),
          _mm_set1_ps(m[1] + m[1]), _mm_set1_ps(m[2] + m[2]),
          _mm_set1_ps(mh_x),        _mm_set1_ps(mh_y),
          _mm_set1_ps(mh_z),        _mm_set1_ps(h[0] * mh_x + h[1] * mh_y + h[2] * mh_z)};
}

Record broadcast(const float* d) { return {_mm_set1_ps(d[0]), fold(d + 7, d + 13), fold(d + 1, d + 13)}; }

inline __m128 refined_reciprocal(__m128 x) {
  const __m128 r = _mm_rcp_ps(x);
  return _mm_mul_ps(r, _mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(r, x)));
}

// Products of the vector's components that both quadratic forms share.
struct Products {
  __m128 xx, yy, zz, xy, xz, yz;
};

// Summed as trees: the pixel's chain of dependent operations stays short.
inline __m128 quadratic(const Form& f, const Products& v) {
  const __m128 diagonal_xy = _mm_add_ps(_mm_mul_ps(f.xx, v.xx), _mm_mul_ps(f.yy, v.yy));
  const __m128 diagonal_z = _mm_add_ps(_mm_mul_ps(f.zz, v.zz), _mm_mul_ps(f.xy2, v.xy));
  const __m128 off = _mm_add_ps(_mm_mul_ps(f.xz2, v.xz), _mm_mul_ps(f.yz2, v.yz));
  return _mm_add_ps(_mm_add_ps(diagonal_xy, diagonal_z), off);
}

inline __m128 bilinear(const Form& f, __m128 vx, __m128 vy, __m128 vz) {
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(vx, f.hx), _mm_mul_ps(vy, f.hy)), _mm_mul_ps(vz, f.hz));
}

// Twice the distance to the spheroid along four vectors, truncated and kept to
// 15 bits, or the phase itself where the path is shorter than the baseline.
inline __m128i intersect_four(__m128i p32, __m128 vx, __m128 vy, __m128 vz, const Record& d) {
  const __m128 pf = _mm_cvtepi32_ps(p32);
  const __m128 q = _mm_mul_ps(_mm_mul_ps(pf, pf), _mm_set1_ps(0.25f));
  const __m128 ia = refined_reciprocal(q);
  const __m128 ib = refined_reciprocal(_mm_sub_ps(q, d.half_baseline2));

  const Products v{_mm_mul_ps(vx, vx), _mm_mul_ps(vy, vy), _mm_mul_ps(vz, vz),
                   _mm_mul_ps(vx, vy), _mm_mul_ps(vx, vz), _mm_mul_ps(vy, vz)};
  const __m128 a = _mm_add_ps(_mm_mul_ps(ib, quadratic(d.across, v)), _mm_mul_ps(ia, quadratic(d.along, v)));
  const __m128 e = _mm_add_ps(_mm_mul_ps(ib, bilinear(d.across, vx, vy, vz)),
                              _mm_mul_ps(ia, bilinear(d.along, vx, vy, vz)));
  const __m128 g = _mm_add_ps(_mm_mul_ps(ib, d.across.hh), _mm_mul_ps(ia, d.along.hh));

  const __m128 b = _mm_mul_ps(_mm_set1_ps(-2.0f), e);
  const __m128 disc = _mm_sub_ps(_mm_mul_ps(b, b),
                                 _mm_mul_ps(_mm_sub_ps(g, _mm_set1_ps(1.0f)), _mm_mul_ps(_mm_set1_ps(4.0f), a)));
  const __m128 r = _mm_div_ps(_mm_sub_ps(_mm_sqrt_ps(disc), b), a);
  const __m128i corrected = _mm_and_si128(_mm_cvttps_epi32(r), _mm_set1_epi32(kPhaseMask));
  const __m128i too_short = _mm_castps_si128(_mm_cmpgt_ps(d.half_baseline2, q));
  return _mm_blendv_epi8(corrected, p32, too_short);
}

// Eight vectors of a plane as two groups of four floats.
inline void load_eight(const float* plane, __m128& low, __m128& high) {
  low = _mm_loadu_ps(plane);
  high = _mm_loadu_ps(plane + 4);
}
inline void load_eight(const int16_t* plane, __m128& low, __m128& high) {
  const __m128i v = lanes::load_unaligned(plane);
  low = _mm_cvtepi32_ps(_mm_cvtepi16_epi32(v));
  high = _mm_cvtepi32_ps(_mm_cvtepi16_epi32(_mm_srli_si128(v, 8)));
}

template <typename Vector>
inline void correct_block(const int16_t* phase, int16_t* corrected_phase, const Vector* x, const Vector* y,
                          const Vector* z, const Record& d) {
  const __m128i p = lanes::load_unaligned(phase);
  __m128 x_low, x_high, y_low, y_high, z_low, z_high;
  load_eight(x, x_low, x_high);
  load_eight(y, y_low, y_high);
  load_eight(z, z_low, z_high);
  const __m128i low = intersect_four(_mm_cvtepi16_epi32(p), x_low, y_low, z_low, d);
  const __m128i high = intersect_four(_mm_cvtepi16_epi32(_mm_srli_si128(p, 8)), x_high, y_high, z_high, d);
  const __m128i corrected = _mm_packs_epi32(low, high);
  const __m128i is_code = _mm_cmpgt_epi16(_mm_setzero_si128(), p);
  lanes::store_streaming(corrected_phase, _mm_blendv_epi8(corrected, p, is_code));
}

template <typename Vector>
void parallax_correction_simd(const int16_t* phase, int16_t* corrected_phase, const float* parallax_data,
                              const Vector* vectors, uint64_t count) {
  const Record d = broadcast(parallax_data);
  const Vector* x = vectors;
  const Vector* y = vectors + count;
  const Vector* z = vectors + 2 * count;
  const uint64_t blocks = whole_blocks(count, 8);
  // Two blocks a turn give the out-of-order core four independent chains of
  // reciprocal, square root and division to overlap.
  uint64_t b = 0;
  for (; b + 2 <= blocks; b += 2) {
    const uint64_t k = b * 8;
    correct_block(phase + k, corrected_phase + k, x + k, y + k, z + k, d);
    correct_block(phase + k + 8, corrected_phase + k + 8, x + k + 8, y + k + 8, z + k + 8, d);
  }
  if (b < blocks) correct_block(phase + b * 8, corrected_phase + b * 8, x + b * 8, y + b * 8, z + b * 8, d);
}

}  // namespace

void parallax_correction_with_float_vectors_sse41(const int16_t* phase, int16_t* corrected_phase,
                                                  const float* parallax_data, const float* vectors, uint64_t count) {
  parallax_correction_simd(phase, corrected_phase, parallax_data, vectors, count);
}

void parallax_correction_with_int16_vectors_sse41(const int16_t* phase, int16_t* corrected_phase,
                                                  const float* parallax_data, const int16_t* vectors, uint64_t count) {
  parallax_correction_simd(phase, corrected_phase, parallax_data, vectors, count);
}

}  // namespace tofkern::correction
