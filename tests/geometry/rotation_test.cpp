// Rotation mapping: the matrix times (x, y, 1) in the stated order, three
// planes of exactly `count` elements.
#include <gtest/gtest.h>

#include <vector>

#include "guard_buffer.h"
#include "planes.h"
#include "tofkern.h"

using namespace tofkern_test;

TEST(RotationMapping, KnownMatrices) {
  struct Case {
    const char* what;
    float m[9];
    float x, y;
    float expected[3];
  };
  const Case cases[] = {
      {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0.25f, -0.75f, {0.25f, -0.75f, 1.0f}},
      {"90 degrees about the axis", {0, -1, 0, 1, 0, 0, 0, 0, 1}, 0.25f, -0.75f, {0.75f, 0.25f, 1.0f}},
      {"third column unscaled", {0, 0, 5, 0, 0, 0, 0, 0, 0}, 0.25f, -0.75f, {5.0f, 0.0f, 0.0f}},
      {"rows are rows", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 1.0f, 10.0f, {24.0f, 60.0f, 96.0f}},
  };
  for (const Case& c : cases) {
    const float projection[2] = {c.x, c.y};
    float directions[3];
    tofkern_rotation_mapping_scalar(projection, directions, c.m, 1);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(directions[k], c.expected[k]) << c.what << " plane " << k;
  }
}

// (y m1 + x m0) + m2, not x m0 + y m1 + m2 in another grouping: random
// matrices and rays, every plane of exactly `count` elements.
TEST(RotationMapping, StatedOrderOverExactPlanes) {
  for (size_t count : {1, 2, 5, 1001}) {
    GuardBuffer<float> projection(2 * count), directions(3 * count), matrix(9);
    fill_float(projection.data(), 2 * count, count, -2.0f, 2.0f);
    fill_float(matrix.data(), 9, 77, -1.0f, 1.0f);
    tofkern_rotation_mapping_scalar(projection.data(), directions.data(), matrix.data(), count);
    const float* m = matrix.data();
    for (size_t k = 0; k < count; ++k) {
      const float x = projection[2 * k], y = projection[2 * k + 1];
      ASSERT_EQ(directions[k], (y * m[1] + x * m[0]) + m[2]) << k;
      ASSERT_EQ(directions[count + k], (y * m[4] + x * m[3]) + m[5]) << k;
      ASSERT_EQ(directions[2 * count + k], (y * m[7] + x * m[6]) + m[8]) << k;
    }
  }
  GuardBuffer<float> projection(2), directions(3), matrix(9);
  directions.protect_read_only();
  tofkern_rotation_mapping_scalar(projection.data(), directions.data(), matrix.data(), 0);
}
