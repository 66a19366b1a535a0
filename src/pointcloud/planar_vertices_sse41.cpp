// Phase to planar vertices, SSE4.1: the blocks of vertex_block.h, whole
// blocks of eight, then the last count mod 8 pixels one by one by the scalar
// rule (a block reaching past `count` would spill into the next plane, and
// past the buffer after Z). Planes that do not start on 16 bytes (count not a
// multiple of 8) take ordinary stores.
#include "common/level_sse41.h"
#include "pointcloud/pointcloud_levels.h"
#include "pointcloud/vertex_block.h"
#include "pointcloud/vertex_rules.h"

namespace tofkern::pointcloud {
namespace {

bool planes_aligned16(const void* first, const void* second) {
  return ((reinterpret_cast<uintptr_t>(first) | reinterpret_cast<uintptr_t>(second)) & 15) == 0;
}

}  // namespace

void phase_to_planar_vertices_float_sse41(const int16_t* phase, const float* vectors, float* vertices, uint64_t count) {
  using L = level::Sse41;
  const uint64_t done = planes_aligned16(vertices, vertices + count)
                            ? planar_float_steps<L, Stores::streaming>(phase, vectors, vertices, count)
                            : planar_float_steps<L, Stores::ordinary>(phase, vectors, vertices, count);
  planar_pixels(phase, vectors, vertices, done, count, float_vertex);
}

void phase_to_planar_vertices_int16_sse41(const int16_t* phase, const int16_t* vectors, int16_t* vertices,
                                          uint64_t count) {
  using L = level::Sse41;
  const uint64_t done = planes_aligned16(vertices, vertices + count)
                            ? planar_int16_steps<L, Stores::streaming>(phase, vectors, vertices, count)
                            : planar_int16_steps<L, Stores::ordinary>(phase, vectors, vertices, count);
  planar_pixels(phase, vectors, vertices, done, count, int16_vertex);
}

}  // namespace tofkern::pointcloud
