// Binning avoiding saturation: the chain of fallbacks on hand-made blocks, the
// result against an independent model of the chain on random frames, equality
// with plain binning where nothing saturates, the guards and the buffer
// contract.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "binning_frames.h"
#include "guard_buffer.h"
#include "tofkern.h"

using namespace binning_test;
using tofkern_test::GuardBuffer;

namespace {

using Pair = std::pair<int16_t, int16_t>;

int64_t floor_div(int64_t sum, int64_t n) { return sum >= 0 ? sum / n : -((-sum + n - 1) / n); }

// The n x n block at (x0, y0) binned from the input planes, if acceptable: no
// sample of 32767 and both bins (n times the mean, floored) within int16.
std::optional<Pair> acceptable_bin(const IqFrame& f, size_t x0, size_t y0, size_t n) {
  int64_t sum_i = 0, sum_q = 0;
  for (size_t y = y0; y < y0 + n; ++y)
    for (size_t x = x0; x < x0 + n; ++x) {
      const auto [vi, vq] = f.at(x, y);
      if (vi == 32767 || vq == 32767) return std::nullopt;
      sum_i += vi;
      sum_q += vq;
    }
  const int64_t bin_i = floor_div(sum_i, static_cast<int64_t>(n)), bin_q = floor_div(sum_q, static_cast<int64_t>(n));
  if (bin_i < -32768 || bin_i > 32767 || bin_q < -32768 || bin_q > 32767) return std::nullopt;
  return Pair{static_cast<int16_t>(bin_i), static_cast<int16_t>(bin_q)};
}

// Every factor x factor block takes the first acceptable value of the chain:
// its own bin, the bin of the half-size block at its top-left corner, ..., the
// 2 x 2 bin there, and last the input pair of its top-left pixel. At factor 2
// a rejected block keeps its input pairs.
void chain_model(const IqFrame& f, size_t factor, Outputs& out) {
  for (size_t y0 = 0; y0 < f.height; y0 += factor)
    for (size_t x0 = 0; x0 < f.width; x0 += factor) {
      std::optional<Pair> value;
      for (size_t n = factor; n >= 2 && !value; n /= 2) value = acceptable_bin(f, x0, y0, n);
      if (!value && factor > 2) value = f.at(x0, y0);
      for (size_t y = y0; y < y0 + factor; ++y)
        for (size_t x = x0; x < x0 + factor; ++x) {
          const Pair p = value ? *value : f.at(x, y);
          out.i[y * f.width + x] = p.first;
          out.q[y * f.width + x] = p.second;
        }
    }
}

void run(const IqFrame& f, Outputs& out, size_t factor) {
  tofkern_i_and_q_binning_avoiding_saturation_simd(f.i.data(), f.q.data(), out.i.data(), out.q.data(), factor, f.width,
                                                   f.height);
}

struct Shape {
  size_t factor, width, height;
};
// Whole steps, and for factors 2 and 4 widths that end in a short step.
const Shape kShapes[] = {{2, 8, 2},   {2, 6, 4},     {2, 18, 6},   {2, 640, 480}, {4, 8, 4},
                         {4, 12, 8},  {4, 4, 4},     {4, 28, 16},  {4, 640, 480}, {8, 8, 8},
                         {8, 40, 24}, {8, 640, 480}, {16, 16, 16}, {16, 48, 32},  {16, 640, 480}};

struct ChainCase {
  const char* what;
  size_t factor;
  std::function<Pair(size_t x, size_t y)> sample;    // within the block
  std::function<Pair(size_t x, size_t y)> expected;  // within the block
};

Pair uniform(int16_t i, int16_t q) { return {i, q}; }

const std::vector<ChainCase>& chain_cases() {
  static const std::vector<ChainCase> cases = {
      {"4x4 of 10000 takes the 2x2 bin", 4, [](size_t, size_t) { return uniform(10000, 0); },
       [](size_t, size_t) { return uniform(20000, 0); }},
      {"32767 at the bottom-right never reaches the output", 4,
       [](size_t x, size_t y) { return uniform(static_cast<int16_t>(10 * x + y), x == 3 && y == 3 ? 32767 : -3); },
       [](size_t, size_t) { return uniform(11, -6); }},
      {"only the top-left sub-block's value is used", 4,
       [](size_t x, size_t y) -> Pair {
         if (x < 2 && y < 2) return {100, 1};
         if (y < 2) return {50, 2};
         if (x < 2) return {-50, 3};
         return {static_cast<int16_t>(x == 2 && y == 3 ? 32767 : 7), 4};
       },
       [](size_t, size_t) { return uniform(200, 2); }},
      {"top-left 32767 rejects every level", 8, [](size_t x, size_t y) { return uniform(x + y == 0 ? 32767 : 5, 7); },
       [](size_t, size_t) { return uniform(32767, 7); }},
      {"32767 inside the top-left 2x2 ends at the top-left input pair", 8,
       [](size_t x, size_t y) { return uniform(static_cast<int16_t>(x + 8 * y), x == 1 && y == 1 ? 32767 : -1); },
       [](size_t, size_t) { return uniform(0, -1); }},
      {"16x16 of 1500 keeps its bin", 16, [](size_t, size_t) { return uniform(1500, -1); },
       [](size_t, size_t) { return uniform(24000, -16); }},
      {"16x16 of 3000 takes the 8x8 bin", 16, [](size_t, size_t) { return uniform(3000, -1); },
       [](size_t, size_t) { return uniform(24000, -8); }},
      {"16x16 of 6000 takes the 4x4 bin", 16, [](size_t, size_t) { return uniform(-6000, 1); },
       [](size_t, size_t) { return uniform(-24000, 4); }},
      {"16x16 of 20000 takes the top-left input pair", 16,
       [](size_t x, size_t y) { return uniform(20000, static_cast<int16_t>(x + 16 * y + 1)); },
       [](size_t, size_t) { return uniform(20000, 1); }},
      {"2x2 rejected: each pixel keeps its input pair", 2,
       [](size_t x, size_t y) { return uniform(20000, static_cast<int16_t>(1 + x + 2 * y)); },
       [](size_t x, size_t y) { return uniform(20000, static_cast<int16_t>(1 + x + 2 * y)); }},
      {"2x2 with a Q of 32767 keeps its input pairs", 2,
       [](size_t x, size_t y) { return uniform(static_cast<int16_t>(x - 4 * y), x == 1 && y == 0 ? 32767 : 9); },
       [](size_t x, size_t y) { return uniform(static_cast<int16_t>(x - 4 * y), x == 1 && y == 0 ? 32767 : 9); }},
      {"2x2 bin rounds toward minus infinity", 2, [](size_t x, size_t y) { return uniform(x + y == 0 ? -1 : 0, 3); },
       [](size_t, size_t) { return uniform(-1, 6); }},
      {"a bin of exactly 32767 is acceptable", 2, [](size_t x, size_t) { return uniform(x == 0 ? 32766 : 1, 4); },
       [](size_t, size_t) { return uniform(32767, 8); }},
  };
  return cases;
}

}  // namespace

// Each case block sits alone in a frame of zeros, once at every block position
// (factors 2 and 4 on a width that ends in a short step).
TEST(BinningAvoidingSaturation, ChainOfFallbacksAtEveryBlockPosition) {
  for (const ChainCase& c : chain_cases()) {
    const size_t n = c.factor;
    const size_t width = std::max<size_t>(16, 2 * n) + (n <= 4 ? n : 0);
    const size_t height = 2 * n;
    for (size_t by = 0; by < height; by += n)
      for (size_t bx = 0; bx < width; bx += n) {
        IqFrame frame(width, height);
        for (size_t y = 0; y < n; ++y)
          for (size_t x = 0; x < n; ++x) {
            const auto [si, sq] = c.sample(x, y);
            frame.set(bx + x, by + y, si, sq);
          }
        Outputs out(frame.count());
        run(frame, out, n);
        for (size_t y = 0; y < height; ++y)
          for (size_t x = 0; x < width; ++x) {
            const bool inside = x >= bx && x < bx + n && y >= by && y < by + n;
            const Pair expected = inside ? c.expected(x - bx, y - by) : Pair{0, 0};
            ASSERT_EQ(out.at(frame, x, y), expected)
                << c.what << ", block at " << bx << "," << by << " pixel " << x << "," << y;
          }
      }
  }
}

// Random frames of every brightness: the result is the chain model's, on every
// pixel of both planes (the outputs start out as a marker).
TEST(BinningAvoidingSaturation, MatchesTheChainModelOnRandomFrames) {
  uint64_t seed = 500;
  for (const Shape& s : kShapes) {
    for (Brightness b : {Brightness::kMixed, Brightness::kAnyValue}) {
      for (size_t offset : {0, 2}) {
        IqFrame frame(s.width, s.height, offset);
        fill_random(frame, b, s.factor, ++seed);
        Outputs expected(frame.count()), out(frame.count(), offset);
        chain_model(frame, s.factor, expected);
        run(frame, out, s.factor);
        EXPECT_TRUE(same_planes(expected.i, out.i, frame.count()) && same_planes(expected.q, out.q, frame.count()))
            << "factor " << s.factor << " " << s.width << "x" << s.height << " " << name(b) << " offset " << offset;
      }
    }
  }
}

// Where no block is rejected the result is plain binning's, and the mixed
// frames above do reach the fallbacks (they differ from plain binning).
TEST(BinningAvoidingSaturation, EqualsPlainBinningWithoutSaturation) {
  uint64_t seed = 900;
  for (const Shape& s : kShapes) {
    for (Brightness b : {Brightness::kDim, Brightness::kMixed}) {
      IqFrame frame(s.width, s.height);
      fill_random(frame, b, s.factor, ++seed);
      Outputs plain(frame.count()), out(frame.count());
      tofkern_i_and_q_binning_scalar(frame.i.data(), frame.q.data(), plain.i.data(), plain.q.data(), s.factor, s.width,
                                     s.height);
      run(frame, out, s.factor);
      const bool same = same_planes(plain.i, out.i, frame.count()) && same_planes(plain.q, out.q, frame.count());
      if (b == Brightness::kDim)
        EXPECT_TRUE(same) << "factor " << s.factor << " " << s.width << "x" << s.height;
      else if (frame.count() >= 640 * 480)
        EXPECT_FALSE(same) << "the mixed frame should reject some blocks, factor " << s.factor;
    }
  }
}

TEST(BinningAvoidingSaturation, RejectedCallsWriteNothing) {
  const Shape cases[] = {{1, 16, 16}, {32, 64, 64}, {0, 8, 8}, {3, 8, 8},   {4, 6, 4},
                         {4, 8, 6},   {2, 0, 8},    {2, 8, 0}, {16, 8, 16}, {64, 64, 64}};
  for (const Shape& c : cases) {
    const size_t count = std::max<size_t>(c.width * c.height, 1);
    GuardBuffer<int16_t> i(count), q(count), bi(count), bq(count);
    tofkern_test::fill_int16(i.data(), count, 3);
    tofkern_test::fill_int16(q.data(), count, 4);
    bi.protect_read_only();
    bq.protect_read_only();
    tofkern_i_and_q_binning_avoiding_saturation_simd(i.data(), q.data(), bi.data(), bq.data(), c.factor, c.width,
                                                     c.height);
  }
  SUCCEED() << "a write to the read-only outputs would have faulted";
}

// Every level reads and writes exactly width x height samples of each plane.
TEST(BinningAvoidingSaturation, TouchesExactlyTheFrame) {
  const Shape shapes[] = {{2, 2, 2},  {2, 6, 2}, {2, 16, 4},  {4, 4, 4},    {4, 12, 4},
                          {4, 24, 8}, {8, 8, 8}, {8, 40, 16}, {16, 16, 16}, {16, 32, 32}};
  for (const Shape& s : shapes) {
    const size_t count = s.width * s.height;
    IqFrame frame(s.width, s.height);
    fill_random(frame, Brightness::kMixed, s.factor / 2, count);  // brighter than the factor: many fallbacks
    GuardBuffer<int16_t> i(count), q(count), bi(count), bq(count);
    std::memcpy(i.data(), frame.i.data(), count * sizeof(int16_t));
    std::memcpy(q.data(), frame.q.data(), count * sizeof(int16_t));
    tofkern_i_and_q_binning_avoiding_saturation_simd(i.data(), q.data(), bi.data(), bq.data(), s.factor, s.width,
                                                     s.height);
    Outputs expected(count);
    chain_model(frame, s.factor, expected);
    EXPECT_EQ(0, std::memcmp(bi.data(), expected.i.data(), count * sizeof(int16_t))) << s.factor << " " << s.width;
    EXPECT_EQ(0, std::memcmp(bq.data(), expected.q.data(), count * sizeof(int16_t))) << s.factor << " " << s.width;
  }
}
