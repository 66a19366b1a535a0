// Phase to vertices, interleaved (x, y, z per pixel) and in three planes.
#include "pointcloud/pointcloud.h"
#include "pointcloud/vertex_rules.h"

namespace tofkern::pointcloud {
namespace {

// Pixels 0 to `count` - 1 as interleaved x, y, z by the pixel rule `vertex`;
// the factors come from the three planes of the field.
template <typename T, typename Rule>
void interleaved_pixels(const int16_t* phase, const T* vectors, T* vertices, uint64_t count, Rule vertex) {
  for (uint64_t k = 0; k < count; ++k) {
    const auto v = vertex(phase[k], vectors[k], vectors[count + k], vectors[2 * count + k]);
    vertices[3 * k] = v.x;
    vertices[3 * k + 1] = v.y;
    vertices[3 * k + 2] = v.z;
  }
}

}  // namespace

void phase_to_vertices_float_scalar(const int16_t* phase, const float* vectors, float* vertices, uint64_t count) {
  interleaved_pixels(phase, vectors, vertices, count, float_vertex);
}

void phase_to_vertices_int16_scalar(const int16_t* phase, const int16_t* vectors, int16_t* vertices, uint64_t count) {
  interleaved_pixels(phase, vectors, vertices, count, int16_vertex);
}

void phase_to_planar_vertices_float_scalar(const int16_t* phase, const float* vectors, float* vertices,
                                           uint64_t count) {
  planar_pixels(phase, vectors, vertices, 0, count, float_vertex);
}

void phase_to_planar_vertices_int16_scalar(const int16_t* phase, const int16_t* vectors, int16_t* vertices,
                                           uint64_t count) {
  planar_pixels(phase, vectors, vertices, 0, count, int16_vertex);
}

void phase_to_planar_vertices_int16_with_offset_scalar(const int16_t* phase, const int16_t* vectors, int16_t* vertices,
                                                       uint64_t count, int16_t z_offset) {
  planar_pixels(phase, vectors, vertices, 0, count, [z_offset](int16_t p, int16_t fx, int16_t fy, int16_t fz) {
    return int16_vertex_with_offset(p, fx, fy, fz, z_offset);
  });
}

}  // namespace tofkern::pointcloud
