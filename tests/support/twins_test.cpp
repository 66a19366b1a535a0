// The twin runner's differences: a fault here would let every twin comparison
// pass, so each measure is pinned on the values where it is easy to get wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "twins.h"

using namespace tofkern_test;

// A fault here would hide real differences from the pairs held to a bound of 1. For 0 against
// 32767 the difference modulo 32768 is 1 and the other way round is 32767, so the smaller, 1, is
// reported.
TEST(Twins, PhaseDifferencesWrapAndCodesNeverPassAsPhases) {
  struct Case {
    int16_t a, b;
    int64_t turn;
  };
  // The codes -32766 and -32767 are 1 apart as numbers, yet must give 16384, or a bound of 1 count
  // would accept one code for the other.
  const Case cases[] = {
      {0, 0, 0},           {0, 32767, 1},      {32767, 0, 1},           {100, 16484, 16384},   {5, 6, 1},
      {-32767, -32767, 0}, {-32767, 0, 16384}, {-32766, -32767, 16384}, {32767, -32768, 16384}};
  for (const Case& c : cases) EXPECT_EQ(max_turn_diff(&c.a, &c.b, 1), c.turn) << c.a << " " << c.b;
  const int16_t a[3] = {1, 2, 3}, b[3] = {1, 2, 7};
  EXPECT_EQ(max_diff(a, b, 3), 4);
  EXPECT_EQ(max_diff(a, b, 2), 0);  // only the first n elements count
  EXPECT_EQ(turn_difference(0, 32767), 1);
  EXPECT_EQ(turn_difference(32767, 0), -1);
}

TEST(Twins, FloatsDifferInBitsAndUnitsInTheLastPlace) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float a, b;
    int64_t ulps;
  };
  // Signed zeros map to the same ordered value, so only the floor of 1 tells them apart.
  const Case cases[] = {{1.0f, 1.0f, 0},
                        {0.0f, -0.0f, 1},
                        {nan, nan, 0},
                        {1.0f, std::nextafter(1.0f, 2.0f), 1},
                        {-1.0f, std::nextafter(-1.0f, -2.0f), 1},
                        {std::nextafter(0.0f, 1.0f), std::nextafter(0.0f, -1.0f), 2}};
  for (const Case& c : cases) EXPECT_EQ(max_bits_diff(&c.a, &c.b, 1), c.ulps) << c.a << " " << c.b;
  const float x = 1.0f;
  EXPECT_GT(max_bits_diff(&x, &nan, 1), 0);
}

TEST(Twins, TheRunnerReportsTheLargestDifferenceOfAnyCase) {
  size_t cases = 0, largest_count = 0;
  const int64_t largest = twins_largest_difference([&](const TwinCase& c) {
    ++cases;
    largest_count = std::max(largest_count, c.count);
    // Only one case reports 3 and later ones report 0, so keeping the last result would fail.
    return c.count == 17 && c.offset == 2 ? 3 : 0;
  });
  EXPECT_EQ(largest, 3);
  EXPECT_EQ(cases, awkward_counts().size() * 3);
  EXPECT_EQ(largest_count, size_t{640 * 480});
}
