// Phase to depth and point clouds against a memcpy of the same memory traffic.
#include <cmath>

#include "bench_support.h"
#include "tofkern.h"

namespace {

using tofkern_bench::FrameSize;
using tofkern_test::Plane;

// Registers the float and the int16 depth kernels, each as scalar and simd. The baselines come
// after the variant loop, so each operation gets one and not two.
void register_depth(const FrameSize& size) {
  const size_t n = size.pixels();
  for (bool simd : {false, true}) {
    const char* variant = simd ? "simd" : "scalar";
    tofkern_bench::add("pointcloud/phase_to_depth_float", variant, size, [n, simd](benchmark::State& state) {
      Plane<int16_t> phase(n);
      Plane<float> scale(n), depth(n);
      tofkern_test::fill_int16(phase.data(), n, 1, 0, 32767);
      tofkern_test::fill_float(scale.data(), n, 2, 0.0f, 0.001f);
      // Resolved before timing starts; both variants then read planes filled by identical calls.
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
  // Float depth moves 2 + 4 + 4 = 10 bytes per pixel and int16 depth 2 + 2 + 2 = 6, so each has
  // its own baseline.
  tofkern_bench::add_memcpy("pointcloud/phase_to_depth_float", size, n * (2 + 4 + 4));
  tofkern_bench::add_memcpy("pointcloud/phase_to_depth_int16", size, n * (2 + 2 + 2));
}

// A vector field of the camera's rays for range 5: phases of a scene within it.
template <typename T>
void fill_field(Plane<T>& vectors, size_t n, bool int16) {
  // Writes three consecutive planes of n values, so vectors must hold 3 * n. The rays are those of
  // a 640x480 image whatever the frame is, and the pattern repeats every 307200 pixels.
  for (size_t k = 0; k < n; ++k) {
    // Pixel offset from the centre over a focal length of 500: column 0 gives -0.64, column 320
    // gives 0.
    const float x = (static_cast<float>(k % 640) - 320.0f) / 500.0f;
    const float y = (static_cast<float>((k / 640) % 480) - 240.0f) / 500.0f;
    // The inverse length of (x, y, 1), so (x * z, y * z, z) has length 1. At pixel 0, x = -0.64
    // and y = -0.48 give z = 1 / sqrt(1.64), about 0.781.
    const float z = 1.0f / std::sqrt(x * x + y * y + 1.0f);
    // For float, one phase step is 5 / 32768, so phase 32767 reaches just under 5. For int16 the
    // full range is 5000, which fits the type because no component of a unit vector exceeds 1. The
    // flag must match T: with the float unit an int16 field would truncate to zeros.
    const float unit = int16 ? 5000.0f : 5.0f / 32768.0f;
    // The cast truncates toward zero for int16: pixel 0 gives about -2498.8 and stores -2498.
    vectors[k] = static_cast<T>(x * z * unit);
    vectors[n + k] = static_cast<T>(y * z * unit);
    vectors[2 * n + k] = static_cast<T>(z * unit);
  }
}

using FloatVerticesFn = void (*)(const int16_t*, const float*, float*, uint64_t);
using Int16VerticesFn = void (*)(const int16_t*, const int16_t*, int16_t*, uint64_t);

// Two overloads, told apart by the function pointer types, register the float and the int16
// kernels. The scalar argument comes first; swapping the two would swap the labels without any
// compile error.
void register_vertices(const char* operation, FloatVerticesFn scalar, FloatVerticesFn simd, const FrameSize& size) {
  const size_t n = size.pixels();
  for (FloatVerticesFn fn : {scalar, simd}) {
    // The label comes from comparing the pointer with simd, so the two arguments must be different
    // functions; the same one twice would be labelled simd both times.
    tofkern_bench::add(operation, fn == simd ? "simd" : "scalar", size, [n, fn](benchmark::State& state) {
      Plane<int16_t> phase(n);
      Plane<float> vectors(3 * n), vertices(3 * n);
      tofkern_test::fill_int16(phase.data(), n, 1, 0, 32767);
      fill_field(vectors, n, false);
      for (auto _ : state) {
        fn(phase.data(), vectors.data(), vertices.data(), n);
        benchmark::ClobberMemory();
      }
    });
  }
  // Per pixel, 2 bytes of phase, three floats of vector and three of vertex: 26 bytes.
  tofkern_bench::add_memcpy(operation, size, n * (2 + 12 + 12));
}

void register_vertices(const char* operation, Int16VerticesFn scalar, Int16VerticesFn simd, const FrameSize& size) {
  const size_t n = size.pixels();
  for (Int16VerticesFn fn : {scalar, simd}) {
    tofkern_bench::add(operation, fn == simd ? "simd" : "scalar", size, [n, fn](benchmark::State& state) {
      Plane<int16_t> phase(n), vectors(3 * n), vertices(3 * n);
      tofkern_test::fill_int16(phase.data(), n, 1, 0, 32767);
      // True selects the 5000 unit that int16 vectors need.
      fill_field(vectors, n, true);
      for (auto _ : state) {
        fn(phase.data(), vectors.data(), vertices.data(), n);
        benchmark::ClobberMemory();
      }
    });
  }
  tofkern_bench::add_memcpy(operation, size, n * (2 + 6 + 6));
}

// Has a single scalar entry, and its signature carries an extra offset, so it does not fit the
// register_vertices overloads.
void register_planar_with_offset(const FrameSize& size) {
  const size_t n = size.pixels();
  tofkern_bench::add("pointcloud/phase_to_planar_vertices_int16_with_offset", "scalar", size,
                     [n](benchmark::State& state) {
                       Plane<int16_t> phase(n), vectors(3 * n), vertices(3 * n);
                       tofkern_test::fill_int16(phase.data(), n, 1, 0, 32767);
                       fill_field(vectors, n, true);
                       for (auto _ : state) {
                         // The pixel count comes before the offset, here 1000. Both are numbers,
                         // so exchanging them would still compile.
                         tofkern_phase_to_planar_vertices_int16_with_offset_scalar(phase.data(), vectors.data(),
                                                                                   vertices.data(), n, 1000);
                         benchmark::ClobberMemory();
                       }
                     });
  tofkern_bench::add_memcpy("pointcloud/phase_to_planar_vertices_int16_with_offset", size, n * (2 + 6 + 6));
}

// Passing the exports by name picks the overload: the float kernels go to the first
// register_vertices and the int16 kernels to the second.
const bool registered = [] {
  for (const FrameSize& size : tofkern_bench::frame_sizes()) {
    register_depth(size);
    register_vertices("pointcloud/phase_to_vertices_float", tofkern_phase_to_vertices_float_scalar,
                      tofkern_phase_to_vertices_float_simd, size);
    register_vertices("pointcloud/phase_to_vertices_int16", tofkern_phase_to_vertices_int16_scalar,
                      tofkern_phase_to_vertices_int16_simd, size);
    register_vertices("pointcloud/phase_to_planar_vertices_float", tofkern_phase_to_planar_vertices_float_scalar,
                      tofkern_phase_to_planar_vertices_float_simd, size);
    register_vertices("pointcloud/phase_to_planar_vertices_int16", tofkern_phase_to_planar_vertices_int16_scalar,
                      tofkern_phase_to_planar_vertices_int16_simd, size);
    register_planar_with_offset(size);
  }
  return true;
}();

}  // namespace
