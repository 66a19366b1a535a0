// Phase to depth and point clouds against memcpy of the same bytes.
#include "bench_support.h"
#include "tofkern.h"

namespace {

using tofkern_bench::FrameSize;
using tofkern_test::Plane;

void register_depth(const FrameSize& size) {
  const size_t n = size.pixels();
  for (bool simd : {false, true}) {
    const char* variant = simd ? "simd" : "scalar";
    tofkern_bench::add("pointcloud/phase_to_depth_float", variant, size, [n, simd](benchmark::State& state) {
      Plane<int16_t> phase(n);
      Plane<float> scale(n), depth(n);
      tofkern_test::fill_int16(phase.data(), n, 1, 0, 32767);
      tofkern_test::fill_float(scale.data(), n, 2, 0.0f, 0.001f);
      auto fn = simd ? tofkern_phase_to_depth_float_simd : tofkern_phase_to_depth_float_scalar;
      for (auto _ : state) {
        fn(phase.data(), scale.data(), depth.data(), n);
        benchmark::ClobberMemory();
      }
    });
    tofkern_bench::add("pointcloud/phase_to_depth_int16", variant, size, [n, simd](benchmark::State& state) {
      Plane<int16_t> phase(n), scale(n), depth(n);
      tofkern_test::fill_int16(phase.data(), n, 1, 0, 32767);
      tofkern_test::fill_int16(scale.data(), n, 2, 0, 30000);
      auto fn = simd ? tofkern_phase_to_depth_int16_simd : tofkern_phase_to_depth_int16_scalar;
      for (auto _ : state) {
        fn(phase.data(), scale.data(), depth.data(), n);
        benchmark::ClobberMemory();
      }
    });
  }
  tofkern_bench::add_memcpy("pointcloud/phase_to_depth_float", size, n * (2 + 4 + 4));
  tofkern_bench::add_memcpy("pointcloud/phase_to_depth_int16", size, n * (2 + 2 + 2));
}

const bool registered = [] {
  for (const FrameSize& size : tofkern_bench::frame_sizes()) register_depth(size);
  return true;
}();

}  // namespace
