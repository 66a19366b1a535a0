// Vector fields: the stated values at known rays, truncation and 16-bit
// wrapping, the offset form, and exactly `count` elements in each plane.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "guard_buffer.h"
#include "planes.h"
#include "tofkern.h"

using namespace tofkern_test;

namespace {

struct Int16Case {
  float x, y, range;
  int16_t z_offset;
  int16_t expected_x, expected_y, expected_z, expected_z_with_offset;
};

// One pixel through the two int16 builders.
void int16_fields(const Int16Case& c, int16_t plain[3], int16_t offset[3]) {
  const float projection[2] = {c.x, c.y};
  tofkern_radial_to_cartesian_vector_field_int16_scalar(projection, plain, c.range, 1);
  tofkern_radial_to_cartesian_vector_field_int16_with_offset_scalar(projection, offset, c.range, 1, c.z_offset);
}

}  // namespace

TEST(VectorField, FloatFactorsAtKnownRays) {
  const float projection[6] = {0.0f, 0.0f, 1.0f, 0.0f, -0.5f, 0.25f};
  float vectors[9];
  tofkern_radial_to_cartesian_vector_field_float_scalar(projection, vectors, 5.0f, 3);
  // Principal point: X = Y = 0, Z = R / 32768 exactly.
  EXPECT_EQ(vectors[0], 0.0f);
  EXPECT_EQ(vectors[3], 0.0f);
  EXPECT_EQ(vectors[6], 5.0f / 32768.0f);
  // (1, 0): X = Z = R / (32768 sqrt 2), in single precision and this order.
  const float k = 5.0f / (std::sqrt(2.0f) * 32768.0f);
  EXPECT_EQ(vectors[1], k);
  EXPECT_EQ(vectors[4], 0.0f);
  EXPECT_EQ(vectors[7], k);
  // The ray times the factors has length R / 32768: one phase count.
  const double length = std::sqrt(double(vectors[2]) * vectors[2] + double(vectors[5]) * vectors[5] +
                                  double(vectors[8]) * vectors[8]);
  EXPECT_NEAR(length, 5.0 / 32768.0, 1e-10);
  EXPECT_EQ(vectors[2], -0.5f * vectors[8]);
  EXPECT_EQ(vectors[5], 0.25f * vectors[8]);
}

TEST(VectorField, Int16FactorsTruncateAndWrap) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Int16Case cases[] = {
      {0.0f, 0.0f, 5.0f, 1000, 0, 0, 5000, 4000},  // principal point
      {1.0f, 0.0f, 1.0f, 0, 707, 0, 707, 707},     // 707.1 truncated
      {-1.0f, 0.0f, 1.0f, 0, -707, 0, 707, 707},   // toward zero, not down
      {0.0f, -1.0f, 1.0f, 7, 0, -707, 707, 700},
      {0.0f, 0.0f, 40.0f, 10000, 0, 0, -25536, 30000},  // 40000 wraps; the offset keeps it
      {0.0f, 0.0f, 1000.0f, 0, 0, 0, 16960, 16960},     // 1000000 wraps to its low 16 bits
      {0.0f, 0.0f, 1e7f, 0, 0, 0, 0, 0},                // beyond 32 bits: the most negative integer
      {nan, 0.0f, 5.0f, 0, 0, 0, 0, 0},                 // NaN converts like out of range
      {0.3f, 0.4f, 0.0f, -5, 0, 0, 0, 5},               // range 0: zero factors
      // k x 32768 as computed (997.99994, 955.99994...); 1000 R / n would give 998 and 955.
      {0.06334f, 0.0f, 1.0f, -3, 63, 0, 997, 1000},
      {0.306869f, 0.0f, 1.0f, -3, 293, 0, 956, 959},
  };
  for (const Int16Case& c : cases) {
    int16_t plain[3], offset[3];
    int16_fields(c, plain, offset);
    EXPECT_EQ(plain[0], c.expected_x) << c.x << "," << c.y << " R " << c.range;
    EXPECT_EQ(plain[1], c.expected_y) << c.x << "," << c.y << " R " << c.range;
    EXPECT_EQ(plain[2], c.expected_z) << c.x << "," << c.y << " R " << c.range;
    EXPECT_EQ(offset[0], c.expected_x) << "offset form X";
    EXPECT_EQ(offset[1], c.expected_y) << "offset form Y";
    EXPECT_EQ(offset[2], c.expected_z_with_offset) << "offset " << c.z_offset << " R " << c.range;
  }
}

// The int16 factors are (k x 32768) x 1000 with k = R / (32768 n) as computed
// in single precision, not 1000 R / n: on random rays both must match that.
TEST(VectorField, Int16FollowsTheFloatFactorsOrder) {
  const size_t n = 4096;
  std::vector<float> projection(2 * n), floats(3 * n);
  std::vector<int16_t> plain(3 * n), offset(3 * n);
  fill_float(projection.data(), projection.size(), 31, -1.5f, 1.5f);
  const float range = 7.3f;
  tofkern_radial_to_cartesian_vector_field_float_scalar(projection.data(), floats.data(), range, n);
  tofkern_radial_to_cartesian_vector_field_int16_scalar(projection.data(), plain.data(), range, n);
  tofkern_radial_to_cartesian_vector_field_int16_with_offset_scalar(projection.data(), offset.data(), range, n, 3000);
  for (size_t k = 0; k < n; ++k) {
    const float z = floats[2 * n + k];
    ASSERT_EQ(floats[k], projection[2 * k] * z);
    ASSERT_EQ(floats[n + k], projection[2 * k + 1] * z);
    ASSERT_EQ(plain[k], static_cast<int16_t>(static_cast<int32_t>((floats[k] * 32768.0f) * 1000.0f)));
    ASSERT_EQ(plain[n + k], static_cast<int16_t>(static_cast<int32_t>((floats[n + k] * 32768.0f) * 1000.0f)));
    ASSERT_EQ(plain[2 * n + k], static_cast<int16_t>(static_cast<int32_t>((z * 32768.0f) * 1000.0f)));
    ASSERT_EQ(offset[2 * n + k], static_cast<int16_t>(static_cast<int32_t>((z * 32768.0f) * 1000.0f - 3000.0f)));
    ASSERT_EQ(offset[k], plain[k]);
  }
}

// Exactly `count` elements of each plane, any alignment; count 0 writes nothing.
TEST(VectorField, WritesExactlyThreePlanes) {
  for (size_t count : {1, 3, 5, 17}) {
    GuardBuffer<float> projection(2 * count), floats(3 * count);
    GuardBuffer<int16_t> plain(3 * count), offset(3 * count);
    fill_float(projection.data(), 2 * count, count, -1.0f, 1.0f);
    tofkern_radial_to_cartesian_vector_field_float_scalar(projection.data(), floats.data(), 3.0f, count);
    tofkern_radial_to_cartesian_vector_field_int16_scalar(projection.data(), plain.data(), 3.0f, count);
    tofkern_radial_to_cartesian_vector_field_int16_with_offset_scalar(projection.data(), offset.data(), 3.0f, count,
                                                                      -200);
    // The last element of each plane belongs to the last pixel.
    const size_t last = count - 1;
    EXPECT_EQ(floats[2 * count + last] * projection[2 * last], floats[last]);
    EXPECT_EQ(static_cast<int16_t>(plain[2 * count + last] + 200), offset[2 * count + last]);
  }
  GuardBuffer<float> projection(2), floats(3);
  GuardBuffer<int16_t> plain(3);
  floats.protect_read_only();
  plain.protect_read_only();
  tofkern_radial_to_cartesian_vector_field_float_scalar(projection.data(), floats.data(), 3.0f, 0);
  tofkern_radial_to_cartesian_vector_field_int16_scalar(projection.data(), plain.data(), 3.0f, 0);
  tofkern_radial_to_cartesian_vector_field_int16_with_offset_scalar(projection.data(), plain.data(), 3.0f, 0, 9);
}
