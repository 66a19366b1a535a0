// tarn quad frame (three-byte samples with a validity byte) and proto1 frame:
// sample decoding, validity, simd against scalar bit for bit, and the reads
// of the sixteen-pixel simd blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "guard_buffer.h"
#include "planes.h"
#include "tofkern.h"
#include "twins.h"

using namespace tofkern_test;

namespace {

using TarnFn = void (*)(const uint8_t*, int16_t*, int16_t*, uint64_t);

struct TarnSample {
  uint16_t word;
  uint8_t validity;
};

// Sample k of quad j in a frame of `count` pixels.
void put_tarn(uint8_t* frame, size_t count, size_t j, size_t k, TarnSample s) {
  uint8_t* p = frame + (j * count + k) * 3;
  p[0] = static_cast<uint8_t>(s.word);
  p[1] = static_cast<uint8_t>(s.word >> 8);
  p[2] = s.validity;
}

struct TarnCase {
  TarnSample quad[4];
  int16_t i, q;
};

const TarnCase kTarnCases[] = {
    {{{0x0005, 1}, {0x0000, 1}, {0x1005, 1}, {0x0000, 1}}, 20, 0},
    {{{0x0FFF, 1}, {0x1FFF, 1}, {0x1FFF, 1}, {0x0FFF, 1}}, 16380, -16380},
    // Bits 13-15 are ignored, bit 12 is the sign.
    {{{0xE005, 1}, {0xF005, 1}, {0x0005, 1}, {0x1000, 1}}, 0, -10},
    {{{0x0800, 1}, {0x2000, 1}, {0x1800, 1}, {0xF000, 1}}, 8192, 0},  // a zero magnitude is 0 with either sign
    {{{0x1ABC, 1}, {0x0123, 1}, {0x0ABC, 1}, {0x1123, 1}}, -2 * 2 * 0xABC, 2 * 2 * 0x123},
    // Any non-zero validity byte counts as valid.
    {{{0x0001, 0x80}, {0x0002, 0xFF}, {0x0000, 0x01}, {0x0000, 0x7F}}, 2, 4},
    // A validity byte of 0 in any quad marks the pixel, whatever the values.
    {{{0x0005, 1}, {0x0000, 1}, {0x1005, 1}, {0x0000, 0}}, 32767, 32767},
    {{{0x0005, 0}, {0x0000, 1}, {0x1005, 1}, {0x0000, 1}}, 32767, 32767},
    {{{0x0000, 1}, {0x0000, 0}, {0x0000, 1}, {0x0000, 1}}, 32767, 32767},
    {{{0x0FFF, 1}, {0x0FFF, 1}, {0x0FFF, 0}, {0x0FFF, 1}}, 32767, 32767},
};

// Random bytes, with a validity byte of 0 at about one sample in 64.
void fill_tarn(uint8_t* frame, size_t samples, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255), pick(0, 63);
  for (size_t s = 0; s < samples; ++s) {
    frame[3 * s] = static_cast<uint8_t>(byte(rng));
    frame[3 * s + 1] = static_cast<uint8_t>(byte(rng));
    const int validity = byte(rng);
    frame[3 * s + 2] = static_cast<uint8_t>(pick(rng) == 0 ? 0 : (validity == 0 ? 1 : validity));
  }
}

// Bytes of a frame the simd variant may read: the last plane's block runs up
// to 45 bytes past the end.
size_t simd_frame_bytes(size_t count) { return 9 * count + 3 * padded(count, 16); }

}  // namespace

TEST(TarnQuads, DecodesTheCasesInBothVariants) {
  for (TarnFn fn : {&tofkern_tarn_quads_to_i_and_q_scalar, &tofkern_tarn_quads_to_i_and_q_simd}) {
    for (const TarnCase& c : kTarnCases) {
      Plane<uint8_t> frame(simd_frame_bytes(1));
      for (size_t j = 0; j < 4; ++j) put_tarn(frame.data(), 1, j, 0, c.quad[j]);
      Plane<int16_t> i(16), q(16);
      fn(frame.data(), i.data(), q.data(), 1);
      EXPECT_EQ(i[0], c.i) << std::hex << c.quad[0].word << " " << c.quad[2].word;
      EXPECT_EQ(q[0], c.q) << std::hex << c.quad[1].word << " " << c.quad[3].word;
    }
  }
}

// A case placed at every lane of a block: the simd byte regrouping puts each
// sample's three bytes back together wherever the sample sits.
TEST(TarnQuads, EveryLaneOfASimdBlockDecodes) {
  const size_t count = 37;
  for (size_t lane = 0; lane < count; ++lane) {
    Plane<uint8_t> frame(simd_frame_bytes(count));
    for (size_t k = 0; k < count; ++k)
      for (size_t j = 0; j < 4; ++j) put_tarn(frame.data(), count, j, k, {0x0000, 1});
    const TarnCase& c = kTarnCases[lane % (sizeof kTarnCases / sizeof kTarnCases[0])];
    for (size_t j = 0; j < 4; ++j) put_tarn(frame.data(), count, j, lane, c.quad[j]);
    Plane<int16_t> i(padded(count, 16)), q(padded(count, 16));
    tofkern_tarn_quads_to_i_and_q_simd(frame.data(), i.data(), q.data(), count);
    for (size_t k = 0; k < count; ++k) {
      ASSERT_EQ(i[k], k == lane ? c.i : 0) << "lane " << lane << " pixel " << k;
      ASSERT_EQ(q[k], k == lane ? c.q : 0) << "lane " << lane << " pixel " << k;
    }
  }
}

TEST(TarnQuads, SimdMatchesScalarOnRandomFrames) {
  // Past count the block lanes decode the samples the simd loads reach (the
  // next plane's first samples): the same bytes laid out as planes of the
  // padded count give the scalar twin of the whole blocks.
  EXPECT_EQ(0, twins_largest_difference(
                   [](const TwinCase& c) {
                     const size_t count = c.count, offset = c.offset;  // frames and outputs at any alignment
                     const size_t bytes = simd_frame_bytes(count);
                     Plane<uint8_t> frame(bytes, offset);
                     fill_tarn(frame.data(), bytes / 3, count * 5 + offset);
                     const size_t room = c.room(16);
                     Plane<uint8_t> regrouped(12 * room);
                     for (size_t j = 0; j < 4; ++j)
                       std::memcpy(regrouped.data() + 3 * j * room, frame.data() + 3 * j * count, 3 * room);
                     Plane<int16_t> si(room), sq(room), vi(room, 2 * (offset & 1)), vq(room, 2 * offset);
                     tofkern_tarn_quads_to_i_and_q_scalar(regrouped.data(), si.data(), sq.data(), room);
                     tofkern_tarn_quads_to_i_and_q_simd(frame.data(), vi.data(), vq.data(), count);
                     return std::max(max_diff(si.data(), vi.data(), room), max_diff(sq.data(), vq.data(), room));
                   },
                   {0, 1, 3}));
}

struct Proto1Case {
  uint16_t quad[4];
  int16_t i, q;
};

const Proto1Case kProto1Cases[] = {
    {{0x0064, 0x0000, 0x1064, 0x0000}, 72, 0},      // 36 - (-36), not doubled
    {{0x0001, 0x0040, 0x1001, 0x1000}, -126, 0},    // -63 - 63; 64 and 0 both give 0
    {{0x0C64, 0xE3FF, 0x0000, 0x13FF}, 36, 1918},   // bits 10, 11, 13-15 ignored
    {{0x13FF, 0x1041, 0x03FF, 0x0041}, -1918, -2},  // the widest differences
    {{0xFFFF, 0xEFFF, 0x1000, 0x0000}, -959, 959},
};

TEST(Proto1Quads, DecodesTheCases) {
  for (const Proto1Case& c : kProto1Cases) {
    uint16_t frame[4];
    std::memcpy(frame, c.quad, sizeof frame);
    int16_t i = 0, q = 0;
    tofkern_fjord_tarn_proto1_quads_to_i_and_q_scalar(frame, &i, &q, 1);
    EXPECT_EQ(i, c.i) << std::hex << c.quad[0] << " " << c.quad[2];
    EXPECT_EQ(q, c.q) << std::hex << c.quad[1] << " " << c.quad[3];
  }
}

// No word is invalid: a frame of every word against its own negation (bit 12
// flipped) gives twice the value, and never the saturation code.
TEST(Proto1Quads, EveryWordDecodesAndNoneIsInvalid) {
  const size_t count = 65536;
  GuardBuffer<uint16_t> frame(4 * count);
  for (size_t k = 0; k < count; ++k) {
    frame[k] = static_cast<uint16_t>(k);
    frame[count + k] = static_cast<uint16_t>(k & 0x03FF);
    frame[2 * count + k] = static_cast<uint16_t>(k ^ 0x1000);
    frame[3 * count + k] = 0;
  }
  GuardBuffer<int16_t> i(count), q(count);
  tofkern_fjord_tarn_proto1_quads_to_i_and_q_scalar(frame.data(), i.data(), q.data(), count);
  for (size_t k = 0; k < count; ++k) {
    const int m = static_cast<int>(k & 0x03FF);
    const int offset = m == 0 ? 0 : m - 64;
    ASSERT_EQ(i[k], (k & 0x1000) ? -2 * offset : 2 * offset) << std::hex << k;
    ASSERT_EQ(q[k], offset) << std::hex << k;
  }
}
