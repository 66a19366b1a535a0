// Cyclic error tables: the finished-table invariants, known entries, the
// direct table against the series, the scalar and phasor evaluations entry by
// entry, the indirect table as the inverse of the forward map, and the
// inversion's runs, jumps, falls and gaps against a reference built here from
// the same forward values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "guard_buffer.h"
#include "planes.h"
#include "tofkern.h"
#include "twins.h"

using namespace tofkern_test;

namespace {

using Table = std::vector<int16_t>;
using GeneratorFn = void (*)(int16_t*, const float*);
using Coefficients = std::vector<float>;

constexpr double kPi = 3.14159265358979323846;

const struct {
  const char* name;
  GeneratorFn fn;
} kGenerators[] = {
    {"direct scalar", tofkern_generate_direct_cyclic_error_12_harmonics_lut_scalar},
    {"direct simd", tofkern_generate_direct_cyclic_error_12_harmonics_lut_simd},
    {"indirect scalar", tofkern_generate_indirect_cyclic_error_12_harmonics_lut_scalar},
    {"indirect simd", tofkern_generate_indirect_cyclic_error_12_harmonics_lut_simd},
};

Table generate(GeneratorFn fn, const Coefficients& c, int16_t fill = 0) {
  Table lut(65536, fill);
  fn(lut.data(), c.data());
  return lut;
}

// The entry of value p.
int16_t at(const Table& t, int p) { return t[static_cast<uint16_t>(p) ^ 0x8000u]; }
int16_t& at(Table& t, int p) { return t[static_cast<uint16_t>(p) ^ 0x8000u]; }

// A calibration whose harmonics fall off: |H'| stays well below one count per
// count, so the forward map is monotone.
Coefficients monotone_calibration() {
  Coefficients c(24, 0.0f);
  const float a[12] = {0.03f,  -0.02f,   0.012f,  0.006f,  -0.004f, 0.002f,
                       0.001f, -0.0008f, 0.0005f, 0.0003f, 0.0002f, 0.0001f};
  for (int k = 0; k < 12; ++k) {
    c[2 * k] = a[k];
    c[2 * k + 1] = -0.5f * a[(k + 5) % 12];
  }
  return c;
}

// The scalar evaluation of the forward table, in the library's order of
// operations (sinf, cosf, roundf): the direct scalar table is its finished
// form, which the tests check before relying on it.
Table forward_reference(const Coefficients& c) {
  Table f(65536);
  for (int p = -32768; p <= 32767; ++p) {
    const float phi = static_cast<float>(p) * 0.0001917476f;
    float s = 0.0f;
    for (int k = 1; k <= 12; ++k) {
      const float x = static_cast<float>(k) * phi;
      s = s + std::cos(x) * c[2 * (k - 1)];
      s = s + std::sin(x) * c[2 * (k - 1) + 1];
    }
    at(f, p) = static_cast<int16_t>(static_cast<uint16_t>(static_cast<int32_t>(std::round((s + phi) * 5215.189f))));
  }
  return f;
}

// The phasor evaluation of the forward table: a block phasor stepping 256
// counts, four lane phasors stepping 4 from it, the harmonics by products,
// the phase added in counts, halves rounded away from zero, and the lower
// half taken from the upper one turn away.
Table phasor_forward_reference(const Coefficients& c) {
  const float lane_cos[4] = {1.0f, 1.0f, 0.99999994f, 0.9999998f};
  const float lane_sin[4] = {0.0f, 0.0001917476f, 0.00038349518f, 0.00057524274f};
  Table f(65536);
  float cb = 1.0f, sb = 0.0f;
  for (int block = 0; block < 128; ++block) {
    float cs[4], sn[4];
    for (int l = 0; l < 4; ++l) {
      sn[l] = cb * lane_sin[l] + sb * lane_cos[l];
      cs[l] = cb * lane_cos[l] - sb * lane_sin[l];
    }
    for (int group = 0; group < 64; ++group) {
      for (int l = 0; l < 4; ++l) {
        float hc[13], hs[13];
        hc[1] = cs[l], hs[1] = sn[l];
        for (int k = 2; k <= 12; ++k) {
          const int m = (k + 1) / 2, j = k / 2;  // k = m + j, m = j for even k
          if (m == j) {
            hc[k] = hc[m] * hc[m] - hs[m] * hs[m], hs[k] = (2.0f * hc[m]) * hs[m];
          } else {
            hc[k] = hc[m] * hc[j] - hs[m] * hs[j], hs[k] = hc[m] * hs[j] + hs[m] * hc[j];
          }
        }
        float s = c[0] * hc[1];
        s = s + c[1] * hs[1];
        for (int k = 2; k <= 12; ++k) {
          s = s + c[2 * (k - 1)] * hc[k];
          s = s + c[2 * (k - 1) + 1] * hs[k];
        }
        const int p = block * 256 + group * 4 + l;
        const float v = s * 5215.189f + static_cast<float>(p);
        const int32_t rounded = static_cast<int32_t>(v > 0.0f ? v + 0.5f : v - 0.5f);
        at(f, p) = static_cast<int16_t>(static_cast<uint16_t>(rounded));
        at(f, p - 32768) = static_cast<int16_t>(static_cast<uint16_t>(rounded + 32768));
      }
      for (int l = 0; l < 4; ++l) {
        const float next_sin = sn[l] * 0.9999997f + cs[l] * 0.0007669903f;
        cs[l] = cs[l] * 0.9999997f - sn[l] * 0.0007669903f;
        sn[l] = next_sin;
      }
    }
    const float next_cb = cb * 0.99879545f - sb * 0.049067676f;
    sb = sb * 0.99879545f + cb * 0.049067676f;
    cb = next_cb;
  }
  return f;
}

void finish_reference(Table& g) {
  for (int p = -32768; p <= 32767; ++p) at(g, p) = p <= -32762 ? static_cast<int16_t>(p) : at(g, p) & 0x7FFF;
}

int wrap16(long v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }

// The inversion as described: runs leave their midpoint, jumps are filled
// linearly from the previous value's entry toward t, falls fill nothing, then
// the range gap and the end gap are bridged. Counts the entries it writes.
Table invert_reference(const Table& f, Table g, size_t* written = nullptr) {
  std::vector<bool> touched(65536, false);
  auto set = [&](int m, long value) {
    at(g, m) = static_cast<int16_t>(value);
    touched[static_cast<uint16_t>(m) ^ 0x8000u] = true;
  };
  long prev = static_cast<long>(at(f, -32768)) - 1;
  int lo = 32767, hi = -32768, run_start = -32768;
  for (int t = -32768; t <= 32767; ++t) {
    const int v = at(f, t);
    if (v == prev) {
      set(v, (t + run_start) / 2);
    } else {
      const int step = wrap16(v - prev);
      set(v, t);
      run_start = t;
      const long from = at(g, wrap16(prev));
      for (int j = 1; j < step; ++j) set(wrap16(prev + j), ((step - j) * from + static_cast<long>(j) * t) / step);
    }
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    prev = v;
  }
  const int gap = wrap16(lo - hi);
  const long g_hi = at(g, hi), g_lo = at(g, lo);
  for (int j = 1; j < gap; ++j) set(wrap16(hi + j), ((gap - j) * g_hi + static_cast<long>(j) * g_lo) / gap);
  const int first = at(f, -32768), last = at(f, 32767);
  const int end_gap = wrap16(first - last);
  const long g_last = at(g, last), g_first = at(g, first);
  for (int j = 1; j < end_gap; ++j)
    set(wrap16(last + j), ((end_gap - j) * g_last + static_cast<long>(j) * g_first) / end_gap);
  if (written) *written = std::count(touched.begin(), touched.end(), true);
  return g;
}

}  // namespace

TEST(CyclicErrorTables, ZeroCoefficientsGiveTheIdentityOnEveryGenerator) {
  const Coefficients zero(24, 0.0f);
  for (const auto& g : kGenerators) {
    const Table lut = generate(g.fn, zero, 0x1357);
    for (int p = -32768; p <= 32767; ++p) {
      const int expected = p <= -32762 ? p : (p < 0 ? p + 32768 : p);
      ASSERT_EQ(at(lut, p), expected) << g.name << " at " << p;
    }
  }
}

TEST(CyclicErrorTables, KnownEntriesOfAFirstHarmonic) {
  Coefficients c(24, 0.0f);
  c[0] = 0.01f;  // a_1
  for (const auto& g : {kGenerators[0], kGenerators[1]}) {
    const Table lut = generate(g.fn, c);
    EXPECT_EQ(at(lut, 0), 52) << g.name;
    EXPECT_EQ(at(lut, 8192), 8192) << g.name;         // cos of a quarter turn
    EXPECT_EQ(at(lut, 16384), 16384 - 52) << g.name;  // cos of half a turn
    EXPECT_EQ(at(lut, 32767), 51) << g.name;          // 32767 + 52 wraps past the turn
    EXPECT_EQ(at(lut, -100), 32768 - 100 + 52) << g.name;
  }
  // b_1 and a_12 reach their own entries.
  Coefficients b(24, 0.0f);
  b[1] = 0.01f;
  b[22] = 0.004f;  // a_12: +21 at 0 and at every 1/12 turn, -21 halfway between
  for (const auto& g : {kGenerators[0], kGenerators[1]}) {
    const Table lut = generate(g.fn, b);
    EXPECT_EQ(at(lut, 0), 21) << g.name;
    EXPECT_EQ(at(lut, 8192), 8192 + 52 + 21) << g.name;  // 12 x quarter turn = 3 turns
    EXPECT_EQ(at(lut, 24576), 24576 - 52 + 21) << g.name;
  }
}

// Every finished table maps -32768..-32762 to themselves and everything else
// into one turn, whatever the coefficients.
TEST(CyclicErrorTables, FinishedTablesKeepCodesAndStayInOneTurn) {
  for (uint64_t seed : {1, 2, 3}) {
    Coefficients c(24);
    fill_float(c.data(), c.size(), seed, seed == 3 ? -2.0f : -0.05f, seed == 3 ? 2.0f : 0.05f);
    for (const auto& g : kGenerators) {
      const Table lut = generate(g.fn, c, static_cast<int16_t>(-20000));
      for (int p = -32768; p <= 32767; ++p) {
        if (p <= -32762)
          ASSERT_EQ(at(lut, p), p) << g.name;
        else
          ASSERT_TRUE(at(lut, p) >= 0) << g.name << " at " << p;
      }
    }
  }
}

// The direct table adds the series to the phase: checked in double precision
// over the upper half for a calibration that uses every coefficient.
TEST(CyclicErrorTables, DirectTableAddsTheSeries) {
  Coefficients c(24);
  fill_float(c.data(), c.size(), 11, -0.02f, 0.02f);
  for (const auto& g : {kGenerators[0], kGenerators[1]}) {
    const Table lut = generate(g.fn, c);
    int worst = 0;
    for (int p = -32761; p <= 32767; ++p) {
      const double phi = p * 2.0 * kPi / 32768.0;
      double h = 0.0;
      for (int k = 1; k <= 12; ++k) h += c[2 * (k - 1)] * std::cos(k * phi) + c[2 * (k - 1) + 1] * std::sin(k * phi);
      const long expected = std::lround(p + h * 32768.0 / (2.0 * kPi));
      worst = std::max(worst, std::abs(turn_difference(at(lut, p), static_cast<int>(expected))));
    }
    EXPECT_LE(worst, 1) << g.name;
  }
}

// Scalar (library sine and cosine) against phasor (recurrences) entry by
// entry: they differ only where a value lies near a half count, by one count,
// and the inverses inherit a difference of a count or two.
TEST(CyclicErrorTables, ScalarAndPhasorEvaluationsAgreeEntryByEntry) {
  std::vector<Coefficients> sets = {monotone_calibration()};
  for (uint64_t seed : {21, 22}) {
    Coefficients c(24);
    fill_float(c.data(), c.size(), seed, -0.01f, 0.01f);
    sets.push_back(c);
  }
  for (size_t s = 0; s < sets.size(); ++s) {
    for (int pair : {0, 2}) {
      const Table scalar = generate(kGenerators[pair].fn, sets[s]);
      const Table phasor = generate(kGenerators[pair + 1].fn, sets[s]);
      int worst = 0, differ = 0;
      for (int p = -32768; p <= 32767; ++p) {
        const int d = std::abs(turn_difference(at(scalar, p), at(phasor, p)));
        worst = std::max(worst, d);
        differ += d != 0;
      }
      std::printf("set %zu, %s vs %s: %d entries differ, by at most %d\n", s, kGenerators[pair].name,
                  kGenerators[pair + 1].name, differ, worst);
      EXPECT_LE(worst, pair == 0 ? kCyclicTableDirectPhasorBound : kCyclicTableIndirectPhasorBound)
          << kGenerators[pair].name << " set " << s;
      EXPECT_LT(differ, 1024) << kGenerators[pair].name << " set " << s;
    }
  }
}

// For a monotone calibration the indirect table undoes the forward map: the
// true phase t, measured as F(t) (the direct table of the same series), comes
// back within one count, and a measured value m maps to a t with F(t) near m.
TEST(CyclicErrorTables, IndirectTableInvertsTheForwardMap) {
  const Coefficients c = monotone_calibration();
  for (int pair : {0, 1}) {
    const Table forward = generate(kGenerators[pair].fn, c);
    const Table inverse = generate(kGenerators[pair + 2].fn, c);
    int worst_true = 0, worst_measured = 0;
    for (int t = 0; t <= 32767; ++t) {
      worst_true = std::max(worst_true, std::abs(turn_difference(at(inverse, at(forward, t)), t)));
      worst_measured = std::max(worst_measured, std::abs(turn_difference(at(forward, at(inverse, t)), t)));
    }
    EXPECT_LE(worst_true, 1) << kGenerators[pair + 2].name;
    EXPECT_LE(worst_measured, 1) << kGenerators[pair + 2].name;
  }
}

// The inversion's rules on forward maps that rise fast (jumps to interpolate),
// rise slowly (runs), fall (revisited values keep their last visit) and wrap,
// against the reference above; entries no rule reaches keep the caller's
// value (masked). The direct scalar table first shows the reference forward
// values are the library's.
TEST(CyclicErrorTables, InversionFollowsItsRulesOnSteepAndFallingMaps) {
  struct Set {
    const char* name;
    Coefficients c;
  };
  std::vector<Set> sets;
  sets.push_back({"monotone", monotone_calibration()});
  Coefficients steep(24, 0.0f);
  steep[1] = 0.8f;  // b_1: slope 1 + 0.8 cos phi, runs and jumps of up to two counts
  sets.push_back({"steep", steep});
  Coefficients falling(24, 0.0f);
  falling[1] = 2.5f;  // slope 1 + 2.5 cos phi < 0 over part of the turn
  falling[5] = 0.3f;  // b_3
  sets.push_back({"falling", falling});
  Coefficients shifted(24, 0.0f);
  shifted[0] = 0.6f;  // a_1: the forward map starts 3130 counts up and wraps
  shifted[3] = -0.4f;
  sets.push_back({"wrapping", shifted});
  Coefficients end_gap(24, 0.0f);
  end_gap[0] = 0.3f, end_gap[1] = 0.8f, end_gap[3] = 0.5f;  // the ends of the table three counts apart
  sets.push_back({"end gap", end_gap});
  Coefficients range_gap(24, 0.0f);
  range_gap[4] = -1.80138f;  // a_3: the extremes lie inside the table, the range gap is bridged on its own
  sets.push_back({"range gap", range_gap});
  for (const Set& set : sets) {
    const Table f = forward_reference(set.c);
    Table finished = f;
    finish_reference(finished);
    ASSERT_EQ(finished, generate(tofkern_generate_direct_cyclic_error_12_harmonics_lut_scalar, set.c)) << set.name;

    Table prior(65536);
    for (size_t k = 0; k < prior.size(); ++k) prior[k] = static_cast<int16_t>(k * 2654435761u >> 7);
    size_t written = 0;
    Table expected = invert_reference(f, prior, &written);
    finish_reference(expected);
    Table lut = prior;
    tofkern_generate_indirect_cyclic_error_12_harmonics_lut_scalar(lut.data(), set.c.data());
    std::printf("%s: inversion writes %zu of 65536 entries\n", set.name, written);
    for (int m = -32768; m <= 32767; ++m) ASSERT_EQ(at(lut, m), at(expected, m)) << set.name << " value " << m;
  }
}

// The phasor generators bit for bit against the recurrences above, directly
// and through the inversion (the reference above), on a monotone, a rising
// and falling and a strong calibration: large coefficients magnify the
// rounding of every product, so a change in the order of operations shows.
TEST(CyclicErrorTables, PhasorGeneratorsFollowTheirRecurrencesBitForBit) {
  std::vector<Coefficients> sets = {monotone_calibration()};
  for (float range : {0.5f, 3.0f}) {
    Coefficients c(24);
    fill_float(c.data(), c.size(), 31, -range, range);
    sets.push_back(c);
  }
  Table prior(65536);
  for (size_t k = 0; k < prior.size(); ++k) prior[k] = static_cast<int16_t>(k * 2654435761u >> 9);
  for (size_t s = 0; s < sets.size(); ++s) {
    const Table f = phasor_forward_reference(sets[s]);
    Table direct = f;
    finish_reference(direct);
    Table lut = prior;
    tofkern_generate_direct_cyclic_error_12_harmonics_lut_simd(lut.data(), sets[s].data());
    for (int p = -32768; p <= 32767; ++p) ASSERT_EQ(at(lut, p), at(direct, p)) << "direct, set " << s << " at " << p;
    Table indirect = invert_reference(f, prior);
    finish_reference(indirect);
    lut = prior;
    tofkern_generate_indirect_cyclic_error_12_harmonics_lut_simd(lut.data(), sets[s].data());
    for (int m = -32768; m <= 32767; ++m)
      ASSERT_EQ(at(lut, m), at(indirect, m)) << "indirect, set " << s << " at " << m;
  }
}

// A series so large that every forward value converts out of range (to 0 in
// the scalar evaluation; 0 in the upper half and -32768 in the lower half in
// the phasor one): the inversion reaches one or two values, and every other
// entry keeps the caller's value, masked into the turn.
TEST(CyclicErrorTables, EntriesNoStepReachesKeepTheCallersValues) {
  const Coefficients huge(24, 1e30f);
  Table prior(65536);
  for (size_t k = 0; k < prior.size(); ++k) prior[k] = static_cast<int16_t>(k * 40503u + 11);
  for (int pair : {2, 3}) {
    Table lut = prior;
    kGenerators[pair].fn(lut.data(), huge.data());
    // Scalar: one run over every t leaves G[0] = (32767 + -32768) / 2 = 0.
    // Phasor: runs -32768..-1 and 0..32767 leave G[-32768] = -16384 (then the
    // code itself) and G[0] = 16383; the step between them is -32768, no gap.
    const int g0 = pair == 2 ? 0 : 16383;
    for (int p = -32768; p <= 32767; ++p) {
      const int expected = p <= -32762 ? p : (p == 0 ? g0 : at(prior, p) & 0x7FFF);
      ASSERT_EQ(at(lut, p), expected) << kGenerators[pair].name << " at " << p;
    }
  }
}

// Codes pass through a lookup in every generated table.
TEST(CyclicErrorTables, CodesPassTheTableForm) {
  const Coefficients c = monotone_calibration();
  Plane<int16_t> phase(8), out(8);
  const int16_t codes[8] = {-32768, -32767, -32766, -32765, -32764, -32763, -32762, 1000};
  std::memcpy(phase.data(), codes, sizeof codes);
  for (const auto& g : kGenerators) {
    const Table lut = generate(g.fn, c);
    tofkern_cyclic_error_correction_lut(phase.data(), out.data(), lut.data(), 8);
    for (int k = 0; k < 7; ++k) EXPECT_EQ(out[k], codes[k]) << g.name;
    EXPECT_NE(out[7], 1000) << g.name;
  }
}

// Each generator writes exactly the 65536 entries, aligned or not: one more
// would hit the guard page after the table.
TEST(CyclicErrorTables, WriteExactlyTheTableAtAnyAlignment) {
  const Coefficients c = monotone_calibration();
  for (const auto& g : kGenerators) {
    for (size_t shift : {0, 1}) {
      GuardBuffer<int16_t> room(65536 + shift);
      int16_t* lut = room.data() + shift;
      g.fn(lut, c.data());
      const Table reference = generate(g.fn, c, static_cast<int16_t>(0xA5A5));
      EXPECT_EQ(0, std::memcmp(lut, reference.data(), 65536 * sizeof(int16_t))) << g.name << " shift " << shift;
    }
  }
}
