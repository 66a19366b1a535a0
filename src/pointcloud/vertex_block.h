// Phase to vertices as blocks of the block layer (common/block_loop.h),
// written once for every level's lane type `L`, and the loops of the
// interleaved and the planar exports. A vertex is the phase times the pixel's vector; where the phase is
// one of the depth codes, X and Y are 0 and Z is the depth code (float:
// -32768 - phase; int16: phase - 768). The int16 products are fixed-point
// (bits 15..30 of the 32-bit product).
#pragma once

#include <cstdint>

#include "common/block_loop.h"
#include "pointcloud/depth_block.h"

namespace tofkern::pointcloud {

template <class L>
struct Int16Vertices {
  typename L::I16 x, y, z;
};
template <class L>
struct FloatVertices {
  typename L::F32 x, y, z;
};

template <class L>
inline Int16Vertices<L> vertex_int16_block(typename L::I16 phases, typename L::I16 fx, typename L::I16 fy,
                                           typename L::I16 fz) {
  const auto coded = depth_code_mask<L>(phases);
  const auto z_code = L::add(phases, L::splat(int16_t{-768}));
  return {L::clear_where(coded, L::fixed_point_products(fx, phases)),
          L::clear_where(coded, L::fixed_point_products(fy, phases)),
          L::select(coded, z_code, L::fixed_point_products(fz, phases))};
}

// The float vertices of one float register of pixels: phases sign-extended to
// 32 bits and their code mask.
template <class L>
inline FloatVertices<L> vertex_float_half(typename L::I32 phases32, typename L::FMask coded, typename L::F32 fx,
                                          typename L::F32 fy, typename L::F32 fz) {
  const auto p = L::to_float(phases32);
  const auto z_code = L::sub(L::splat(-32768.0f), p);
  return {L::clear_where(coded, L::mul(p, fx)), L::clear_where(coded, L::mul(p, fy)),
          L::select(coded, z_code, L::mul(p, fz))};
}

template <class L>
struct FloatVertexHalves {
  FloatVertices<L> first, second;
};

template <class L>
inline FloatVertexHalves<L> vertex_float_block(typename L::I16 phases, const FloatHalves<L>& fx,
                                               const FloatHalves<L>& fy, const FloatHalves<L>& fz) {
  const auto coded = depth_code_mask<L>(phases);
  return {vertex_float_half<L>(L::widen_first_half(phases), L::float_mask_first_half(coded), fx.first, fy.first,
                               fz.first),
          vertex_float_half<L>(L::widen_second_half(phases), L::float_mask_second_half(coded), fx.second, fy.second,
                               fz.second)};
}

// The planar exports' steps: the planes lie `count` apart, so no step may
// reach past a plane's end. Whole steps of L::kPixels, then on a level of 16
// pixels one step of eight in half a register (ordinary stores); returns the
// first pixel left for the scalar rule.
template <class L, Stores S>
inline uint64_t planar_float_steps(const int16_t* phase, const float* vectors, float* vertices, uint64_t count) {
  constexpr uint64_t half = L::kPixels / 2;
  const float* xs = vectors;
  const float* ys = vectors + count;
  const float* zs = vectors + 2 * count;
  float* out_x = vertices;
  float* out_y = vertices + count;
  float* out_z = vertices + 2 * count;
  const auto halves = [](const float* p) { return FloatHalves<L>{L::load(p), L::load(p + half)}; };
  uint64_t k = 0;
  for (; k + L::kPixels <= count; k += L::kPixels) {
    const FloatVertexHalves<L> v = vertex_float_block<L>(L::load(phase + k), halves(xs + k), halves(ys + k),
                                                         halves(zs + k));
    put<L, S>(out_x + k, v.first.x);
    put<L, S>(out_x + k + half, v.second.x);
    put<L, S>(out_y + k, v.first.y);
    put<L, S>(out_y + k + half, v.second.y);
    put<L, S>(out_z + k, v.first.z);
    put<L, S>(out_z + k + half, v.second.z);
  }
  if constexpr (L::kPixels == 16) {
    if (k + 8 <= count) {
      const auto first = [](const float* p) { return FloatHalves<L>{L::load(p), L::splat(0.0f)}; };
      const FloatVertexHalves<L> v = vertex_float_block<L>(L::load_half(phase + k), first(xs + k), first(ys + k),
                                                           first(zs + k));
      L::store(out_x + k, v.first.x);
      L::store(out_y + k, v.first.y);
      L::store(out_z + k, v.first.z);
      k += 8;
    }
  }
  return k;
}

template <class L, Stores S>
inline uint64_t planar_int16_steps(const int16_t* phase, const int16_t* vectors, int16_t* vertices, uint64_t count) {
  const int16_t* xs = vectors;
  const int16_t* ys = vectors + count;
  const int16_t* zs = vectors + 2 * count;
  uint64_t k = 0;
  for (; k + L::kPixels <= count; k += L::kPixels) {
    const auto v = vertex_int16_block<L>(L::load(phase + k), L::load(xs + k), L::load(ys + k), L::load(zs + k));
    put<L, S>(vertices + k, v.x);
    put<L, S>(vertices + count + k, v.y);
    put<L, S>(vertices + 2 * count + k, v.z);
  }
  if constexpr (L::kPixels == 16) {
    if (k + 8 <= count) {
      const auto v = vertex_int16_block<L>(L::load_half(phase + k), L::load_half(xs + k), L::load_half(ys + k),
                                           L::load_half(zs + k));
      L::store_half(vertices + k, v.x);
      L::store_half(vertices + count + k, v.y);
      L::store_half(vertices + 2 * count + k, v.z);
      k += 8;
    }
  }
  return k;
}

// The interleaved exports: blocks of eight pixels with no tail, the last
// block filling whole vertices past `count` by the same rule; the level's
// store_interleaved (or stream_interleaved) writes x, y, z of each pixel side
// by side. At a level of 16 pixels each block runs in half a register.
template <class L>
inline void interleaved_float_rows(const int16_t* phase, const float* vectors, float* vertices, uint64_t count) {
  const float* xs = vectors;
  const float* ys = vectors + count;
  const float* zs = vectors + 2 * count;
  const uint64_t end = whole_blocks(count, 8) * 8;
  for (uint64_t k = 0; k < end; k += 8) {
    float* out = vertices + 3 * k;
    if constexpr (L::kPixels == 8) {
      const auto halves = [](const float* p) { return FloatHalves<L>{L::load(p), L::load(p + 4)}; };
      const FloatVertexHalves<L> v = vertex_float_block<L>(L::load(phase + k), halves(xs + k), halves(ys + k),
                                                           halves(zs + k));
      L::store_interleaved(out, v.first.x, v.first.y, v.first.z);
      L::store_interleaved(out + 12, v.second.x, v.second.y, v.second.z);
    } else {
      static_assert(L::kPixels == 16, "blocks of eight in half a register");
      const auto first = [](const float* p) { return FloatHalves<L>{L::load(p), L::splat(0.0f)}; };
      const FloatVertexHalves<L> v = vertex_float_block<L>(L::load_half(phase + k), first(xs + k), first(ys + k),
                                                           first(zs + k));
      L::store_interleaved(out, v.first.x, v.first.y, v.first.z);
    }
  }
}

template <class L>
inline void interleaved_int16_rows(const int16_t* phase, const int16_t* vectors, int16_t* vertices, uint64_t count) {
  static_assert(L::kPixels == 8, "blocks of eight");
  const int16_t* xs = vectors;
  const int16_t* ys = vectors + count;
  const int16_t* zs = vectors + 2 * count;
  const uint64_t end = whole_blocks(count, 8) * 8;
  for (uint64_t k = 0; k < end; k += 8) {
    const Int16Vertices<L> v = vertex_int16_block<L>(L::load(phase + k), L::load(xs + k), L::load(ys + k),
                                                     L::load(zs + k));
    L::stream_interleaved(vertices + 3 * k, v.x, v.y, v.z);
  }
}

}  // namespace tofkern::pointcloud
