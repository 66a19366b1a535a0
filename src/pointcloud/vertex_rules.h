// One pixel of the vertex conversions: phase times the three factors of its
// vector field, or (0, 0, depth code) for the three codes that mean "no
// measurement". The scalar kernels are loops over these; the simd planar
// kernels finish the pixels after their last whole block with them.
#pragma once

#include <cstdint>

#include "common/encodings.h"

namespace tofkern::pointcloud {

struct FloatVertex {
  float x, y, z;
};
struct Int16Vertex {
  int16_t x, y, z;
};

inline FloatVertex float_vertex(int16_t phase, float fx, float fy, float fz) {
  if (is_depth_coded_phase(phase)) return {0.0f, 0.0f, float_depth_code(phase)};
  const float p = static_cast<float>(phase);
  return {p * fx, p * fy, p * fz};
}

// factor x phase as a signed 32-bit product, arithmetic shift by 15, low 16
// bits: rounds toward minus infinity and wraps, never saturates.
inline int16_t fixed_point_product(int32_t factor, int16_t phase) {
  // Wrapping multiplication: (Z + z_offset) x phase can reach 2^31.
  const uint32_t wrapped = static_cast<uint32_t>(factor) * static_cast<uint32_t>(static_cast<int32_t>(phase));
  return static_cast<int16_t>(static_cast<int32_t>(wrapped) >> 15);
}

inline Int16Vertex int16_vertex(int16_t phase, int16_t fx, int16_t fy, int16_t fz) {
  if (is_depth_coded_phase(phase)) return {0, 0, int16_depth_code(phase)};
  return {fixed_point_product(fx, phase), fixed_point_product(fy, phase), fixed_point_product(fz, phase)};
}

// The Z factor of the with-offset field is stored minus z_offset: it is added
// back in 32 bits before the product and taken off again in 16 bits after.
inline Int16Vertex int16_vertex_with_offset(int16_t phase, int16_t fx, int16_t fy, int16_t fz, int16_t z_offset) {
  if (is_depth_coded_phase(phase)) return {0, 0, int16_depth_code(phase)};
  const int32_t full_z = static_cast<int32_t>(fz) + static_cast<int32_t>(z_offset);
  const int16_t z = static_cast<int16_t>(static_cast<int32_t>(fixed_point_product(full_z, phase)) - z_offset);
  return {fixed_point_product(fx, phase), fixed_point_product(fy, phase), z};
}

// Pixels `first` to `count` - 1 into three planes `count` elements apart, one
// by one by the pixel rule `vertex(phase, fx, fy, fz)`.
template <typename T, typename Rule>
inline void planar_pixels(const int16_t* phase, const T* vectors, T* vertices, uint64_t first, uint64_t count,
                          Rule vertex) {
  for (uint64_t k = first; k < count; ++k) {
    const auto v = vertex(phase[k], vectors[k], vectors[count + k], vectors[2 * count + k]);
    vertices[k] = v.x;
    vertices[count + k] = v.y;
    vertices[2 * count + k] = v.z;
  }
}

}  // namespace tofkern::pointcloud
