// Direction factors: each pixel's ray (x, y, 1) times a 3 x 3 row-major
// matrix, neither normalised nor divided by Z, so that depth along the axis
// times the factors is the rotated point.
#include "geometry/geometry.h"

namespace tofkern::geometry {

void rotation_mapping_scalar(const float* projection, float* directions, const float* rotation, uint64_t count) {
  const float m0 = rotation[0], m1 = rotation[1], m2 = rotation[2];
  const float m3 = rotation[3], m4 = rotation[4], m5 = rotation[5];
  const float m6 = rotation[6], m7 = rotation[7], m8 = rotation[8];
  float* xs = directions;
  float* ys = directions + count;
  float* zs = directions + 2 * count;
  for (uint64_t k = 0; k < count; ++k) {
    const float x = projection[2 * k], y = projection[2 * k + 1];
    // The third column is added unscaled: it is the matrix times z = 1.
    xs[k] = (y * m1 + x * m0) + m2;
    ys[k] = (y * m4 + x * m3) + m5;
    zs[k] = (y * m7 + x * m6) + m8;
  }
}

}  // namespace tofkern::geometry
