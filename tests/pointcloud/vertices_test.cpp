// Phase to interleaved vertices: codes, fixed-point edge values, simd against
// scalar bit for bit, and the block contract of the simd variants.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "planes.h"
#include "tofkern.h"
#include "twins.h"

using namespace tofkern_test;

namespace {

using FloatVerticesFn = void (*)(const int16_t*, const float*, float*, uint64_t);
using Int16VerticesFn = void (*)(const int16_t*, const int16_t*, int16_t*, uint64_t);

const FloatVerticesFn kFloatVariants[] = {tofkern_phase_to_vertices_float_scalar, tofkern_phase_to_vertices_float_simd};
const Int16VerticesFn kInt16Variants[] = {tofkern_phase_to_vertices_int16_scalar, tofkern_phase_to_vertices_int16_simd};

struct FloatCase {
  int16_t phase;
  float fx, fy, fz;
  float x, y, z;
};
struct Int16Case {
  int16_t phase;
  int16_t fx, fy, fz;
  int16_t x, y, z;
};

const float kNan = std::numeric_limits<float>::quiet_NaN();
const FloatCase kFloatCases[] = {
    {-32767, 3.0f, -4.0f, 5.0f, 0.0f, 0.0f, -1.0f},
    {-32766, kNan, kNan, kNan, 0.0f, 0.0f, -2.0f},  // the field is not read for codes
    {-32765, -1.0f, 1.0f, 1.0f, 0.0f, 0.0f, -3.0f},
    {-32768, 0.5f, -0.25f, 1.0f, -16384.0f, 8192.0f, -32768.0f},
    {-32764, 1.0f, 2.0f, 1.0f, -32764.0f, -65528.0f, -32764.0f},
    {16384, 0.0f, 0.0f, 1.0f / 32768.0f, 0.0f, 0.0f, 0.5f},  // range 1 at the principal point
    {0, 7.0f, -7.0f, 7.0f, 0.0f, -0.0f, 0.0f},
};
const Int16Case kInt16Cases[] = {
    {-32767, 100, 200, 300, 0, 0, 32001},
    {-32766, 5000, 5000, 5000, 0, 0, 32002},
    {-32765, -1, -1, -1, 0, 0, 32003},
    {16384, 0, 0, 5000, 0, 0, 2500},
    {32767, 0, 0, 5000, 0, 0, 4999},
    {-1, 1, -1, 3, -1, 0, -1},                           // rounds toward minus infinity
    {-32768, 1000, -1000, -32768, -1000, 1000, -32768},  // the one wrapping product
    {-32764, 32767, 2, 0, -32764, -2, 0},
};

}  // namespace

TEST(PhaseToVertices, FloatCasesInBothVariants) {
  for (FloatVerticesFn fn : kFloatVariants) {
    for (const FloatCase& c : kFloatCases) {
      Plane<int16_t> phase(8);
      Plane<float> vectors(3), vertices(3 * 8);
      phase[0] = c.phase;
      vectors[0] = c.fx;
      vectors[1] = c.fy;
      vectors[2] = c.fz;
      fn(phase.data(), vectors.data(), vertices.data(), 1);
      EXPECT_TRUE(same_bits(vertices[0], c.x)) << "phase " << c.phase << " x " << vertices[0];
      EXPECT_TRUE(same_bits(vertices[1], c.y)) << "phase " << c.phase << " y " << vertices[1];
      EXPECT_TRUE(same_bits(vertices[2], c.z)) << "phase " << c.phase << " z " << vertices[2];
    }
  }
}

TEST(PhaseToVertices, Int16CasesInBothVariants) {
  for (Int16VerticesFn fn : kInt16Variants) {
    for (const Int16Case& c : kInt16Cases) {
      Plane<int16_t> phase(8), vectors(3), vertices(3 * 8);
      phase[0] = c.phase;
      vectors[0] = c.fx;
      vectors[1] = c.fy;
      vectors[2] = c.fz;
      fn(phase.data(), vectors.data(), vertices.data(), 1);
      EXPECT_EQ(vertices[0], c.x) << "phase " << c.phase;
      EXPECT_EQ(vertices[1], c.y) << "phase " << c.phase;
      EXPECT_EQ(vertices[2], c.z) << "phase " << c.phase;
    }
  }
}

// Random phases with every code, random factors with NaN and infinities among
// them (cleared lanes must still be +0), aligned and unaligned buffers. The
// simd variants fill whole blocks; the scalar run over the padded count gives
// the same bytes for the pixels past `count`.
TEST(PhaseToVertices, SimdMatchesScalarOnRandomPlanes) {
  EXPECT_EQ(0, twins_largest_difference(
                   [](const TwinCase& c) {
                     const size_t count = c.count, offset = c.offset, room = c.room();
                     Plane<int16_t> phase(room, offset);
                     fill_int16(phase.data(), room, count + 1);
                     // One field laid out for `count` pixels, its Z plane readable to `room`.
                     Plane<float> fvectors(2 * count + room, offset * 2);
                     Plane<int16_t> ivectors(2 * count + room, offset);
                     fill_float(fvectors.data(), 2 * count + room, count + 2, -2.0f, 2.0f);
                     fill_int16(ivectors.data(), 2 * count + room, count + 3);
                     for (size_t k = 5; k < 2 * count + room; k += 97)
                       fvectors[k] = (k % 3 == 0) ? kNan
                                                  : (k % 3 == 1 ? std::numeric_limits<float>::infinity() : -0.0f);

                     // Scalar reference of the padded block: the same planes, read at `count` spacing.
                     Plane<float> fexpected(3 * room);
                     Plane<int16_t> iexpected(3 * room);
                     for (size_t k = 0; k < room; ++k) {
                       const float fv[3] = {fvectors[k], fvectors[count + k], fvectors[2 * count + k]};
                       const int16_t iv[3] = {ivectors[k], ivectors[count + k], ivectors[2 * count + k]};
                       tofkern_phase_to_vertices_float_scalar(&phase[k], fv, &fexpected[3 * k], 1);
                       tofkern_phase_to_vertices_int16_scalar(&phase[k], iv, &iexpected[3 * k], 1);
                     }
                     Plane<float> fscalar(3 * room), fsimd(3 * room, offset * 2);  // float simd needs no alignment
                     Plane<int16_t> iscalar(3 * room), isimd(3 * room);
                     tofkern_phase_to_vertices_float_scalar(phase.data(), fvectors.data(), fscalar.data(), count);
                     tofkern_phase_to_vertices_float_simd(phase.data(), fvectors.data(), fsimd.data(), count);
                     tofkern_phase_to_vertices_int16_scalar(phase.data(), ivectors.data(), iscalar.data(), count);
                     tofkern_phase_to_vertices_int16_simd(phase.data(), ivectors.data(), isimd.data(), count);
                     return std::max({max_bits_diff(fexpected.data(), fscalar.data(), 3 * count),
                                      max_diff(iexpected.data(), iscalar.data(), 3 * count),
                                      max_bits_diff(fexpected.data(), fsimd.data(), 3 * room),
                                      max_diff(iexpected.data(), isimd.data(), 3 * room)});
                   },
                   {0, 2}));
}
