// A NaN that a float result creates (0 x infinity here) keeps the processor's
// bits: the default NaN, sign set on x86-64 (0xFFC00000) and clear on Arm
// (0x7FC00000). The library does not rewrite it; callers test with isnan.
// Scalar and simd forms give the same bits on one processor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "planes.h"
#include "tofkern.h"

namespace {

#if defined(__x86_64__) || defined(_M_X64)
constexpr uint32_t kDefaultNan = 0xFFC00000u;
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr uint32_t kDefaultNan = 0x7FC00000u;
#endif

uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

TEST(CreatedNan, DepthAndVerticesKeepTheProcessorsDefaultNan) {
  constexpr uint64_t n = 16;
  const float inf = std::numeric_limits<float>::infinity();
  tofkern_test::Plane<int16_t> phase(n);
  tofkern_test::Plane<float> scale(n), vectors(3 * n), depth(n), vertices(3 * n), planar(3 * n);
  for (uint64_t k = 0; k < n; ++k) phase[k] = static_cast<int16_t>(k % 2 == 0 ? 0 : 100);
  for (uint64_t k = 0; k < n; ++k) scale[k] = inf;
  for (uint64_t k = 0; k < 3 * n; ++k) vectors[k] = inf;

  using DepthFn = void (*)(const int16_t*, const float*, float*, uint64_t);
  for (DepthFn fn :
       {DepthFn{tofkern_phase_to_depth_float_scalar}, DepthFn{tofkern_phase_to_depth_float_simd},
        DepthFn{tofkern_phase_to_vertices_float_scalar}, DepthFn{tofkern_phase_to_vertices_float_simd},
        DepthFn{tofkern_phase_to_planar_vertices_float_scalar}, DepthFn{tofkern_phase_to_planar_vertices_float_simd}}) {
    const bool per_vertex = fn != tofkern_phase_to_depth_float_scalar && fn != tofkern_phase_to_depth_float_simd;
    float* out = per_vertex ? vertices.data() : depth.data();
    fn(phase.data(), per_vertex ? vectors.data() : scale.data(), out, n);
    for (uint64_t k = 0; k < (per_vertex ? 3 * n : n); ++k) {
      const uint64_t pixel = per_vertex ? (fn == tofkern_phase_to_planar_vertices_float_scalar ||
                                                   fn == tofkern_phase_to_planar_vertices_float_simd
                                               ? k % n
                                               : k / 3)
                                        : k;
      if (phase[pixel] == 0) {
        ASSERT_TRUE(std::isnan(out[k])) << "element " << k;
        EXPECT_EQ(bits(out[k]), kDefaultNan) << "element " << k;
      } else {
        EXPECT_EQ(out[k], inf) << "element " << k;
      }
    }
  }
}

}  // namespace
