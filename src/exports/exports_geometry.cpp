// Exported names of lens geometry: forwarding only.
#include "geometry/geometry.h"
#include "tofkern.h"

namespace geo = tofkern::geometry;

extern "C" {

// The structure is passed by pointer and forwarded as is, so it must stay valid until the call
// returns. `projection` is the output although it comes first.
TOFKERN_API void tofkern_radial_to_cartesian_projection_estimate_scalar(float* projection,
                                                                        const tofkern_intrinsics* intrinsics,
                                                                        uint64_t width, uint64_t height) {
  geo::radial_to_cartesian_projection_estimate_scalar(projection, intrinsics, width, height);
}
TOFKERN_API void tofkern_radial_to_cartesian_projection_estimate_fisheye_scalar(float* projection,
                                                                                const tofkern_intrinsics* intrinsics,
                                                                                uint64_t width, uint64_t height) {
  geo::radial_to_cartesian_projection_estimate_fisheye_scalar(projection, intrinsics, width, height);
}
// Shares its signature with both estimate exports, so the lens model and method are selected
// purely by the name called.
TOFKERN_API void tofkern_radial_to_cartesian_projection_fisheye_scalar(float* projection,
                                                                       const tofkern_intrinsics* intrinsics,
                                                                       uint64_t width, uint64_t height) {
  geo::radial_to_cartesian_projection_fisheye_scalar(projection, intrinsics, width, height);
}

// `projection` is now a const input, so one of the projection exports, or the caller, must have
// filled it first. The image shape is replaced by a plain `count`.
TOFKERN_API void tofkern_radial_to_cartesian_vector_field_float_scalar(const float* projection, float* vectors,
                                                                       float range, uint64_t count) {
  geo::radial_to_cartesian_vector_field_float_scalar(projection, vectors, range, count);
}
// `range` stays a float although the vectors are int16_t; passing an integer range converts
// silently.
TOFKERN_API void tofkern_radial_to_cartesian_vector_field_int16_scalar(const float* projection, int16_t* vectors,
                                                                       float range, uint64_t count) {
  geo::radial_to_cartesian_vector_field_int16_scalar(projection, vectors, range, count);
}
// `z_offset` follows `count`, so this variant only appends to the plain int16 parameter list. If
// the two are swapped, an offset of -5 becomes a count of 2^64 - 5.
TOFKERN_API void tofkern_radial_to_cartesian_vector_field_int16_with_offset_scalar(const float* projection,
                                                                                   int16_t* vectors, float range,
                                                                                   uint64_t count, int16_t z_offset) {
  geo::radial_to_cartesian_vector_field_int16_with_offset_scalar(projection, vectors, range, count, z_offset);
}

// `rotation` has no length argument; the caller must provide all the elements that the mapping
// reads.
TOFKERN_API void tofkern_rotation_mapping_scalar(const float* projection, float* directions, const float* rotation,
                                                 uint64_t count) {
  geo::rotation_mapping_scalar(projection, directions, rotation, count);
}

}  // extern "C"
