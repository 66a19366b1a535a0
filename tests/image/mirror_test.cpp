// Left-to-right mirroring: small rows, every width against the definition in
// both variants (widths that are not multiples of 16 included, in place and
// not, unaligned source and destination), and the buffer contracts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "guard_buffer.h"
#include "planes.h"
#include "tofkern.h"
#include "twins.h"

using namespace tofkern_test;

namespace {

using MirrorFn = void (*)(const uint16_t*, uint16_t*, uint64_t, uint64_t);

template <typename F>
void for_each_variant(F f) {
  f("scalar", &tofkern_mirror_16bpp_scalar);
  f("simd", &tofkern_mirror_16bpp_simd);
}

// The mirror by its definition: every row read from its far end.
std::vector<uint16_t> mirrored(const uint16_t* src, size_t width, size_t height) {
  std::vector<uint16_t> out(width * height);
  for (size_t r = 0; r < height; ++r)
    for (size_t j = 0; j < width; ++j) out[r * width + j] = src[r * width + width - 1 - j];
  return out;
}

}  // namespace

TEST(Mirror16bpp, SmallRows) {
  struct RowCase {
    std::vector<uint16_t> row, expected;
  };
  const RowCase cases[] = {{{1, 2, 3, 4}, {4, 3, 2, 1}},
                           {{1, 2, 3}, {3, 2, 1}},
                           {{7}, {7}},
                           {{0xFFFF, 0x8000}, {0x8000, 0xFFFF}}};
  for_each_variant([&](const char* variant, MirrorFn fn) {
    for (const RowCase& c : cases) {
      const size_t w = c.row.size();
      // Two rows: the second, the row shifted by 100, must be mirrored too.
      std::vector<uint16_t> src(2 * w), expected(2 * w);
      for (size_t j = 0; j < w; ++j) {
        src[j] = c.row[j];
        src[w + j] = static_cast<uint16_t>(c.row[j] + 100);
        expected[j] = c.expected[j];
        expected[w + j] = static_cast<uint16_t>(c.expected[j] + 100);
      }
      std::vector<uint16_t> dst(2 * w, 0xAAAA), in_place = src;
      fn(src.data(), dst.data(), w, 2);
      fn(in_place.data(), in_place.data(), w, 2);
      EXPECT_EQ(dst, expected) << variant << " width " << w;
      EXPECT_EQ(in_place, expected) << variant << " width " << w << " in place";
    }
  });
}

// Every width up to 80 and some frame widths, multiples of 16 or not: the
// columns between the two vector fronts of the simd variant are mirrored too.
// Source and destination at every pair of 16-byte phases tried.
TEST(Mirror16bpp, EveryWidthGivesTheMirror) {
  struct Case {
    size_t width, height, src_offset;
  };
  std::vector<size_t> widths;
  for (size_t w = 1; w <= 80; ++w) widths.push_back(w);
  for (size_t w : {127, 128, 129, 639, 640, 641, 2047, 2048}) widths.push_back(w);
  std::vector<Case> cases;
  for (size_t width : widths)
    for (size_t height : {1, 3})
      for (size_t src_offset : {0, 2, 6}) cases.push_back({width, height, src_offset});
  for_each_variant([&](const char* variant, MirrorFn fn) {
    EXPECT_EQ(0, twins_largest_difference_over(cases,
                                               [&](const Case& c) {
                                                 const size_t n = c.width * c.height;
                                                 Plane<uint16_t> src(n, c.src_offset);
                                                 fill_int16(src.data(), n, c.width * 7 + c.height + c.src_offset);
                                                 const std::vector<uint16_t> expected = mirrored(src.data(), c.width,
                                                                                                 c.height);
                                                 int64_t largest = 0;
                                                 for (size_t dst_offset : {0, 10}) {
                                                   Plane<uint16_t> dst(n, dst_offset);
                                                   fn(src.data(), dst.data(), c.width, c.height);
                                                   largest = std::max(largest,
                                                                      max_diff(expected.data(), dst.data(), n));
                                                 }
                                                 Plane<uint16_t> in_place(n, c.src_offset);
                                                 std::memcpy(in_place.data(), src.data(), n * 2);
                                                 fn(in_place.data(), in_place.data(), c.width, c.height);
                                                 largest = std::max(largest,
                                                                    max_diff(expected.data(), in_place.data(), n));
                                                 // Mirroring twice restores the image.
                                                 fn(in_place.data(), in_place.data(), c.width, c.height);
                                                 return std::max(largest, max_diff(src.data(), in_place.data(), n));
                                               }))
        << variant;
  });
}

// Both variants read and write exactly width x height pixels, whatever the
// width: one more on either side would hit a guard page.
TEST(Mirror16bpp, TouchesOnlyTheImage) {
  for (size_t width : {1, 7, 8, 15, 16, 17, 31, 32, 33, 640}) {
    for (size_t height : {1, 2, 3}) {
      const size_t n = width * height;
      for_each_variant([&](const char* variant, MirrorFn fn) {
        GuardBuffer<uint16_t> src(n), dst(n), in_place(n);
        fill_int16(src.data(), n, width + height);
        std::memcpy(in_place.data(), src.data(), n * 2);
        const std::vector<uint16_t> expected = mirrored(src.data(), width, height);
        fn(src.data(), dst.data(), width, height);
        fn(in_place.data(), in_place.data(), width, height);
        EXPECT_EQ(0, std::memcmp(expected.data(), dst.data(), n * 2)) << variant << " width " << width;
        EXPECT_EQ(0, std::memcmp(expected.data(), in_place.data(), n * 2)) << variant << " width " << width;
      });
    }
  }
}

TEST(Mirror16bpp, EmptyImagesWriteNothing) {
  for_each_variant([](const char* variant, MirrorFn fn) {
    GuardBuffer<uint16_t> src(0), dst(64);
    dst.protect_read_only();
    fn(src.data(), dst.data(), 0, 5);
    fn(src.data(), dst.data(), 64, 0);
    fn(src.data(), dst.data(), 0, 0);
    SUCCEED() << variant << ": a read of the source or a write to the destination would have faulted";
  });
}
