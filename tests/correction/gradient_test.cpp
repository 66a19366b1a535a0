// Gradient distortion: the map of each monomial against its value at the
// normalised coordinates, rounding and degenerate grids; the corrections'
// pass-through boundary, wrapping, simd against scalar and the contracts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "guard_buffer.h"
#include "planes.h"
#include "tofkern.h"
#include "twins.h"

using namespace tofkern_test;

namespace {

// The prefill of 0x5A5A makes a pixel the generator skips show up as 23130, so a test that expects
// zeros also proves they were written.
std::vector<int16_t> make_map(const std::vector<float>& coefficients, size_t width, size_t height) {
  std::vector<int16_t> map(width * height, 0x5A5A);
  tofkern_gradient_distortion_correction_map_scalar(coefficients.data(), map.data(), width, height);
  return map;
}

// Isolates one monomial: with every other coefficient at zero, the map is that term alone.
std::vector<float> only(size_t index, float value) {
  std::vector<float> c(TOFKERN_GRADIENT_COEFFICIENTS, 0.0f);
  c[index] = value;
  return c;
}

}  // namespace

// Each coefficient drives its own monomial x^i y^j in graded order; computed
// here in double precision, the map agrees within a count (float rounding of
// the coordinates and of the half-count decision).
TEST(GradientMap, EachCoefficientDrivesItsMonomial) {
  // Within a degree the power of x falls as that of y rises, so index 7 is x squared times y. The
  // position in this table is the coefficient's index.
  const int powers[21][2] = {{0, 0}, {1, 0}, {0, 1}, {2, 0}, {1, 1}, {0, 2}, {3, 0}, {2, 1}, {1, 2}, {0, 3}, {4, 0},
                             {3, 1}, {2, 2}, {1, 3}, {0, 4}, {5, 0}, {4, 1}, {3, 2}, {2, 3}, {1, 4}, {0, 5}};
  const size_t width = 33, height = 24;
  // The factor is one over the standard deviation of the indices 0 to n - 1, which gives centred
  // coordinates unit variance. For width 33 it is sqrt(12 / 1088) = 0.105, so x runs from -1.68 to
  // 1.68. A side of 1 would divide by zero.
  const double sx = std::sqrt(12.0 / (width * width - 1.0)), sy = std::sqrt(12.0 / (height * height - 1.0));
  for (size_t index = 0; index < 21; ++index) {
    const float c = 0.1f;
    const std::vector<int16_t> map = make_map(only(index, c), width, height);
    int worst = 0;
    for (size_t r = 0; r < height; ++r) {
      for (size_t col = 0; col < width; ++col) {
        const double x = (col - (width - 1) * 0.5) * sx, y = (r - (height - 1) * 0.5) * sy;
        // One radian is 32768 / (2 pi) = 5215.189 counts. The largest value here is about 0.1 *
        // 1.68^5 * 5215 = 7000, so the expectation needs no 16-bit wrap.
        const double expected = std::round(c * std::pow(x, powers[index][0]) * std::pow(y, powers[index][1]) *
                                           (32768.0 / (2.0 * 3.14159265358979323846)));
        worst = std::max(worst, std::abs(map[r * width + col] - static_cast<int>(expected)));
      }
    }
    EXPECT_LE(worst, 1) << "coefficient " << index;
  }
}

TEST(GradientMap, ConstantTermRoundsHalvesAwayFromZero) {
  // 0.1 gives 521.52 and must round to 522, where truncation would give 521. 10.0 gives 52152,
  // which wraps by 65536 to -13384: map entries wrap over the full 16 bits, not over one turn of
  // 32768.
  for (const auto& [c0, expected] : std::vector<std::pair<float, int16_t>>{
           {0.001f, 5}, {-0.001f, -5}, {0.0f, 0}, {0.1f, 522}, {-0.1f, -522}, {1.0f, 5215}, {10.0f, -13384}}) {
    // Both sides must exceed 1, because a one-pixel side zeroes even the constant term.
    const std::vector<int16_t> map = make_map(only(0, c0), 7, 5);
    for (int16_t m : map) ASSERT_EQ(m, expected) << "c0 " << c0;
  }
}

TEST(GradientMap, LinearTermIsAntisymmetricAboutTheMiddleColumn) {
  // An odd width puts column 50 exactly at x = 0. The last column is at 50 * sqrt(12 / 10200) =
  // 1.715, not sqrt(3) = 1.732, which is about 27 counts less and explains the tolerance of 30
  // below.
  const size_t width = 101, height = 3;
  const std::vector<int16_t> map = make_map(only(1, 0.3f), width, height);
  for (size_t r = 0; r < height; ++r) {
    EXPECT_EQ(map[r * width + 50], 0);
    for (size_t c = 0; c < width; ++c) EXPECT_EQ(map[r * width + c], -map[r * width + width - 1 - c]) << c;
  }
  // x spans about +-sqrt(3): the last column is near 0.3 * sqrt(3) radians.
  EXPECT_NEAR(map[width - 1], 0.3 * std::sqrt(3.0) * 5215.189, 30.0);
}

TEST(GradientMap, OneColumnOrRowGivesAZeroMap) {
  // The constant term is set too: on a larger grid 0.02 alone would add 104 counts, so zero shows
  // that the whole polynomial is dropped.
  std::vector<float> all(TOFKERN_GRADIENT_COEFFICIENTS, 0.02f);
  for (const auto& [w, h] : std::vector<std::pair<size_t, size_t>>{{1, 9}, {9, 1}, {1, 1}}) {
    for (int16_t m : make_map(all, w, h)) ASSERT_EQ(m, 0) << w << "x" << h;
  }
}

TEST(GradientMap, WritesExactlyTheGrid) {
  std::vector<float> all(TOFKERN_GRADIENT_COEFFICIENTS, 0.01f);
  GuardBuffer<int16_t> map(13 * 7);
  tofkern_gradient_distortion_correction_map_scalar(all.data(), map.data(), 13, 7);
  EXPECT_NE(map[13 * 7 - 1], static_cast<int16_t>(0xA5A5));
  // An empty grid in either direction must write nothing; a store to the read-only pages would
  // fault.
  GuardBuffer<int16_t> none(8);
  none.protect_read_only();
  tofkern_gradient_distortion_correction_map_scalar(all.data(), none.data(), 0, 7);
  tofkern_gradient_distortion_correction_map_scalar(all.data(), none.data(), 13, 0);
}

namespace {

using GradientFn = void (*)(const int16_t*, const int16_t*, int16_t*, uint64_t);
// The names are more than labels: the contracts test compares them with "simd" to choose the
// buffer length.
const struct {
  const char* name;
  GradientFn fn;
} kVariants[] = {{"scalar", tofkern_gradient_distortion_correction_scalar},
                 {"simd", tofkern_gradient_distortion_correction_simd}};

struct Case {
  int16_t phase, map, corrected;
};
// Phases up to -32762 are codes and ignore the map. Others become the sum modulo 32768: -32761 + 0
// gives 7, and 16000 + 32767 = 48767 gives 15999.
const Case kCases[] = {
    {-32768, 100, -32768}, {-32767, 100, -32767}, {-32766, -5, -32766}, {-32765, 1, -32765}, {-32764, 7, -32764},
    {-32763, 0, -32763},   {-32762, 9, -32762},   {-32761, 0, 7},       {-1, 0, 32767},      {-1, 1, 0},
    {0, -1, 32767},        {32767, 1, 0},         {32760, 20, 12},      {10, -20, 32758},    {16000, 32767, 15999},
    {500, -32768, 500},
};

}  // namespace

TEST(GradientCorrection, CasesInBothVariants) {
  for (const auto& v : kVariants) {
    for (const Case& c : kCases) {
      // Eight elements for a count of 1, since the simd variant works on a padded length.
      Plane<int16_t> phase(8), map(8), out(8);
      phase[0] = c.phase;
      map[0] = c.map;
      v.fn(phase.data(), map.data(), out.data(), 1);
      EXPECT_EQ(out[0], c.corrected) << v.name << " phase " << c.phase << " map " << c.map;
    }
  }
}

TEST(GradientCorrection, SimdMatchesScalarOnRandomPlanes) {
  EXPECT_EQ(0, twins_largest_difference([](const TwinCase& c) {
              const size_t room = c.room();
              Plane<int16_t> phase(room, c.offset), map(room, c.offset), scalar(room), simd(room);
              fill_int16(phase.data(), room, c.count + 1);
              fill_int16(map.data(), room, c.count + 2);
              // The scalar call covers the whole room while the simd call gets only the count, so
              // the comparison also checks the elements simd processes past the count.
              tofkern_gradient_distortion_correction_scalar(phase.data(), map.data(), scalar.data(), room);
              tofkern_gradient_distortion_correction_simd(phase.data(), map.data(), simd.data(), c.count);
              return max_diff(scalar.data(), simd.data(), room);
            }));
}

TEST(GradientCorrection, InPlaceAndContracts) {
  for (size_t count : {1, 7, 8, 9, 17, 1001}) {
    for (const auto& v : kVariants) {
      const bool simd = std::strcmp(v.name, "simd") == 0;
      const size_t n = simd ? padded(count) : count;
      GuardBuffer<int16_t> phase(n), map(n), out(n);
      fill_int16(phase.data(), n, 4);
      fill_int16(map.data(), n, 5);
      std::vector<int16_t> expected(n);
      tofkern_gradient_distortion_correction_scalar(phase.data(), map.data(), expected.data(), n);
      v.fn(phase.data(), map.data(), out.data(), count);
      EXPECT_EQ(0, std::memcmp(expected.data(), out.data(), n * sizeof(int16_t))) << v.name << " " << count;
      // This call overwrites the phases, so it must come after the expected values and the
      // separate-output run.
      v.fn(phase.data(), map.data(), phase.data(), count);  // in place
      EXPECT_EQ(0, std::memcmp(expected.data(), phase.data(), n * sizeof(int16_t))) << v.name << " in place";
    }
  }
  GuardBuffer<int16_t> phase(8), map(8), out(8);
  out.protect_read_only();
  for (const auto& v : kVariants) v.fn(phase.data(), map.data(), out.data(), 0);
}

// A map from the generator applied to a frame: every valid phase moves by its
// pixel's offset, modulo one turn.
TEST(GradientCorrection, AppliesTheGeneratedMap) {
  const size_t width = 640, height = 480, n = width * height;
  std::vector<float> c(TOFKERN_GRADIENT_COEFFICIENTS);
  fill_float(c.data(), c.size(), 77, -0.02f, 0.02f);
  Plane<int16_t> map(n), phase(n), out(n);
  tofkern_gradient_distortion_correction_map_scalar(c.data(), map.data(), width, height);
  fill_int16(phase.data(), n, 78, 0, 32767);
  tofkern_gradient_distortion_correction_simd(phase.data(), map.data(), out.data(), n);
  for (size_t k = 0; k < n; ++k) {
    // The remainder is shifted into 0..32767 because C++ keeps the dividend's sign. Phase 32760
    // with map 20 gives 12, and 12 - 32760 - 20 = -32768 reduces to 0.
    if (phase[k] <= -32762)
      ASSERT_EQ(out[k], phase[k]) << k;
    else
      ASSERT_EQ(((out[k] - phase[k] - map[k]) % 32768 + 32768) % 32768, 0) << k;
  }
}
