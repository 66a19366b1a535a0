// Parallax correction: the record's geometry, the light on the optical axis,
// closed-form cases along and across the baseline, the correction checked
// against the spheroid geometry for float and int16 vector fields, simd
// against scalar, and the buffer contracts (the simd form reads eight
// elements of each vector plane per block).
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
#include "vector_fields.h"

using namespace tofkern_test;

namespace {

using FloatCorrectionFn = void (*)(const int16_t*, int16_t*, const float*, const float*, uint64_t);
using Int16CorrectionFn = void (*)(const int16_t*, int16_t*, const float*, const int16_t*, uint64_t);

const struct {
  const char* name;
  FloatCorrectionFn fn;
} kFloatVariants[] = {{"float scalar", tofkern_parallax_correction_with_float_vectors_scalar},
                      {"float simd", tofkern_parallax_correction_with_float_vectors_simd}};
const struct {
  const char* name;
  Int16CorrectionFn fn;
} kInt16Variants[] = {{"int16 scalar", tofkern_parallax_correction_with_int16_vectors_scalar},
                      {"int16 simd", tofkern_parallax_correction_with_int16_vectors_simd}};

struct Record {
  float d[TOFKERN_PARALLAX_DATA_FLOATS];
};

Record float_record(tofkern_light_position light, const Camera& cam, float pixel_size, float range) {
  Record r;
  tofkern_generate_parallax_data_for_float_vectors_scalar(r.d, light, cam.record, pixel_size, range);
  return r;
}
Record int16_record(tofkern_light_position light, const Camera& cam, float pixel_size, float range) {
  Record r;
  tofkern_generate_parallax_data_for_int16_vectors_scalar(r.d, light, cam.record, pixel_size, range);
  return r;
}

struct Vec {
  double x, y, z;
};
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The light relative to the optical centre, in counts. The optical centre
// lies the mean focal length (in pixels, times the pitch) in front of the
// sensor centre, offset across by the principal point's distance from the
// middle of the pixel grid.
Vec baseline_counts(tofkern_light_position light, const Camera& cam, double pixel_size, double range) {
  const double ocx = pixel_size * (cam.record[4] - (cam.record[0] * 0.5 - 0.5));
  const double ocy = pixel_size * (cam.record[5] - (cam.record[1] * 0.5 - 0.5));
  const double ocz = pixel_size * (cam.record[2] + cam.record[3]) * 0.5;
  const double k = 16384.0 / range;
  return {(light.x - ocx) * k, (light.y - ocy) * k, (light.z - ocz) * k};
}

// A camera whose principal point is the middle of the grid and whose optical
// centre lies `f x pixel_size` along the axis: light (bx, by, f x pixel_size)
// is the baseline (bx, by, 0).
const float kRange = 10.0f;               // 1638.4 counts per unit
const float kPixelSize = 1.0f / 1024.0f;  // exact in binary
Camera centred_camera() { return pinhole_camera(64, 48, 80.0f, 80.0f, 31.5f, 23.5f); }
tofkern_light_position light_across(float counts_x, float counts_y = 0.0f) {
  return {counts_x / 1638.4f, counts_y / 1638.4f, 80.0f * kPixelSize};
}

// Applies every float variant to single pixels with vector v (unit direction
// times range / 32768) and returns their outputs.
std::vector<int16_t> correct_float_pixel(const Record& rec, Vec direction, int16_t p) {
  const double n = std::sqrt(dot(direction, direction));
  std::vector<int16_t> outputs;
  for (const auto& v : kFloatVariants) {
    Plane<float> vectors(3 * 8 + 8);
    Plane<int16_t> phase(8), out(8);
    phase[0] = p;
    vectors[0] = static_cast<float>(direction.x / n * kRange / 32768.0);
    vectors[1] = static_cast<float>(direction.y / n * kRange / 32768.0);
    vectors[2] = static_cast<float>(direction.z / n * kRange / 32768.0);
    v.fn(phase.data(), out.data(), rec.d, vectors.data(), 1);
    outputs.push_back(out[0]);
  }
  return outputs;
}

}  // namespace

// Entries 1..6 are u u^T, 7..12 the rest of the identity, both times vscale^2,
// 13..15 half the baseline over vscale and 0 its square over four: checked
// against the geometry for lights off the axis, on it, and at the optical
// centre, with both vector scales.
TEST(ParallaxRecord, HoldsTheProjectorsAndTheCentre) {
  const Camera cam = pinhole_camera(320, 240, 250.0f, 252.0f, 161.25f, 118.5f);
  const float pixel_size = 1.5e-5f, range = 7.5f;
  // The optical centre as the generator computes it, so that a light placed
  // there is exactly on the axis.
  const float ocx = (161.25f - 159.5f) * pixel_size, ocy = (118.5f - 119.5f) * pixel_size;
  const float ocz = (252.0f + 250.0f) * 0.5f * pixel_size;
  const tofkern_light_position lights[] = {
      {0.02f, 0.0f, 0.0f},    {-0.01f, 0.015f, 0.003f},
      {0.0f, -0.03f, -0.01f}, {ocx, ocy, 0.05f},  // on the axis, in front
      {ocx, ocy, -0.05f},                         // on the axis, behind
      {ocx, ocy, ocz},                            // zero baseline
  };
  for (const auto& light : lights) {
    for (bool int16 : {false, true}) {
      const Record rec = int16 ? int16_record(light, cam, pixel_size, range)
                               : float_record(light, cam, pixel_size, range);
      const double vscale = int16 ? 0.001 / range : 32768.0 / range, v2 = vscale * vscale;
      const Vec P = baseline_counts(light, cam, pixel_size, range);
      const double len = std::sqrt(dot(P, P));
      // Float rounding of the inputs: a few ulps of the largest term in P.
      const double slack = 1e-6 * (std::abs(light.x) + std::abs(light.y) + std::abs(light.z) + ocz) * 16384.0 / range;
      for (float e : rec.d) ASSERT_TRUE(std::isfinite(e)) << light.x << " " << light.y << " " << light.z;
      EXPECT_NEAR(rec.d[0], dot(P, P) * 0.25, 1e-5 * dot(P, P) + slack * slack);
      EXPECT_NEAR(rec.d[13], P.x * 0.5 / vscale, slack / vscale);
      EXPECT_NEAR(rec.d[14], P.y * 0.5 / vscale, slack / vscale);
      EXPECT_NEAR(rec.d[15], P.z * 0.5 / vscale, slack / vscale);
      // u: along P, or along the axis when P has nothing across it.
      const bool on_axis = std::hypot(P.x, P.y) <= slack;
      const Vec u = on_axis ? Vec{0, 0, P.z >= 0 ? 1.0 : -1.0} : Vec{P.x / len, P.y / len, P.z / len};
      const double along[6] = {u.x * u.y, u.x * u.z, u.y * u.z, u.x * u.x, u.y * u.y, u.z * u.z};
      const double identity[6] = {0, 0, 0, 1, 1, 1};
      for (int n = 0; n < 6; ++n) {
        EXPECT_NEAR(rec.d[1 + n] / v2, along[n], 1e-5) << "entry " << 1 + n << " light " << light.x << " " << light.z;
        EXPECT_NEAR(rec.d[7 + n] / v2, identity[n] - along[n], 1e-5) << "entry " << 7 + n;
      }
    }
  }
}

// The simple case exactly: a baseline along x gives u = (1,0,0), w = (0,-1,0)
// and t = (0,0,-1).
TEST(ParallaxRecord, BaselineAlongX) {
  const Record rec = float_record(light_across(100.0f), centred_camera(), kPixelSize, kRange);
  const float v2 = (32768.0f / kRange) * (32768.0f / kRange);
  const float px = 100.0f / 1638.4f * (16384.0f / kRange);
  const float expected[16] = {
      px * px * 0.25f, 0, 0, 0, v2, 0, 0, 0, 0, 0, 0, v2, v2, px * 0.5f * (1.0f / (32768.0f / kRange)), 0, 0};
  for (int n = 0; n < 16; ++n) EXPECT_EQ(rec.d[n], expected[n]) << "entry " << n;
}

// A light on the optical axis has no direction across the baseline; the
// record still holds the exact projectors, u = (0, 0, +-1).
TEST(ParallaxRecord, LightOnTheAxisGivesAFiniteRecord) {
  const Camera cam = centred_camera();
  for (float z_counts : {0.0f, 250.0f, -250.0f}) {
    const tofkern_light_position light{0.0f, 0.0f, 80.0f * kPixelSize + z_counts / 1638.4f};
    for (bool int16 : {false, true}) {
      const Record rec = int16 ? int16_record(light, cam, kPixelSize, kRange)
                               : float_record(light, cam, kPixelSize, kRange);
      const float vscale = int16 ? 0.001f / kRange : 32768.0f / kRange, v2 = vscale * vscale;
      const float pz = (80.0f * kPixelSize * -1.0f * 1.0f + light.z) * (16384.0f / kRange);
      const float expected[16] = {
          pz * pz * 0.25f, 0, 0, 0, 0, 0, v2, 0, 0, 0, v2, v2, 0, 0, 0, pz * 0.5f * (1.0f / vscale)};
      for (int n = 0; n < 16; ++n) EXPECT_EQ(rec.d[n], expected[n]) << "z " << z_counts << " entry " << n;
    }
  }
}

// Light at the optical centre: every phase comes back as itself, or one less
// through the final truncation, over a whole float field, and over int16
// vectors whose length is exactly 1000 x range.
TEST(ParallaxCorrection, ZeroBaselineLeavesPhasesUnchanged) {
  const Camera cam = pinhole_camera(640, 480, 520.0f, 521.0f, 322.0f, 236.5f);
  const float pixel_size = 1.0e-5f, range = 5.2f;
  const float ox = (322.0f - (640.0f * 0.5f - 0.5f)) * pixel_size, oy = (236.5f - (480.0f * 0.5f - 0.5f)) * pixel_size;
  const float oz = (521.0f + 520.0f) * 0.5f * pixel_size;
  const tofkern_light_position light{ox, oy, oz};
  const size_t n = cam.width() * cam.height();
  Plane<int16_t> phase(n), out(n);
  fill_int16(phase.data(), n, 31, 0, 32767);
  const std::vector<float> field = float_vector_field(cam, range);
  const Record frec = float_record(light, cam, pixel_size, range);
  ASSERT_EQ(frec.d[0], 0.0f);
  for (const auto& v : kFloatVariants) {
    v.fn(phase.data(), out.data(), frec.d, field.data(), n);
    for (size_t k = 0; k < n; ++k) {
      const int p = phase[k];
      ASSERT_TRUE(out[k] == p || (p > 0 && out[k] == p - 1)) << v.name << " phase " << p << " got " << out[k];
    }
  }
  // Int16 vectors of exact length 5200: along the axis and along Pythagorean
  // directions.
  const int16_t xs[8] = {0, 3120, 0, -3120, 1200, -1200, 0, 2000};
  const int16_t ys[8] = {0, 0, -3120, 0, 1600, -1600, 2000, 0};
  const int16_t zs[8] = {5200, 4160, 4160, 4160, 4800, 4800, 4800, 4800};
  std::vector<int16_t> vectors(3 * 8 + 8);
  for (int i = 0; i < 8; ++i) {
    vectors[i] = xs[i];
    vectors[8 + i] = ys[i];
    vectors[16 + i] = zs[i];
  }
  const Record irec = int16_record(light, cam, pixel_size, range);
  for (const auto& v : kInt16Variants) {
    for (int p0 = 0; p0 < 32768; p0 += 8 * 97) {
      Plane<int16_t> ph(8), o(8);
      for (int i = 0; i < 8; ++i) ph[i] = static_cast<int16_t>(std::min(32767, p0 + 13 * i));
      v.fn(ph.data(), o.data(), irec.d, vectors.data(), 8);
      for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(o[i] == ph[i] || (ph[i] > 0 && o[i] == ph[i] - 1))
            << v.name << " phase " << ph[i] << " got " << o[i];
    }
  }
}

// With a baseline of 100 counts along x: along the baseline toward the light
// the phase gains |P|, away from it it loses |P|, across it p becomes
// (p^2 - |P|^2) / p, and a path shorter than the baseline passes unchanged.
TEST(ParallaxCorrection, ClosedFormCases) {
  const Record rec = float_record(light_across(100.0f), centred_camera(), kPixelSize, kRange);
  struct Case {
    Vec direction;
    int16_t phase;
    double expected;  // before truncation; a value exactly integral may come out one lower
  };
  const Case cases[] = {
      {{1, 0, 0}, 1000, 1100},   {{-1, 0, 0}, 1000, 900}, {{0, 0, 1}, 1000, 990},     {{0, 1, 0}, 1000, 990},
      {{1, 0, 0}, 32700, 32800}, {{0, 0, 1}, 200, 150},   {{-1, 0, 0}, 30000, 29900}, {{0, 0, 1}, 99, 99},
      {{1, 0, 0}, 0, 0},         {{0, 0, 1}, 50, 50},
  };
  for (const Case& c : cases) {
    const std::vector<int16_t> got = correct_float_pixel(rec, c.direction, c.phase);
    const int hi = static_cast<int>(std::floor(c.expected + 1e-3)) & 0x7FFF;
    const int lo = static_cast<int>(std::floor(c.expected - 1e-3)) & 0x7FFF;
    for (size_t v = 0; v < got.size(); ++v)
      EXPECT_TRUE(got[v] == hi || got[v] == lo)
          << kFloatVariants[v].name << " phase " << c.phase << " expected about " << c.expected << " got " << got[v];
  }
}

// A zero vector, or a phase exactly at the baseline (q equal to entry 0),
// gives 0 through the conversion of a NaN or infinity.
TEST(ParallaxCorrection, DegenerateVectorsGiveZero) {
  const Record rec = float_record(light_across(100.0f), centred_camera(), kPixelSize, kRange);
  for (const auto& v : kFloatVariants) {
    Plane<float> vectors(3 * 8 + 8);
    Plane<int16_t> phase(8), out(8);
    phase[0] = 5000;
    v.fn(phase.data(), out.data(), rec.d, vectors.data(), 1);
    EXPECT_EQ(out[0], 0) << v.name;
  }
}

// For points along each pixel's ray, at random distances, the measured phase
// is the path length optical centre -> point -> light in counts. The
// correction must return twice the distance along the vector (the phase that
// the vector turns into the point): truncated, so within one count below it.
// For int16 vectors,
// whose length deviates from 1000 x range by their truncation, the distance
// is measured in units of the stored vector.
template <typename VectorT, typename Fn>
void check_geometry(const char* name, Fn fn, const std::vector<VectorT>& field, const Record& rec, const Camera& cam,
                    tofkern_light_position light, double vscale, double* worst) {
  const size_t count = cam.width() * cam.height();
  const Vec P = baseline_counts(light, cam, kPixelSize, kRange);
  const double len = std::sqrt(dot(P, P));
  Plane<int16_t> phase(count + 8), out(count + 8);
  std::vector<double> expected(count, -1.0);
  std::mt19937_64 rng(count + static_cast<uint64_t>(len));
  std::uniform_real_distribution<double> pick(len + 20.0, 32000.0);
  for (size_t i = 0; i < count; ++i) {
    const Vec w{field[i] * vscale, field[count + i] * vscale, field[2 * count + i] * vscale};
    const double lambda = std::sqrt(dot(w, w));
    // The point sigma w has path sigma lambda + |sigma w - P| = p.
    const int p = static_cast<int>(pick(rng));
    const double sigma = (double(p) * p - dot(P, P)) / (2.0 * (p * lambda - dot(w, P)));
    phase[i] = static_cast<int16_t>(p);
    if (2.0 * sigma < 32766.0) expected[i] = 2.0 * sigma;
    const Vec point{sigma * w.x, sigma * w.y, sigma * w.z};
    const Vec to_light{point.x - P.x, point.y - P.y, point.z - P.z};
    ASSERT_NEAR(sigma * lambda + std::sqrt(dot(to_light, to_light)), p, 1e-6 * p);
  }
  fn(phase.data(), out.data(), rec.d, field.data(), count);
  size_t checked = 0;
  for (size_t i = 0; i < count; ++i) {
    if (expected[i] < 0) continue;
    ++checked;
    // Truncation: floor(2 sigma), give or take the float rounding of r.
    const double error = expected[i] - out[i];
    const double rounding = 2e-6 * expected[i];
    *worst = std::max(*worst, error);
    ASSERT_TRUE(error > -rounding && error < 1.0 + rounding)
        << name << " pixel " << i << " phase " << phase[i] << " expected " << expected[i] << " got " << out[i];
  }
  EXPECT_GT(checked, count / 2) << name;
}

TEST(ParallaxCorrection, ReturnsTwiceTheDistanceToTheLitPoint) {
  const Camera cam = pinhole_camera(80, 60, 70.0f, 72.0f, 41.0f, 28.5f);
  const std::vector<float> ffield = float_vector_field(cam, kRange);
  const std::vector<int16_t> ifield = int16_vector_field(cam, kRange);
  const double ocz = (70.0 + 72.0) * 0.5 * kPixelSize;
  const double ocx = (41.0 - 39.5) * kPixelSize, ocy = (28.5 - 29.5) * kPixelSize;
  const tofkern_light_position lights[] = {
      {0.03f, 0.0f, static_cast<float>(ocz)},  // beside the lens, 49 counts
      {-0.05f, 0.04f, 0.01f},                  // off to a corner and forward
      {0.2f, -0.1f, 0.0f},                     // a wide baseline, 366 counts
      {static_cast<float>(ocx), static_cast<float>(ocy), static_cast<float>(ocz + 0.06)},  // on the axis
  };
  for (const auto& light : lights) {
    const Record frec = float_record(light, cam, kPixelSize, kRange);
    const Record irec = int16_record(light, cam, kPixelSize, kRange);
    for (const auto& v : kFloatVariants) {
      double worst = 0;
      check_geometry(v.name, v.fn, ffield, frec, cam, light, 32768.0 / kRange, &worst);
      std::printf("%s, light (%g, %g, %g): at most %.4f counts below twice the distance\n", v.name, light.x, light.y,
                  light.z, worst);
    }
    for (const auto& v : kInt16Variants) {
      double worst = 0;
      check_geometry(v.name, v.fn, ifield, irec, cam, light, 0.001 / kRange, &worst);
      std::printf("%s, light (%g, %g, %g): at most %.4f counts below twice the distance\n", v.name, light.x, light.y,
                  light.z, worst);
    }
  }
}

// The simd forms differ from the scalar ones only through the reciprocal
// estimates and the grouping of the quadratic forms: by one count at most
// for a baseline of a few hundred counts, codes and short paths identical.
TEST(ParallaxCorrection, SimdMatchesScalarWithinOneCount) {
  const Camera cam = pinhole_camera(640, 480, 520.0f, 520.0f, 319.5f, 239.5f);
  const std::vector<float> ffield = float_vector_field(cam, kRange, 0);
  const std::vector<int16_t> ifield = int16_vector_field(cam, kRange, 0);
  const size_t frame = cam.width() * cam.height();
  const Record frec = float_record({0.04f, -0.02f, 0.005f}, cam, kPixelSize, kRange);
  const Record irec = int16_record({0.04f, -0.02f, 0.005f}, cam, kPixelSize, kRange);
  size_t differ = 0, compared = 0;
  const int64_t worst = twins_largest_difference(
      [&](const TwinCase& c) {
        const size_t count = c.count, offset = c.offset, room = c.room();
        // A field for `count` pixels: the first `count` vectors of each plane.
        Plane<float> fvec(3 * count + 8, offset * 2);
        Plane<int16_t> ivec(3 * count + 8, offset);
        for (size_t plane = 0; plane < 3; ++plane)
          for (size_t i = 0; i < count; ++i) {
            fvec[plane * count + i] = ffield[plane * frame + i % frame];
            ivec[plane * count + i] = ifield[plane * frame + i % frame];
          }
        for (size_t i = 3 * count; i < 3 * count + 8; ++i) fvec[i] = 1e-4f, ivec[i] = 1000;
        Plane<int16_t> phase(room, offset), scalar(room), simd(room);
        fill_int16(phase.data(), room, count + 41);
        int64_t largest = 0;
        for (int form = 0; form < 2; ++form) {
          // The scalar reference for the padded lanes reads the same elements the
          // simd block does: plane k at k x count + i.
          for (size_t i = 0; i < room; ++i) {
            if (form == 0) {
              Plane<float> one(3 + 8);
              one[0] = fvec[i], one[1] = fvec[count + i], one[2] = fvec[2 * count + i];
              tofkern_parallax_correction_with_float_vectors_scalar(&phase[i], &scalar[i], frec.d, one.data(), 1);
            } else {
              Plane<int16_t> one(3 + 8);
              one[0] = ivec[i], one[1] = ivec[count + i], one[2] = ivec[2 * count + i];
              tofkern_parallax_correction_with_int16_vectors_scalar(&phase[i], &scalar[i], irec.d, one.data(), 1);
            }
          }
          if (form == 0)
            tofkern_parallax_correction_with_float_vectors_simd(phase.data(), simd.data(), frec.d, fvec.data(), count);
          else
            tofkern_parallax_correction_with_int16_vectors_simd(phase.data(), simd.data(), irec.d, ivec.data(), count);
          // Codes pass both twins unchanged (a code the scalar twin changed counts
          // as half a turn); max_turn_diff checks the simd side.
          for (size_t k = 0; k < room; ++k) {
            if (phase[k] < 0) largest = std::max<int64_t>(largest, scalar[k] == phase[k] ? 0 : 16384);
            differ += scalar[k] != simd[k];
            ++compared;
          }
          largest = std::max(largest, max_turn_diff(scalar.data(), simd.data(), room));
        }
        return largest;
      },
      {0, 2});
  EXPECT_LE(worst, kParallaxSimdBound);
  std::printf("simd against scalar: %zu of %zu phases differ, by at most %lld\n", differ, compared,
              static_cast<long long>(worst));
}

TEST(ParallaxCorrection, InPlaceAndContracts) {
  const Camera cam = pinhole_camera(41, 25, 40.0f, 40.0f, 20.0f, 12.0f);
  const std::vector<float> ffield = float_vector_field(cam, kRange, 0);
  const std::vector<int16_t> ifield = int16_vector_field(cam, kRange, 0);
  const size_t frame = cam.width() * cam.height();
  const Record frec = float_record({0.03f, 0.01f, 0.0f}, cam, kPixelSize, kRange);
  const Record irec = int16_record({0.03f, 0.01f, 0.0f}, cam, kPixelSize, kRange);
  for (size_t count : {1, 7, 8, 9, 17, 1001}) {
    for (bool simd : {false, true}) {
      const size_t n = simd ? padded(count) : count;
      // X and Y planes overrun into their successors; only the Z plane's last
      // block reaches past 3 x count.
      const size_t vector_room = 2 * count + n;
      GuardBuffer<int16_t> phase(n), fout(n), iout(n), ivec(vector_room);
      GuardBuffer<float> fvec(vector_room), record(16);
      for (size_t plane = 0; plane < 3; ++plane)
        for (size_t i = 0; i < count; ++i) {
          fvec[plane * count + i] = ffield[plane * frame + i % frame];
          ivec[plane * count + i] = ifield[plane * frame + i % frame];
        }
      for (size_t i = 3 * count; i < vector_room; ++i) fvec[i] = 1e-4f, ivec[i] = 1000;
      fill_int16(phase.data(), n, 61);
      std::memcpy(record.data(), frec.d, sizeof frec.d);
      auto ffn = simd ? tofkern_parallax_correction_with_float_vectors_simd
                      : tofkern_parallax_correction_with_float_vectors_scalar;
      auto ifn = simd ? tofkern_parallax_correction_with_int16_vectors_simd
                      : tofkern_parallax_correction_with_int16_vectors_scalar;
      ffn(phase.data(), fout.data(), record.data(), fvec.data(), count);
      std::memcpy(record.data(), irec.d, sizeof irec.d);
      ifn(phase.data(), iout.data(), record.data(), ivec.data(), count);
      ifn(phase.data(), phase.data(), record.data(), ivec.data(), count);  // in place
      EXPECT_EQ(0, std::memcmp(iout.data(), phase.data(), count * sizeof(int16_t))) << count << " simd " << simd;
    }
  }
  GuardBuffer<int16_t> phase(8), out(8), ivec(24);
  GuardBuffer<float> fvec(24);
  out.protect_read_only();
  for (const auto& v : kFloatVariants) v.fn(phase.data(), out.data(), frec.d, fvec.data(), 0);
  for (const auto& v : kInt16Variants) v.fn(phase.data(), out.data(), irec.d, ivec.data(), 0);
}
