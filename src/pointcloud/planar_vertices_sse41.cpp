// Phase to planar vertices, SSE4.1: the rows of vertex_block.h, whole blocks
// of eight, then the last count mod 8 pixels one by one by the scalar rule (a
// block reaching past `count` would spill into the next plane, and past the
// buffer after Z). Planes that do not start on 16 bytes (count not a multiple
// of 8) take ordinary stores.
#include "common/level_sse41.h"
#include "pointcloud/pointcloud_levels.h"
#include "pointcloud/vertex_block.h"

namespace tofkern::pointcloud {
namespace {

using L = level::Sse41;

Stores stores_for(const void* first, const void* second) {
  const bool aligned16 = ((reinterpret_cast<uintptr_t>(first) | reinterpret_cast<uintptr_t>(second)) & 15) == 0;
  return aligned16 ? Stores::streaming : Stores::ordinary;
}

}  // namespace

void phase_to_planar_vertices_float_sse41(const int16_t* phase, const float* vectors, float* vertices, uint64_t count) {
  planar_float_rows<L>(phase, vectors, vertices, count, stores_for(vertices, vertices + count));
}

void phase_to_planar_vertices_int16_sse41(const int16_t* phase, const int16_t* vectors, int16_t* vertices,
                                          uint64_t count) {
  planar_int16_rows<L>(phase, vectors, vertices, count, stores_for(vertices, vertices + count));
}

}  // namespace tofkern::pointcloud
