// Flying pixels at a step edge and on a grazing plane; temporal smoothing of
// a static noisy scene, a moving step and a reset.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "multi/depth_filters.h"
#include "multi/unwrap.h"

namespace tofkern_road_impl {
namespace {

constexpr float kA = 0.05f, kB = 0.05f;
constexpr uint32_t kM = 5;

std::vector<float> flying(const std::vector<float>& d, uint64_t w, uint64_t h) {
  std::vector<float> out(d.size(), 123.f);
  // Rows in two calls, the second first: a row depends only on the input.
  mark_flying_pixels(d.data(), out.data(), w, h, h / 2, h, kA, kB, kM);
  mark_flying_pixels(d.data(), out.data(), w, h, 0, h / 2, kA, kB, kM);
  return out;
}

TEST(FlyingPixels, AStepEdgeLosesExactlyItsMixedPixels) {
  // Foreground at 1 m, background at 3 m, one column of pixels that saw
  // both (2 m), a saturated pixel and a weak one inside the foreground.
  const uint64_t w = 40, h = 30, edge = 17;
  std::vector<float> d(w * h);
  for (uint64_t y = 0; y < h; ++y)
    for (uint64_t x = 0; x < w; ++x) d[y * w + x] = x < edge ? 1.f : x == edge ? 2.f : 3.f;
  d[5 * w + 4] = -2.f;
  d[6 * w + 5] = -1.f;
  const std::vector<float> out = flying(d, w, h);
  for (uint64_t y = 0; y < h; ++y)
    for (uint64_t x = 0; x < w; ++x) {
      const uint64_t i = y * w + x;
      EXPECT_EQ(out[i], x == edge ? kFlyingFloat : d[i]) << x << ", " << y;
    }
}

TEST(FlyingPixels, AGrazingPlaneKeepsEveryPixel) {
  // A plane whose normal is tilted 75 degrees from the optical axis, seen by
  // a camera of focal length 500 pixels: the rays meet it at 66 to 84 degrees
  // from its normal, and neighbouring distances differ by at most about
  // tan(84) / 500 = 1.9 % of the distance, below the filter's 5 %: none of
  // its pixels may be lost.
  const uint64_t w = 160, h = 120;
  const double f = 500, tilt = 75.0 * M_PI / 180.0;
  // Plane through (0, 0, 2) with normal (sin t, 0, cos t) rotated away from the axis.
  const double nx = std::sin(tilt), nz = std::cos(tilt);
  std::vector<float> d(w * h);
  for (uint64_t y = 0; y < h; ++y)
    for (uint64_t x = 0; x < w; ++x) {
      const double rx = (x - w / 2.0) / f, ry = (y - h / 2.0) / f;
      const double len = std::sqrt(rx * rx + ry * ry + 1);
      const double along = (2.0 * nz) / ((rx * nx + nz) / len);  // distance along the unit ray
      d[y * w + x] = static_cast<float>(along);
    }
  const std::vector<float> out = flying(d, w, h);
  size_t lost = 0;
  for (size_t i = 0; i < d.size(); ++i) lost += out[i] != d[i];
  EXPECT_EQ(lost, 0u);
}

TEST(FlyingPixels, BorderPixelsNeedTheirShareOfNeighbours) {
  // A single row: two neighbours each; m = 5 asks for ceil(5 x 2 / 8) = 2.
  const std::vector<float> d = {1.f, 1.f, 2.f, 1.f, 1.f};
  std::vector<float> out(5);
  mark_flying_pixels(d.data(), out.data(), 5, 1, 0, 1, kA, kB, kM);
  EXPECT_EQ(out, (std::vector<float>{1.f, 1.f, kFlyingFloat, 1.f, 1.f}));
  // A lone pixel has no neighbour to differ from.
  float lone = 2.f, lone_out = 0.f;
  mark_flying_pixels(&lone, &lone_out, 1, 1, 0, 1, kA, kB, kM);
  EXPECT_EQ(lone_out, 2.f);
}

struct Smoother {
  explicit Smoother(size_t n, float alpha, float k) : mean(n), live(n), alpha(alpha), k(k) {}
  std::vector<float> mean;
  std::vector<uint8_t> live;
  float alpha, k;
  std::vector<float> step(std::vector<float> d, const std::vector<float>& weight) {
    smooth_over_time(d.data(), weight.data(), mean.data(), live.data(), 0, d.size(), alpha, k, 1.f);
    return d;
  }
};

TEST(TemporalFilter, AStaticSceneLosesNoiseByThePredictedFactor) {
  // Exponential smoothing of white noise keeps alpha / (2 - alpha) of its
  // variance: the standard deviation falls by sqrt(alpha / (2 - alpha)),
  // 0.333 for alpha 0.2. 2000 pixels x 200 frames estimate it within 3 %.
  const size_t n = 2000;
  const float sigma = 0.01f, alpha = 0.2f;
  const std::vector<float> weight(n, 1.f / (sigma * sigma));
  Smoother s(n, alpha, 4.f);
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.f, sigma);
  double sum = 0, sum2 = 0;
  size_t samples = 0;
  for (int frame = 0; frame < 260; ++frame) {
    std::vector<float> d(n);
    for (size_t i = 0; i < n; ++i) d[i] = 2.f + noise(rng);
    const std::vector<float> out = s.step(d, weight);
    if (frame < 60) continue;  // the start has not settled
    for (float v : out) {
      sum += v - 2.0;
      sum2 += (v - 2.0) * (v - 2.0);
      ++samples;
    }
  }
  const double mean = sum / samples, sd = std::sqrt(sum2 / samples - mean * mean);
  const double predicted = sigma * std::sqrt(alpha / (2 - alpha));
  EXPECT_NEAR(sd / predicted, 1.0, 0.03);
}

TEST(TemporalFilter, AMovingStepIsNotSmearedAndAResetRestarts) {
  const std::vector<float> weight(3, 1.f / (0.01f * 0.01f));
  Smoother s(3, 0.2f, 4.f);
  std::vector<float> out = s.step({1.f, 1.f, -2.f}, weight);
  EXPECT_EQ(out, (std::vector<float>{1.f, 1.f, -2.f}));
  out = s.step({1.01f, 1.f, 1.f}, weight);
  EXPECT_FLOAT_EQ(out[0], 1.f + 0.2f * 0.01f);  // one standard deviation: smoothed
  EXPECT_EQ(out[2], 1.f);                       // was a code: starts afresh
  // The edge moves: 1 m becomes 2 m in one frame, and the output follows at once.
  out = s.step({2.f, 1.f, 1.f}, weight);
  EXPECT_EQ(out[0], 2.f);
  // A code passes, and the pixel restarts after it.
  out = s.step({-9.f, 1.f, 1.f}, std::vector<float>{0.f, weight[1], weight[2]});
  EXPECT_EQ(out[0], -9.f);
  out = s.step({1.005f, 1.f, 1.f}, weight);
  EXPECT_EQ(out[0], 1.005f);
  // A reset (every pixel not live) restarts all of them.
  std::fill(s.live.begin(), s.live.end(), 0);
  out = s.step({1.004f, 1.003f, 1.002f}, weight);
  EXPECT_EQ(out, (std::vector<float>{1.004f, 1.003f, 1.002f}));
}

}  // namespace
}  // namespace tofkern_road_impl
