// Plain binning: the block rule on hand-made blocks at every block position of
// a step, the guards, factors only the scalar variant serves, scalar against
// simd on random frames, in-place calls and the buffer contracts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "binning_frames.h"
#include "guard_buffer.h"
#include "tofkern.h"
#include "twins.h"

using namespace binning_test;
using tofkern_test::GuardBuffer;

namespace {

struct Variant {
  const char* name;
  BinningFn fn;
};
const Variant kVariants[] = {{"scalar", &tofkern_i_and_q_binning_scalar}, {"simd", &tofkern_i_and_q_binning_simd}};

// One block's samples, row-major, given by a rule over its side; and the
// value every pixel of the block must receive.
struct BlockCase {
  const char* what;
  size_t factor;
  std::function<std::pair<int16_t, int16_t>(size_t x, size_t y, size_t side)> sample;
  int16_t binned_i, binned_q;
};

std::pair<int16_t, int16_t> pick(size_t x, size_t y, size_t side, int16_t first_i, int16_t first_q, int16_t rest_i,
                                 int16_t rest_q) {
  (void)side;
  return x == 0 && y == 0 ? std::make_pair(first_i, first_q) : std::make_pair(rest_i, rest_q);
}

const std::vector<BlockCase>& block_cases() {
  static const std::vector<BlockCase> cases = {
      // Rounding toward minus infinity.
      {"2x2 I -1 0 0 0", 2, [](size_t x, size_t y, size_t s) { return pick(x, y, s, -1, 3, 0, 0); }, -1, 1},
      {"2x2 sum -3", 2,
       [](size_t x, size_t y, size_t) { return std::make_pair<int16_t, int16_t>(x + y == 0 ? -3 : 0, x == 1 ? 1 : 0); },
       -2, 1},
      {"4x4 sum -3", 4, [](size_t x, size_t y, size_t s) { return pick(x, y, s, -3, 5, 0, 0); }, -1, 1},
      {"8x8 all -1", 8, [](size_t, size_t, size_t) { return std::make_pair<int16_t, int16_t>(-1, 1); }, -8, 8},
      {"16x16 sum -1", 16, [](size_t x, size_t y, size_t s) { return pick(x, y, s, -1, 17, 0, 0); }, -1, 1},
      // The saturation code anywhere in the block, in either plane, spreads to both planes.
      {"2x2 one Q 32767", 2,
       [](size_t x, size_t y, size_t) { return std::make_pair<int16_t, int16_t>(5, x + y == 2 ? 32767 : 7); }, 32767,
       32767},
      {"4x4 bottom-right I 32767", 4,
       [](size_t x, size_t y, size_t) { return std::make_pair<int16_t, int16_t>(x + y == 6 ? 32767 : 9, 9); }, 32767,
       32767},
      {"8x8 bottom-right Q 32767", 8,
       [](size_t x, size_t y, size_t) { return std::make_pair<int16_t, int16_t>(-9, x + y == 14 ? 32767 : 9); }, 32767,
       32767},
      {"16x16 right half Q 32767", 16,
       [](size_t x, size_t y, size_t) { return std::make_pair<int16_t, int16_t>(1, x == 12 && y == 15 ? 32767 : 2); },
       32767, 32767},
      {"16x16 left half I 32767", 16,
       [](size_t x, size_t y, size_t) { return std::make_pair<int16_t, int16_t>(x == 3 && y == 9 ? 32767 : 1, 2); },
       32767, 32767},
      // 32765 and -32768 are data.
      {"2x2 I 32765", 2, [](size_t x, size_t y, size_t s) { return pick(x, y, s, 32765, -32768, 0, 0); }, 16382,
       -16384},
      // Range limits: 32767 exactly stays (and is not spread to Q), 32768 and -32769 saturate, -32768 stays.
      {"2x2 bin 32767", 2,
       [](size_t x, size_t, size_t) { return std::make_pair<int16_t, int16_t>(x == 0 ? 32766 : 1, 4); }, 32767, 8},
      {"2x2 bin 32768", 2,
       [](size_t x, size_t, size_t) { return std::make_pair<int16_t, int16_t>(x == 0 ? 32766 : 2, 4); }, 32767, 32767},
      {"2x2 Q bin -32768", 2,
       [](size_t x, size_t, size_t) { return std::make_pair<int16_t, int16_t>(6, x == 0 ? -32768 : 0); }, 12, -32768},
      {"2x2 Q bin -32769", 2,
       [](size_t x, size_t y, size_t) {
         return std::make_pair<int16_t, int16_t>(6, x == 0 ? -32768 : (y == 0 ? -1 : 0));
       },
       32767, 32767},
      {"2x2 four 20000", 2, [](size_t, size_t, size_t) { return std::make_pair<int16_t, int16_t>(20000, 0); }, 32767,
       32767},
      {"4x4 all 8191", 4, [](size_t, size_t, size_t) { return std::make_pair<int16_t, int16_t>(8191, -8192); }, 32764,
       -32768},
      {"4x4 all 8192", 4, [](size_t, size_t, size_t) { return std::make_pair<int16_t, int16_t>(8192, 0); }, 32767,
       32767},
      {"8x8 all 4095", 8, [](size_t, size_t, size_t) { return std::make_pair<int16_t, int16_t>(4095, -4096); }, 32760,
       -32768},
      {"8x8 Q all -4097", 8, [](size_t, size_t, size_t) { return std::make_pair<int16_t, int16_t>(0, -4097); }, 32767,
       32767},
      {"16x16 all 2047", 16, [](size_t, size_t, size_t) { return std::make_pair<int16_t, int16_t>(2047, -2048); },
       32752, -32768},
      {"16x16 all 2048", 16, [](size_t, size_t, size_t) { return std::make_pair<int16_t, int16_t>(2048, 0); }, 32767,
       32767},
  };
  return cases;
}

}  // namespace

// Each case block sits alone in a frame of zeros, once at every block position:
// a value in the wrong lanes or rows would show in a neighbouring zero block.
// Factors 2 and 4 get a width that leaves a short step at the end of each row.
TEST(PlainBinning, BlockRuleAtEveryBlockPosition) {
  for (const BlockCase& c : block_cases()) {
    const size_t n = c.factor;
    const size_t width = std::max<size_t>(16, 2 * n) + (n <= 4 ? n : 0);
    const size_t height = 2 * n;
    for (const Variant& v : kVariants) {
      for (size_t by = 0; by < height; by += n) {
        for (size_t bx = 0; bx < width; bx += n) {
          IqFrame frame(width, height);
          for (size_t y = 0; y < n; ++y)
            for (size_t x = 0; x < n; ++x) {
              const auto [si, sq] = c.sample(x, y, n);
              frame.set(bx + x, by + y, si, sq);
            }
          Outputs out(frame.count());
          v.fn(frame.i.data(), frame.q.data(), out.i.data(), out.q.data(), n, width, height);
          for (size_t y = 0; y < height; ++y)
            for (size_t x = 0; x < width; ++x) {
              const bool inside = x >= bx && x < bx + n && y >= by && y < by + n;
              const auto expected = inside ? std::make_pair(c.binned_i, c.binned_q)
                                           : std::make_pair<int16_t, int16_t>(0, 0);
              ASSERT_EQ(out.at(frame, x, y), expected)
                  << v.name << " " << c.what << " block at " << bx << "," << by << " pixel " << x << "," << y;
            }
        }
      }
    }
  }
}

// Calls the guard rejects, or the simd variant does not serve, write nothing:
// the outputs are read-only pages, so any write faults.
TEST(PlainBinning, RejectedCallsWriteNothing) {
  struct Rejected {
    size_t factor, width, height;
    bool scalar_rejects;
  };
  const Rejected cases[] = {
      {2, 0, 8, true},     {2, 8, 0, true},     {4, 6, 4, true},   {4, 8, 6, true},
      {0, 8, 8, true},     {3, 8, 8, true},  // passes the multiple test, but blocks of 3 do not tile 8
      {6, 24, 24, true},   {3, 9, 9, true},     {16, 8, 16, true}, {1, 16, 16, false},
      {32, 64, 64, false}, {64, 64, 64, false}, {0, 0, 0, true},
  };
  for (const Rejected& c : cases) {
    for (const Variant& v : kVariants) {
      const bool simd = std::strcmp(v.name, "simd") == 0;
      if (!simd && !c.scalar_rejects) continue;
      const size_t count = std::max<size_t>(c.width * c.height, 1);
      GuardBuffer<int16_t> i(count), q(count), bi(count), bq(count);
      tofkern_test::fill_int16(i.data(), count, 1);
      tofkern_test::fill_int16(q.data(), count, 2);
      bi.protect_read_only();
      bq.protect_read_only();
      v.fn(i.data(), q.data(), bi.data(), bq.data(), c.factor, c.width, c.height);
    }
  }
  SUCCEED() << "a write to the read-only outputs would have faulted";
}

TEST(PlainBinning, ScalarFactorOneCopiesAndSpreadsSaturation) {
  IqFrame frame(24, 5);
  fill_random(frame, Brightness::kAnyValue, 1, 7);
  frame.set(3, 1, 32767, -5);
  frame.set(4, 1, 12, 32767);
  Outputs out(frame.count());
  tofkern_i_and_q_binning_scalar(frame.i.data(), frame.q.data(), out.i.data(), out.q.data(), 1, frame.width,
                                 frame.height);
  for (size_t k = 0; k < frame.count(); ++k) {
    const bool saturated = frame.i[k] == 32767 || frame.q[k] == 32767;
    EXPECT_EQ(out.i[k], saturated ? 32767 : frame.i[k]) << k;
    EXPECT_EQ(out.q[k], saturated ? 32767 : frame.q[k]) << k;
  }
}

// Factor 32 on a 64 x 64 frame, one kind of block in each quadrant.
TEST(PlainBinning, ScalarServesFactor32) {
  IqFrame frame(64, 64);
  frame.fill([](size_t x, size_t y) -> std::pair<int16_t, int16_t> {
    const size_t quadrant = (y / 32) * 2 + x / 32;
    switch (quadrant) {
      case 0:
        return {1, -2};  // sums 1024, -2048
      case 1:
        return {static_cast<int16_t>(x == 32 && y == 0 ? 0 : -1), 0};  // sum -1023
      case 2:
        return {3, static_cast<int16_t>(x == 20 && y == 50 ? 32767 : 3)};
      default:
        return {1000, -1000};  // +-1024000 >> 5
    }
  });
  Outputs out(frame.count());
  tofkern_i_and_q_binning_scalar(frame.i.data(), frame.q.data(), out.i.data(), out.q.data(), 32, 64, 64);
  const std::pair<int16_t, int16_t> expected[4] = {{32, -64}, {-32, 0}, {32767, 32767}, {32000, -32000}};
  for (size_t y = 0; y < 64; ++y)
    for (size_t x = 0; x < 64; ++x) ASSERT_EQ(out.at(frame, x, y), expected[(y / 32) * 2 + x / 32]) << x << "," << y;
}

// Above 256 the block sums need more than 32 bits: 512 x 512 samples of 32766
// sum to 8589410304, whose bin 16776192 saturates; wrapped to 32 bits it would
// have given -1024.
TEST(PlainBinning, ScalarFactor512SumsWithoutOverflow) {
  IqFrame frame(512, 512);
  frame.fill([](size_t, size_t) { return std::make_pair<int16_t, int16_t>(32766, 1); });
  Outputs out(frame.count());
  tofkern_i_and_q_binning_scalar(frame.i.data(), frame.q.data(), out.i.data(), out.q.data(), 512, 512, 512);
  EXPECT_TRUE(std::all_of(out.i.begin(), out.i.end(), [](int16_t v) { return v == 32767; }));
  EXPECT_TRUE(std::all_of(out.q.begin(), out.q.end(), [](int16_t v) { return v == 32767; }));
  // And an in-range bin at the same size: 2^18 samples of -64 give -2^24 >> 9.
  frame.fill([](size_t, size_t) { return std::make_pair<int16_t, int16_t>(-64, 63); });
  tofkern_i_and_q_binning_scalar(frame.i.data(), frame.q.data(), out.i.data(), out.q.data(), 512, 512, 512);
  EXPECT_TRUE(std::all_of(out.i.begin(), out.i.end(), [](int16_t v) { return v == -32768; }));
  EXPECT_TRUE(std::all_of(out.q.begin(), out.q.end(), [](int16_t v) { return v == 32256; }));
}

// Random frames at every served factor, at widths that are whole steps and
// (for factors 2 and 4) widths that end in a short step, on aligned and
// unaligned planes: the simd planes equal the scalar ones exactly.
TEST(PlainBinning, SimdMatchesScalarOnRandomFrames) {
  struct Case {
    size_t factor, width, height;
    Brightness brightness;
    size_t offset;
  };
  struct Shape {
    size_t factor, width, height;
  };
  const Shape shapes[] = {
      {2, 2, 2},   {2, 6, 4},     {2, 8, 2},    {2, 10, 6},   {2, 18, 4},     {2, 640, 480},
      {4, 4, 4},   {4, 12, 8},    {4, 8, 4},    {4, 20, 12},  {4, 640, 480},  {8, 8, 8},
      {8, 24, 16}, {8, 640, 480}, {16, 16, 16}, {16, 48, 32}, {16, 640, 480},
  };
  std::vector<Case> cases;
  for (const Shape& s : shapes)
    for (Brightness b : {Brightness::kDim, Brightness::kMixed, Brightness::kAnyValue})
      for (size_t offset : {0, 2}) cases.push_back({s.factor, s.width, s.height, b, offset});
  uint64_t seed = 100;
  EXPECT_EQ(0, tofkern_test::twins_largest_difference_over(cases, [&](const Case& c) {
              IqFrame frame(c.width, c.height, c.offset);
              fill_random(frame, c.brightness, c.factor, ++seed);
              Outputs scalar(frame.count()), simd(frame.count(), c.offset, 0x1234);
              tofkern_i_and_q_binning_scalar(frame.i.data(), frame.q.data(), scalar.i.data(), scalar.q.data(), c.factor,
                                             c.width, c.height);
              tofkern_i_and_q_binning_simd(frame.i.data(), frame.q.data(), simd.i.data(), simd.q.data(), c.factor,
                                           c.width, c.height);
              return std::max(tofkern_test::max_diff(scalar.i.data(), simd.i.data(), frame.count()),
                              tofkern_test::max_diff(scalar.q.data(), simd.q.data(), frame.count()));
            }));
}

TEST(PlainBinning, InPlaceGivesTheOutOfPlaceResult) {
  for (const Variant& v : kVariants) {
    for (size_t factor : {1, 2, 4, 8, 16, 32}) {
      const bool simd = std::strcmp(v.name, "simd") == 0;
      if (simd && (factor == 1 || factor == 32)) continue;
      for (Brightness b : {Brightness::kMixed, Brightness::kAnyValue}) {
        IqFrame frame(576 + (factor <= 4 ? factor : 0), 64, 2);  // two chunks of 16 x 16 blocks
        fill_random(frame, b, factor, factor * 7 + 1);
        Outputs expected(frame.count());
        v.fn(frame.i.data(), frame.q.data(), expected.i.data(), expected.q.data(), factor, frame.width, frame.height);
        v.fn(frame.i.data(), frame.q.data(), frame.i.data(), frame.q.data(), factor, frame.width, frame.height);
        EXPECT_TRUE(same_planes(expected.i, frame.i, frame.count()) && same_planes(expected.q, frame.q, frame.count()))
            << v.name << " factor " << factor << " " << name(b);
      }
    }
  }
}

// Both variants read and write exactly width x height samples: the planes end
// at an inaccessible page, so one sample more faults.
TEST(PlainBinning, TouchesExactlyTheFrame) {
  struct Shape {
    size_t factor, width, height;
  };
  const Shape shapes[] = {{2, 2, 2},  {2, 6, 2}, {2, 16, 4},  {4, 4, 4},    {4, 12, 4},
                          {4, 24, 8}, {8, 8, 8}, {8, 40, 16}, {16, 16, 16}, {16, 32, 32}};
  for (const Shape& s : shapes) {
    for (const Variant& v : kVariants) {
      const size_t count = s.width * s.height;
      GuardBuffer<int16_t> i(count), q(count), bi(count), bq(count);
      IqFrame frame(s.width, s.height);
      fill_random(frame, Brightness::kMixed, s.factor, count);
      std::memcpy(i.data(), frame.i.data(), count * sizeof(int16_t));
      std::memcpy(q.data(), frame.q.data(), count * sizeof(int16_t));
      v.fn(i.data(), q.data(), bi.data(), bq.data(), s.factor, s.width, s.height);
      Outputs expected(count);
      tofkern_i_and_q_binning_scalar(frame.i.data(), frame.q.data(), expected.i.data(), expected.q.data(), s.factor,
                                     s.width, s.height);
      EXPECT_EQ(0, std::memcmp(bi.data(), expected.i.data(), count * sizeof(int16_t))) << v.name << " " << s.width;
      EXPECT_EQ(0, std::memcmp(bq.data(), expected.q.data(), count * sizeof(int16_t))) << v.name << " " << s.width;
    }
  }
}
