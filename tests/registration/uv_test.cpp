// Depth to UV: validity rules, the image edges, NaN, simd against scalar bit
// for bit, the block contracts, and OpenCV's projection of the same points.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#if TOFKERN_TEST_HAVE_OPENCV
#  include <opencv2/calib3d.hpp>
#endif
#include <vector>

#include "planes.h"
#include "tofkern.h"
#include "twins.h"

using namespace tofkern_test;

namespace {

using FloatUvFn = void (*)(const float*, const float*, float*, const tofkern_extrinsics*, const tofkern_intrinsics*,
                           uint64_t, uint64_t);
using Int16UvFn = void (*)(const int16_t*, const float*, float*, const tofkern_extrinsics*, const tofkern_intrinsics*,
                           uint64_t, uint64_t);

const FloatUvFn kFloatVariants[] = {tofkern_depth_float_to_uv_float_scalar, tofkern_depth_float_to_uv_float_simd};
const Int16UvFn kInt16Variants[] = {tofkern_depth_int16_to_uv_float_scalar, tofkern_depth_int16_to_uv_float_simd};

const float kInvalid = -FLT_MAX;
const float kNan = std::numeric_limits<float>::quiet_NaN();

// The plain camera: no distortion, unit focal length, a 1 x 1 image, so that
// (u, v) is the perspective division itself.
const tofkern_intrinsics kPlain = {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
tofkern_extrinsics translation(float tx, float ty, float tz) { return {{0, 0, 0, 0, 0, 0, 0, 0, 0}, {tx, ty, tz}}; }

struct FloatCase {
  const char* what;
  float depth, dx, dy, dz;
  tofkern_extrinsics extrinsics;
  float u, v;
};

// One pixel through a variant; the other pixels of its block are plain too.
template <typename Fn, typename Depth>
void one_pixel(Fn fn, Depth depth, float dx, float dy, float dz, const tofkern_extrinsics& ex,
               const tofkern_intrinsics& in, float out[2]) {
  Plane<Depth> d(8);
  Plane<float> directions(3 * 8), uv(2 * 8);
  d[0] = depth;
  directions[0] = dx;
  directions[1] = dy;
  directions[2] = dz;
  fn(d.data(), directions.data(), uv.data(), &ex, &in, 1, 1);
  out[0] = uv[0];
  out[1] = uv[1];
}

}  // namespace

TEST(DepthToUv, FloatDepthCases) {
  const tofkern_extrinsics none = translation(0, 0, 0);
  const FloatCase cases[] = {
      {"plain projection", 2.0f, 0.25f, 0.5f, 1.0f, none, 0.25f, 0.5f},
      {"depth code -1", -1.0f, 0.25f, 0.5f, 1.0f, none, kInvalid, kInvalid},
      {"depth code -2", -2.0f, 0.25f, 0.5f, 1.0f, none, kInvalid, kInvalid},
      {"depth code -3", -3.0f, 0.25f, 0.5f, 1.0f, none, kInvalid, kInvalid},
      {"other negative depth", -32764.0f, 0.25f, 0.5f, 1.0f, none, kInvalid, kInvalid},
      {"depth 0 projects the translation", 0.0f, 0.3f, 0.3f, 1.0f, translation(0.1f, 0.2f, 1.0f), 0.1f, 0.2f},
      {"u exactly 0 is valid", 1.0f, 0.0f, 0.5f, 1.0f, none, 0.0f, 0.5f},
      {"v exactly 0 is valid", 1.0f, 0.5f, 0.0f, 1.0f, none, 0.5f, 0.0f},
      {"u exactly 1 is invalid", 1.0f, 1.0f, 0.5f, 1.0f, none, kInvalid, kInvalid},
      {"v exactly 1 is invalid", 1.0f, 0.5f, 1.0f, 1.0f, none, kInvalid, kInvalid},
      {"left of the image", 1.0f, -0.01f, 0.5f, 1.0f, none, kInvalid, kInvalid},
      {"behind the camera", 1.0f, 0.25f, 0.5f, -1.0f, none, kInvalid, kInvalid},
      {"NaN depth stays NaN", kNan, 0.25f, 0.5f, 1.0f, none, kNan, kNan},
      {"NaN factor stays NaN", 1.0f, kNan, 0.5f, 1.0f, none, kNan, kNan},
      // The rotation fields are not read.
      {"rotation ignored", 2.0f, 0.25f, 0.5f, 1.0f, {{9, 8, 7, 6, 5, 4, 3, 2, 1}, {0, 0, 0}}, 0.25f, 0.5f},
  };
  for (FloatUvFn fn : kFloatVariants) {
    for (const FloatCase& c : cases) {
      float uv[2];
      one_pixel(fn, c.depth, c.dx, c.dy, c.dz, c.extrinsics, kPlain, uv);
      if (std::isnan(c.u)) {
        EXPECT_TRUE(std::isnan(uv[0]) && std::isnan(uv[1])) << c.what;
      } else {
        EXPECT_TRUE(same_bits(uv[0], c.u) && same_bits(uv[1], c.v)) << c.what << ": " << uv[0] << ", " << uv[1];
      }
    }
  }
}

TEST(DepthToUv, Int16DepthIsMillimetresUpTo32000) {
  // The point (0.5 d, 0.25 d, d + 1): inside the plain image for every d >= 0.
  const tofkern_extrinsics ahead = translation(0, 0, 1);
  struct Case {
    int16_t sample;
    bool valid;
  };
  const Case cases[] = {{32000, true},  {1, true},      {0, true},      {1234, true}, {32001, false},
                        {32002, false}, {32003, false}, {32767, false}, {-1, false},  {-32768, false}};
  for (Int16UvFn fn : kInt16Variants) {
    for (const Case& c : cases) {
      float uv[2];
      one_pixel(fn, c.sample, 0.5f, 0.25f, 1.0f, ahead, kPlain, uv);
      if (!c.valid) {
        EXPECT_TRUE(same_bits(uv[0], kInvalid) && same_bits(uv[1], kInvalid)) << c.sample;
        continue;
      }
      const float d = static_cast<float>(c.sample) * 0.001f;
      const float w = 1.0f / (d * 1.0f + 1.0f);
      EXPECT_TRUE(same_bits(uv[0], (d * 0.5f + 0.0f) * w)) << c.sample << " u " << uv[0];
      EXPECT_TRUE(same_bits(uv[1], (d * 0.25f + 0.0f) * w)) << c.sample << " v " << uv[1];
    }
  }
}

namespace {

// A second camera with distortion, a translation and random factors around
// its field of view: about a tenth of the pixels fall outside the image.
struct Registration {
  tofkern_intrinsics camera{1280, 720, 910.5f, 905.25f, 642.3f, 355.8f, 0.11f, -0.23f, 0.07f, 0.0013f, -0.0021f};
  tofkern_extrinsics extrinsics = translation(-0.052f, 0.0031f, 0.0014f);
};

void fill_directions(float* directions, size_t n, size_t stride, uint64_t seed) {
  fill_float(directions, n, seed, -0.75f, 0.75f);
  fill_float(directions + stride, n, seed + 1, -0.45f, 0.45f);
  fill_float(directions + 2 * stride, n, seed + 2, 0.9f, 1.1f);
}

}  // namespace

// Both forms over random planes at awkward counts, aligned and unaligned
// inputs; each simd call fills its whole last block like the scalar rule.
TEST(DepthToUv, SimdMatchesScalarOnRandomPlanes) {
  const Registration reg;
  EXPECT_EQ(0, twins_largest_difference(
                   [&](const TwinCase& c) {
                     const size_t count = c.count, offset = c.offset, room = c.room();
                     Plane<float> fdepth(room, offset), directions(2 * count + room, offset);
                     Plane<int16_t> idepth(room, offset / 2);
                     fill_float(fdepth.data(), room, count + 1, -0.5f, 8.0f);
                     fill_int16(idepth.data(), room, count + 2, -100, 32767);
                     for (size_t k = 3; k < room; k += 41) fdepth[k] = (k % 2) ? kNan : -1.0f;
                     // Planes at `count` spacing; the Z plane readable up to `room`.
                     fill_float(directions.data(), count, count + 3, -0.75f, 0.75f);
                     fill_float(directions.data() + count, count, count + 4, -0.45f, 0.45f);
                     fill_float(directions.data() + 2 * count, room, count + 5, 0.9f, 1.1f);

                     Plane<float> fscalar(2 * room), fsimd(2 * room), iscalar(2 * room), isimd(2 * room);
                     // Scalar reference of whole blocks: planes re-laid at `room` spacing.
                     Plane<float> wide(3 * room);
                     for (size_t k = 0; k < room; ++k)
                       for (size_t p = 0; p < 3; ++p) wide[p * room + k] = directions[p * count + k];
                     tofkern_depth_float_to_uv_float_scalar(fdepth.data(), wide.data(), fscalar.data(), &reg.extrinsics,
                                                            &reg.camera, room, 1);
                     tofkern_depth_int16_to_uv_float_scalar(idepth.data(), wide.data(), iscalar.data(), &reg.extrinsics,
                                                            &reg.camera, 1, room);
                     tofkern_depth_float_to_uv_float_simd(fdepth.data(), directions.data(), fsimd.data(),
                                                          &reg.extrinsics, &reg.camera, count, 1);
                     tofkern_depth_int16_to_uv_float_simd(idepth.data(), directions.data(), isimd.data(),
                                                          &reg.extrinsics, &reg.camera, 1, count);
                     const size_t float_room = c.room(4);
                     return std::max(max_bits_diff(fscalar.data(), fsimd.data(), 2 * float_room),
                                     max_bits_diff(iscalar.data(), isimd.data(), 2 * room));
                   },
                   {0, 4}));
}

// NaNs of either sign and many payloads in every mix of finite and NaN
// depths and factors, with finite records and with a NaN in each record
// value in turn: the two forms agree on which outputs are NaN and on every
// other bit. Where two NaNs meet, which one an operation keeps follows the
// operand order the compiler chose, so NaN bits are not compared here; the
// levels test holds every wide body to the SSE4.1 body's bytes.
TEST(DepthToUv, SimdAgreesWithScalarWhereNansMeet) {
  const Registration reg;
  // 3 choices (finite, one NaN, another) for each of depth, X, Y and Z.
  constexpr size_t n = 81, padded = 88;
  Plane<float> fdepth(padded), directions(3 * padded);
  Plane<int16_t> idepth(padded);
  fill_float(fdepth.data(), padded, 1, 0.5f, 4.0f);
  fill_int16(idepth.data(), padded, 2, 0, 4000);
  fill_float(directions.data(), 3 * padded, 3, -0.2f, 0.2f);
  for (size_t k = 0; k < n; ++k) {
    size_t choice = k;
    for (float* value : {&fdepth[k], &directions[k], &directions[n + k], &directions[2 * n + k]}) {
      if (choice % 3) *value = nan_with_payload(static_cast<uint32_t>(4 * k + choice % 3));
      choice /= 3;
    }
  }
  for (int nan_at = -1; nan_at < 14; ++nan_at) {
    tofkern_extrinsics ex = reg.extrinsics;
    tofkern_intrinsics in = reg.camera;
    float* records[14] = {&ex.translation[0],
                          &ex.translation[1],
                          &ex.translation[2],
                          &in.image_width,
                          &in.image_height,
                          &in.fx,
                          &in.fy,
                          &in.cx,
                          &in.cy,
                          &in.k1,
                          &in.k2,
                          &in.k3,
                          &in.p1,
                          &in.p2};
    if (nan_at >= 0) *records[nan_at] = nan_with_payload(1000 + static_cast<uint32_t>(nan_at));
    Plane<float> fscalar(2 * padded), fsimd(2 * padded), iscalar(2 * padded), isimd(2 * padded);
    tofkern_depth_float_to_uv_float_scalar(fdepth.data(), directions.data(), fscalar.data(), &ex, &in, n, 1);
    tofkern_depth_float_to_uv_float_simd(fdepth.data(), directions.data(), fsimd.data(), &ex, &in, n, 1);
    tofkern_depth_int16_to_uv_float_scalar(idepth.data(), directions.data(), iscalar.data(), &ex, &in, n, 1);
    tofkern_depth_int16_to_uv_float_simd(idepth.data(), directions.data(), isimd.data(), &ex, &in, n, 1);
    for (size_t k = 0; k < 2 * n; ++k) {
      for (const auto& [scalar, simd] : {std::pair{&fscalar[k], &fsimd[k]}, std::pair{&iscalar[k], &isimd[k]}}) {
        if (std::isnan(*scalar))
          ASSERT_TRUE(std::isnan(*simd)) << "value " << k << ", record NaN at " << nan_at;
        else
          ASSERT_TRUE(same_bits(*scalar, *simd)) << "value " << k << ", record NaN at " << nan_at;
      }
    }
  }
}

#if TOFKERN_TEST_HAVE_OPENCV
// OpenCV projects the same 3D points (depth x factors, translated) through the
// same five coefficients; normalised by the image size they must agree.
TEST(DepthToUv, AgreesWithOpenCvProjectPoints) {
  const Registration reg;
  const size_t n = 640 * 480;
  Plane<float> depth(n), directions(3 * n), uv(2 * n);
  fill_float(depth.data(), n, 21, 0.3f, 6.0f);
  fill_directions(directions.data(), n, n, 22);
  tofkern_depth_float_to_uv_float_simd(depth.data(), directions.data(), uv.data(), &reg.extrinsics, &reg.camera, 640,
                                       480);
  std::vector<cv::Point3d> points(n);
  for (size_t i = 0; i < n; ++i)
    points[i] = {double(depth[i]) * directions[i], double(depth[i]) * directions[n + i],
                 double(depth[i]) * directions[2 * n + i]};
  const tofkern_intrinsics& c = reg.camera;
  const float* t = reg.extrinsics.translation;
  std::vector<cv::Point2d> pixels;
  cv::projectPoints(points, cv::Vec3d(0, 0, 0), cv::Vec3d(t[0], t[1], t[2]),
                    cv::Matx33d(c.fx, 0, c.cx, 0, c.fy, c.cy, 0, 0, 1),
                    cv::Vec<double, 5>(c.k1, c.k2, c.p1, c.p2, c.k3), pixels);
  size_t inside = 0, outside = 0;
  double worst = 0;
  for (size_t i = 0; i < n; ++i) {
    const double u = pixels[i].x / c.image_width, v = pixels[i].y / c.image_height;
    const double margin = std::min({u, v, 1 - u, 1 - v});
    if (std::fabs(margin) < 1e-4) continue;  // too close to an edge to call
    if (margin > 0) {
      ++inside;
      worst = std::max({worst, std::fabs(uv[2 * i] - u), std::fabs(uv[2 * i + 1] - v)});
    } else {
      ++outside;
      ASSERT_TRUE(same_bits(uv[2 * i], kInvalid) && same_bits(uv[2 * i + 1], kInvalid)) << i;
    }
  }
  EXPECT_LT(worst, 2e-6);
  EXPECT_GT(inside, n / 2);
  EXPECT_GT(outside, n / 100);
}
#endif  // TOFKERN_TEST_HAVE_OPENCV
