// Lens geometry: the per-pixel projection from the camera record, the vector
// fields built from it and rotated ray directions. All scalar: they run once
// per camera, not per frame.
#pragma once

#include <cstdint>

#include "tofkern.h"

namespace tofkern::geometry {

void radial_to_cartesian_projection_estimate_scalar(float* projection, const tofkern_intrinsics* intrinsics,
                                                    uint64_t width, uint64_t height);
void radial_to_cartesian_projection_estimate_fisheye_scalar(float* projection, const tofkern_intrinsics* intrinsics,
                                                            uint64_t width, uint64_t height);
void radial_to_cartesian_projection_fisheye_scalar(float* projection, const tofkern_intrinsics* intrinsics,
                                                   uint64_t width, uint64_t height);

void radial_to_cartesian_vector_field_float_scalar(const float* projection, float* vectors, float range,
                                                   uint64_t count);
void radial_to_cartesian_vector_field_int16_scalar(const float* projection, int16_t* vectors, float range,
                                                   uint64_t count);
void radial_to_cartesian_vector_field_int16_with_offset_scalar(const float* projection, int16_t* vectors, float range,
                                                               uint64_t count, int16_t z_offset);

void rotation_mapping_scalar(const float* projection, float* directions, const float* rotation, uint64_t count);

}  // namespace tofkern::geometry
