// Advanced SIMD phase to vertices, interleaved: eight pixels a block with no
// tail, the last block filling whole vertices past `count` by the same rule.
// Interleaving stores write x, y, z of each pixel side by side.
#include "common/blocks.h"
#include "pointcloud/pointcloud.h"
#include "pointcloud/vertex_lanes_neon.h"

namespace tofkern::pointcloud {

using namespace lanes;

void phase_to_vertices_float_simd(const int16_t* phase, const float* vectors, float* vertices, uint64_t count) {
  const float* xs = vectors;
  const float* ys = vectors + count;
  const float* zs = vectors + 2 * count;
  const uint64_t blocks = whole_blocks(count, 8);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 8;
    const WidenedBlock w = widen(load8(phase + k));
    const FloatLanes low = float_vertex_lanes(w.low_phases, w.low_coded, xs + k, ys + k, zs + k);
    const FloatLanes high = float_vertex_lanes(w.high_phases, w.high_coded, xs + k + 4, ys + k + 4, zs + k + 4);
    vst3q_f32(vertices + 3 * k, float32x4x3_t{{low.x, low.y, low.z}});
    vst3q_f32(vertices + 3 * k + 12, float32x4x3_t{{high.x, high.y, high.z}});
  }
}

void phase_to_vertices_int16_simd(const int16_t* phase, const int16_t* vectors, int16_t* vertices, uint64_t count) {
  const int16_t* xs = vectors;
  const int16_t* ys = vectors + count;
  const int16_t* zs = vectors + 2 * count;
  const uint64_t blocks = whole_blocks(count, 8);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 8;
    const Int16Lanes c = int16_vertex_lanes(load8(phase + k), load8(xs + k), load8(ys + k), load8(zs + k));
    vst3q_s16(vertices + 3 * k, int16x8x3_t{{c.x, c.y, c.z}});
  }
}

}  // namespace tofkern::pointcloud
