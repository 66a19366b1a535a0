// The _simd exports of the depth stage on x86-64: the body of the level chosen
// at first use.
#include "common/simd_level.h"
#include "pointcloud/pointcloud.h"
#include "pointcloud/pointcloud_levels.h"

namespace tofkern::pointcloud {

using FloatDepthBody = void (*)(const int16_t*, const float*, float*, uint64_t);
using Int16DepthBody = void (*)(const int16_t*, const int16_t*, int16_t*, uint64_t);

void phase_to_depth_float_simd(const int16_t* phase, const float* scale, float* depth, uint64_t count) {
  // The local static is initialized once, on the first call, even when several threads arrive
  // together; later calls reuse the pointer. The nullptr stands for a level with no body of its
  // own, which falls back to the next lower one.
  static const FloatDepthBody body = x86::pick<FloatDepthBody>(&phase_to_depth_float_sse41, &phase_to_depth_float_avx2,
                                                               nullptr);
  // Arguments pass through unchanged, so the alignment and block size the chosen body needs are up
  // to the caller.
  body(phase, scale, depth, count);
}

void phase_to_depth_int16_simd(const int16_t* phase, const int16_t* scale, int16_t* depth, uint64_t count) {
  // Each export keeps its own static, so the choice is made separately for each function at its
  // first call.
  static const Int16DepthBody body = x86::pick<Int16DepthBody>(&phase_to_depth_int16_sse41, &phase_to_depth_int16_avx2,
                                                               nullptr);
  body(phase, scale, depth, count);
}

using FloatVertexBody = void (*)(const int16_t*, const float*, float*, uint64_t);
using Int16VertexBody = void (*)(const int16_t*, const int16_t*, int16_t*, uint64_t);

void phase_to_vertices_float_simd(const int16_t* phase, const float* vectors, float* vertices, uint64_t count) {
  // This pointer type has the same signature as the float depth one, so the compiler would accept
  // a depth body, or the two levels swapped; keep the SSE4.1 body first and the AVX2 body second.
  static const FloatVertexBody body = x86::pick<FloatVertexBody>(&phase_to_vertices_float_sse41,
                                                                 &phase_to_vertices_float_avx2, nullptr);
  body(phase, vectors, vertices, count);
}

void phase_to_planar_vertices_float_simd(const int16_t* phase, const float* vectors, float* vertices, uint64_t count) {
  static const FloatVertexBody body = x86::pick<FloatVertexBody>(&phase_to_planar_vertices_float_sse41,
                                                                 &phase_to_planar_vertices_float_avx2, nullptr);
  // Either body stays within the three planes, so `count` need not be a multiple of eight here.
  body(phase, vectors, vertices, count);
}

void phase_to_planar_vertices_int16_simd(const int16_t* phase, const int16_t* vectors, int16_t* vertices,
                                         uint64_t count) {
  static const Int16VertexBody body = x86::pick<Int16VertexBody>(&phase_to_planar_vertices_int16_sse41,
                                                                 &phase_to_planar_vertices_int16_avx2, nullptr);
  // With count 29 the AVX2 body runs one step of sixteen, one of eight and five scalar pixels; the
  // SSE4.1 body runs three blocks of eight and the same five.
  body(phase, vectors, vertices, count);
}

}  // namespace tofkern::pointcloud
