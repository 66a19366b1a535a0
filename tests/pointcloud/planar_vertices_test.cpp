// Phase to planar vertices: codes, the offset form, simd against scalar at
// every count (whole blocks plus the pixels after them), and that nothing is
// written outside the three planes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "guard_buffer.h"
#include "planes.h"
#include "tofkern.h"
#include "twins.h"

using namespace tofkern_test;

namespace {

// One pixel: the with-offset form next to the plain int16 form.
struct OffsetCase {
  int16_t phase;
  int16_t fx, fy, fz;
  int16_t z_offset;
  int16_t x, y, z;
};

const OffsetCase kOffsetCases[] = {
    {-32765, 123, 456, 789, 10000, 0, 0, 32003},  // codes carry no offset
    {-32767, 1, 1, 1, -5, 0, 0, 32001},
    {16384, 0, 0, 30000, 10000, 0, 0, 10000},  // range 40 at the principal point
    {32767, 0, 0, 30000, 10000, 0, 0, 29998},
    {16384, 2000, -2000, 3000, 0, 1000, -1000, 1500},
    {-32764, 0, 0, 100, 50, 0, 0, -200},  // other negative phases are scaled
    // Z + offset is formed in 32 bits: (-32768 + -32768) x -32768 = 2^31 wraps.
    {-32768, 0, 0, -32768, -32768, 0, 0, -32768},
    {-1, 0, 0, 32767, 32767, 0, 0, 32767},  // -65534 >> 15 = -2, minus 32767 wraps
};

}  // namespace

TEST(PhaseToPlanarVertices, FixedCases) {
  // Float form: the field for range 1 at the principal point, and a code.
  for (auto fn : {tofkern_phase_to_planar_vertices_float_scalar, tofkern_phase_to_planar_vertices_float_simd}) {
    Plane<int16_t> phase(16);
    Plane<float> vectors(3 * 16), vertices(3 * 16);
    for (size_t k = 0; k < 16; ++k) {
      phase[k] = k % 2 ? int16_t{16384} : int16_t{-32765};
      vectors[2 * 16 + k] = 1.0f / 32768.0f;
      vectors[k] = 0.25f;
    }
    fn(phase.data(), vectors.data(), vertices.data(), 16);
    for (size_t k = 0; k < 16; ++k) {
      EXPECT_EQ(vertices[k], k % 2 ? 4096.0f : 0.0f) << k;
      EXPECT_TRUE(same_bits(vertices[16 + k], 0.0f)) << k;
      EXPECT_EQ(vertices[32 + k], k % 2 ? 0.5f : -3.0f) << k;
    }
  }
  for (const OffsetCase& c : kOffsetCases) {
    const int16_t vectors[3] = {c.fx, c.fy, c.fz};
    int16_t with_offset[3], zero_offset[3], plain[3];
    tofkern_phase_to_planar_vertices_int16_with_offset_scalar(&c.phase, vectors, with_offset, 1, c.z_offset);
    tofkern_phase_to_planar_vertices_int16_with_offset_scalar(&c.phase, vectors, zero_offset, 1, 0);
    tofkern_phase_to_planar_vertices_int16_scalar(&c.phase, vectors, plain, 1);
    EXPECT_EQ(with_offset[0], c.x) << "phase " << c.phase;
    EXPECT_EQ(with_offset[1], c.y) << "phase " << c.phase;
    EXPECT_EQ(with_offset[2], c.z) << "phase " << c.phase << " offset " << c.z_offset;
    EXPECT_EQ(0, std::memcmp(zero_offset, plain, sizeof plain)) << "offset 0 is the int16 form, phase " << c.phase;
  }
}

// At every count the simd variants give the scalar planes exactly: whole
// blocks in vectors, the rest by the scalar rule.
TEST(PhaseToPlanarVertices, SimdMatchesScalarAtEveryCount) {
  EXPECT_EQ(0,
            twins_largest_difference(
                [](const TwinCase& c) {
                  const size_t count = c.count, offset = c.offset;
                  Plane<int16_t> phase(count, offset), ivectors(3 * count, offset);
                  Plane<float> fvectors(3 * count, offset * 2);
                  fill_int16(phase.data(), count, count + 1);
                  fill_int16(ivectors.data(), 3 * count, count + 2);
                  fill_float(fvectors.data(), 3 * count, count + 3, -3.0f, 3.0f);
                  Plane<float> fscalar(3 * count), fsimd(3 * count);
                  Plane<int16_t> iscalar(3 * count), isimd(3 * count);
                  tofkern_phase_to_planar_vertices_float_scalar(phase.data(), fvectors.data(), fscalar.data(), count);
                  tofkern_phase_to_planar_vertices_float_simd(phase.data(), fvectors.data(), fsimd.data(), count);
                  tofkern_phase_to_planar_vertices_int16_scalar(phase.data(), ivectors.data(), iscalar.data(), count);
                  tofkern_phase_to_planar_vertices_int16_simd(phase.data(), ivectors.data(), isimd.data(), count);
                  return std::max(max_bits_diff(fscalar.data(), fsimd.data(), 3 * count),
                                  max_diff(iscalar.data(), isimd.data(), 3 * count));
                },
                {0, 2}));
}

// Every buffer ends at a guard page: exactly `count` phases, 3 x `count`
// factors and 3 x `count` outputs, for the simd variants as for the scalar
// ones. A block spilling into the next plane would also show as a wrong value
// at the start of the Y or Z plane.
TEST(PhaseToPlanarVertices, WritesOnlyTheThreePlanes) {
  for (size_t count : {1, 7, 8, 9, 12, 16, 17, 1001, 1024}) {
    GuardBuffer<int16_t> phase(count), ivectors(3 * count), ivertices(3 * count), ioffset(3 * count);
    GuardBuffer<float> fvectors(3 * count), fvertices(3 * count);
    fill_int16(phase.data(), count, 9);
    fill_int16(ivectors.data(), 3 * count, 10);
    fill_float(fvectors.data(), 3 * count, 11);
    tofkern_phase_to_planar_vertices_float_simd(phase.data(), fvectors.data(), fvertices.data(), count);
    tofkern_phase_to_planar_vertices_int16_simd(phase.data(), ivectors.data(), ivertices.data(), count);
    // The offset form is scalar: the guard pages are its whole check here.
    tofkern_phase_to_planar_vertices_int16_with_offset_scalar(phase.data(), ivectors.data(), ioffset.data(), count,
                                                              1234);
    std::vector<float> fexpected(3 * count);
    std::vector<int16_t> iexpected(3 * count);
    tofkern_phase_to_planar_vertices_float_scalar(phase.data(), fvectors.data(), fexpected.data(), count);
    tofkern_phase_to_planar_vertices_int16_scalar(phase.data(), ivectors.data(), iexpected.data(), count);
    EXPECT_EQ(0, std::memcmp(fexpected.data(), fvertices.data(), 3 * count * sizeof(float))) << count;
    EXPECT_EQ(0, std::memcmp(iexpected.data(), ivertices.data(), 3 * count * sizeof(int16_t))) << count;
  }
}
