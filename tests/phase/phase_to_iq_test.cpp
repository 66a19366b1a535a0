// Phase and confidence back to I and Q: the codes and axes of both
// conversions, the table's symmetries, the agreement of the two forms, round
// trips through the I/Q to phase stage, aliasing and the buffer contracts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "guard_buffer.h"
#include "planes.h"
#include "tofkern.h"
#include "twins.h"

using namespace tofkern_test;

namespace {

constexpr size_t kTableSize = 32768;

// The two conversions behind one signature, the table form reading a table
// generated once.
using ToIqFn = void (*)(const int16_t* phase, const int16_t* confidence, int16_t* i, int16_t* q, uint64_t count);

const float* generated_table() {
  static const std::vector<float> table = [] {
    std::vector<float> t(kTableSize);
    tofkern_generate_phase_and_confidence_to_i_and_q_lut_scalar(t.data());
    return t;
  }();
  return table.data();
}

void via_table(const int16_t* phase, const int16_t* confidence, int16_t* i, int16_t* q, uint64_t count) {
  tofkern_phase_and_confidence_to_i_and_q_lut(phase, confidence, generated_table(), i, q, count);
}

template <typename F>
void for_each_conversion(F f) {
  f("scalar", &tofkern_phase_and_confidence_to_i_and_q_scalar);
  f("lut", &via_table);
}

struct ToIqCase {
  int16_t phase, confidence, i, q;
};

const ToIqCase kCases[] = {
    {0, 1000, 1000, 0},
    {8192, 1000, 0, -1000},
    {16384, 1000, -1000, 0},
    {24576, 1000, 0, 1000},
    {4096, 1000, 500, -500},
    {2418, 15, 10, -5},
    {32767, 1000, 1000, 0},
    {100, 0, 0, 0},
    {12288, 2000, -1000, -1000},
    {20480, 2000, -1000, 1000},
    {28672, 2000, 1000, 1000},
    {16384, 32767, -32767, 0},
    {8192, 32767, 0, -32767},
    // codes: only the saturation code comes back as the I/Q saturation code
    {-32766, 500, 32767, 32767},
    {-32766, 0, 32767, 32767},
    {-32767, 500, 0, 0},
    {-32765, 500, 0, 0},
    {-32764, 500, 0, 0},
    {-32768, 500, 0, 0},
    {-1, 500, 0, 0},
};

}  // namespace

TEST(PhaseToIq, CasesInBothConversions) {
  for_each_conversion([](const char* form, ToIqFn fn) {
    for (const ToIqCase& c : kCases) {
      int16_t phase = c.phase, conf = c.confidence, i = 1234, q = 1234;
      fn(&phase, &conf, &i, &q, 1);
      EXPECT_EQ(i, c.i) << form << " phase " << c.phase << " confidence " << c.confidence;
      EXPECT_EQ(q, c.q) << form << " phase " << c.phase << " confidence " << c.confidence;
    }
  });
}

TEST(PhaseToIqTable, HasTheAxesAndSymmetriesOfTheCircle) {
  const float* t = generated_table();
  EXPECT_TRUE(same_bits(t[0], 1.0f));
  EXPECT_TRUE(same_bits(t[8192], -0.0f));
  EXPECT_TRUE(same_bits(t[16384], -1.0f));
  EXPECT_TRUE(same_bits(t[24576], 0.0f));
  for (size_t k = 1; k <= 8192; ++k) ASSERT_TRUE(same_bits(t[8192 - k], -t[8192 + k])) << "k " << k;
  // Every entry is the normalised cosine of its phase, and a quarter turn
  // later the negated normalised sine: a wrong octant is off by far more.
  for (size_t p = 0; p < kTableSize; ++p) {
    const double theta = static_cast<double>(p) * 2 * M_PI / 32768.0;
    const double norm = std::fabs(std::cos(theta)) + std::fabs(std::sin(theta));
    ASSERT_NEAR(t[p], std::cos(theta) / norm, 1e-6) << "p " << p;
    ASSERT_NEAR(t[(p + 8192) & 32767], -std::sin(theta) / norm, 1e-6) << "p " << p;
  }
}

// Generated over two different fillings: every entry is written, and the
// contents do not depend on what the buffer held.
TEST(PhaseToIqTable, GeneratingTwiceGivesIdenticalContents) {
  std::vector<float> first(kTableSize, std::nanf("")), second(kTableSize, 12345.0f);
  tofkern_generate_phase_and_confidence_to_i_and_q_lut_scalar(first.data());
  tofkern_generate_phase_and_confidence_to_i_and_q_lut_scalar(second.data());
  EXPECT_EQ(0, std::memcmp(first.data(), second.data(), kTableSize * sizeof(float)));
  EXPECT_EQ(0, std::memcmp(first.data(), generated_table(), kTableSize * sizeof(float)));
}

// The products are rounded half away from zero: neither to even, nor by adding
// a half and truncating (0.49999997 + 0.5 is 1.0 in single precision). A table
// of chosen entries puts the products exactly where these roundings part; the
// entry a quarter turn on holds the negated entry, so Q must be -I.
TEST(PhaseToIq, TableConversionRoundsHalvesAwayFromZero) {
  struct RoundingCase {
    float entry;
    int16_t confidence, rounded;
  };
  const RoundingCase cases[] = {
      {0.5f, 1, 1},         {-0.5f, 1, -1},         {0.5f, 5, 3},         {-0.5f, 5, -3},
      {0.25f, 2, 1},        {0.75f, 2, 2},          {0.5f, 32765, 16383}, {-0.5f, 32765, -16383},
      {0.49999997f, 1, 0},  {-0.49999997f, 1, 0},   {0.50000006f, 1, 1},  {0.2f, 10, 2},
      {1.0f, 32767, 32767}, {-1.0f, 32767, -32767}, {0.0f, 32767, 0},     {-0.0f, 32767, 0},
  };
  const size_t n = sizeof cases / sizeof cases[0];
  std::vector<float> table(kTableSize, 0.0f);
  Plane<int16_t> phase(n), conf(n), i(n), q(n);
  for (size_t k = 0; k < n; ++k) {
    phase[k] = static_cast<int16_t>(k);
    conf[k] = cases[k].confidence;
    table[k] = cases[k].entry;
    table[k + 8192] = -cases[k].entry;
  }
  tofkern_phase_and_confidence_to_i_and_q_lut(phase.data(), conf.data(), table.data(), i.data(), q.data(), n);
  for (size_t k = 0; k < n; ++k) {
    EXPECT_EQ(i[k], cases[k].rounded) << cases[k].entry << " x " << cases[k].confidence;
    EXPECT_EQ(q[k], -cases[k].rounded) << "-" << cases[k].entry << " x " << cases[k].confidence;
  }
}

// Every phase at several confidences: the two forms differ by at most one
// unit, and only rarely.
TEST(PhaseToIq, TableFormAgreesWithScalarWithinOneUnit) {
  const size_t n = kTableSize;
  Plane<int16_t> phase(n), conf(n), si(n), sq(n), ti(n), tq(n);
  for (size_t k = 0; k < n; ++k) phase[k] = static_cast<int16_t>(k);
  size_t differing = 0, compared = 0;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> any_confidence(0, 32767);
  for (int level : {1, 15, 999, 1000, 8191, 20000, 32767, -1}) {
    for (size_t k = 0; k < n; ++k) conf[k] = static_cast<int16_t>(level < 0 ? any_confidence(rng) : level);
    tofkern_phase_and_confidence_to_i_and_q_scalar(phase.data(), conf.data(), si.data(), sq.data(), n);
    via_table(phase.data(), conf.data(), ti.data(), tq.data(), n);
    for (size_t k = 0; k < n; ++k) {
      ASSERT_LE(std::abs(si[k] - ti[k]), kPhaseToIqLutBound) << "phase " << k << " confidence " << conf[k];
      ASSERT_LE(std::abs(sq[k] - tq[k]), kPhaseToIqLutBound) << "phase " << k << " confidence " << conf[k];
      differing += (si[k] != ti[k]) + (sq[k] != tq[k]);
      compared += 2;
    }
  }
  RecordProperty("differing_samples", static_cast<int>(differing));
  EXPECT_LT(differing * 100, compared) << differing << " of " << compared;
}

// Back through the I/Q to phase stage: the confidence within one unit, and at
// confidence 20000 the phase within one count, for every phase.
TEST(PhaseToIq, RoundTripThroughThePhaseStage) {
  const size_t n = kTableSize;
  Plane<int16_t> phase(n), conf(n), i(n), q(n), back_phase(n), back_conf(n);
  for (size_t k = 0; k < n; ++k) phase[k] = static_cast<int16_t>(k);
  for_each_conversion([&](const char* form, ToIqFn fn) {
    for (size_t k = 0; k < n; ++k) conf[k] = 20000;
    fn(phase.data(), conf.data(), i.data(), q.data(), n);
    tofkern_i_and_q_to_phase_and_confidence_scalar(i.data(), q.data(), back_phase.data(), back_conf.data(), 0, n);
    for (size_t k = 0; k < n; ++k) {
      ASSERT_LE(std::abs(back_conf[k] - 20000), 1) << form << " phase " << k;
      ASSERT_GE(back_phase[k], 0) << form << " phase " << k;
      ASSERT_LE(circular_distance(back_phase[k], phase[k]), 1.0) << form << " phase " << k;
    }
    // Random confidences; from 32765 up I or Q on an axis would be an I/Q
    // sentinel, so the trip stops below.
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> level(0, 32000);
    for (size_t k = 0; k < n; ++k) conf[k] = static_cast<int16_t>(level(rng));
    fn(phase.data(), conf.data(), i.data(), q.data(), n);
    tofkern_i_and_q_to_phase_and_confidence_scalar(i.data(), q.data(), back_phase.data(), back_conf.data(), 0, n);
    for (size_t k = 0; k < n; ++k)
      ASSERT_LE(std::abs(back_conf[k] - conf[k]), 1) << form << " phase " << k << " confidence " << conf[k];
  });
}

// `i` and `q` may be the very phase or confidence buffer.
TEST(PhaseToIq, OutputsOverTheInputs) {
  const size_t n = 1003;
  Plane<int16_t> phase(n), conf(n);
  fill_int16(phase.data(), n, 3);
  fill_int16(conf.data(), n, 4, 0, 32767);
  for_each_conversion([&](const char* form, ToIqFn fn) {
    Plane<int16_t> i(n), q(n);
    fn(phase.data(), conf.data(), i.data(), q.data(), n);
    for (bool i_over_phase : {true, false}) {
      Plane<int16_t> p(n), c(n);
      std::memcpy(p.data(), phase.data(), n * 2);
      std::memcpy(c.data(), conf.data(), n * 2);
      int16_t* out_i = i_over_phase ? p.data() : c.data();
      int16_t* out_q = i_over_phase ? c.data() : p.data();
      fn(p.data(), c.data(), out_i, out_q, n);
      EXPECT_EQ(0, std::memcmp(i.data(), out_i, n * 2)) << form << " i over phase " << i_over_phase;
      EXPECT_EQ(0, std::memcmp(q.data(), out_q, n * 2)) << form << " i over phase " << i_over_phase;
    }
  });
}

// Exactly `count` elements of every plane and the 32768 entries of the table:
// one more would hit a guard page.
TEST(PhaseToIq, TouchesOnlyItsContract) {
  GuardBuffer<float> table(kTableSize);
  tofkern_generate_phase_and_confidence_to_i_and_q_lut_scalar(table.data());
  EXPECT_EQ(0, std::memcmp(table.data(), generated_table(), kTableSize * sizeof(float)));
  table.protect_read_only();
  for (size_t count : {1, 7, 9, 1003}) {
    GuardBuffer<int16_t> phase(count), conf(count), i(count), q(count);
    fill_int16(phase.data(), count, count);
    fill_int16(conf.data(), count, count + 1, 0, 32767);
    std::vector<int16_t> ei(count), eq(count);
    tofkern_phase_and_confidence_to_i_and_q_scalar(phase.data(), conf.data(), i.data(), q.data(), count);
    via_table(phase.data(), conf.data(), ei.data(), eq.data(), count);
    tofkern_phase_and_confidence_to_i_and_q_lut(phase.data(), conf.data(), table.data(), i.data(), q.data(), count);
    EXPECT_EQ(0, std::memcmp(ei.data(), i.data(), count * 2)) << count;
    EXPECT_EQ(0, std::memcmp(eq.data(), q.data(), count * 2)) << count;
  }
}
