// tarn revisions 1.1 and 2.0, 16-bit and 24-bit forms: value words, the
// saturation test (16-bit product, sum without wrapping), simd against scalar
// bit for bit, and the reads of the simd blocks, overlapping 24-bit loads
// included.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "guard_buffer.h"
#include "planes.h"
#include "tofkern.h"
#include "twins.h"

using namespace tofkern_test;

namespace {

enum class Form { k11_16, k11_24, k20_16, k20_24 };
const Form kForms[] = {Form::k11_16, Form::k11_24, Form::k20_16, Form::k20_24};
const Form kTestedForms[] = {Form::k11_24, Form::k20_16, Form::k20_24};

bool is_wide(Form f) { return f == Form::k11_24 || f == Form::k20_24; }
bool is_revision_1_1(Form f) { return f == Form::k11_16 || f == Form::k11_24; }
const char* name(Form f) {
  switch (f) {
    case Form::k11_16:
      return "1.1 16-bit";
    case Form::k11_24:
      return "1.1 24-bit";
    case Form::k20_16:
      return "2.0 16-bit";
    default:
      return "2.0 24-bit";
  }
}

// Four separate quad planes of `samples` samples, 16-bit words or three
// bytes. Planes 1 and 3 (and, when asked, 0 and 2) start `offset` bytes past
// a 16-byte boundary.
class RawPlanes {
 public:
  RawPlanes(Form form, size_t samples, size_t offset_1_3 = 0, size_t offset_0_2 = 0) : wide_(is_wide(form)) {
    for (size_t j = 0; j < 4; ++j) {
      const size_t offset = (j % 2 == 1) ? offset_1_3 : offset_0_2;
      if (wide_) {
        bytes_.emplace_back(3 * samples, offset);
        byte_planes_[j] = bytes_.back().data();
      } else {
        words_.emplace_back(samples, offset);
        word_planes_[j] = words_.back().data();
      }
    }
  }
  // For the 16-bit forms `level` is ignored: the 2.0 level lives in the word.
  void set(size_t j, size_t k, uint16_t word, uint8_t level = 0) {
    if (wide_) {
      uint8_t* p = bytes_[j].data() + 3 * k;
      p[0] = static_cast<uint8_t>(word);
      p[1] = static_cast<uint8_t>(word >> 8);
      p[2] = level;
    } else {
      words_[j][k] = word;
    }
  }
  const uint16_t* const* word_planes() const { return word_planes_; }
  const uint8_t* const* byte_planes() const { return byte_planes_; }

 private:
  bool wide_;
  std::vector<Plane<uint16_t>> words_;
  std::vector<Plane<uint8_t>> bytes_;
  const uint16_t* word_planes_[4] = {};
  const uint8_t* byte_planes_[4] = {};
};

// Runs one export; the 1.1 16-bit form has no saturation parameters.
void decode(Form form, bool simd, const RawPlanes& raw, int16_t* i, int16_t* q, int16_t scale, int16_t limit,
            uint64_t count) {
  switch (form) {
    case Form::k11_16:
      (simd ? tofkern_tarn_1_1_16bits_quads_to_i_and_q_simd
            : tofkern_tarn_1_1_16bits_quads_to_i_and_q_scalar)(raw.word_planes(), i, q, count);
      break;
    case Form::k11_24:
      (simd ? tofkern_tarn_1_1_24bits_quads_to_i_and_q_simd
            : tofkern_tarn_1_1_24bits_quads_to_i_and_q_scalar)(raw.byte_planes(), i, q, scale, limit, count);
      break;
    case Form::k20_16:
      (simd ? tofkern_tarn_2_0_16bits_quads_to_i_and_q_simd
            : tofkern_tarn_2_0_16bits_quads_to_i_and_q_scalar)(raw.word_planes(), i, q, scale, limit, count);
      break;
    case Form::k20_24:
      (simd ? tofkern_tarn_2_0_24bits_quads_to_i_and_q_simd
            : tofkern_tarn_2_0_24bits_quads_to_i_and_q_scalar)(raw.byte_planes(), i, q, scale, limit, count);
      break;
  }
}

struct Pixel {
  int16_t i, q;
};

// One pixel through a block of eight; returns pixel 0.
Pixel decode_pixel(Form form, bool simd, const RawPlanes& raw, int16_t scale, int16_t limit) {
  Plane<int16_t> i(8), q(8);
  decode(form, simd, raw, i.data(), q.data(), scale, limit, 1);
  return {i[0], q[0]};
}

// Value words as the two revisions read them.
struct ValueCase {
  uint16_t word;
  int value;
};
const ValueCase kValues_1_1[] = {
    {0x0005, 5}, {0x1005, -5}, {0x0FFF, 0}, {0x1FFF, 0},    {0x0FFE, 4094}, {0x1FFE, -4094},
    {0xE005, 5}, {0xF005, -5}, {0x1000, 0}, {0x0800, 2048}, {0x1001, -1},   {0x6ABC, 0xABC},
};
const ValueCase kValues_2_0[] = {
    {0x0FFF, 4095},  {0x1000, -4096}, {0x1FFF, -1},    {0xE005, 5},    {0x2005, 5},  {0x0005, 5},
    {0xF000, -4096}, {0x0000, 0},     {0x1800, -2048}, {0x0800, 2048}, {0xBFFE, -2}, {0x4ABC, 0xABC},
};

}  // namespace

// A value word in each quad in turn, zeros elsewhere, no saturation possible
// (level_scale 0, limit 32767): I = s0 - s2 and Q = s1 - s3, not doubled.
TEST(TarnRevisions, ValueWordsDecodeInEveryQuad) {
  for (Form form : kForms) {
    for (bool simd : {false, true}) {
      const auto& cases = is_revision_1_1(form) ? kValues_1_1 : kValues_2_0;
      for (const ValueCase& c : cases) {
        for (size_t j = 0; j < 4; ++j) {
          RawPlanes raw(form, 8);
          raw.set(j, 0, c.word, 0xFF);  // a level byte that level_scale 0 makes harmless
          const Pixel p = decode_pixel(form, simd, raw, 0, 32767);
          const int sign = j < 2 ? 1 : -1;
          EXPECT_EQ(p.i, j % 2 == 0 ? sign * c.value : 0)
              << name(form) << (simd ? " simd" : " scalar") << " word " << std::hex << c.word << " quad " << j;
          EXPECT_EQ(p.q, j % 2 == 1 ? sign * c.value : 0)
              << name(form) << (simd ? " simd" : " scalar") << " word " << std::hex << c.word << " quad " << j;
        }
      }
    }
  }
}

TEST(TarnRevisions, WidestDifferences) {
  struct Case {
    Form form;
    uint16_t w0, w1, w2, w3;
    int16_t i, q;
  };
  const Case cases[] = {
      {Form::k11_16, 0x0005, 0x0000, 0x1005, 0x0000, 10, 0},
      {Form::k11_16, 0x0FFE, 0x1FFE, 0x1FFE, 0x0FFE, 8188, -8188},
      {Form::k11_24, 0x0FFE, 0x1FFE, 0x1FFE, 0x0FFE, 8188, -8188},
      {Form::k20_16, 0x0FFF, 0x1001, 0x1001, 0x0FFF, 8190, -8190},
      {Form::k20_16, 0x1000, 0x0FFF, 0x0FFF, 0x1000, -8191, 8191},
      {Form::k20_24, 0x1000, 0x0FFF, 0x0FFF, 0x1000, -8191, 8191},
  };
  for (const Case& c : cases) {
    for (bool simd : {false, true}) {
      RawPlanes raw(c.form, 8);
      raw.set(0, 0, c.w0);
      raw.set(1, 0, c.w1);
      raw.set(2, 0, c.w2);
      raw.set(3, 0, c.w3);
      const Pixel p = decode_pixel(c.form, simd, raw, 0, 32767);
      EXPECT_EQ(p.i, c.i) << name(c.form) << (simd ? " simd" : " scalar");
      EXPECT_EQ(p.q, c.q) << name(c.form) << (simd ? " simd" : " scalar");
    }
  }
}

namespace {

// One sample: its value, its level (a multiple of 32 up to 224 for the 2.0
// 16-bit form, any byte for the 24-bit forms), the two parameters, and whether
// |value| + (int16)(level x level_scale) > saturation_limit.
struct SaturationCase {
  int value;
  int level;
  int16_t scale, limit;
  bool saturated;
};

const SaturationCase kByteLevelCases[] = {
    {15, 255, 16, 4095, false},
    {16, 255, 16, 4095, true},
    {-15, 255, 16, 4095, false},
    {-16, 255, 16, 4095, true},
    {100, 0, 0, 100, false},
    {101, 0, 0, 100, true},
    {-101, 7, 0, 100, true},
    {0, 0, 0, -1, true},  // a negative limit with scale 0: always saturated
    // The product keeps its low 16 bits: 255 x 200 = 51000 reads as -14536.
    {4000, 255, 200, -10536, false},
    {4000, 255, 200, -10537, true},
    // 255 x -32768 reads as -32768.
    {0, 255, -32768, -32768, false},
    {1, 255, -32768, -32768, true},
    // The sum does not wrap: 32640 + 4000 = 36640 > 32767.
    {4000, 255, 128, 32767, true},
    {-4000, 255, 128, 32767, true},
    {127, 255, 128, 32767, false},
    {4000, 1, 32767, 32767, true},
    {50, 10, -100, -950, false},
    {50, 10, -100, -951, true},
};

const SaturationCase kWordLevelCases[] = {
    {0, 32, 100, 1000, true},
    {5, 224, 146, 32709, false},
    {5, 224, 146, 32708, true},
    // 224 x 147 = 32928 reads as -32608.
    {5, 224, 147, -32603, false},
    {5, 224, 147, -32604, true},
    // 224 x 146 = 32704, plus 4095 does not wrap.
    {4095, 224, 146, 32767, true},
    {-4096, 224, 146, 32767, true},
    {63, 224, 146, 32767, false},
    {-4096, 0, 0, 4095, true},
    {-4096, 0, 0, 4096, false},
    {5, 224, 0, 5, false},
    {5, 32, 0, 4, true},
    {-5, 224, 1, 229, false},
    {-5, 224, 1, 228, true},
    {0, 0, 0, -1, true},
};

// The word of a value in a revision, with `ignored` in the bits that the form
// does not read as value (1.1: bits 13-15; 2.0 24-bit: bits 13-15).
uint16_t encode(Form form, int value, int level, uint16_t ignored) {
  if (is_revision_1_1(form)) return static_cast<uint16_t>((value < 0 ? 0x1000 | -value : value) | (ignored & 0xE000));
  if (form == Form::k20_16) return static_cast<uint16_t>((value & 0x1FFF) | ((level / 32) << 13));
  return static_cast<uint16_t>((value & 0x1FFF) | (ignored & 0xE000));
}

bool encodable(Form form, const SaturationCase& c) {
  return !(is_revision_1_1(form) && (c.value < -4094 || c.value > 4094));
}

template <typename F>
void for_each_saturation_case(F f) {
  for (Form form : kTestedForms) {
    const bool word_level = form == Form::k20_16;
    const SaturationCase* begin = word_level ? std::begin(kWordLevelCases) : std::begin(kByteLevelCases);
    const SaturationCase* end = word_level ? std::end(kWordLevelCases) : std::end(kByteLevelCases);
    for (const SaturationCase* c = begin; c != end; ++c) {
      if (!encodable(form, *c)) continue;
      for (uint16_t ignored : {uint16_t{0}, uint16_t{0xE000}, uint16_t{0xA000}}) f(form, *c, ignored);
    }
  }
}

std::string describe(Form form, bool simd, const SaturationCase& c, uint16_t ignored) {
  return std::string(name(form)) + (simd ? " simd" : " scalar") + " value " + std::to_string(c.value) + " level " +
         std::to_string(c.level) + " scale " + std::to_string(c.scale) + " limit " + std::to_string(c.limit) +
         " ignored bits " + std::to_string(ignored);
}

}  // namespace

// The sample in all four quads: I = Q = 0 unless it is saturated.
TEST(TarnRevisions, SaturationTestInAllQuads) {
  for_each_saturation_case([](Form form, const SaturationCase& c, uint16_t ignored) {
    for (bool simd : {false, true}) {
      RawPlanes raw(form, 8);
      for (size_t j = 0; j < 4; ++j)
        raw.set(j, 0, encode(form, c.value, c.level, ignored), static_cast<uint8_t>(c.level));
      const Pixel p = decode_pixel(form, simd, raw, c.scale, c.limit);
      const int16_t expected = c.saturated ? 32767 : 0;
      EXPECT_EQ(p.i, expected) << describe(form, simd, c, ignored);
      EXPECT_EQ(p.q, expected) << describe(form, simd, c, ignored);
    }
  });
}

// The sample in one quad, zeros (never saturated for a limit >= 0) in the
// others: one saturated sample marks both planes, whichever quad holds it.
TEST(TarnRevisions, OneSaturatedSampleMarksThePixel) {
  for_each_saturation_case([](Form form, const SaturationCase& c, uint16_t ignored) {
    if (c.limit < 0) return;
    for (bool simd : {false, true}) {
      for (size_t j = 0; j < 4; ++j) {
        RawPlanes raw(form, 8);
        raw.set(j, 0, encode(form, c.value, c.level, ignored), static_cast<uint8_t>(c.level));
        const Pixel p = decode_pixel(form, simd, raw, c.scale, c.limit);
        const int sign = j < 2 ? 1 : -1;
        const int16_t i = c.saturated ? 32767 : static_cast<int16_t>(j % 2 == 0 ? sign * c.value : 0);
        const int16_t q = c.saturated ? 32767 : static_cast<int16_t>(j % 2 == 1 ? sign * c.value : 0);
        EXPECT_EQ(p.i, i) << describe(form, simd, c, ignored) << " quad " << j;
        EXPECT_EQ(p.q, q) << describe(form, simd, c, ignored) << " quad " << j;
      }
    }
  });
}

namespace {

struct Parameters {
  int16_t scale, limit;
};
const Parameters kParameters[] = {{16, 4095}, {0, -1},   {200, -10536}, {128, 32767},     {0, 32767},
                                  {7, 2000},  {-3, 100}, {32767, 0},    {-32768, -32768}, {1, 4200}};

// Random words; levels small more often than not, so that every parameter
// set leaves some pixels unsaturated.
void fill_random(RawPlanes& raw, size_t samples, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> word(0, 0xFFFF), level(0, 255), small(0, 3);
  for (size_t j = 0; j < 4; ++j)
    for (size_t k = 0; k < samples; ++k) {
      const int l = level(rng);
      raw.set(j, k, static_cast<uint16_t>(word(rng)), static_cast<uint8_t>(small(rng) == 0 ? l : l & 3));
    }
}

}  // namespace

// The simd call on `count` pixels writes whole blocks; on separate padded
// planes the scalar call on the padded count gives the same samples there.
TEST(TarnRevisions, SimdMatchesScalarOnRandomFrames) {
  for (Form form : kForms) {
    // The 1.1 16-bit simd form needs quads 0 and 2 and the outputs aligned.
    const bool aligned_form = form == Form::k11_16;
    EXPECT_EQ(0, twins_largest_difference(
                     [&](const TwinCase& c) {
                       const size_t count = c.count, offset = c.offset, room = c.room();
                       // Byte planes also start at odd addresses.
                       const size_t plane_offset = is_wide(form) ? offset + 1 : offset;
                       RawPlanes raw(form, room, plane_offset, aligned_form ? 0 : plane_offset);
                       fill_random(raw, room, count * 13 + offset);
                       const size_t out_offset = aligned_form ? 0 : offset;
                       Plane<int16_t> si(room), sq(room), vi(room, out_offset), vq(room, out_offset);
                       int64_t largest = 0;
                       for (const Parameters& p : kParameters) {
                         decode(form, false, raw, si.data(), sq.data(), p.scale, p.limit, room);
                         decode(form, true, raw, vi.data(), vq.data(), p.scale, p.limit, count);
                         largest = std::max(
                             {largest, max_diff(si.data(), vi.data(), room), max_diff(sq.data(), vq.data(), room)});
                         if (form == Form::k11_16) break;  // no parameters
                       }
                       return largest;
                     },
                     {0, 2, 6}))
        << name(form);
  }
}
