// The whole geometry chain: a flat wall at a known distance, rendered to phase
// through each pixel's true path length, comes back from projection estimate,
// vector field and phase to vertices as that wall, within one phase count.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <vector>

#include "planes.h"
#include "tofkern.h"

using namespace tofkern_test;

namespace {

constexpr size_t kWidth = 640, kHeight = 480, kPixels = kWidth * kHeight;
constexpr float kRange = 5.0f;               // metres per full turn of phase
constexpr double kWall = 1.5;                // metres along the optical axis
constexpr double kCount = kRange / 32768.0;  // metres per phase count

struct Scene {
  tofkern_intrinsics camera{float(kWidth), float(kHeight), 505.0f,  498.0f,  322.4f,  236.9f,
                            -0.22f,        0.06f,          -0.005f, 0.0009f, -0.0011f};
  std::vector<cv::Point2d> rays;  // the true undistorted rays, from OpenCV
  Plane<int16_t> phase{kPixels};

  Scene() {
    std::vector<cv::Point2d> pixels;
    for (size_t r = 0; r < kHeight; ++r)
      for (size_t c = 0; c < kWidth; ++c) pixels.emplace_back(double(c), double(r));
    const tofkern_intrinsics& k = camera;
    cv::undistortPoints(pixels, rays, cv::Matx33d(k.fx, 0, k.cx, 0, k.fy, k.cy, 0, 0, 1),
                        cv::Vec<double, 5>(k.k1, k.k2, k.p1, k.p2, k.k3), cv::noArray(), cv::noArray(),
                        cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 1000, 1e-14));
    // Path length to the wall along the ray, as the nearest phase count.
    for (size_t i = 0; i < kPixels; ++i) {
      const double length = kWall * std::sqrt(rays[i].x * rays[i].x + rays[i].y * rays[i].y + 1.0);
      phase[i] = static_cast<int16_t>(std::lround(length / kCount));
    }
  }
};

}  // namespace

TEST(GeometryChain, AWallComesBackAsTheWall) {
  const Scene scene;
  std::vector<float> projection(2 * kPixels);
  tofkern_radial_to_cartesian_projection_estimate_scalar(projection.data(), &scene.camera, kWidth, kHeight);
  Plane<float> fvectors(3 * kPixels), fvertices(3 * kPixels), fplanar(3 * kPixels), depth(kPixels);
  Plane<int16_t> ivectors(3 * kPixels), ivertices(3 * kPixels);
  tofkern_radial_to_cartesian_vector_field_float_scalar(projection.data(), fvectors.data(), kRange, kPixels);
  tofkern_radial_to_cartesian_vector_field_int16_scalar(projection.data(), ivectors.data(), kRange, kPixels);
  tofkern_phase_to_vertices_float_simd(scene.phase.data(), fvectors.data(), fvertices.data(), kPixels);
  tofkern_phase_to_planar_vertices_float_simd(scene.phase.data(), fvectors.data(), fplanar.data(), kPixels);
  tofkern_phase_to_vertices_int16_simd(scene.phase.data(), ivectors.data(), ivertices.data(), kPixels);
  tofkern_phase_to_depth_float_simd(scene.phase.data(), fvectors.data() + 2 * kPixels, depth.data(), kPixels);

  double worst_z = 0, worst_xy = 0, worst_mm = 0;
  for (size_t i = 0; i < kPixels; ++i) {
    const float* v = &fvertices[3 * i];
    worst_z = std::max({worst_z, std::fabs(v[2] - kWall), std::fabs(depth[i] - kWall)});
    worst_xy = std::max(
        {worst_xy, std::fabs(v[0] - kWall * scene.rays[i].x), std::fabs(v[1] - kWall * scene.rays[i].y)});
    ASSERT_EQ(fplanar[i], v[0]);
    ASSERT_EQ(fplanar[kPixels + i], v[1]);
    ASSERT_EQ(fplanar[2 * kPixels + i], v[2]);
    worst_mm = std::max(worst_mm, std::fabs(ivertices[3 * i + 2] - 1000 * kWall));
  }
  EXPECT_LE(worst_z, kCount);
  EXPECT_LE(worst_xy, kCount);
  // Millimetres: one count plus the truncations of the factor and the product.
  EXPECT_LE(worst_mm, 1000 * kCount + 2);
  // The wall really is at a range of phases, not one value.
  EXPECT_NE(scene.phase[0], scene.phase[kPixels / 2 + kWidth / 2]);
}
