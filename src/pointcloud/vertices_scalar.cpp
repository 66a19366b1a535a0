// Phase to vertices, interleaved (x, y, z per pixel) and in three planes.
#include "pointcloud/pointcloud.h"
#include "pointcloud/vertex_rules.h"

namespace tofkern::pointcloud {

void phase_to_vertices_float_scalar(const int16_t* phase, const float* vectors, float* vertices, uint64_t count) {
  const float* xs = vectors;
  const float* ys = vectors + count;
  const float* zs = vectors + 2 * count;
  for (uint64_t k = 0; k < count; ++k) {
    const FloatVertex v = float_vertex(phase[k], xs[k], ys[k], zs[k]);
    vertices[3 * k] = v.x;
    vertices[3 * k + 1] = v.y;
    vertices[3 * k + 2] = v.z;
  }
}

void phase_to_vertices_int16_scalar(const int16_t* phase, const int16_t* vectors, int16_t* vertices,
                                    uint64_t count) {
  const int16_t* xs = vectors;
  const int16_t* ys = vectors + count;
  const int16_t* zs = vectors + 2 * count;
  for (uint64_t k = 0; k < count; ++k) {
    const Int16Vertex v = int16_vertex(phase[k], xs[k], ys[k], zs[k]);
    vertices[3 * k] = v.x;
    vertices[3 * k + 1] = v.y;
    vertices[3 * k + 2] = v.z;
  }
}

void phase_to_planar_vertices_float_scalar(const int16_t* phase, const float* vectors, float* vertices,
                                           uint64_t count) {
  for (uint64_t k = 0; k < count; ++k) {
    const FloatVertex v = float_vertex(phase[k], vectors[k], vectors[count + k], vectors[2 * count + k]);
    vertices[k] = v.x;
    vertices[count + k] = v.y;
    vertices[2 * count + k] = v.z;
  }
}

void phase_to_planar_vertices_int16_scalar(const int16_t* phase, const int16_t* vectors, int16_t* vertices,
                                           uint64_t count) {
  for (uint64_t k = 0; k < count; ++k) {
    const Int16Vertex v = int16_vertex(phase[k], vectors[k], vectors[count + k], vectors[2 * count + k]);
    vertices[k] = v.x;
    vertices[count + k] = v.y;
    vertices[2 * count + k] = v.z;
  }
}

void phase_to_planar_vertices_int16_with_offset_scalar(const int16_t* phase, const int16_t* vectors,
                                                       int16_t* vertices, uint64_t count, int16_t z_offset) {
  for (uint64_t k = 0; k < count; ++k) {
    const Int16Vertex v =
        int16_vertex_with_offset(phase[k], vectors[k], vectors[count + k], vectors[2 * count + k], z_offset);
    vertices[k] = v.x;
    vertices[count + k] = v.y;
    vertices[2 * count + k] = v.z;
  }
}

}  // namespace tofkern::pointcloud
