// Generic planar quads to I and Q: sample decoding, validity, scalar against
// simd bit for bit, and the simd reads past each plane.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "planes.h"
#include "tofkern.h"
#include "twins.h"

using namespace tofkern_test;

namespace {

using QuadsFn = void (*)(const uint16_t*, int16_t*, int16_t*, uint64_t);

struct QuadCase {
  uint16_t q0, q1, q2, q3;
  int16_t i, q;
};

const QuadCase kCases[] = {
    {0x1005, 0x1000, 0x1FFB, 0x1000, 20, 0},        {0x17FF, 0x1800, 0x1800, 0x17FF, 8190, -8190},
    {0x2005, 0x8000, 0xF000, 0x4000, 10, 0},  // bits 12-15 are validity only
    {0xF005, 0x1003, 0x8005, 0x2FFF, 0, 8},         {0x0FFF, 0x1000, 0x1000, 0x1000, 32767, 32767},  // one invalid quad
    {0x1000, 0x1000, 0x1000, 0x0000, 32767, 32767}, {0x1000, 0x0123, 0xF7FF, 0xFFFF, 32767, 32767},
    {0x1800, 0x1000, 0x17FF, 0x1001, -8190, -2},
};

void decode_one(QuadsFn fn, const QuadCase& c, int16_t& i, int16_t& q) {
  // One pixel in planes of 1: the simd variant reads 8 words from each plane
  // start, so the buffer holds 3 + 8 words.
  Plane<uint16_t> quads(11);
  quads[0] = c.q0;
  quads[1] = c.q1;
  quads[2] = c.q2;
  quads[3] = c.q3;
  Plane<int16_t> pi(8), pq(8);
  fn(quads.data(), pi.data(), pq.data(), 1);
  i = pi[0];
  q = pq[0];
}

// Raw words: mostly valid (some validity bit set), now and then invalid.
void fill_raw(uint16_t* raw, size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> word(0, 0xFFFF), pick(0, 63);
  for (size_t k = 0; k < n; ++k) {
    uint16_t w = static_cast<uint16_t>(word(rng));
    if (pick(rng) != 0 && (w & 0xF000) == 0) w |= 0x1000;
    raw[k] = w;
  }
}

}  // namespace

TEST(QuadsToIAndQ, DecodesTheCasesInBothVariants) {
  for (QuadsFn fn : {&tofkern_quads_to_i_and_q_scalar, &tofkern_quads_to_i_and_q_simd}) {
    for (const QuadCase& c : kCases) {
      int16_t i = 0, q = 0;
      decode_one(fn, c, i, q);
      EXPECT_EQ(i, c.i) << std::hex << c.q0 << " " << c.q1 << " " << c.q2 << " " << c.q3;
      EXPECT_EQ(q, c.q) << std::hex << c.q0 << " " << c.q1 << " " << c.q2 << " " << c.q3;
    }
  }
}

// Every 12-bit value against every other in quad 0 and quad 2 (in steps).
TEST(QuadsToIAndQ, AllSampleValuesDecode) {
  const size_t n = 4096;
  Plane<uint16_t> quads(4 * n + 8);
  Plane<int16_t> i(n), q(n);
  for (int other = 0; other < 4096; other += 37) {
    for (size_t k = 0; k < n; ++k) {
      quads[k] = static_cast<uint16_t>(0x1000 * (1 + k % 15) | k);
      quads[n + k] = static_cast<uint16_t>(0x8000 | other);
      quads[2 * n + k] = static_cast<uint16_t>(0x4000 | other);
      quads[3 * n + k] = static_cast<uint16_t>(0x2000 | k);
    }
    tofkern_quads_to_i_and_q_scalar(quads.data(), i.data(), q.data(), n);
    const int s_other = other >= 2048 ? other - 4096 : other;
    for (size_t k = 0; k < n; ++k) {
      const int s = k >= 2048 ? static_cast<int>(k) - 4096 : static_cast<int>(k);
      ASSERT_EQ(i[k], 2 * (s - s_other)) << k << " " << other;
      ASSERT_EQ(q[k], 2 * (s_other - s)) << k << " " << other;
    }
  }
}

TEST(QuadsToIAndQ, SimdMatchesScalarOnRandomFrames) {
  // Past count the block lanes decode the words the simd loads reach (the next
  // plane's first words): the same words laid out as planes of the padded
  // count give the scalar twin of the whole blocks.
  EXPECT_EQ(0, twins_largest_difference(
                   [](const TwinCase& c) {
                     const size_t count = c.count, room = c.room();
                     Plane<uint16_t> quads(3 * count + room, c.offset);  // quads at any alignment
                     fill_raw(quads.data(), 3 * count + room, count * 7 + c.offset);
                     Plane<uint16_t> regrouped(4 * room);
                     for (size_t j = 0; j < 4; ++j)
                       std::memcpy(regrouped.data() + j * room, quads.data() + j * count, room * sizeof(uint16_t));
                     Plane<int16_t> si(room), sq(room), vi(room), vq(room);
                     tofkern_quads_to_i_and_q_scalar(regrouped.data(), si.data(), sq.data(), room);
                     tofkern_quads_to_i_and_q_simd(quads.data(), vi.data(), vq.data(), count);
                     return std::max(max_diff(si.data(), vi.data(), room), max_diff(sq.data(), vq.data(), room));
                   },
                   {0, 2, 6}));
}
