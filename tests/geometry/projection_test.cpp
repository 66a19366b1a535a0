// Projection estimates: exact cases, the lens models applied to the estimates,
// OpenCV's undistortion of the same pixels, and the output contract.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#if TOFKERN_TEST_HAVE_OPENCV
#  include <opencv2/calib3d.hpp>
#endif
#include <vector>

#include "guard_buffer.h"
#include "planes.h"
#include "tofkern.h"

using namespace tofkern_test;

namespace {

using ProjectionFn = void (*)(float*, const tofkern_intrinsics*, uint64_t, uint64_t);

// Fields are filled by position, so the radial terms k1 to k3 come before the tangential p1 and
// p2. The image size stays 640 x 480 even when a test asks for a smaller projection: the size
// written follows the width and height arguments.
tofkern_intrinsics camera(float fx, float fy, float cx, float cy, float k1 = 0, float k2 = 0, float k3 = 0,
                          float p1 = 0, float p2 = 0) {
  return {640.0f, 480.0f, fx, fy, cx, cy, k1, k2, k3, p1, p2};
}

// The pair of the pixel in `column`, `row` of a width x height projection.
std::vector<float> project(ProjectionFn fn, const tofkern_intrinsics& cam, size_t width, size_t height) {
  // An element the call leaves unwritten stays NaN, so a near or equality check against a finite
  // number fails on it. Pairs are row by row: column c of row r starts at 2 * (r * width + c).
  std::vector<float> out(2 * width * height, std::numeric_limits<float>::quiet_NaN());
  fn(out.data(), &cam, width, height);
  return out;
}

// The lens models, forward, in double precision.
void pinhole_distort(const tofkern_intrinsics& c, double x, double y, double& u, double& v) {
  // s is the squared radius. For the moderate distortion case below, x = 0.580127 and y = 0.462445
  // give s = 0.5504 and radial = 0.86517; with the tangential terms, u = 0.5 and v = 0.4, which is
  // pixel (50, 40) at focal length 100.
  const double s = x * x + y * y;
  const double radial = 1 + c.k1 * s + c.k2 * s * s + c.k3 * s * s * s;
  u = x * radial + 2 * c.p1 * x * y + c.p2 * (s + 2 * x * x);
  v = y * radial + c.p1 * (s + 2 * y * y) + 2 * c.p2 * x * y;
}
// The polynomial acts on the angle theta from the axis, not on the radius. For x = 1.853410, y =
// 0.556023, rho is 1.9350, theta 1.0938 and the distorted radius 1.0440, so u = 1.0 and v = 0.3.
void fisheye_distort(const tofkern_intrinsics& c, double x, double y, double& u, double& v) {
  const double rho = std::hypot(x, y);
  const double theta = std::atan(rho);
  const double t2 = theta * theta;
  // theta / rho tends to 1 at the axis, where the division itself would be 0 / 0 and turn both
  // outputs into NaN.
  const double scale = (1 + c.k1 * t2 + c.k2 * t2 * t2 + c.k3 * t2 * t2 * t2) * (rho == 0 ? 1 : theta / rho);
  u = scale * x;
  v = scale * y;
}

// One pixel with its expected pair. A tolerance of 0 asks for the exact float, so it suits only
// results that carry no iteration or rounding error.
struct ExactCase {
  const char* what;
  ProjectionFn fn;
  tofkern_intrinsics cam;
  size_t column, row;
  double x, y, tolerance;
};

}  // namespace

TEST(ProjectionEstimate, KnownPixels) {
  const double kQuarterPi = std::atan(1.0);
  // With focal length 100 and the centre at 0, pixel (60, 80) has radius 1. The estimate undoes
  // the lens and gives tan(1) = 1.5574 along (0.6, 0.8), while the projection applies the lens and
  // gives atan(1) = 0.7854 along the same direction. With k1 = 1, pixel (100, 0) becomes 0.7854 *
  // (1 + 0.6169) = 1.2699.
  const ExactCase cases[] = {
      {"pinhole, no distortion", tofkern_radial_to_cartesian_projection_estimate_scalar, camera(100, 100, 50, 50), 60,
       50, 0.1f, 0.0, 0},
      {"pinhole at the principal point", tofkern_radial_to_cartesian_projection_estimate_scalar,
       camera(100, 120, 7, 3, -0.3f, 0.1f, 0.01f, 0.001f, -0.002f), 7, 3, 0, 0, 0},
      {"fisheye estimate at the principal point", tofkern_radial_to_cartesian_projection_estimate_fisheye_scalar,
       camera(100, 120, 7, 3, -0.05f, 0.01f, 0.001f), 7, 3, 0, 0, 0},
      {"fisheye projection at the principal point", tofkern_radial_to_cartesian_projection_fisheye_scalar,
       camera(100, 120, 7, 3, -0.05f, 0.01f, 0.001f), 7, 3, 0, 0, 0},
      {"pinhole, moderate distortion", tofkern_radial_to_cartesian_projection_estimate_scalar,
       camera(100, 100, 0, 0, -0.3f, 0.1f, 0, 0.001f, -0.002f), 50, 40, 0.580127, 0.462445, 5e-7},
      {"fisheye estimate, moderate distortion", tofkern_radial_to_cartesian_projection_estimate_fisheye_scalar,
       camera(100, 100, 0, 0, -0.05f, 0.01f), 100, 30, 1.853410, 0.556023, 5e-7},
      // No coefficients: the fisheye estimate inverts atan(rho) / rho.
      {"fisheye estimate, no coefficients", tofkern_radial_to_cartesian_projection_estimate_fisheye_scalar,
       camera(100, 100, 0, 0), 60, 80, std::tan(1.0) * 0.6, std::tan(1.0) * 0.8, 1e-6},
      {"fisheye projection, no coefficients", tofkern_radial_to_cartesian_projection_fisheye_scalar,
       camera(100, 100, 0, 0), 60, 80, std::atan(1.0) * 0.6, std::atan(1.0) * 0.8, 1e-7},
      {"fisheye projection, k1 = 1", tofkern_radial_to_cartesian_projection_fisheye_scalar,
       camera(100, 100, 0, 0, 1.0f), 100, 0, kQuarterPi * (1 + kQuarterPi * kQuarterPi), 0, 1e-7},
  };
  for (const ExactCase& c : cases) {
    // The image is just large enough to hold the pixel, in the last row with one column after it.
    // Column 60, row 50 gives 62 x 51, and its pair starts at element 2 * (50 * 62 + 60) = 6320.
    const size_t width = c.column + 2, height = c.row + 1;
    const std::vector<float> out = project(c.fn, c.cam, width, height);
    const float* pair = &out[2 * (c.row * width + c.column)];
    EXPECT_NEAR(pair[0], c.x, c.tolerance) << c.what;
    EXPECT_NEAR(pair[1], c.y, c.tolerance) << c.what;
    if (c.tolerance == 0) {
      EXPECT_EQ(pair[0], static_cast<float>(c.x)) << c.what;
      EXPECT_EQ(pair[1], static_cast<float>(c.y)) << c.what;
    }
  }
}

// Without distortion the first iteration ends the loop at the start, so every
// pixel is its normalised coordinates rounded once.
TEST(ProjectionEstimate, PinholeWithoutDistortionIsTheNormalisedGrid) {
  const tofkern_intrinsics cam = camera(525.5f, 519.25f, 319.5f, 241.75f);
  const size_t width = 64, height = 48;
  const std::vector<float> out = project(tofkern_radial_to_cartesian_projection_estimate_scalar, cam, width, height);
  for (size_t r = 0; r < height; ++r)
    for (size_t c = 0; c < width; ++c) {
      const size_t k = r * width + c;
      // The centre is widened to double first, so the subtraction and division run in double and
      // the cast is the one rounding. Column 0 gives -319.5 / 525.5, about -0.608.
      ASSERT_EQ(out[2 * k], static_cast<float>((c - double(cam.cx)) / cam.fx)) << c << "," << r;
      ASSERT_EQ(out[2 * k + 1], static_cast<float>((r - double(cam.cy)) / cam.fy)) << c << "," << r;
    }
}

// A zero focal length makes the target infinite or NaN: nothing is accepted
// and the start comes back, after at most the iteration limit.
TEST(ProjectionEstimate, ZeroFocalLengthReturnsTheStart) {
  // With fx = 0 and cx = 1, columns 0, 1 and 2 start at -1 / 0, 0 / 0 and 1 / 0. Row 0 with cy = 0
  // starts at y = 0 / 10 = 0, which must survive the non-finite x beside it.
  const tofkern_intrinsics cam = camera(0.0f, 10.0f, 1.0f, 0.0f, -0.3f, 0.1f);
  for (ProjectionFn fn : {tofkern_radial_to_cartesian_projection_estimate_scalar,
                          tofkern_radial_to_cartesian_projection_estimate_fisheye_scalar}) {
    const std::vector<float> out = project(fn, cam, 3, 1);
    EXPECT_EQ(out[0], -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(out[2]));  // 0 / 0 at the principal column
    EXPECT_EQ(out[4], std::numeric_limits<float>::infinity());
    for (int k : {1, 3, 5}) EXPECT_EQ(out[k], 0.0f);
  }
}

// The lens model applied to each estimate gives back the pixel's normalised
// coordinates, over a grid across the whole image.
TEST(ProjectionEstimate, RoundTripThroughTheLensModel) {
  // Pairs a library estimate with the forward model that should undo it; the shared signature lets
  // one loop serve both lenses.
  struct Lens {
    const char* what;
    ProjectionFn fn;
    void (*distort)(const tofkern_intrinsics&, double, double, double&, double&);
    tofkern_intrinsics cam;
  };
  // The fisheye corner (0, 0) has distorted radius 4/3, which this lens reaches at about 1.4
  // radians. That is still below pi/2, where the tangent has no finite value, so keep the corners
  // under it when changing these numbers.
  const Lens lenses[] = {
      {"pinhole", tofkern_radial_to_cartesian_projection_estimate_scalar, pinhole_distort,
       camera(520, 515, 318.2f, 243.6f, -0.25f, 0.08f, -0.01f, 0.0012f, -0.0008f)},
      {"fisheye", tofkern_radial_to_cartesian_projection_estimate_fisheye_scalar, fisheye_distort,
       camera(300, 300, 320, 240, -0.04f, 0.012f, -0.002f)},
  };
  for (const Lens& lens : lenses) {
    const size_t width = 640, height = 480;
    const std::vector<float> out = project(lens.fn, lens.cam, width, height);
    double worst = 0;
    // The whole image is computed, but a step of 7 both ways checks 69 rows by 92 columns.
    for (size_t r = 0; r < height; r += 7)
      for (size_t c = 0; c < width; c += 7) {
        const size_t k = r * width + c;
        double u, v;
        lens.distort(lens.cam, out[2 * k], out[2 * k + 1], u, v);
        // a and b are the coordinates the estimate started from, so u and v must land back on
        // them.
        const double a = (c - double(lens.cam.cx)) / lens.cam.fx, b = (r - double(lens.cam.cy)) / lens.cam.fy;
        worst = std::max(worst, std::max(std::fabs(u - a), std::fabs(v - b)));
      }
    // What is left is the rounding of the estimate to single precision.
    EXPECT_LT(worst, 1e-6) << lens.what;
  }
}

#if TOFKERN_TEST_HAVE_OPENCV
// OpenCV's undistortion of every pixel of the image, iterated to convergence.
TEST(ProjectionEstimate, AgreesWithOpenCvOverAWholeImage) {
  const size_t width = 640, height = 480;
  std::vector<cv::Point2d> pixels;
  // Row by row, the same order as the library's output, so point i matches the pair at 2 * i.
  for (size_t r = 0; r < height; ++r)
    for (size_t c = 0; c < width; ++c) pixels.emplace_back(double(c), double(r));
  // Iteration stops at 1000 steps or at a 1e-14 criterion, whichever comes first, so the reference
  // is not limited by a short default iteration.
  const cv::TermCriteria converged(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 1000, 1e-14);

  struct Lens {
    const char* what;
    bool fisheye;
    tofkern_intrinsics cam;
  };
  const Lens lenses[] = {
      {"pinhole", false, camera(520, 515, 318.2f, 243.6f, -0.25f, 0.08f, -0.01f, 0.0012f, -0.0008f)},
      {"fisheye", true, camera(400, 410, 321.5f, 238.5f, -0.04f, 0.012f, -0.002f)},
  };
  for (const Lens& lens : lenses) {
    const tofkern_intrinsics& c = lens.cam;
    const cv::Matx33d k(c.fx, 0, c.cx, 0, c.fy, c.cy, 0, 0, 1);
    std::vector<cv::Point2d> expected;
    std::vector<float> out(2 * width * height);
    if (lens.fisheye) {
      // OpenCV's fisheye model takes four radial coefficients; the fourth is 0 because the
      // intrinsics hold three. Passing no rotation and no new camera matrix keeps the points in
      // normalised coordinates, as the library returns them.
      cv::fisheye::undistortPoints(pixels, expected, k, cv::Vec4d(c.k1, c.k2, c.k3, 0), cv::noArray(), cv::noArray(),
                                   converged);
      tofkern_radial_to_cartesian_projection_estimate_fisheye_scalar(out.data(), &c, width, height);
    } else {
      // OpenCV wants k1, k2, p1, p2, k3, so k3 moves to the end here, unlike the order in the
      // intrinsics.
      cv::undistortPoints(pixels, expected, k, cv::Vec<double, 5>(c.k1, c.k2, c.p1, c.p2, c.k3), cv::noArray(),
                          cv::noArray(), converged);
      tofkern_radial_to_cartesian_projection_estimate_scalar(out.data(), &c, width, height);
    }
    double worst = 0;
    for (size_t i = 0; i < pixels.size(); ++i)
      worst = std::max({worst, std::fabs(out[2 * i] - expected[i].x), std::fabs(out[2 * i + 1] - expected[i].y)});
    // The bound is in normalised units: 1e-5 at focal length 520 is about 0.005 pixel.
    EXPECT_LT(worst, 1e-5) << lens.what;
  }
}
#endif  // TOFKERN_TEST_HAVE_OPENCV

// width x height pairs and nothing else; an empty image writes nothing.
TEST(ProjectionEstimate, WritesExactlyTheImage) {
  const tofkern_intrinsics cam = camera(50, 50, 3.5f, 2.5f, -0.1f, 0.01f, 0, 0.001f, 0.001f);
  for (ProjectionFn fn : {tofkern_radial_to_cartesian_projection_estimate_scalar,
                          tofkern_radial_to_cartesian_projection_estimate_fisheye_scalar,
                          tofkern_radial_to_cartesian_projection_fisheye_scalar}) {
    // Room for exactly 35 pairs, 70 floats, with no padding to absorb a longer write.
    GuardBuffer<float> out(2 * 7 * 5);
    fn(out.data(), &cam, 7, 5);
    const std::vector<float> reference = project(fn, cam, 7, 5);
    for (size_t k = 0; k < out.size(); ++k) ASSERT_TRUE(same_bits(out[k], reference[k])) << k;

    GuardBuffer<float> none(2);
    // Must come before the calls, since no assertion follows them: the check rests on the memory
    // being read-only while they run. Width 0 and height 0 are tried apart because either alone
    // makes the image empty.
    none.protect_read_only();
    fn(none.data(), &cam, 0, 5);
    fn(none.data(), &cam, 7, 0);
  }
}
