// i8iq stream to I and Q planes: the element of each pixel, values passed
// through unchanged, whole simd blocks, and what each variant touches.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "planes.h"
#include "tofkern.h"
#include "twins.h"

using namespace tofkern_test;

namespace {

using I8iqFn = void (*)(const int16_t*, int16_t*, int16_t*, uint64_t);

}  // namespace

TEST(I8iq, PixelsTakeTheirElementsInBothVariants) {
  for (I8iqFn fn : {&tofkern_i8iq_to_i_and_q_scalar, &tofkern_i8iq_to_i_and_q_simd}) {
    Plane<int16_t> stream(32);
    std::iota(stream.begin(), stream.end(), 0);
    Plane<int16_t> i(16), q(16);
    fn(stream.data(), i.data(), q.data(), 8);
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(i[k], k);
      EXPECT_EQ(q[k], k + 8);
    }
    fn(stream.data(), i.data(), q.data(), 9);
    EXPECT_EQ(i[8], 16);
    EXPECT_EQ(q[8], 24);
  }
}

TEST(I8iq, SimdWritesTheWholeLastBlock) {
  Plane<int16_t> stream(16);
  std::iota(stream.begin(), stream.end(), 100);
  Plane<int16_t> si(8), sq(8), vi(8), vq(8);
  for (size_t k = 0; k < 8; ++k) si[k] = sq[k] = vi[k] = vq[k] = -1;
  tofkern_i8iq_to_i_and_q_scalar(stream.data(), si.data(), sq.data(), 3);
  tofkern_i8iq_to_i_and_q_simd(stream.data(), vi.data(), vq.data(), 3);
  for (size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(si[k], k < 3 ? static_cast<int16_t>(100 + k) : -1) << k;
    EXPECT_EQ(sq[k], k < 3 ? static_cast<int16_t>(108 + k) : -1) << k;
    EXPECT_EQ(vi[k], static_cast<int16_t>(100 + k)) << k;
    EXPECT_EQ(vq[k], static_cast<int16_t>(108 + k)) << k;
  }
}

// Random streams full of sentinels and codes: both variants copy every value,
// and the simd block past count holds what the scalar call on whole blocks
// gives.
TEST(I8iq, SimdMatchesScalarOnRandomStreams) {
  EXPECT_EQ(0, twins_largest_difference(
                   [](const TwinCase& c) {
                     const size_t count = c.count, offset = c.offset, room = c.room();
                     Plane<int16_t> stream(2 * room, offset);
                     fill_int16(stream.data(), 2 * room, count + offset);
                     Plane<int16_t> si(room), sq(room), vi(room, offset), vq(room, 14 - offset % 14);
                     tofkern_i8iq_to_i_and_q_scalar(stream.data(), si.data(), sq.data(), room);
                     tofkern_i8iq_to_i_and_q_simd(stream.data(), vi.data(), vq.data(), count);
                     size_t misplaced = 0;  // the scalar twin against the stream's layout
                     for (size_t k = 0; k < count; ++k)
                       misplaced += si[k] != stream[16 * (k / 8) + k % 8] || sq[k] != stream[16 * (k / 8) + k % 8 + 8];
                     EXPECT_EQ(0u, misplaced) << "count " << count;
                     return std::max(max_diff(si.data(), vi.data(), room), max_diff(sq.data(), vq.data(), room));
                   },
                   {0, 2, 10}));
}
