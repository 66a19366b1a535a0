// i8cp stream unpacking: the field layout and the precedence of its codes,
// the interleaving of the blocks, and the buffer contracts.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "guard_buffer.h"
#include "planes.h"
#include "tofkern.h"

using namespace tofkern_test;

namespace {

struct StreamCase {
  int16_t threshold;
  uint16_t confidence_word, phase_word;
  int16_t phase, confidence;
};

const StreamCase kCases[] = {
    {100, 0x0100, 0x1000, 8192, 256},
    {100, 0x0100, 0x3FFF, 32766, 256},
    {100, 0x0100, 0xC123, 582, 256},
    {100, 0xC100, 0x0123, 582, 256},
    {100, 0x2100, 0x1000, -32766, 0},
    {100, 0x0050, 0x1000, -32767, 80},
    {100, 0x0100, 0x8003, -32765, 0},
    {100, 0x0050, 0x8003, -32767, 0},
    {100, 0x2050, 0x8003, -32766, 0},
    // only 0x8003 is a code in a phase word
    {100, 0x0100, 0x8001, 2, 256},
    {100, 0x0100, 0x8002, 4, 256},
    {100, 0x0100, 0x7FFF, 32766, 256},
    {100, 0x0100, 0x0000, 0, 256},
    {100, 0x0064, 0x0001, 2, 100},
    {100, 0x0063, 0x0001, -32767, 99},
    // bits 14-15 of the confidence word are ignored, bit 13 is not
    {100, 0xFFFF, 0x0001, -32766, 0},
    {100, 0xDFFF, 0x0001, 2, 8191},
    {100, 0x4000, 0x0001, -32767, 0},
    // a threshold of 0 or below never marks a pixel weak
    {0, 0x0000, 0x0800, 4096, 0},
    {-1, 0x0000, 0x8003, -32765, 0},
    {-32768, 0x2000, 0x0800, -32766, 0},
    {8191, 0x1FFE, 0x0800, -32767, 8190},
    {8191, 0x1FFF, 0x0800, 4096, 8191},
    {32767, 0x1FFF, 0x0800, -32767, 8191},
};

// Pixel k's words sit at 16 (k / 8) + (k mod 8) and 8 further on.
size_t confidence_word_index(size_t k) { return 16 * (k / 8) + k % 8; }

// The rules written out one pixel at a time, the later code winning.
void reference(uint16_t cw, uint16_t pw, int16_t threshold, int16_t* phase, int16_t* confidence) {
  const bool saturated = (cw & 0x2000) != 0;
  const bool invalid = pw == 0x8003;
  const int c13 = cw & 0x1FFF;
  *confidence = static_cast<int16_t>(saturated || invalid ? 0 : c13);
  int out = 2 * (pw & 0x3FFF);
  if (invalid) out = -32765;
  if (c13 < threshold) out = -32767;
  if (saturated) out = -32766;
  *phase = static_cast<int16_t>(out);
}

}  // namespace

// Each case at every lane of a block, with the other lanes holding other cases.
TEST(I8cpToPhase, CasesAtEveryLane) {
  const size_t n = sizeof kCases / sizeof kCases[0];
  for (size_t shift = 0; shift < 8; ++shift) {
    for (int16_t threshold : {int16_t(-32768), int16_t(-1), int16_t(0), int16_t(100), int16_t(8191), int16_t(32767)}) {
      const size_t count = n + shift;
      Plane<uint16_t> cp(16 * ((count + 7) / 8));
      Plane<int16_t> phase(padded(count)), conf(padded(count));
      for (size_t k = 0; k < count; ++k) {
        const StreamCase& c = kCases[(k + n - shift) % n];
        cp[confidence_word_index(k)] = c.confidence_word;
        cp[confidence_word_index(k) + 8] = c.phase_word;
      }
      tofkern_i8cp_to_phase_and_confidence_simd(cp.data(), phase.data(), conf.data(), threshold, count);
      for (size_t k = 0; k < count; ++k) {
        const StreamCase& c = kCases[(k + n - shift) % n];
        if (c.threshold != threshold) continue;
        EXPECT_EQ(phase[k], c.phase) << "pixel " << k << " words " << c.confidence_word << " " << c.phase_word;
        EXPECT_EQ(conf[k], c.confidence) << "pixel " << k << " words " << c.confidence_word << " " << c.phase_word;
      }
    }
  }
}

// Random words, flags and codes frequent, over whole padded blocks.
TEST(I8cpToPhase, RandomStreamsFollowTheRules) {
  for (size_t count : awkward_counts()) {
    const size_t room = padded(count);
    Plane<uint16_t> cp(2 * room);
    std::mt19937 rng(static_cast<unsigned>(count));
    std::uniform_int_distribution<int> word(0, 65535), pick(0, 5);
    for (size_t e = 0; e < 2 * room; ++e) {
      const bool phase_word = (e / 8) % 2 == 1;
      cp[e] = static_cast<uint16_t>(phase_word && pick(rng) == 0 ? 0x8003 : word(rng));
    }
    for (int16_t threshold : {int16_t(-5), int16_t(0), int16_t(100), int16_t(4096), int16_t(32767)}) {
      Plane<int16_t> phase(room), conf(room);
      tofkern_i8cp_to_phase_and_confidence_simd(cp.data(), phase.data(), conf.data(), threshold, count);
      for (size_t k = 0; k < room; ++k) {
        int16_t ep, ec;
        reference(cp[confidence_word_index(k)], cp[confidence_word_index(k) + 8], threshold, &ep, &ec);
        ASSERT_EQ(phase[k], ep) << "count " << count << " pixel " << k << " threshold " << threshold;
        ASSERT_EQ(conf[k], ec) << "count " << count << " pixel " << k << " threshold " << threshold;
      }
    }
  }
}
