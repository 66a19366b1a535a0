// Four-term cyclic error correction: which values pass in each form, wrapping
// at the ends of the turn, the rounding of half counts, the corrections
// against the model, simd against scalar, and the table form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "guard_buffer.h"
#include "planes.h"
#include "tofkern.h"
#include "twins.h"

using namespace tofkern_test;

namespace {

using CyclicFn = void (*)(const int16_t*, int16_t*, const float*, uint64_t);

int16_t correct_one(CyclicFn fn, int16_t p, const float* coefficients) {
  Plane<int16_t> phase(8), out(8);
  phase[0] = p;
  fn(phase.data(), out.data(), coefficients, 1);
  return out[0];
}

constexpr double kPi = 3.14159265358979323846;

// The simd form's arithmetic for one sample, step by step: 2phi reduced on
// the integer phase to within a quarter turn of zero, Taylor polynomials,
// the double angle for 4phi, the terms summed in their order and ties to
// even. For coefficients whose correction stays within 32-bit counts.
int16_t simd_reference(int16_t p, const float* c) {
  if (p < -32762) return p;
  const int d = (2 * p) & 0x7FFF;
  const int r = d <= 8191 ? d : d <= 24575 ? 16384 - d : d - 32768;
  const float sign = (d <= 8191 || d > 24575) ? 1.0f : -1.0f;
  const float x = static_cast<float>(r) * 0.0001917476f;
  const float x2 = x * x, x3 = x2 * x, x5 = x3 * x2, x7 = x5 * x2, x9 = x7 * x2;
  const float x4 = x2 * x2, x6 = x4 * x2, x8 = x6 * x2;
  const float sn = (((x + x3 * -0.16666667f) + x5 * 0.008333333f) + x7 * -0.00019841269f) + x9 * 2.7557319e-6f;
  const float cs = sign * ((((x2 * -0.5f + 1.0f) + x4 * 0.041666668f) + x6 * -0.0013888889f) + x8 * 2.4801588e-5f);
  const float cos4 = cs * cs - sn * sn;
  const float sin4 = (2.0f * sn) * cs;
  const float s = (cos4 * c[2] + (cs * c[0] + sn * c[1])) + sin4 * c[3];
  const int32_t counts = static_cast<int32_t>(std::nearbyint(s * 5215.189f));
  return static_cast<int16_t>(static_cast<int16_t>(p + static_cast<int16_t>(counts)) & 0x7FFF);
}

}  // namespace

TEST(CyclicErrorCorrection, ZeroCoefficientsShowWhatEachFormPasses) {
  const float zero[4] = {0, 0, 0, 0};
  struct Case {
    int16_t phase, scalar, simd;
  };
  const Case cases[] = {
      {0, 0, 0},
      {1, 1, 1},
      {16384, 16384, 16384},
      {32767, 32767, 32767},
      {-1, 32767, 32767},
      {-32761, 7, 7},
      {-32762, -32762, 6},
      {-32763, -32763, -32763},
      {-32764, -32764, -32764},
      {-32765, -32765, -32765},
      {-32766, -32766, -32766},
      {-32767, -32767, -32767},
      {-32768, -32768, -32768},
      {-16384, 16384, 16384},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(correct_one(tofkern_cyclic_error_correction_scalar, c.phase, zero), c.scalar) << c.phase;
    EXPECT_EQ(correct_one(tofkern_cyclic_error_correction_simd, c.phase, zero), c.simd) << c.phase;
  }
  // Every phase comes out unchanged.
  const size_t n = 32768;
  Plane<int16_t> phase(n), scalar(n), simd(n);
  for (size_t k = 0; k < n; ++k) phase[k] = static_cast<int16_t>(k);
  tofkern_cyclic_error_correction_scalar(phase.data(), scalar.data(), zero, n);
  tofkern_cyclic_error_correction_simd(phase.data(), simd.data(), zero, n);
  EXPECT_EQ(0, std::memcmp(phase.data(), scalar.data(), n * sizeof(int16_t)));
  EXPECT_EQ(0, std::memcmp(phase.data(), simd.data(), n * sizeof(int16_t)));
}

// Each coefficient moves the phase by its harmonic: at p = 0 and a quarter of
// the second harmonic's period (p = 4096, 2phi = pi/2, 4phi = pi) the
// corrections are +-c * 5215.189, wrapped into the turn.
TEST(CyclicErrorCorrection, EachCoefficientAtKnownAngles) {
  struct Case {
    int index;
    int16_t phase;
    int expected;  // before wrapping
  };
  const float c = 0.02f;  // 104.3 counts
  const Case cases[] = {{0, 0, 104},
                        {1, 0, 0},
                        {2, 0, 104},
                        {3, 0, 0},
                        {0, 4096, 4096},
                        {1, 4096, 4200},
                        {2, 4096, 3992},
                        {3, 4096, 4096},
                        {0, 8192, 8088},
                        {2, 8192, 8296},
                        {0, 32767, 32767 + 104},
                        {2, 1, 105},
                        {0, 16384, 16488},
                        {3, 2048, 2048 + 104}};
  for (const Case& k : cases) {
    float coefficients[4] = {0, 0, 0, 0};
    coefficients[k.index] = c;
    for (CyclicFn fn : {tofkern_cyclic_error_correction_scalar, tofkern_cyclic_error_correction_simd})
      EXPECT_EQ(correct_one(fn, k.phase, coefficients), k.expected & 0x7FFF)
          << "coefficient " << k.index << " phase " << k.phase
          << (fn == tofkern_cyclic_error_correction_simd ? " simd" : " scalar");
  }
}

TEST(CyclicErrorCorrection, WrapsAtBothEndsOfTheTurn) {
  const float down[4] = {-0.01f, 0, 0, 0};  // -52 counts near 0
  const float up[4] = {0.01f, 0, 0, 0};
  for (CyclicFn fn : {tofkern_cyclic_error_correction_scalar, tofkern_cyclic_error_correction_simd}) {
    EXPECT_EQ(correct_one(fn, 3, down), 32768 + 3 - 52);
    EXPECT_EQ(correct_one(fn, 32760, up), 32760 + 52 - 32768);
    EXPECT_EQ(correct_one(fn, -5, up), 32768 - 5 + 52 - 32768);  // -5 is a phase below 0
  }
}

// A correction of exactly k + 1/2 counts: the scalar form rounds away from
// zero, the simd form to the even neighbour. At p = 0 both evaluate s = c0.
TEST(CyclicErrorCorrection, HalfCountsRoundAwayInScalarAndToEvenInSimd) {
  int found = 0;
  for (int k = -20; k < 20; ++k) {
    const float half = k + 0.5f;
    float c0 = half / 5215.189f;
    for (int step = 0; step < 8 && c0 * 5215.189f != half; ++step)
      c0 = std::nextafter(c0, (c0 * 5215.189f < half) ? 1.0f : -1.0f);
    if (c0 * 5215.189f != half) continue;
    ++found;
    const float coefficients[4] = {c0, 0, 0, 0};
    const int away = k >= 0 ? k + 1 : k;  // round(k + 0.5) away from zero
    const int even = (k % 2 == 0) ? k : k + 1;
    EXPECT_EQ(correct_one(tofkern_cyclic_error_correction_scalar, 0, coefficients), away & 0x7FFF) << half;
    EXPECT_EQ(correct_one(tofkern_cyclic_error_correction_simd, 0, coefficients), even & 0x7FFF) << half;
  }
  std::printf("%d exact half-count corrections tried\n", found);
  EXPECT_GE(found, 4) << "too few exact half-count coefficients found";
}

// Against the model in double precision over every phase: the scalar form is
// within a count of round(c . harmonics), the simd form within a count of the
// scalar form, and identical wherever the codes pass.
TEST(CyclicErrorCorrection, FormsAgreeWithTheModelAndEachOther) {
  const float sets[][4] = {{0.05f, -0.03f, 0.01f, 0.02f}, {-0.2f, 0.1f, 0.05f, -0.07f}, {1e-4f, 0, 0, -2e-4f}};
  const size_t n = 65536;
  Plane<int16_t> phase(n), scalar(n), simd(n);
  for (size_t k = 0; k < n; ++k) phase[k] = static_cast<int16_t>(k - 32768);
  for (const auto& c : sets) {
    tofkern_cyclic_error_correction_scalar(phase.data(), scalar.data(), c, n);
    tofkern_cyclic_error_correction_simd(phase.data(), simd.data(), c, n);
    int model_worst = 0, simd_worst = 0, simd_differ = 0;
    for (size_t k = 0; k < n; ++k) {
      const int p = phase[k];
      if (p <= -32763) {
        ASSERT_EQ(scalar[k], p);
        ASSERT_EQ(simd[k], p);
        continue;
      }
      ASSERT_GE(simd[k], 0);
      if (p == -32762) {
        ASSERT_EQ(scalar[k], p);
        continue;
      }
      ASSERT_GE(scalar[k], 0);
      const double phi = p * 2.0 * kPi / 32768.0;
      const double model = (c[0] * std::cos(2 * phi) + c[1] * std::sin(2 * phi) + c[2] * std::cos(4 * phi) +
                            c[3] * std::sin(4 * phi)) *
                           32768.0 / (2.0 * kPi);
      model_worst = std::max(model_worst,
                             std::abs(turn_difference(scalar[k], p + static_cast<int>(std::lround(model)))));
      const int d = std::abs(turn_difference(simd[k], scalar[k]));
      simd_worst = std::max(simd_worst, d);
      simd_differ += d != 0;
    }
    std::printf("coefficients %g %g %g %g: scalar vs model at most %d, simd vs scalar at most %d in %d values\n", c[0],
                c[1], c[2], c[3], model_worst, simd_worst, simd_differ);
    EXPECT_LE(model_worst, 1) << c[0];
    EXPECT_LE(simd_worst, 1) << c[0];
    EXPECT_LT(simd_differ, 512) << c[0];  // 1 in 128 at most: only values near a half count
  }
}

// Bit for bit against the steps above over every value. Large coefficients
// magnify every rounding of the polynomials and of the sum, so a change in
// the order of the operations shows even where it stays within a count.
TEST(CyclicErrorCorrection, SimdFollowsItsPolynomialsBitForBit) {
  const float sets[][4] = {{0.05f, -0.03f, 0.01f, 0.02f}, {3.0f, -2.0f, 1.5f, 4.0f}, {-0.7f, 0.9f, -1.1f, 0.3f}};
  const size_t n = 65536;
  Plane<int16_t> phase(n), simd(n);
  for (size_t k = 0; k < n; ++k) phase[k] = static_cast<int16_t>(k - 32768);
  for (const auto& c : sets) {
    tofkern_cyclic_error_correction_simd(phase.data(), simd.data(), c, n);
    for (size_t k = 0; k < n; ++k)
      ASSERT_EQ(simd[k], simd_reference(phase[k], c)) << "phase " << phase[k] << ", c0 " << c[0];
  }
}

TEST(CyclicErrorCorrection, SimdMatchesScalarOnRandomPlanes) {
  const float coefficients[4] = {0.03f, 0.04f, -0.02f, 0.01f};
  EXPECT_LE(twins_largest_difference(
                [&](const TwinCase& c) {
                  const size_t room = c.room();
                  Plane<int16_t> phase(room, c.offset), scalar(room), simd(room);
                  fill_int16(phase.data(), room, c.count + 5);
                  tofkern_cyclic_error_correction_scalar(phase.data(), scalar.data(), coefficients, room);
                  tofkern_cyclic_error_correction_simd(phase.data(), simd.data(), coefficients, c.count);
                  // -32762: a code the scalar form passes, a phase the simd form corrects.
                  for (size_t k = 0; k < room; ++k) {
                    if (phase[k] != -32762) continue;
                    EXPECT_EQ(scalar[k], -32762);
                    EXPECT_GE(simd[k], 0);
                    simd[k] = scalar[k];
                  }
                  return max_turn_diff(scalar.data(), simd.data(), room);
                },
                {0, 2}),
            kCyclicErrorSimdBound);
}

TEST(CyclicErrorCorrection, InPlaceAndContracts) {
  const float c[4] = {0.03f, 0.04f, -0.02f, 0.01f};
  for (size_t count : {1, 7, 8, 9, 17, 1001}) {
    for (CyclicFn fn : {tofkern_cyclic_error_correction_scalar, tofkern_cyclic_error_correction_simd}) {
      const size_t n = fn == tofkern_cyclic_error_correction_simd ? padded(count) : count;
      GuardBuffer<int16_t> phase(n), out(n);
      GuardBuffer<float> coefficients(4);
      std::memcpy(coefficients.data(), c, sizeof c);
      fill_int16(phase.data(), n, 21);
      fn(phase.data(), out.data(), coefficients.data(), count);
      fn(phase.data(), phase.data(), coefficients.data(), count);
      EXPECT_EQ(0, std::memcmp(out.data(), phase.data(), n * sizeof(int16_t))) << count;
    }
  }
  GuardBuffer<int16_t> phase(8), out(8);
  out.protect_read_only();
  tofkern_cyclic_error_correction_scalar(phase.data(), out.data(), c, 0);
  tofkern_cyclic_error_correction_simd(phase.data(), out.data(), c, 0);
}

// The table form is one lookup: any table, any alignment, exactly `count`.
TEST(CyclicErrorLut, LooksUpEveryValue) {
  std::vector<int16_t> lut(TOFKERN_CYCLIC_ERROR_LUT_ENTRIES);
  for (size_t k = 0; k < lut.size(); ++k) lut[k] = static_cast<int16_t>(k * 40503u + 7);  // a scrambled table
  const size_t n = 65536 + 3;
  for (size_t offset : {0, 2}) {
    Plane<int16_t> phase(n, offset), out(n, offset);
    for (size_t k = 0; k < n; ++k) phase[k] = static_cast<int16_t>(k * 7919u);
    tofkern_cyclic_error_correction_lut(phase.data(), out.data(), lut.data(), n);
    for (size_t k = 0; k < n; ++k) ASSERT_EQ(out[k], lut[static_cast<uint16_t>(phase[k]) ^ 0x8000u]) << k;
  }
  for (size_t count : {1, 7, 9}) {
    GuardBuffer<int16_t> phase(count), out(count), table(lut.size());
    std::memcpy(table.data(), lut.data(), lut.size() * sizeof(int16_t));
    fill_int16(phase.data(), count, 3);
    tofkern_cyclic_error_correction_lut(phase.data(), out.data(), table.data(), count);
    tofkern_cyclic_error_correction_lut(phase.data(), phase.data(), table.data(), count);  // in place
    EXPECT_EQ(0, std::memcmp(out.data(), phase.data(), count * sizeof(int16_t)));
  }
  GuardBuffer<int16_t> phase(8), out(8);
  out.protect_read_only();
  tofkern_cyclic_error_correction_lut(phase.data(), out.data(), lut.data(), 0);
}
