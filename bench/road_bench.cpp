// The whole road of one frame, single-threaded on the simd path: raw quads
// to I and Q, phase and confidence, cyclic error and parallax correction,
// vertices. The tables are built once per frame size, outside the timing.
// Also the phase stage's peers: a plain atan2f loop and OpenCV's cv::phase.
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>

#include "bench_support.h"
#include "synthetic_quads.h"
#include "tofkern.h"

#if TOFKERN_BENCH_HAVE_OPENCV
#  include <opencv2/core.hpp>
#endif

namespace {

using tofkern_bench::FrameSize;
using tofkern_test::Plane;

// A camera of moderate distortion whose light source sits 3.5 cm beside the
// lens, scaled to the frame size, and a raw frame of a tilted wall.
struct Road {
  size_t width, height, n;
  Plane<uint16_t> quads;
  Plane<float> projection, vectors, vertices;
  Plane<int16_t> i, q, phase, corrected, confidence, cyclic_table;
  float parallax[16];

  Road(size_t w, size_t h)
      : width(w),
        height(h),
        n(w * h),
        quads(4 * n),
        projection(2 * n),
        vectors(3 * n),
        vertices(3 * n),
        i(n),
        q(n),
        phase(n),
        corrected(n),
        confidence(n),
        cyclic_table(65536) {
    const float f = 0.82f * static_cast<float>(w);
    const tofkern_intrinsics camera = {static_cast<float>(w),
                                       static_cast<float>(h),
                                       f,
                                       f,
                                       0.5f * static_cast<float>(w) + 2.5f,
                                       0.5f * static_cast<float>(h) - 1.5f,
                                       -0.18f,
                                       0.05f,
                                       0.0f,
                                       0.0004f,
                                       -0.0003f};
    const float range = 7.5f, pixel_size = 10e-6f * 640.0f / static_cast<float>(w);
    tofkern_radial_to_cartesian_projection_estimate_scalar(projection.data(), &camera, w, h);
    tofkern_radial_to_cartesian_vector_field_float_scalar(projection.data(), vectors.data(), range, n);
    float cyclic[24] = {0.004f, -0.002f, 0.006f, 0.003f, 0.014f, -0.009f, 0.003f, 0.002f};
    tofkern_generate_indirect_cyclic_error_12_harmonics_lut_scalar(cyclic_table.data(), cyclic);
    const tofkern_light_position light = {0.035f, -0.01f, pixel_size * f};
    const float record[11] = {camera.image_width, camera.image_height, camera.fx, camera.fy, camera.cx, camera.cy,
                              camera.k1,          camera.k2,           camera.k3, camera.p1, camera.p2};
    tofkern_generate_parallax_data_for_float_vectors_scalar(parallax, light, record, pixel_size, range);
    for (size_t row = 0; row < h; ++row)
      for (size_t column = 0; column < w; ++column) {
        const size_t k = row * w + column;
        const double theta = 1.5 + 2.0 * static_cast<double>(column) / static_cast<double>(w);
        const double amplitude = 300.0 + 600.0 * static_cast<double>(row) / static_cast<double>(h);
        tofkern_encode_quad_pixel(quads.data(), n, k, amplitude, theta);
      }
  }

  // The corrections go back and forth between two planes: a simd stage that
  // stores with non-temporal writes in place would evict every cache line
  // that its next block reads.
  void run_frame() {
    tofkern_quads_to_i_and_q_simd(quads.data(), i.data(), q.data(), n);
    tofkern_i_and_q_to_phase_and_confidence_simd(i.data(), q.data(), phase.data(), confidence.data(), 160, n);
    tofkern_cyclic_error_correction_lut(phase.data(), corrected.data(), cyclic_table.data(), n);
    tofkern_parallax_correction_with_float_vectors_simd(corrected.data(), phase.data(), parallax, vectors.data(), n);
    tofkern_phase_to_vertices_float_simd(phase.data(), vectors.data(), vertices.data(), n);
  }
};

// The projection estimate of a 4-megapixel camera takes seconds: each size is
// set up once, however often Google Benchmark calls the body.
Road& road_for(const FrameSize& size) {
  static std::map<std::string, std::unique_ptr<Road>> roads;
  auto& road = roads[size.name];
  if (!road) road = std::make_unique<Road>(size.width, size.height);
  return *road;
}

void register_road(const FrameSize& size) {
  tofkern_bench::add("road/one_frame", "simd", size, [size](benchmark::State& state) {
    Road& road = road_for(size);
    for (auto _ : state) {
      road.run_frame();
      benchmark::ClobberMemory();
    }
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                             benchmark::Counter::kIsRate);
  });
  // Raw quads in, vertices out.
  tofkern_bench::add_memcpy("road/one_frame", size, size.pixels() * (8 + 12));
}

// Phase and confidence the plain way: the library's own arctangent against
// atan2f, and against OpenCV on the same I and Q already converted to float.
void register_phase_peers(const FrameSize& size) {
  const size_t n = size.pixels();
  const std::string op = "phase/i_and_q_to_phase_and_confidence";
  tofkern_bench::add(op, "atan2f", size, [n](benchmark::State& state) {
    Plane<int16_t> i(n), q(n), phase(n), conf(n);
    tofkern_test::fill_int16(i.data(), n, 1, -8190, 8190);
    tofkern_test::fill_int16(q.data(), n, 2, -8190, 8190);
    for (auto _ : state) {
      for (size_t k = 0; k < n; ++k) {
        const float a = static_cast<float>(i[k]), b = static_cast<float>(q[k]);
        float angle = std::atan2(-b, a);  // the angle of (I, -Q), as the library measures it
        if (angle < 0) angle += 6.2831853f;
        phase[k] = static_cast<int16_t>(static_cast<int>(angle * 5215.189f) & 0x7FFF);
        const int c = std::abs(i[k]) + std::abs(q[k]);
        conf[k] = static_cast<int16_t>(c > 32767 ? 32767 : c);
      }
      benchmark::ClobberMemory();
    }
  });
#if TOFKERN_BENCH_HAVE_OPENCV
  tofkern_bench::add(op, "opencv", size, [n, size](benchmark::State& state) {
    Plane<int16_t> i(n), q(n);
    tofkern_test::fill_int16(i.data(), n, 1, -8190, 8190);
    tofkern_test::fill_int16(q.data(), n, 2, -8190, 8190);
    const int rows = static_cast<int>(size.height), cols = static_cast<int>(size.width);
    cv::Mat fi, fq, angle;
    cv::Mat(rows, cols, CV_16S, i.data()).convertTo(fi, CV_32F);
    cv::Mat(rows, cols, CV_16S, q.data()).convertTo(fq, CV_32F);
    for (auto _ : state) {
      cv::phase(fi, fq, angle);
      benchmark::ClobberMemory();
    }
  });
#endif
}

const bool registered = [] {
  for (const FrameSize& size : tofkern_bench::frame_sizes()) {
    register_road(size);
    register_phase_peers(size);
  }
  return true;
}();

}  // namespace
