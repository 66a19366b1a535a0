// Depth to UV against a memcpy of the traffic of the bytes it reads (depth, three factor
// planes) and writes (a float pair per pixel).
#include "bench_support.h"
#include "tofkern.h"

namespace {

using tofkern_bench::FrameSize;
using tofkern_test::Plane;

// The camera, pose and direction planes shared by the float and int16 entries. Each benchmark
// builds its own ahead of the timed loop, so the allocation is not measured.
struct Setup {
  // The camera stays 1280x720 for each frame size; only the depth frame changes with the
  // benchmark.
  tofkern_intrinsics camera{1280, 720, 910.5f, 905.25f, 642.3f, 355.8f, 0.11f, -0.23f, 0.07f, 0.0013f, -0.0021f};
  tofkern_extrinsics extrinsics{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {-0.052f, 0.0031f, 0.0014f}};
  Plane<float> directions;
  // One buffer of three planes with n values each. The third plane stays between 0.9 and 1.1, so
  // its product with a positive depth is positive: 0.3 * 0.9 = 0.27 at the least.
  explicit Setup(size_t n) : directions(3 * n) {
    tofkern_test::fill_float(directions.data(), n, 1, -0.7f, 0.7f);
    tofkern_test::fill_float(directions.data() + n, n, 2, -0.4f, 0.4f);
    tofkern_test::fill_float(directions.data() + 2 * n, n, 3, 0.9f, 1.1f);
  }
};

void register_uv(const FrameSize& size) {
  const size_t n = size.pixels();
  for (bool simd : {false, true}) {
    const char* variant = simd ? "simd" : "scalar";
    // Size is captured by copy, since the call needs width and height after this function has
    // returned.
    tofkern_bench::add("registration/depth_float_to_uv", variant, size, [size, n, simd](benchmark::State& state) {
      Setup setup(n);
      Plane<float> depth(n), uv(2 * n);
      tofkern_test::fill_float(depth.data(), n, 4, 0.3f, 6.0f);
      auto fn = simd ? tofkern_depth_float_to_uv_float_simd : tofkern_depth_float_to_uv_float_scalar;
      for (auto _ : state) {
        fn(depth.data(), setup.directions.data(), uv.data(), &setup.extrinsics, &setup.camera, size.width, size.height);
        benchmark::ClobberMemory();
      }
    });
    tofkern_bench::add("registration/depth_int16_to_uv", variant, size, [size, n, simd](benchmark::State& state) {
      Setup setup(n);
      Plane<int16_t> depth(n);
      Plane<float> uv(2 * n);
      // The int16 depths cover the float range of 0.3 to 6.0 in thousandths, with the same
      // directions.
      tofkern_test::fill_int16(depth.data(), n, 4, 300, 6000);
      auto fn = simd ? tofkern_depth_int16_to_uv_float_simd : tofkern_depth_int16_to_uv_float_scalar;
      for (auto _ : state) {
        fn(depth.data(), setup.directions.data(), uv.data(), &setup.extrinsics, &setup.camera, size.width, size.height);
        benchmark::ClobberMemory();
      }
    });
  }
  // Float depth takes 4 + 12 + 8 = 24 bytes per pixel; the int16 one below takes 22, as only the
  // depth is narrower.
  tofkern_bench::add_memcpy("registration/depth_float_to_uv", size, n * (4 + 12 + 8));
  tofkern_bench::add_memcpy("registration/depth_int16_to_uv", size, n * (2 + 12 + 8));
}

const bool registered = [] {
  for (const FrameSize& size : tofkern_bench::frame_sizes()) register_uv(size);
  return true;
}();

}  // namespace
