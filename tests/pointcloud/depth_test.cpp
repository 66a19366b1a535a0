// Phase to depth: codes, scaling edge values, scalar against simd bit for bit,
// in-place calls and the buffer contracts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "guard_buffer.h"
#include "planes.h"
#include "tofkern.h"
#include "twins.h"

using namespace tofkern_test;

namespace {

using FloatDepthFn = void (*)(const int16_t*, const float*, float*, uint64_t);
using Int16DepthFn = void (*)(const int16_t*, const int16_t*, int16_t*, uint64_t);

// One pixel: the phase and scale fed in, and the depth that must come back with exactly the same
// bits.
struct FloatCase {
  int16_t phase;
  float scale;
  float depth;
};
struct Int16Case {
  int16_t phase;
  int16_t scale;
  int16_t depth;
};

// Phases -32767, -32766 and -32765 are codes that give -1, -2 and -3 whatever the scale. Their
// neighbours -32768 and -32764 are scaled like ordinary phases, which pins both ends of the code
// range. The products are exact in float, such as 32767 * 0.5 = 16383.5, so no rounding tolerance
// is needed.
const FloatCase kFloatCases[] = {
    {-32767, 5.0f, -1.0f},     {-32766, 5.0f, -2.0f},     {-32765, -7.0f, -3.0f},  {-32768, 1.0f, -32768.0f},
    {-32764, 1.0f, -32764.0f}, {0, 123.0f, 0.0f},         {32767, 0.5f, 16383.5f}, {100, 0.25f, 25.0f},
    {-32763, 2.0f, -65526.0f}, {16384, -1.0f, -16384.0f},
};
// Codes become 32001 to 32003 and ignore the scale. Other results are the 32-bit product shifted
// right by 15, rounding down: 32767 * 32767 = 1073676289 gives 32766, and -1 * 1 gives -1, not 0.
// The product -32768 * -32768 = 2^30 shifts to 32768, which does not fit and wraps to -32768.
const Int16Case kInt16Cases[] = {
    {-32767, 1234, 32001},
    {-32766, -5, 32002},
    {-32765, 0, 32003},
    {32767, 32767, 32766},
    {1, 1, 0},
    {-1, 1, -1},
    {0, 30000, 0},
    {-32768, 1000, -1000},
    {-32768, -32768, -32768},
    {16384, 2000, 1000},
    {-32764, 32767, -32764},
    {32767, -32768, -32767},
};

// Passes the variant's name along with its function, so a failure tells which of the two broke.
template <typename F>
void for_each_float_variant(F f) {
  f("scalar", &tofkern_phase_to_depth_float_scalar);
  f("simd", &tofkern_phase_to_depth_float_simd);
}
template <typename F>
void for_each_int16_variant(F f) {
  f("scalar", &tofkern_phase_to_depth_int16_scalar);
  f("simd", &tofkern_phase_to_depth_int16_simd);
}

}  // namespace

TEST(PhaseToDepth, FloatCasesInBothVariants) {
  for_each_float_variant([](const char* variant, FloatDepthFn fn) {
    for (const FloatCase& c : kFloatCases) {
      // Eight elements for a count of 1, because the simd form fills a whole block.
      Plane<int16_t> phase(8);
      Plane<float> scale(8), depth(8);
      phase[0] = c.phase;
      scale[0] = c.scale;
      fn(phase.data(), scale.data(), depth.data(), 1);
      // Comparing bits also holds the sign of zero: phase 0 must give +0.
      EXPECT_TRUE(same_bits(depth[0], c.depth)) << variant << " phase " << c.phase << " got " << depth[0];
    }
  });
}

TEST(PhaseToDepth, Int16CasesInBothVariants) {
  for_each_int16_variant([](const char* variant, Int16DepthFn fn) {
    for (const Int16Case& c : kInt16Cases) {
      Plane<int16_t> phase(8), scale(8), depth(8);
      phase[0] = c.phase;
      scale[0] = c.scale;
      fn(phase.data(), scale.data(), depth.data(), 1);
      EXPECT_EQ(depth[0], c.depth) << variant << " phase " << c.phase << " scale " << c.scale;
    }
  });
}

// Every phase against every 61st scale value: the simd product assembly and
// the code lanes match the scalar shift exactly.
TEST(PhaseToDepth, Int16SimdMatchesScalarOverAllPhases) {
  // One element for each int16 phase value.
  const size_t n = 65536;
  Plane<int16_t> phase(n), scale(n), scalar(n), simd(n);
  // Within a pass each phase meets one of 61 scales spaced 97 apart. The base then moves by 61 *
  // 97 = 5917, so the next pass continues the same spacing. In the last pass, from base 32319, the
  // larger sums wrap in the cast: 32319 + 5 * 97 = 32804 becomes -32732.
  for (int s0 = -32768; s0 < 32768; s0 += 61 * 97) {
    for (size_t k = 0; k < n; ++k) {
      // The subtraction is unsigned and wraps for k below 32768; the cast keeps the low 16 bits,
      // so k = 0 gives -32768 and k = 65535 gives 32767.
      phase[k] = static_cast<int16_t>(k - 32768);
      scale[k] = static_cast<int16_t>(s0 + static_cast<int>(k % 61) * 97);
    }
    tofkern_phase_to_depth_int16_scalar(phase.data(), scale.data(), scalar.data(), n);
    tofkern_phase_to_depth_int16_simd(phase.data(), scale.data(), simd.data(), n);
    ASSERT_EQ(0, std::memcmp(scalar.data(), simd.data(), n * sizeof(int16_t))) << "scale base " << s0;
  }
}

TEST(PhaseToDepth, SimdMatchesScalarOnRandomPlanes) {
  // The simd variants fill the whole last block by the same rule.
  EXPECT_EQ(0, twins_largest_difference(
                   [](const TwinCase& c) {
                     const size_t room = c.room();
                     Plane<int16_t> phase(room, c.offset), iscale(room, c.offset), iscalar(room), isimd(room);
                     Plane<float> fscale(room, c.offset * 2), fscalar(room), fsimd(room);
                     fill_int16(phase.data(), room, c.count + 1);
                     fill_int16(iscale.data(), room, c.count + 2);
                     fill_float(fscale.data(), room, c.count + 3, -10.0f, 10.0f);
                     // The scalar form runs over the whole room, the simd form only over the
                     // count, so the comparison also covers what simd writes after the last
                     // requested pixel.
                     tofkern_phase_to_depth_float_scalar(phase.data(), fscale.data(), fscalar.data(), room);
                     tofkern_phase_to_depth_float_simd(phase.data(), fscale.data(), fsimd.data(), c.count);
                     tofkern_phase_to_depth_int16_scalar(phase.data(), iscale.data(), iscalar.data(), room);
                     tofkern_phase_to_depth_int16_simd(phase.data(), iscale.data(), isimd.data(), c.count);
                     return std::max(max_bits_diff(fscalar.data(), fsimd.data(), room),
                                     max_diff(iscalar.data(), isimd.data(), room));
                   },
                   {0, 2}));
}

TEST(PhaseToDepth, InPlaceGivesTheOutOfPlaceResult) {
  // 323 pixels leave three in a partial last block.
  const size_t n = 8 * 40 + 3;
  const size_t room = padded(n);
  Plane<int16_t> phase(room), iscale(room);
  Plane<float> fscale(room);
  fill_int16(phase.data(), room, 11);
  fill_int16(iscale.data(), room, 12);
  fill_float(fscale.data(), room, 13);
  for (bool simd : {false, true}) {
    Plane<float> fexpected(room), finplace(room);
    Plane<int16_t> iexpected(room), over_scale(room), over_phase(room);
    // Fresh copies for each variant, since the in-place calls destroy their input.
    std::memcpy(finplace.data(), fscale.data(), room * sizeof(float));
    std::memcpy(over_scale.data(), iscale.data(), room * sizeof(int16_t));
    std::memcpy(over_phase.data(), phase.data(), room * sizeof(int16_t));
    auto ffn = simd ? &tofkern_phase_to_depth_float_simd : &tofkern_phase_to_depth_float_scalar;
    auto ifn = simd ? &tofkern_phase_to_depth_int16_simd : &tofkern_phase_to_depth_int16_scalar;
    ffn(phase.data(), fscale.data(), fexpected.data(), n);
    ffn(phase.data(), finplace.data(), finplace.data(), n);
    ifn(phase.data(), iscale.data(), iexpected.data(), n);
    ifn(phase.data(), over_scale.data(), over_scale.data(), n);
    // Int16 depth has the element size of both inputs, so it may replace either one; here each
    // phase must be read, and checked for a code, before its depth lands on it.
    ifn(over_phase.data(), iscale.data(), over_phase.data(), n);
    // Only the first n pixels count: past them the in-place planes began as copies of the input
    // and the expected planes did not.
    EXPECT_EQ(0, std::memcmp(fexpected.data(), finplace.data(), n * sizeof(float))) << "simd " << simd;
    EXPECT_EQ(0, std::memcmp(iexpected.data(), over_scale.data(), n * sizeof(int16_t))) << "simd " << simd;
    EXPECT_EQ(0, std::memcmp(iexpected.data(), over_phase.data(), n * sizeof(int16_t))) << "simd " << simd;
  }
}
