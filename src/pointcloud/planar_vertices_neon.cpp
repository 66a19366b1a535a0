// Advanced SIMD phase to planar vertices. The planes of the output lie
// `count` elements apart, so a block reaching past `count` would spill into
// the next plane: whole blocks of eight run in vectors and the last
// count mod 8 pixels go one by one by the scalar rule.
#include "pointcloud/pointcloud.h"
#include "pointcloud/vertex_lanes_neon.h"
#include "pointcloud/vertex_rules.h"

namespace tofkern::pointcloud {

using namespace lanes;

void phase_to_planar_vertices_float_simd(const int16_t* phase, const float* vectors, float* vertices, uint64_t count) {
  const uint64_t blocks = count / 8;
  const float* xs = vectors;
  const float* ys = vectors + count;
  const float* zs = vectors + 2 * count;
  float* out_x = vertices;
  float* out_y = vertices + count;
  float* out_z = vertices + 2 * count;
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 8;
    const WidenedBlock w = widen(load8(phase + k));
    const FloatLanes low = float_vertex_lanes(w.low_phases, w.low_coded, xs + k, ys + k, zs + k);
    const FloatLanes high = float_vertex_lanes(w.high_phases, w.high_coded, xs + k + 4, ys + k + 4, zs + k + 4);
    vst1q_f32(out_x + k, low.x);
    vst1q_f32(out_x + k + 4, high.x);
    vst1q_f32(out_y + k, low.y);
    vst1q_f32(out_y + k + 4, high.y);
    vst1q_f32(out_z + k, low.z);
    vst1q_f32(out_z + k + 4, high.z);
  }
  planar_pixels(phase, vectors, vertices, blocks * 8, count, float_vertex);
}

void phase_to_planar_vertices_int16_simd(const int16_t* phase, const int16_t* vectors, int16_t* vertices,
                                         uint64_t count) {
  const uint64_t blocks = count / 8;
  const int16_t* xs = vectors;
  const int16_t* ys = vectors + count;
  const int16_t* zs = vectors + 2 * count;
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 8;
    const Int16Lanes c = int16_vertex_lanes(load8(phase + k), load8(xs + k), load8(ys + k), load8(zs + k));
    store8(vertices + k, c.x);
    store8(vertices + count + k, c.y);
    store8(vertices + 2 * count + k, c.z);
  }
  planar_pixels(phase, vectors, vertices, blocks * 8, count, int16_vertex);
}

}  // namespace tofkern::pointcloud
