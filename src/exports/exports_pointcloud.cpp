// Exported names of phase to depth and point clouds: forwarding only.
#include "pointcloud/pointcloud.h"
#include "tofkern.h"

namespace pc = tofkern::pointcloud;

extern "C" {

// `scale` is a pointer, not a plain number, so a caller with a single factor must still pass an
// address. It stands between the input and the output, an order that the other depth exports keep.
TOFKERN_API void tofkern_phase_to_depth_float_scalar(const int16_t* phase, const float* scale, float* depth,
                                                     uint64_t count) {
  pc::phase_to_depth_float_scalar(phase, scale, depth, count);
}
TOFKERN_API void tofkern_phase_to_depth_float_simd(const int16_t* phase, const float* scale, float* depth,
                                                   uint64_t count) {
  pc::phase_to_depth_float_simd(phase, scale, depth, count);
}
// The scale changes type together with the depth: int16_t here, float above. Here `phase` and
// `scale` have the same type, so exchanging them compiles, which the float variant would reject in
// C++.
TOFKERN_API void tofkern_phase_to_depth_int16_scalar(const int16_t* phase, const int16_t* scale, int16_t* depth,
                                                     uint64_t count) {
  pc::phase_to_depth_int16_scalar(phase, scale, depth, count);
}
TOFKERN_API void tofkern_phase_to_depth_int16_simd(const int16_t* phase, const int16_t* scale, int16_t* depth,
                                                   uint64_t count) {
  pc::phase_to_depth_int16_simd(phase, scale, depth, count);
}

}  // extern "C"

extern "C" {

// `vectors` must be filled before this call; the radial_to_cartesian_vector_field exports write
// float and int16_t arrays of the types taken here. No relation between the two is checked, so the
// field must belong to the same image as `phase`.
TOFKERN_API void tofkern_phase_to_vertices_float_scalar(const int16_t* phase, const float* vectors, float* vertices,
                                                        uint64_t count) {
  pc::phase_to_vertices_float_scalar(phase, vectors, vertices, count);
}
TOFKERN_API void tofkern_phase_to_vertices_float_simd(const int16_t* phase, const float* vectors, float* vertices,
                                                      uint64_t count) {
  pc::phase_to_vertices_float_simd(phase, vectors, vertices, count);
}
// Phase, vectors and vertices are all int16_t. Only const separates the inputs from the output,
// and it doesn't help when the caller's buffers are all writable.
TOFKERN_API void tofkern_phase_to_vertices_int16_scalar(const int16_t* phase, const int16_t* vectors, int16_t* vertices,
                                                        uint64_t count) {
  pc::phase_to_vertices_int16_scalar(phase, vectors, vertices, count);
}
TOFKERN_API void tofkern_phase_to_vertices_int16_simd(const int16_t* phase, const int16_t* vectors, int16_t* vertices,
                                                      uint64_t count) {
  pc::phase_to_vertices_int16_simd(phase, vectors, vertices, count);
}

// Has the same signature as the non-planar float export. A host that selects by function pointer
// must therefore keep track of which vertex layout it asked for.
TOFKERN_API void tofkern_phase_to_planar_vertices_float_scalar(const int16_t* phase, const float* vectors,
                                                               float* vertices, uint64_t count) {
  pc::phase_to_planar_vertices_float_scalar(phase, vectors, vertices, count);
}
TOFKERN_API void tofkern_phase_to_planar_vertices_float_simd(const int16_t* phase, const float* vectors,
                                                             float* vertices, uint64_t count) {
  pc::phase_to_planar_vertices_float_simd(phase, vectors, vertices, count);
}
// Integer vectors go with integer vertices; no export here mixes a float field with int16_t
// output, so the choice of vector field fixes the vertex type.
TOFKERN_API void tofkern_phase_to_planar_vertices_int16_scalar(const int16_t* phase, const int16_t* vectors,
                                                               int16_t* vertices, uint64_t count) {
  pc::phase_to_planar_vertices_int16_scalar(phase, vectors, vertices, count);
}
TOFKERN_API void tofkern_phase_to_planar_vertices_int16_simd(const int16_t* phase, const int16_t* vectors,
                                                             int16_t* vertices, uint64_t count) {
  pc::phase_to_planar_vertices_int16_simd(phase, vectors, vertices, count);
}
// `z_offset` is appended after `count`, as in the vector field export with an offset. Swapping
// them compiles: with count 76800 and offset 100, the callee would get count 100 and offset 11264,
// since 76800 - 65536 = 11264. This export has no SIMD counterpart, so a host that switches
// variants needs a separate path for it.
TOFKERN_API void tofkern_phase_to_planar_vertices_int16_with_offset_scalar(const int16_t* phase, const int16_t* vectors,
                                                                           int16_t* vertices, uint64_t count,
                                                                           int16_t z_offset) {
  pc::phase_to_planar_vertices_int16_with_offset_scalar(phase, vectors, vertices, count, z_offset);
}

}  // extern "C"
