// quill 16-bit and 32-bit formats: sample decoding, invalid samples and
// saturated taps, the sedge names, and the samples each call touches.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "planes.h"
#include "tofkern.h"

using namespace tofkern_test;

namespace {

using QuillFn = void (*)(const uint16_t* const*, int16_t*, int16_t*, uint64_t);

struct Pixel {
  int16_t i, q;
};

// One pixel: quad j's word (16-bit) or tap words A, B (32-bit) in quad[j].
Pixel decode_pixel(QuillFn fn, const uint16_t (&quad)[4][2]) {
  const uint16_t* planes[4] = {quad[0], quad[1], quad[2], quad[3]};
  Pixel p{0, 0};
  fn(planes, &p.i, &p.q, 1);
  return p;
}

struct Case16 {
  uint16_t quad[4];
  int16_t i, q;
};

const Case16 kCases16[] = {
    {{0x0005, 0x0000, 0x0FFB, 0x0000}, 10, 0},
    {{0xF005, 0x0005, 0x1FFF, 0x8000}, 6, 5},  // bits 12-15 ignored
    {{0x07FF, 0x0801, 0x0801, 0x07FF}, 4094, -4094},
    {{0x0801, 0x0001, 0x0001, 0xF801}, -2048, 2048},  // -2047 is valid
    {{0x0800, 0x0005, 0x0000, 0x0000}, 32767, 32767},
    {{0x0000, 0x0000, 0x0000, 0xF800}, 32767, 32767},  // any word with low 12 bits 0x800
    {{0x0000, 0x1800, 0x0000, 0x0000}, 32767, 32767},
    {{0x0123, 0x0456, 0x9800, 0x0789}, 32767, 32767},
};

}  // namespace

TEST(Quill16, DecodesTheCasesUnderBothNames) {
  for (QuillFn fn : {&tofkern_quill_16bits_quads_to_i_and_q_scalar, &tofkern_sedge_16bits_quads_to_i_and_q_scalar}) {
    for (const Case16& c : kCases16) {
      const uint16_t quad[4][2] = {{c.quad[0]}, {c.quad[1]}, {c.quad[2]}, {c.quad[3]}};
      const Pixel p = decode_pixel(fn, quad);
      EXPECT_EQ(p.i, c.i) << std::hex << c.quad[0] << " " << c.quad[1] << " " << c.quad[2] << " " << c.quad[3];
      EXPECT_EQ(p.q, c.q) << std::hex << c.quad[0] << " " << c.quad[1] << " " << c.quad[2] << " " << c.quad[3];
    }
  }
}

namespace {

struct Case32 {
  uint16_t quad[4][2];  // tap words A, B of each quad
  int16_t i, q;
};

const Case32 kCases32[] = {
    {{{300, 100}, {0, 0}, {50, 150}, {0, 0}}, 300, 0},
    {{{0, 0}, {2047, 0}, {0, 0}, {0, 2047}}, 0, 4094},
    {{{0, 2047}, {0, 0}, {2047, 0}, {1, 0}}, -4094, -1},
    {{{0xF123, 0x0000}, {0x0123, 0x7000}, {0, 0}, {0, 0}}, 291, 291},  // bits 12-15 ignored
    {{{0x0000, 0x0000}, {0, 0}, {0, 0}, {0, 0x0800}}, 32767, 32767},   // a saturated B tap of quad 3
    {{{0x0805, 0x0000}, {0, 0}, {0, 0}, {0, 0}}, 32767, 32767},
    {{{0, 0}, {0, 0xFFFF}, {0, 0}, {0, 0}}, 32767, 32767},
    {{{0, 0}, {0, 0}, {0x0FFF, 0}, {0, 0}}, 32767, 32767},
    {{{0x07FF, 0x07FF}, {0x17FF, 0x0001}, {0x0001, 0xF7FF}, {0, 0}}, 2046, 2046},
};

}  // namespace

TEST(Quill32, DecodesTheCasesUnderBothNames) {
  for (QuillFn fn : {&tofkern_quill_32bits_quads_to_i_and_q_scalar, &tofkern_sedge_32bits_quads_to_i_and_q_scalar}) {
    for (const Case32& c : kCases32) {
      const Pixel p = decode_pixel(fn, c.quad);
      EXPECT_EQ(p.i, c.i) << std::hex << c.quad[0][0] << " " << c.quad[0][1] << " / " << c.quad[2][0] << " "
                          << c.quad[2][1];
      EXPECT_EQ(p.q, c.q) << std::hex << c.quad[1][0] << " " << c.quad[1][1] << " / " << c.quad[3][0] << " "
                          << c.quad[3][1];
    }
  }
}

// Random frames through both names give the same samples; and every pixel of
// a long frame is decoded from its own words (a wrong stride or plane shows).
TEST(Quill, SedgeNamesGiveTheQuillResults) {
  const size_t count = 640 * 480 + 3;
  std::mt19937_64 rng(6);
  std::uniform_int_distribution<int> word(0, 0xFFFF);
  for (size_t words_per_sample : {1, 2}) {
    std::vector<std::vector<uint16_t>> raw(4, std::vector<uint16_t>(words_per_sample * count));
    for (auto& plane : raw)
      for (auto& w : plane) w = static_cast<uint16_t>(word(rng));
    const uint16_t* planes[4] = {raw[0].data(), raw[1].data(), raw[2].data(), raw[3].data()};
    std::vector<int16_t> qi(count), qq(count), si(count), sq(count);
    if (words_per_sample == 1) {
      tofkern_quill_16bits_quads_to_i_and_q_scalar(planes, qi.data(), qq.data(), count);
      tofkern_sedge_16bits_quads_to_i_and_q_scalar(planes, si.data(), sq.data(), count);
    } else {
      tofkern_quill_32bits_quads_to_i_and_q_scalar(planes, qi.data(), qq.data(), count);
      tofkern_sedge_32bits_quads_to_i_and_q_scalar(planes, si.data(), sq.data(), count);
    }
    EXPECT_EQ(0, std::memcmp(qi.data(), si.data(), count * sizeof(int16_t)));
    EXPECT_EQ(0, std::memcmp(qq.data(), sq.data(), count * sizeof(int16_t)));
    // Pixel by pixel against a one-pixel call on the same words.
    size_t saturated = 0;
    for (size_t k = 0; k < count; k += 97) {
      uint16_t quad[4][2];
      for (size_t j = 0; j < 4; ++j)
        for (size_t w = 0; w < words_per_sample; ++w) quad[j][w] = raw[j][words_per_sample * k + w];
      const Pixel p = decode_pixel(words_per_sample == 1 ? tofkern_quill_16bits_quads_to_i_and_q_scalar
                                                         : tofkern_quill_32bits_quads_to_i_and_q_scalar,
                                   quad);
      ASSERT_EQ(p.i, qi[k]) << k;
      ASSERT_EQ(p.q, qq[k]) << k;
      saturated += p.i == 32767;
    }
    // Random words: the 32-bit format almost always has a flag set, the
    // 16-bit format rarely an invalid value; both kinds of pixel occur.
    EXPECT_GT(saturated, 0u);
  }
}
