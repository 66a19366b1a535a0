// Lens geometry: the projection estimates against OpenCV's undistortion of the
// same pixels (the ratio column reads ours / OpenCV's), and the per-camera
// builders against a memcpy of the traffic of the bytes they read and write.
#include <vector>

#include "bench_support.h"
#include "tofkern.h"

#if TOFKERN_BENCH_HAVE_OPENCV
#  include <opencv2/calib3d.hpp>
#endif

namespace {

using tofkern_bench::FrameSize;
using tofkern_test::Plane;

// Focal length and centre follow the frame size, so the horizontal field of view is the same at
// every size. At 640x480 the focal length is 512 and the centre (319.7, 240.7), slightly off the
// middle.
tofkern_intrinsics pinhole_camera(const FrameSize& size) {
  const float w = float(size.width), h = float(size.height);
  return {w, h, 0.8f * w, 0.8f * w, 0.5f * w - 0.3f, 0.5f * h + 0.7f, -0.25f, 0.08f, -0.01f, 0.0012f, -0.0008f};
}
// A shorter focal length than the pinhole camera, 384 at 640x480, and so a wider view. The last
// two coefficients are zero.
tofkern_intrinsics fisheye_camera(const FrameSize& size) {
  const float w = float(size.width), h = float(size.height);
  return {w, h, 0.6f * w, 0.6f * w, 0.5f * w + 0.5f, 0.5f * h - 0.5f, -0.04f, 0.012f, -0.002f, 0.0f, 0.0f};
}

using ProjectionFn = void (*)(float*, const tofkern_intrinsics*, uint64_t, uint64_t);

// Takes the camera as a function, so the intrinsics are worked out for the given size inside the
// run. No memcpy baseline is added here; the estimates are set against the OpenCV runs registered
// under the same names.
void register_projection(const char* operation, ProjectionFn fn, tofkern_intrinsics (*camera)(const FrameSize&),
                         const FrameSize& size) {
  tofkern_bench::add(operation, "scalar", size, [fn, camera, size](benchmark::State& state) {
    const tofkern_intrinsics cam = camera(size);
    // Two floats per pixel.
    std::vector<float> projection(2 * size.pixels());
    for (auto _ : state) {
      fn(projection.data(), &cam, size.width, size.height);
      benchmark::ClobberMemory();
    }
  });
}

#if TOFKERN_BENCH_HAVE_OPENCV
// OpenCV on the same pixel grid, iterated until its corrections fall below
// what a single-precision result can show.
void register_opencv_projection(const char* operation, bool fisheye, const FrameSize& size) {
  tofkern_bench::add(operation, "opencv", size, [fisheye, size](benchmark::State& state) {
    // The same cameras as the library's runs use, so both sides undo the same distortion.
    const tofkern_intrinsics c = fisheye ? fisheye_camera(size) : pinhole_camera(size);
    // The pixel list is built row by row before the timed loop, so its cost stays out of OpenCV's
    // time.
    std::vector<cv::Point2f> pixels;
    for (size_t r = 0; r < size.height; ++r)
      for (size_t col = 0; col < size.width; ++col) pixels.emplace_back(float(col), float(r));
    // With no rectification or new camera matrix passed below, OpenCV returns normalized
    // coordinates rather than pixels.
    const cv::Matx33d k(c.fx, 0, c.cx, 0, c.fy, c.cy, 0, 0, 1);
    std::vector<cv::Point2f> out;
    for (auto _ : state) {
      if (fisheye) {
        // OpenCV's fisheye model takes four radial coefficients; the camera supplies three, so the
        // fourth is 0. Iteration ends at 100 rounds or at the tolerance, whichever comes first.
        cv::fisheye::undistortPoints(pixels, out, k, cv::Vec4d(c.k1, c.k2, c.k3, 0), cv::noArray(), cv::noArray(),
                                     cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-10));
      } else {
        // OpenCV wants k1, k2, p1, p2, k3. The tangential terms sit before k3, so passing the
        // coefficients in plain k1, k2, k3 order would change the lens.
        cv::undistortPoints(pixels, out, k, cv::Vec<double, 5>(c.k1, c.k2, c.p1, c.p2, c.k3), cv::noArray(),
                            cv::noArray(),
                            cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-6));
      }
      benchmark::ClobberMemory();
    }
  });
}
#endif

void register_builders(const FrameSize& size) {
  const size_t n = size.pixels();
  // Fills the projection that every builder below reads. The caller must size it to 2 * n floats
  // and call this ahead of the timed loop, so that only the builder is measured. The lambda is
  // copied into each benchmark and carries its own frame size.
  auto projection_of = [size](Plane<float>& projection) {
    const tofkern_intrinsics cam = pinhole_camera(size);
    tofkern_radial_to_cartesian_projection_fisheye_scalar(projection.data(), &cam, size.width, size.height);
  };
  tofkern_bench::add("geometry/vector_field_float", "scalar", size, [n, projection_of](benchmark::State& state) {
    // The input has two components per pixel and the output three, which is where the 8 and 12
    // bytes of the baseline come from.
    Plane<float> projection(2 * n), vectors(3 * n);
    projection_of(projection);
    for (auto _ : state) {
      tofkern_radial_to_cartesian_vector_field_float_scalar(projection.data(), vectors.data(), 5.0f, n);
      benchmark::ClobberMemory();
    }
  });
  tofkern_bench::add("geometry/vector_field_int16", "scalar", size, [n, projection_of](benchmark::State& state) {
    Plane<float> projection(2 * n);
    Plane<int16_t> vectors(3 * n);
    projection_of(projection);
    for (auto _ : state) {
      tofkern_radial_to_cartesian_vector_field_int16_scalar(projection.data(), vectors.data(), 5.0f, n);
      benchmark::ClobberMemory();
    }
  });
  tofkern_bench::add("geometry/vector_field_int16_with_offset", "scalar", size,
                     [n, projection_of](benchmark::State& state) {
                       Plane<float> projection(2 * n);
                       Plane<int16_t> vectors(3 * n);
                       projection_of(projection);
                       for (auto _ : state) {
                         tofkern_radial_to_cartesian_vector_field_int16_with_offset_scalar(projection.data(),
                                                                                           vectors.data(), 40.0f, n,
                                                                                           10000);
                         benchmark::ClobberMemory();
                       }
                     });
  tofkern_bench::add("geometry/rotation_mapping", "scalar", size, [n, projection_of](benchmark::State& state) {
    Plane<float> projection(2 * n), directions(3 * n);
    projection_of(projection);
    // A slight turn, close to the identity matrix; it stays fixed for all iterations.
    const float rotation[9] = {0.999f, -0.03f, 0.01f, 0.03f, 0.999f, -0.02f, -0.01f, 0.02f, 0.9995f};
    for (auto _ : state) {
      tofkern_rotation_mapping_scalar(projection.data(), directions.data(), rotation, n);
      benchmark::ClobberMemory();
    }
  });
  // Two floats read and three written make 20 bytes per pixel, 6,144,000 for 640x480. The int16
  // fields write three 2-byte components, so 14.
  tofkern_bench::add_memcpy("geometry/vector_field_float", size, n * (8 + 12));
  tofkern_bench::add_memcpy("geometry/vector_field_int16", size, n * (8 + 6));
  tofkern_bench::add_memcpy("geometry/vector_field_int16_with_offset", size, n * (8 + 6));
  tofkern_bench::add_memcpy("geometry/rotation_mapping", size, n * (8 + 12));
}

// Registers during static initialization, before main runs anything.
const bool registered = [] {
  for (const FrameSize& size : tofkern_bench::frame_sizes()) {
    // The estimates run once per camera; a 4-megapixel run says nothing more.
    if (size.width == 640) {
      register_projection("geometry/projection_estimate", tofkern_radial_to_cartesian_projection_estimate_scalar,
                          pinhole_camera, size);
      register_projection("geometry/projection_estimate_fisheye",
                          tofkern_radial_to_cartesian_projection_estimate_fisheye_scalar, fisheye_camera, size);
#if TOFKERN_BENCH_HAVE_OPENCV
      // The operation names must match those of the library's estimates above, or the report could
      // not pair the two.
      register_opencv_projection("geometry/projection_estimate", false, size);
      register_opencv_projection("geometry/projection_estimate_fisheye", true, size);
#endif
    }
    // Registered at both sizes, unlike the estimates.
    register_projection("geometry/projection_fisheye", tofkern_radial_to_cartesian_projection_fisheye_scalar,
                        fisheye_camera, size);
    register_builders(size);
  }
  return true;
}();

}  // namespace
