// Adaptive binning: hand-made frames with their planes and settled map, the
// guards, what the settled map says on random frames, in-place calls and the
// buffer contract.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "binning_frames.h"
#include "guard_buffer.h"
#include "tofkern.h"

using namespace binning_test;
using tofkern_test::GuardBuffer;

namespace {

struct Case {
  const char* what;
  size_t width, height, max_factor;
  int16_t threshold;
  std::vector<int16_t> i, q;                // input, row-major
  std::vector<int16_t> binned_i, binned_q;  // expected
  std::vector<uint8_t> settled;             // expected
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"threshold 0 settles everything",
       4,
       2,
       2,
       0,
       {3, -3, 5, 0, 0, 1, -2, 7},
       {0, 0, 0, 0, 0, 0, 9, -1},
       {3, -3, 5, 0, 0, 1, -2, 7},
       {0, 0, 0, 0, 0, 0, 9, -1},
       {1, 1, 1, 1, 1, 1, 1, 1}},
      {"negative threshold settles everything",
       2,
       2,
       2,
       -100,
       {0, 0, 0, 0},
       {0, 0, 0, 0},
       {0, 0, 0, 0},
       {0, 0, 0, 0},
       {1, 1, 1, 1}},
      {"max_factor 1 only tests the threshold",
       4,
       2,
       1,
       10,
       {1, 20, -3, 0, -10, 4, 5, -32768},
       {0, -1, -7, 9, 0, 5, 4, 0},
       {1, 20, -3, 0, -10, 4, 5, -32768},
       {0, -1, -7, 9, 0, 5, 4, 0},
       {0, 1, 1, 0, 1, 0, 0, 1}},
      {"max_factor 2, all weak: sum / 2 truncated toward zero",
       4,
       2,
       2,
       1000,
       {3, -3, -5, 0, 5, 0, 0, 0},
       {0, 0, 1, 1, 0, 0, 1, 1},
       {2, 2, -2, -2, 2, 2, -2, -2},
       {0, 0, 2, 2, 0, 0, 2, 2},
       {1, 1, 1, 1, 1, 1, 1, 1}},
      {"three weak pixels bin as sum / sqrt(3)",
       2,
       2,
       2,
       100,
       {1000, 10, 20, 30},
       {0, 0, 0, 0},
       {1000, 34, 34, 34},
       {0, 0, 0, 0},
       {1, 1, 1, 1}},
      {"a lone weak pixel keeps its value and stays unsettled",
       2,
       2,
       2,
       100,
       {200, 5, -200, 0},
       {0, 5, 0, 100},
       {200, 5, -200, 0},
       {0, 5, 0, 100},
       {1, 0, 1, 1}},
      {"32767 passes and stays out of its neighbours' bin",
       2,
       2,
       2,
       100,
       {10, 32767, 20, -4},
       {0, 3, 0, 2},
       {15, 32767, 15, 15},
       {1, 3, 1, 1},
       {1, 1, 1, 1}},
      {"a Q of 32767 as well",
       2,
       2,
       2,
       30000,
       {-9, 1, 0, 0},
       {32767, 1, 1, 1},
       {-9, 0, 0, 0},
       {32767, 1, 1, 1},
       {1, 1, 1, 1}},
      {"a bin outside int16 is skipped",
       2,
       2,
       2,
       32767,
       {30000, 30000, 30000, 30000},
       {0, 0, 0, 0},
       {30000, 30000, 30000, 30000},
       {0, 0, 0, 0},
       {0, 0, 0, 0}},
      {"a Q bin below -32768 is skipped too",
       2,
       2,
       2,
       32767,
       {1, 2, 3, 4},
       {-30000, -30000, -30000, -30000},
       {1, 2, 3, 4},
       {-30000, -30000, -30000, -30000},
       {0, 0, 0, 0}},
      // The top-left 2x2 reaches the threshold at level 2 and keeps its bin;
      // the other twelve pixels bin at level 4 as 36 / sqrt(12) = 10.39.
      {"level 4 bins only the pixels left over",
       4,
       4,
       4,
       60,
       {20, 20, 3, 3, 20, 20, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
       {20, 20, 0, 0, 20, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {40, 40, 10, 10, 40, 40, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10},
       {40, 40, 0, 0, 40, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       std::vector<uint8_t>(16, 1)},
  };
  return table;
}

void run(const int16_t* i, const int16_t* q, uint8_t* settled, int16_t* bi, int16_t* bq, size_t max_factor,
         int16_t threshold, size_t width, size_t height) {
  tofkern_i_and_q_adaptive_binning_scalar(i, q, settled, bi, bq, max_factor, threshold, width, height);
}

}  // namespace

TEST(AdaptiveBinning, CasesOutOfPlaceAndInPlace) {
  for (const Case& c : cases()) {
    const size_t n = c.width * c.height;
    for (bool in_place : {false, true}) {
      std::vector<int16_t> i = c.i, q = c.q, bi(n, 0x5A5A), bq(n, 0x5A5A);
      std::vector<uint8_t> settled(n, 0xEE);
      int16_t* out_i = in_place ? i.data() : bi.data();
      int16_t* out_q = in_place ? q.data() : bq.data();
      run(i.data(), q.data(), settled.data(), out_i, out_q, c.max_factor, c.threshold, c.width, c.height);
      EXPECT_EQ(std::vector<int16_t>(out_i, out_i + n), c.binned_i) << c.what << (in_place ? " in place" : "");
      EXPECT_EQ(std::vector<int16_t>(out_q, out_q + n), c.binned_q) << c.what << (in_place ? " in place" : "");
      EXPECT_EQ(settled, c.settled) << c.what << (in_place ? " in place" : "");
    }
  }
}

// 8 x 8, threshold 50, max_factor 8: the top-left 4x4 holds (8, 8), the rest
// (7, 7). The 2x2 bins (16, 16) and (14, 14) fall short, the 4x4 bins (32, 32)
// and (28, 28) reach it, and nothing is left for level 8. At threshold 57 the
// (28, 28) bins fall short too: level 8 bins only the 48 pixels left over,
// 336 / sqrt(48) = 48.5.
TEST(AdaptiveBinning, WeakBinsTryAgainOneLevelUp) {
  const size_t n = 64;
  std::vector<int16_t> i(n), q(n), bi(n), bq(n);
  std::vector<uint8_t> settled(n);
  for (size_t k = 0; k < n; ++k) i[k] = q[k] = (k % 8 < 4 && k / 8 < 4) ? 8 : 7;
  for (int16_t threshold : {50, 57}) {
    run(i.data(), q.data(), settled.data(), bi.data(), bq.data(), 8, threshold, 8, 8);
    for (size_t k = 0; k < n; ++k) {
      const bool top_left_block = k % 8 < 4 && k / 8 < 4;
      const int16_t expected = top_left_block ? 32 : (threshold == 50 ? 28 : 48);
      EXPECT_EQ(bi[k], expected) << "threshold " << threshold << " pixel " << k;
      EXPECT_EQ(bq[k], expected) << "threshold " << threshold << " pixel " << k;
      EXPECT_EQ(settled[k], 1) << "threshold " << threshold << " pixel " << k;
    }
  }
}

// The guard leaves planes and map untouched: all three are read-only pages.
TEST(AdaptiveBinning, RejectedCallsWriteNothing) {
  struct Rejected {
    size_t max_factor, width, height;
  };
  const Rejected rejected[] = {{8, 12, 8}, {8, 8, 12},  {0, 8, 8}, {3, 8, 8},
                               {3, 9, 9},  {6, 24, 24}, {2, 0, 4}, {2, 4, 0}};
  for (const Rejected& c : rejected) {
    const size_t count = std::max<size_t>(c.width * c.height, 1);
    GuardBuffer<int16_t> i(count), q(count), bi(count), bq(count);
    GuardBuffer<uint8_t> settled(count);
    tofkern_test::fill_int16(i.data(), count, 5, -100, 100);
    tofkern_test::fill_int16(q.data(), count, 6, -100, 100);
    bi.protect_read_only();
    bq.protect_read_only();
    settled.protect_read_only();
    run(i.data(), q.data(), settled.data(), bi.data(), bq.data(), c.max_factor, 1000, c.width, c.height);
  }
  SUCCEED() << "a write to the read-only outputs would have faulted";
}

namespace {

struct RandomFrame {
  size_t width, height;
  std::vector<int16_t> i, q;
};

// Amplitudes around the thresholds used below, with a few saturated pixels.
RandomFrame random_frame(size_t width, size_t height, uint64_t seed) {
  RandomFrame f{width, height, std::vector<int16_t>(width * height), std::vector<int16_t>(width * height)};
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> value(-400, 400), rare(0, 499);
  for (size_t k = 0; k < f.i.size(); ++k) {
    f.i[k] = static_cast<int16_t>(value(rng));
    f.q[k] = static_cast<int16_t>(value(rng));
    if (rare(rng) == 0) (rare(rng) & 1 ? f.i : f.q)[k] = 32767;
  }
  return f;
}

int32_t amplitude(int16_t i, int16_t q) { return std::abs(int32_t{i}) + std::abs(int32_t{q}); }

}  // namespace

// What the map promises: 0 exactly where a pixel kept a weak input value;
// strong pixels keep theirs; a binned pixel shares its value with another
// binned pixel of its block at the largest level; and with bins that stay in
// range a block at the largest level has at most one pixel left unsettled.
TEST(AdaptiveBinning, SettledMapOnRandomFrames) {
  for (size_t max_factor : {2, 4, 8, 16}) {
    for (int16_t threshold : {150, 400, 700}) {
      const RandomFrame f = random_frame(64, 48, max_factor * 1000 + threshold);
      const size_t n = f.i.size();
      std::vector<int16_t> bi(n), bq(n);
      std::vector<uint8_t> settled(n, 7);
      run(f.i.data(), f.q.data(), settled.data(), bi.data(), bq.data(), max_factor, threshold, f.width, f.height);
      size_t binned = 0;
      for (size_t y0 = 0; y0 < f.height; y0 += max_factor)
        for (size_t x0 = 0; x0 < f.width; x0 += max_factor) {
          size_t unsettled = 0;
          for (size_t y = y0; y < y0 + max_factor; ++y)
            for (size_t x = x0; x < x0 + max_factor; ++x) {
              const size_t k = y * f.width + x;
              const bool strong = amplitude(f.i[k], f.q[k]) >= threshold;
              ASSERT_LE(settled[k], 1);
              if (settled[k] == 0 || strong) {
                ASSERT_TRUE(settled[k] == 1 || !strong) << k;
                ASSERT_EQ(bi[k], f.i[k]) << k;
                ASSERT_EQ(bq[k], f.q[k]) << k;
                unsettled += settled[k] == 0;
                continue;
              }
              ++binned;
              bool shared = false;
              for (size_t y2 = y0; y2 < y0 + max_factor && !shared; ++y2)
                for (size_t x2 = x0; x2 < x0 + max_factor && !shared; ++x2) {
                  const size_t k2 = y2 * f.width + x2;
                  shared = k2 != k && settled[k2] == 1 && amplitude(f.i[k2], f.q[k2]) < threshold && bi[k2] == bi[k] &&
                           bq[k2] == bq[k];
                }
              ASSERT_TRUE(shared) << "binned pixel " << k << " max_factor " << max_factor;
            }
          EXPECT_LE(unsettled, 1u) << "block " << x0 << "," << y0 << " max_factor " << max_factor;
        }
      EXPECT_GT(binned, 0u) << "the frame should have weak pixels to bin";
    }
  }
}

TEST(AdaptiveBinning, InPlaceGivesTheOutOfPlaceResult) {
  for (size_t max_factor : {1, 2, 4, 8, 16}) {
    const RandomFrame f = random_frame(80, 32, max_factor);
    const size_t n = f.i.size();
    std::vector<int16_t> bi(n), bq(n), i = f.i, q = f.q;
    std::vector<uint8_t> settled(n), settled_in_place(n);
    run(f.i.data(), f.q.data(), settled.data(), bi.data(), bq.data(), max_factor, 300, f.width, f.height);
    run(i.data(), q.data(), settled_in_place.data(), i.data(), q.data(), max_factor, 300, f.width, f.height);
    EXPECT_EQ(bi, i) << max_factor;
    EXPECT_EQ(bq, q) << max_factor;
    EXPECT_EQ(settled, settled_in_place) << max_factor;
  }
}

// Planes and map: exactly width x height elements are read and written.
TEST(AdaptiveBinning, TouchesExactlyTheFrame) {
  for (size_t max_factor : {1, 2, 8}) {
    const RandomFrame f = random_frame(24, 16, max_factor + 40);
    const size_t n = f.i.size();
    GuardBuffer<int16_t> i(n), q(n), bi(n), bq(n);
    GuardBuffer<uint8_t> settled(n);
    std::copy(f.i.begin(), f.i.end(), i.begin());
    std::copy(f.q.begin(), f.q.end(), q.begin());
    run(i.data(), q.data(), settled.data(), bi.data(), bq.data(), max_factor, 300, f.width, f.height);
    std::vector<int16_t> ei(n), eq(n);
    std::vector<uint8_t> es(n);
    run(f.i.data(), f.q.data(), es.data(), ei.data(), eq.data(), max_factor, 300, f.width, f.height);
    EXPECT_TRUE(std::equal(ei.begin(), ei.end(), bi.begin()) && std::equal(eq.begin(), eq.end(), bq.begin()) &&
                std::equal(es.begin(), es.end(), settled.begin()))
        << max_factor;
  }
}

// Above 256 the sums of weak pixels need more than 32 bits: 512 x 512 weak
// samples of 16384 sum to 2^32, whose bin 8388608 is out of range at every
// level, so nothing changes; wrapped to 32 bits the sum would have been 0 and
// the whole frame binned to (0, 0).
TEST(AdaptiveBinning, Level512SumsWithoutOverflow) {
  const size_t side = 512, n = side * side;
  std::vector<int16_t> i(n, 16384), q(n, 0), bi(n), bq(n);
  std::vector<uint8_t> settled(n, 7);
  run(i.data(), q.data(), settled.data(), bi.data(), bq.data(), side, 20000, side, side);
  EXPECT_EQ(bi, i);
  EXPECT_EQ(bq, q);
  EXPECT_TRUE(std::all_of(settled.begin(), settled.end(), [](uint8_t v) { return v == 0; }));
}
