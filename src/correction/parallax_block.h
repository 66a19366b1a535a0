// The parallax correction on the block layer (common/block_loop.h), written
// once for every level's lane type `L`: the record broadcast to the lanes, the
// intersection of the float lanes of one register, the block of a step's
// pixels (its two float registers) and the exports' loops. 1/q and
// 1/(q - half baseline squared) come from the level's reciprocal estimate
// refined by one Newton-Raphson step (on Arm the estimate itself takes one
// more), so a result can differ from the scalar form by one count where it
// lies very close to an integer; the final square root and division are
// exact. The quadratic forms are summed in another grouping (below), which
// can move such a result by one count too. Lanes whose path is shorter than
// the baseline get their phase back, codes their input.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/block_loop.h"
#include "common/blocks.h"
#include "common/encodings.h"

namespace tofkern::correction {

// The record broadcast to the lanes, with the parts of the quadratic forms
// that do not depend on the pixel folded once per call: with
// M = ib B + ia U (B across the baseline, U along it) the forms split as
// v'Mv = ib v'Bv + ia v'Uv, v'Mh = ib v'(Bh) + ia v'(Uh), h'Mh = ib h'Bh + ia h'Uh.
// That regrouping of the sums is the simd form's only other difference.
template <class L>
struct ParallaxForm {
  typename L::F32 xx, yy, zz, xy2, xz2, yz2;  // symmetric 3x3, off-diagonals doubled
  typename L::F32 hx, hy, hz;                 // the matrix times the spheroid's centre
  typename L::F32 hh;                         // the centre's form
};
template <class L>
struct ParallaxRecord {
  typename L::F32 half_baseline2;
  ParallaxForm<L> across, along;
};

template <class L>
inline ParallaxForm<L> fold_form(const float* m, const float* h) {
  // m: xy, xz, yz, xx, yy, zz.
  const float mh_x = m[3] * h[0] + m[0] * h[1] + m[1] * h[2];
  const float mh_y = m[0] * h[0] + m[4] * h[1] + m[2] * h[2];
  const float mh_z = m[1] * h[0] + m[2] * h[1] + m[5] * h[2];
  return {L::splat(m[3]),        L::splat(m[4]),
          L::splat(m[5]),        L::splat(m[0] + m[0]),
          L::splat(m[1] + m[1]), L::splat(m[2] + m[2]),
          L::splat(mh_x),        L::splat(mh_y),
          L::splat(mh_z),        L::splat(h[0] * mh_x + h[1] * mh_y + h[2] * mh_z)};
}

template <class L>
inline ParallaxRecord<L> parallax_record(const float* d) {
  return {L::splat(d[0]), fold_form<L>(d + 7, d + 13), fold_form<L>(d + 1, d + 13)};
}

template <class L>
inline typename L::F32 refined_reciprocal(typename L::F32 x) {
  const auto r = L::reciprocal_estimate(x);
  return L::mul(r, L::sub(L::splat(2.0f), L::mul(r, x)));
}

// Products of the vector's components that both quadratic forms share.
template <class L>
struct VectorProducts {
  typename L::F32 xx, yy, zz, xy, xz, yz;
};

// Summed as trees: the pixel's chain of dependent operations stays short.
template <class L>
inline typename L::F32 quadratic(const ParallaxForm<L>& f, const VectorProducts<L>& v) {
  const auto diagonal_xy = L::add(L::mul(f.xx, v.xx), L::mul(f.yy, v.yy));
  const auto diagonal_z = L::add(L::mul(f.zz, v.zz), L::mul(f.xy2, v.xy));
  const auto off = L::add(L::mul(f.xz2, v.xz), L::mul(f.yz2, v.yz));
  return L::add(L::add(diagonal_xy, diagonal_z), off);
}

template <class L>
inline typename L::F32 bilinear(const ParallaxForm<L>& f, typename L::F32 vx, typename L::F32 vy, typename L::F32 vz) {
  return L::add(L::add(L::mul(vx, f.hx), L::mul(vy, f.hy)), L::mul(vz, f.hz));
}

// Twice the distance to the spheroid along the vectors of one float register,
// truncated and kept to 15 bits, or the phase itself (sign-extended to 32
// bits) where the path is shorter than the baseline.
template <class L>
inline typename L::I32 parallax_intersect(typename L::I32 p32, typename L::F32 vx, typename L::F32 vy,
                                          typename L::F32 vz, const ParallaxRecord<L>& d) {
  const auto pf = L::to_float(p32);
  const auto q = L::mul(L::mul(pf, pf), L::splat(0.25f));
  const auto ia = refined_reciprocal<L>(q);
  const auto ib = refined_reciprocal<L>(L::sub(q, d.half_baseline2));

  const VectorProducts<L> v{L::mul(vx, vx), L::mul(vy, vy), L::mul(vz, vz),
                            L::mul(vx, vy), L::mul(vx, vz), L::mul(vy, vz)};
  const auto a = L::add(L::mul(ib, quadratic<L>(d.across, v)), L::mul(ia, quadratic<L>(d.along, v)));
  const auto e = L::add(L::mul(ib, bilinear<L>(d.across, vx, vy, vz)), L::mul(ia, bilinear<L>(d.along, vx, vy, vz)));
  const auto g = L::add(L::mul(ib, d.across.hh), L::mul(ia, d.along.hh));

  const auto b = L::mul(L::splat(-2.0f), e);
  const auto disc = L::sub(L::mul(b, b), L::mul(L::sub(g, L::splat(1.0f)), L::mul(L::splat(4.0f), a)));
  const auto r = L::div(L::sub(L::sqrt(disc), b), a);
  const auto corrected = L::bit_and32(L::truncate(r), L::splat32(kPhaseMask));
  return L::select(L::greater(d.half_baseline2, q), p32, corrected);
}

// The narrowest levels' walk over the blocks of eight pixels (the vector planes lie
// `count` apart): the record broadcast once, then
// `blocks(phase, corrected_phase, x, y, z, record, two)` on two blocks a turn
// (two independent chains of reciprocal, square root and division for the
// out-of-order core to overlap) and on a last lone block (`two` false).
template <class L, class Vector, class Blocks>
inline void parallax_rows(const int16_t* phase, int16_t* corrected_phase, const float* parallax_data,
                          const Vector* vectors, uint64_t count, Blocks&& blocks) {
  const ParallaxRecord<L> d = parallax_record<L>(parallax_data);
  const Vector* x = vectors;
  const Vector* y = vectors + count;
  const Vector* z = vectors + 2 * count;
  const uint64_t n = whole_blocks(count, 8);
  uint64_t b = 0;
  for (; b + 2 <= n; b += 2) {
    const uint64_t k = b * 8;
    blocks(phase + k, corrected_phase + k, x + k, y + k, z + k, d, true);
  }
  if (b < n) {
    const uint64_t k = b * 8;
    blocks(phase + k, corrected_phase + k, x + k, y + k, z + k, d, false);
  }
}

// The vectors of a step's pixels as floats, the first and the second half of
// the pixels (one float register each).
template <class L>
struct ParallaxVectors {
  typename L::F32 x, y, z;
};
template <class L>
struct ParallaxVectorHalves {
  ParallaxVectors<L> first, second;
};

// A step's vectors from their planes: floats as stored, int16 sign-extended.
template <class L>
inline ParallaxVectorHalves<L> parallax_vectors(const float* x, const float* y, const float* z) {
  constexpr uint64_t half = L::kPixels / 2;
  return {{L::load(x), L::load(y), L::load(z)}, {L::load(x + half), L::load(y + half), L::load(z + half)}};
}
template <class L>
inline ParallaxVectorHalves<L> parallax_vectors(const int16_t* x, const int16_t* y, const int16_t* z) {
  const auto vx = L::load(x), vy = L::load(y), vz = L::load(z);
  const auto first = [](typename L::I16 v) { return L::to_float(L::widen_first_half(v)); };
  const auto second = [](typename L::I16 v) { return L::to_float(L::widen_second_half(v)); };
  return {{first(vx), first(vy), first(vz)}, {second(vx), second(vy), second(vz)}};
}

// The corrected phases of a step: each float register's intersections,
// narrowed with saturation back to 16-bit lanes; codes keep their value.
template <class L>
inline typename L::I16 parallax_block(typename L::I16 p, const ParallaxVectorHalves<L>& v, const ParallaxRecord<L>& d) {
  const auto first = parallax_intersect<L>(L::widen_first_half(p), v.first.x, v.first.y, v.first.z, d);
  const auto second = parallax_intersect<L>(L::widen_second_half(p), v.second.x, v.second.y, v.second.z, d);
  return L::select(L::greater(L::zero(), p), p, L::narrow_halves_saturated(first, second));
}

// One step of the exports at pixel k, streamed. Always inlined: two of them
// make a turn whose chains the out-of-order core overlaps.
template <class L, class Vector>
[[gnu::always_inline]] inline void parallax_step(const int16_t* phase, int16_t* corrected_phase, const Vector* x,
                                                 const Vector* y, const Vector* z, const ParallaxRecord<L>& d,
                                                 uint64_t k) {
  put<L, Stores::streaming>(corrected_phase + k,
                            parallax_block<L>(L::load(phase + k), parallax_vectors<L>(x + k, y + k, z + k), d));
}

// One step on copies of a step's phases and vectors, stored in a copy. GCC 12
// takes the undefined values its own AVX-512 intrinsics start from
// (_mm512_undefined_*) for uninitialized reads in this function, though not
// in the whole steps; no value of ours is read uninitialized.
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wuninitialized"
#endif
template <class L, class Vector>
inline void parallax_copied_step(const int16_t* phase, int16_t* corrected_phase, const Vector* x, const Vector* y,
                                 const Vector* z, const ParallaxRecord<L>& d) {
  L::store(corrected_phase, parallax_block<L>(L::load(phase), parallax_vectors<L>(x, y, z), d));
}
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic pop
#endif

// The exports' loop. At the narrowest level (a step is a block of eight) the
// walk of `parallax_rows`, two blocks a turn. At a wide level steps of
// L::kPixels on the output's boundary; the blocks before it and after the
// last whole step (fewer than a step: the vector planes lie `count` apart,
// so no step may reach into the next plane) run as one step from a copy
// zero-filled past them, whose results for those blocks are copied out.
template <class L, class Vector>
inline void parallax_level_rows(const int16_t* phase, int16_t* corrected_phase, const float* parallax_data,
                                const Vector* vectors, uint64_t count) {
  if constexpr (L::kNarrowest) {
    parallax_rows<L>(phase, corrected_phase, parallax_data, vectors, count,
                     [](const int16_t* p, int16_t* out, const Vector* x, const Vector* y, const Vector* z,
                        const ParallaxRecord<L>& d, bool two) {
                       parallax_step<L>(p, out, x, y, z, d, 0);
                       if (two) parallax_step<L>(p, out, x, y, z, d, 8);
                     });
  } else {
    const ParallaxRecord<L> d = parallax_record<L>(parallax_data);
    const Vector* x = vectors;
    const Vector* y = vectors + count;
    const Vector* z = vectors + 2 * count;
    const auto part = [&](uint64_t first, uint64_t n) {
      alignas(64) int16_t p[L::kPixels] = {}, out[L::kPixels];
      alignas(64) Vector px[L::kPixels] = {}, py[L::kPixels] = {}, pz[L::kPixels] = {};
      std::memcpy(p, phase + first, n * sizeof(int16_t));
      std::memcpy(px, x + first, n * sizeof(Vector));
      std::memcpy(py, y + first, n * sizeof(Vector));
      std::memcpy(pz, z + first, n * sizeof(Vector));
      parallax_copied_step<L>(p, out, px, py, pz, d);
      std::memcpy(corrected_phase + first, out, n * sizeof(int16_t));
    };
    for_level_steps<L>(count, corrected_phase, sizeof(int16_t), part,
                       [&](uint64_t k) { parallax_step<L>(phase, corrected_phase, x, y, z, d, k); });
  }
}

}  // namespace tofkern::correction
