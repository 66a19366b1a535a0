// The first stages of a band written once over a level's lane type `L`
// (common/level_*.h): the core's blocks chained in registers, the decoder's
// (decode/decode_block.h) into the phase's (phase/iq_to_phase_block.h), then
// the corrections asked for (correction/cyclic_error_block.h,
// correction/correction_block.h, correction/parallax_block.h) and the depths
// and vertices (pointcloud/depth_block.h, pointcloud/vertex_block.h). Binning and a cyclic table split the pass in
// two around their exports: decoding only (no phase plane), then from the
// binned I and Q planes; or the phase alone, then from the corrected plane.
// Steps of L::kPixels pixels; a wide level leaves the pixels short of a step
// to the next narrower body (`narrow`), the narrowest runs its last short
// block on a copy of the samples and stores only the pixels there are.
// Included by the per-level sources of the fused road only.
#pragma once

#include <cstdint>
#include <cstring>

#include "correction/correction_block.h"
#include "correction/cyclic_error_block.h"
#include "correction/parallax_block.h"
#include "decode/decode_block.h"
#include "fused/decode_phase.h"
#include "phase/iq_to_phase_block.h"
#include "pointcloud/depth_block.h"
#include "pointcloud/vertex_block.h"
#include "tofkern.h"

namespace tofkern_road_impl::fused {

// A caller's plane of T (int16_t with L::I16 lanes, float with L::F32).
template <class L, class T = int16_t>
struct FinalPlane {
  T* p;
  bool stream;
  template <class V>
  void put(uint64_t k, V v) const {
    if (!p) return;
    if (stream)
      L::stream(p + k, v);
    else
      L::store(p + k, v);
  }
  template <class V>
  void put_part(uint64_t k, V v, uint64_t n) const {
    if (!p) return;
    T lanes[L::kPixels];
    L::store(lanes, v);
    std::memcpy(p + k, lanes, n * sizeof(T));
  }
  // A step's floats, its first and second half of the pixels, n of them.
  template <class V>
  void put_halves(uint64_t k, V first, V second, uint64_t n) const {
    constexpr uint64_t half = L::kPixels / 2;
    if (n == L::kPixels) {
      put(k, first);
      put(k + half, second);
    } else {
      put_part(k, first, n < half ? n : half);
      if (n > half) put_part(k + half, second, n - half);
    }
  }
};

// A step's vector planes at its first pixel: float (X, Y, Z) and int16, or
// NULL where the band has none.
struct StepVectors {
  const float *x = nullptr, *y = nullptr, *z = nullptr;
  const int16_t *x16 = nullptr, *y16 = nullptr, *z16 = nullptr;
};

template <class L, bool kCorrections, class Narrow>
inline void generic_quads_to_phase_steps(const DecodePhaseBand& b, Narrow narrow) {
  constexpr uint64_t kChunk = 512;  // pixels: their phases, vectors and vertices stay within 16 KiB
  using tofkern::phase::ArctangentCoefficients;
  static const ArctangentCoefficients coefficients = tofkern::phase::make_arctangent_coefficients();
  const tofkern::phase::ArctangentLanes<L> c = tofkern::phase::arctangent_lanes<L>(coefficients);
  const auto threshold = L::splat(b.threshold);
  // Streaming stores of the caller's planes need a 16-byte boundary at the
  // narrowest level; the wide levels check their own.
  auto final_plane = [&](int16_t* p) {
    return FinalPlane<L>{p, b.stream && (reinterpret_cast<uintptr_t>(p) & 15) == 0};
  };
  auto final_floats = [&](float* p) {
    return FinalPlane<L, float>{p, b.stream && (reinterpret_cast<uintptr_t>(p) & 15) == 0};
  };
  const FinalPlane<L, float> depth = final_floats(b.depth_float);
  const FinalPlane<L> depth16 = final_plane(b.depth_int16);
  constexpr uint64_t half = L::kPixels / 2;  // pixels of a float register
  // The depths of a step's corrected phases; `scale` and `scale16` point at the step's scales.
  auto depths = [&](uint64_t k, typename L::I16 p, const float* scale, const int16_t* scale16, uint64_t n) {
    if (b.depth_float) {
      const tofkern::pointcloud::FloatHalves<L> d = tofkern::pointcloud::depth_float_block<L>(
          p, tofkern::pointcloud::FloatHalves<L>{L::load(scale), L::load(scale + half)});
      depth.put_halves(k, d.first, d.second, n);
    }
    if (b.depth_int16) {
      const auto d = tofkern::pointcloud::depth_int16_block<L>(p, L::load(scale16));
      if (n == L::kPixels)
        depth16.put(k, d);
      else
        depth16.put_part(k, d, n);
    }
  };
  // The vertices of a step's corrected phases from its vectors `v`: float
  // ones interleaved and planar, int16 ones likewise. Interleaved vertices are
  // streamed from a 16-byte boundary (a step is a whole number of every
  // level's registers, so each step's first vertex keeps it).
  const bool stream_vertices = b.stream && (reinterpret_cast<uintptr_t>(b.vertices_float) & 15) == 0;
  const bool stream_vertices16 = b.stream && (reinterpret_cast<uintptr_t>(b.vertices_int16) & 15) == 0;
  const FinalPlane<L, float> planar[3] = {final_floats(b.planar_float[0]), final_floats(b.planar_float[1]),
                                          final_floats(b.planar_float[2])};
  const FinalPlane<L> planar16[3] = {final_plane(b.planar_int16[0]), final_plane(b.planar_int16[1]),
                                     final_plane(b.planar_int16[2])};
  const bool float_vertices = b.vertices_float || b.planar_float[0];
  const bool int16_vertices = b.vertices_int16 || b.planar_int16[0];
  auto vertices = [&](uint64_t k, typename L::I16 p, const StepVectors& v, uint64_t n) {
    if (float_vertices) {
      using tofkern::pointcloud::FloatHalves;
      const auto halves = [](const float* f) { return FloatHalves<L>{L::load(f), L::load(f + L::kPixels / 2)}; };
      const tofkern::pointcloud::FloatVertexHalves<L> f =
          tofkern::pointcloud::vertex_float_block<L>(p, halves(v.x), halves(v.y), halves(v.z));
      if (b.vertices_float) {
        float* out = b.vertices_float + 3 * k;
        if (n == L::kPixels && stream_vertices) {
          L::stream_interleaved(out, f.first.x, f.first.y, f.first.z);
          L::stream_interleaved(out + 3 * half, f.second.x, f.second.y, f.second.z);
        } else if (n == L::kPixels) {
          L::store_interleaved(out, f.first.x, f.first.y, f.first.z);
          L::store_interleaved(out + 3 * half, f.second.x, f.second.y, f.second.z);
        } else {
          float lanes[3 * L::kPixels];
          L::store_interleaved(lanes, f.first.x, f.first.y, f.first.z);
          L::store_interleaved(lanes + 3 * half, f.second.x, f.second.y, f.second.z);
          std::memcpy(out, lanes, 3 * n * sizeof(float));
        }
      }
      planar[0].put_halves(k, f.first.x, f.second.x, n);
      planar[1].put_halves(k, f.first.y, f.second.y, n);
      planar[2].put_halves(k, f.first.z, f.second.z, n);
    }
    if (int16_vertices) {
      const tofkern::pointcloud::Int16Vertices<L> w =
          tofkern::pointcloud::vertex_int16_block<L>(p, L::load(v.x16), L::load(v.y16), L::load(v.z16));
      if (b.vertices_int16) {
        int16_t* out = b.vertices_int16 + 3 * k;
        if (n == L::kPixels && stream_vertices16) {
          L::stream_interleaved(out, w.x, w.y, w.z);
        } else if (n == L::kPixels) {
          L::store_interleaved(out, w.x, w.y, w.z);
        } else {
          int16_t lanes[3 * L::kPixels];
          L::store_interleaved(lanes, w.x, w.y, w.z);
          std::memcpy(out, lanes, 3 * n * sizeof(int16_t));
        }
      }
      for (int j = 0; j < 3; ++j) {
        const typename L::I16 c = j == 0 ? w.x : j == 1 ? w.y : w.z;
        if (n == L::kPixels)
          planar16[j].put(k, c);
        else
          planar16[j].put_part(k, c, n);
      }
    }
  };
  const bool any_vertices = float_vertices || int16_vertices;
  auto vectors_at = [&](uint64_t k) {
    StepVectors v;
    if (b.vectors_x) v.x = b.vectors_x + k, v.y = b.vectors_y + k, v.z = b.vectors_z + k;
    if (b.vectors16_x) v.x16 = b.vectors16_x + k, v.y16 = b.vectors16_y + k, v.z16 = b.vectors16_z + k;
    return v;
  };
  const FinalPlane<L> measured = final_plane(b.measured_phase), confidence = final_plane(b.confidence),
                      i_out = final_plane(b.i), q_out = final_plane(b.q);
  auto samples = [&](int j, uint64_t k) { return reinterpret_cast<const uint16_t*>(b.quad_planes[j] + 2 * k); };
  const float no_model[4] = {};
  const tofkern::correction::CyclicModelLanes<L> model = tofkern::correction::cyclic_model_lanes<L>(
      b.cyclic_model ? b.cyclic_model : no_model);
  const auto offset = L::splat(b.phase_offset);
  auto corrected = [&](typename L::I16 p, typename L::I16 map) {
    if (kCorrections && b.cyclic_model) p = tofkern::correction::cyclic_error_block<L>(p, model);
    if (kCorrections && b.offset) p = tofkern::correction::phase_offset_block<L>(p, offset);
    if (kCorrections && b.gradient_map) p = tofkern::correction::gradient_block<L>(p, map);
    return p;
  };
  auto map_at = [&](uint64_t k) { return kCorrections && b.gradient_map ? L::load(b.gradient_map + k) : L::zero(); };
  const float no_record[TOFKERN_PARALLAX_DATA_FLOATS] = {};
  const tofkern::correction::ParallaxRecord<L> record = tofkern::correction::parallax_record<L>(b.parallax ? b.parallax
                                                                                                           : no_record);
  // The parallax of a step's phases, its vectors at x, y, z; codes keep their value.
  auto parallaxed = [&](typename L::I16 p, const StepVectors& v) {
    if (!kCorrections || !b.parallax) return p;
    using tofkern::correction::parallax_intersect;
    const auto first = parallax_intersect<L>(L::widen_first_half(p), L::load(v.x), L::load(v.y), L::load(v.z), record);
    const auto second = parallax_intersect<L>(L::widen_second_half(p), L::load(v.x + half), L::load(v.y + half),
                                              L::load(v.z + half), record);
    return L::select(L::greater(L::zero(), p), p, L::narrow_halves_saturated(first, second));
  };
  // I and Q of a step: decoded from the raw samples, or read from the binned planes.
  auto iq_at = [&](uint64_t k) {
    if (b.binned_i) return tofkern::decode::IqLanes<L>{L::load(b.binned_i + k), L::load(b.binned_q + k)};
    return tofkern::decode::quads_block<L>(L::load(samples(0, k)), L::load(samples(1, k)), L::load(samples(2, k)),
                                           L::load(samples(3, k)));
  };
  // From a phase plane: the corrections and the depths of a step.
  auto rest_of = [&](uint64_t k, typename L::I16 p, typename L::I16 map, const StepVectors& v, const float* scale,
                     const int16_t* scale16, uint64_t n) {
    const auto phase = parallaxed(corrected(p, map), v);
    L::store(b.phase + k, phase);
    depths(k, phase, scale, scale16, n);
    if (n < L::kPixels && any_vertices) vertices(k, phase, v, n);  // whole steps: after their chunk
  };
  // The whole steps of pixels [from, to).
  auto steps_of = [&](uint64_t from, uint64_t to) {
    if (b.phase_in) {
      for (uint64_t k = from; k < to; k += L::kPixels)
        rest_of(k, L::load(b.phase_in + k), map_at(k), vectors_at(k), b.depth_float ? b.depth_float_scale + k : nullptr,
                b.depth_int16 ? b.depth_int16_scale + k : nullptr, L::kPixels);
      return;
    }
    for (uint64_t k = from; k < to; k += L::kPixels) {
      const tofkern::decode::IqLanes<L> iq = iq_at(k);
      if (!b.phase) {  // decoding only
        i_out.put(k, iq.i);
        q_out.put(k, iq.q);
        continue;
      }
      const tofkern::phase::PhaseAndConfidence<L> pc = tofkern::phase::iq_to_phase_block<L>(iq.i, iq.q, threshold, c);
      rest_of(k, pc.phase, map_at(k), vectors_at(k), b.depth_float ? b.depth_float_scale + k : nullptr,
              b.depth_int16 ? b.depth_int16_scale + k : nullptr, L::kPixels);
      measured.put(k, pc.phase);
      confidence.put(k, pc.confidence);
      i_out.put(k, iq.i);
      q_out.put(k, iq.q);
    }
  };
  // Where the vertices are the first to read the vector planes (no parallax
  // before them), the loads of three planes at once wait on memory: fetched
  // 512 pixels ahead, the road doing the chain's work (decode, phase and
  // confidence, vertices) at 4 MP on one thread took 5.7-5.8 ms at AVX-512
  // against 8.0-8.5. After the parallax, which has read them, prefetching
  // gained nothing (7.9-8.0 against 8.1-8.2 ms for the whole road).
  constexpr uint64_t kVectorsAhead = 512;
  const bool prefetch_vectors = b.vectors_x && !(kCorrections && b.parallax);
  auto prefetch_vectors_at = [&](uint64_t k) {
    for (uint64_t line = 0; line < L::kPixels; line += 16) {  // 16 floats a 64-byte line
      __builtin_prefetch(b.vectors_x + k + line);
      __builtin_prefetch(b.vectors_y + k + line);
      __builtin_prefetch(b.vectors_z + k + line);
    }
  };
  const uint64_t steps = b.count / L::kPixels * L::kPixels;
  // The vertices follow each chunk of steps in a loop of their own, from the
  // phases the chunk left in L1: one loop holding the phase's (or the
  // parallax's) constants, the vectors and the interleaving shuffles took
  // longer than the two at every x86-64 level (at 640x480, one thread: 0.67
  // against 0.37 ms at AVX2, 0.32 against 0.26 ms at AVX-512).
  for (uint64_t from = 0; from < steps; from += kChunk) {
    const uint64_t to = steps - from < kChunk ? steps : from + kChunk;
    steps_of(from, to);
    if (b.phase && any_vertices)
      for (uint64_t k = from; k < to; k += L::kPixels) {
        if (prefetch_vectors) prefetch_vectors_at(k + kVectorsAhead);
        vertices(k, L::load(b.phase + k), vectors_at(k), L::kPixels);
      }
  }
  const uint64_t rest = b.count - steps;
  if (rest == 0) return;
  if constexpr (!L::kNarrowest) {
    DecodePhaseBand tail = b;
    if (!b.binned_i && !b.phase_in)
      for (int j = 0; j < 4; ++j) tail.quad_planes[j] = b.quad_planes[j] + 2 * steps;
    tail.count = rest;
    if (b.phase) tail.phase = b.phase + steps;
    if (b.phase_in) tail.phase_in = b.phase_in + steps;
    if (b.binned_i) tail.binned_i = b.binned_i + steps, tail.binned_q = b.binned_q + steps;
    auto shift = [steps](int16_t* p) { return p ? p + steps : nullptr; };
    tail.measured_phase = shift(b.measured_phase);
    tail.confidence = shift(b.confidence);
    tail.i = shift(b.i);
    tail.q = shift(b.q);
    if (b.gradient_map) tail.gradient_map = b.gradient_map + steps;
    if (b.vectors_x) {
      tail.vectors_x = b.vectors_x + steps;
      tail.vectors_y = b.vectors_y + steps;
      tail.vectors_z = b.vectors_z + steps;
    }
    if (b.depth_float) tail.depth_float = b.depth_float + steps, tail.depth_float_scale = b.depth_float_scale + steps;
    if (b.depth_int16) tail.depth_int16 = b.depth_int16 + steps, tail.depth_int16_scale = b.depth_int16_scale + steps;
    if (b.vectors16_x) {
      tail.vectors16_x = b.vectors16_x + steps;
      tail.vectors16_y = b.vectors16_y + steps;
      tail.vectors16_z = b.vectors16_z + steps;
    }
    if (b.vertices_float) tail.vertices_float = b.vertices_float + 3 * steps;
    if (b.vertices_int16) tail.vertices_int16 = b.vertices_int16 + 3 * steps;
    for (int j = 0; j < 3; ++j) {
      if (b.planar_float[j]) tail.planar_float[j] = b.planar_float[j] + steps;
      if (b.planar_int16[j]) tail.planar_int16[j] = b.planar_int16[j] + steps;
    }
    narrow(tail);
  } else {
    // Missing samples read as 0, an invalid sample: those lanes reach only
    // the band plane's room past the count.
    int16_t map[L::kPixels] = {};
    if (b.gradient_map) std::memcpy(map, b.gradient_map + steps, rest * sizeof(int16_t));
    float vectors[3][L::kPixels] = {};
    int16_t vectors16[3][L::kPixels] = {};
    StepVectors v;
    if (b.vectors_x) {
      std::memcpy(vectors[0], b.vectors_x + steps, rest * sizeof(float));
      std::memcpy(vectors[1], b.vectors_y + steps, rest * sizeof(float));
      std::memcpy(vectors[2], b.vectors_z + steps, rest * sizeof(float));
      v.x = vectors[0], v.y = vectors[1], v.z = vectors[2];
    }
    if (b.vectors16_x) {
      std::memcpy(vectors16[0], b.vectors16_x + steps, rest * sizeof(int16_t));
      std::memcpy(vectors16[1], b.vectors16_y + steps, rest * sizeof(int16_t));
      std::memcpy(vectors16[2], b.vectors16_z + steps, rest * sizeof(int16_t));
      v.x16 = vectors16[0], v.y16 = vectors16[1], v.z16 = vectors16[2];
    }
    float scale[L::kPixels] = {};
    int16_t scale16[L::kPixels] = {};
    if (b.depth_float) std::memcpy(scale, b.depth_float_scale + steps, rest * sizeof(float));
    if (b.depth_int16) std::memcpy(scale16, b.depth_int16_scale + steps, rest * sizeof(int16_t));
    if (b.phase_in) {
      int16_t p[L::kPixels] = {};
      std::memcpy(p, b.phase_in + steps, rest * sizeof(int16_t));
      rest_of(steps, L::load(p), L::load(map), v, scale, scale16, rest);
      return;
    }
    tofkern::decode::IqLanes<L> iq;
    if (b.binned_i) {
      int16_t i[L::kPixels] = {}, q[L::kPixels] = {};
      std::memcpy(i, b.binned_i + steps, rest * sizeof(int16_t));
      std::memcpy(q, b.binned_q + steps, rest * sizeof(int16_t));
      iq = {L::load(i), L::load(q)};
    } else {
      uint16_t copy[4][L::kPixels] = {};
      for (int j = 0; j < 4; ++j) std::memcpy(copy[j], b.quad_planes[j] + 2 * steps, 2 * rest);
      iq = tofkern::decode::quads_block<L>(L::load(copy[0]), L::load(copy[1]), L::load(copy[2]), L::load(copy[3]));
    }
    if (!b.phase) {
      i_out.put_part(steps, iq.i, rest);
      q_out.put_part(steps, iq.q, rest);
      return;
    }
    const tofkern::phase::PhaseAndConfidence<L> pc = tofkern::phase::iq_to_phase_block<L>(iq.i, iq.q, threshold, c);
    rest_of(steps, pc.phase, L::load(map), v, scale, scale16, rest);
    measured.put_part(steps, pc.phase, rest);
    confidence.put_part(steps, pc.confidence, rest);
    i_out.put_part(steps, iq.i, rest);
    q_out.put_part(steps, iq.q, rest);
  }
}

// A band without corrections runs a loop compiled without them: their
// branches and constants gone, fewer registers held across it.
template <class L, class Narrow>
inline void generic_quads_to_phase_rows(const DecodePhaseBand& b, Narrow narrow) {
  if (b.cyclic_model || b.offset || b.gradient_map || b.parallax)
    generic_quads_to_phase_steps<L, true>(b, narrow);
  else
    generic_quads_to_phase_steps<L, false>(b, narrow);
}

}  // namespace tofkern_road_impl::fused
