// I and Q to phase and confidence: the angle table, codes and their
// precedence, the threshold, scalar against simd, aliasing and contracts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "guard_buffer.h"
#include "planes.h"
#include "tofkern.h"
#include "twins.h"

using namespace tofkern_test;

namespace {

using PhaseFn = void (*)(const int16_t*, const int16_t*, int16_t*, int16_t*, int16_t, uint64_t);

// The tables below fill this by position, so the field order matters. A negative expected phase is
// a code, not an angle.
struct PhaseCase {
  int16_t i, q, threshold, phase, confidence;
};

// A full turn is 32768 counts and the angle is that of (I, -Q), so I 0 with Q 1000 expects 24576,
// three quarters of a turn. The confidence is |I| + |Q| capped at 32767: 3 and 4 give 7. An input
// of 32765 gives -32764 and wins over 32767, which gives -32766; both codes zero the confidence
// and win over the weak code -32767.
const PhaseCase kCases[] = {
    {1000, 0, 0, 0, 1000},
    {0, 1000, 0, 24576, 1000},
    {-1000, 0, 0, 16384, 1000},
    {0, -1000, 0, 8192, 1000},
    {1000, -1000, 0, 4097, 2000},
    {1000, 1000, 0, 28671, 2000},
    {-1000, 1000, 0, 20481, 2000},
    {-1000, -1000, 0, 12287, 2000},
    {3, 4, 0, 27933, 7},
    {4, 3, 0, 29411, 7},
    {100, -1, 0, 52, 101},
    {100, 1, 0, 32716, 101},
    {0, 0, 0, 0, 0},
    {32766, -32766, 0, 4097, 32767},
    {-32768, 0, 0, 16384, 32767},
    {0, -32768, 0, 8192, 32767},
    {-32768, 32766, 0, 20480, 32767},
    {32765, 5, 0, -32764, 0},
    {5, 32767, 0, -32766, 0},
    {32767, 32765, 0, -32764, 0},
    {32765, 32767, 0, -32764, 0},
    {32767, 32767, -5, -32766, 0},
    {32765, -32768, 32767, -32764, 0},
    // the threshold: below it a pixel is weak and keeps its confidence
    {10, -5, 16, -32767, 15},
    {10, -5, 15, 2418, 15},
    {0, 0, -1, 0, 0},
    {0, 0, 1, -32767, 0},
    {30000, -30000, 0, 4097, 32767},
    {30000, -30000, 32767, 4097, 32767},
    {-32768, -32768, -32768, 12287, 32767},
};

// Angle of (I, -Q) in counts, in [0, 32768).
double exact_counts(int i, int q) {
  // Q is negated as a double, so Q 0 becomes -0.0. With a negative I, atan2 then returns -pi,
  // which the next line turns into pi, or 16384 counts.
  double a = std::atan2(-static_cast<double>(q), static_cast<double>(i));
  if (a < 0) a += 2 * M_PI;
  return a * 32768.0 / (2 * M_PI);
}

}  // namespace

TEST(IAndQToPhase, CasesInBothVariants) {
  for (PhaseFn fn : {&tofkern_i_and_q_to_phase_and_confidence_scalar, &tofkern_i_and_q_to_phase_and_confidence_simd}) {
    for (const PhaseCase& c : kCases) {
      // Eight elements for a count of 1, because the simd variant works on whole blocks of eight.
      Plane<int16_t> i(8), q(8), phase(8), conf(8);
      i[0] = c.i;
      q[0] = c.q;
      fn(i.data(), q.data(), phase.data(), conf.data(), c.threshold, 1);
      EXPECT_EQ(phase[0], c.phase) << "I " << c.i << " Q " << c.q << " threshold " << c.threshold;
      EXPECT_EQ(conf[0], c.confidence) << "I " << c.i << " Q " << c.q << " threshold " << c.threshold;
    }
  }
}

// A dense sample of the plane: identical confidences and codes, phases at
// most one count apart, and the scalar phase within 1.5 counts of the angle.
TEST(IAndQToPhase, SimdAgreesWithScalarAndTheExactAngle) {
  const size_t n = 65536;
  Plane<int16_t> i(n), q(n), sp(n), sc(n), vp(n), vc(n);
  int phase_differences = 0;
  for (int qv = -32768; qv < 32768; qv += 251) {
    for (size_t k = 0; k < n; ++k) {
      i[k] = static_cast<int16_t>(static_cast<int>(k) - 32768);
      // The period of 7 gives the lanes of a block of eight differing Q values. The last qv is
      // 32743, so the sum peaks at 32749 and fits int16_t.
      q[k] = static_cast<int16_t>(qv + static_cast<int>(k % 7));
    }
    tofkern_i_and_q_to_phase_and_confidence_scalar(i.data(), q.data(), sp.data(), sc.data(), 100, n);
    tofkern_i_and_q_to_phase_and_confidence_simd(i.data(), q.data(), vp.data(), vc.data(), 100, n);
    ASSERT_EQ(0, std::memcmp(sc.data(), vc.data(), n * sizeof(int16_t))) << "Q " << qv;
    for (size_t k = 0; k < n; ++k) {
      // Codes are not angles, so a one-count tolerance makes no sense for them: both variants must
      // give the same code.
      if (sp[k] < 0 || vp[k] < 0) {
        ASSERT_EQ(sp[k], vp[k]) << "I " << i[k] << " Q " << q[k];
        continue;
      }
      const int d = std::abs(sp[k] - vp[k]);
      // Counts 0 and 32767 are neighbours on the circle, yet their plain difference is 32767.
      ASSERT_TRUE(d <= 1 || d == 32767) << "I " << i[k] << " Q " << q[k];
      phase_differences += d != 0;
      ASSERT_LT(circular_distance(sp[k], exact_counts(i[k], q[k])), 1.5) << "I " << i[k] << " Q " << q[k];
    }
  }
  // The number of differing phases is only reported; no limit is set on it.
  RecordProperty("phase_differences", phase_differences);
}

TEST(IAndQToPhase, SimdMatchesScalarOnRandomPlanes) {
  // A confidence is never negative, so -1 and 0 mark nothing weak, while 32767 spares only pixels
  // whose sum reaches the cap.
  for (int16_t threshold : {int16_t(-1), int16_t(0), int16_t(3000), int16_t(32767)}) {
    // The callback can return just the phase difference, so the largest confidence difference is
    // gathered here across its calls and checked afterwards.
    int64_t confidence_diff = 0;
    EXPECT_LE(twins_largest_difference(
                  [&](const TwinCase& c) {
                    const size_t room = c.room();
                    Plane<int16_t> i(room, c.offset), q(room, c.offset), sp(room), sc(room), vp(room), vc(room);
                    fill_int16(i.data(), room, c.count * 3 + c.offset);
                    fill_int16(q.data(), room, c.count * 5 + c.offset);
                    // The scalar variant gets the padded room and the simd one only the count.
                    // Comparing over the whole room therefore requires simd to fill its last block
                    // completely.
                    tofkern_i_and_q_to_phase_and_confidence_scalar(i.data(), q.data(), sp.data(), sc.data(), threshold,
                                                                   room);
                    tofkern_i_and_q_to_phase_and_confidence_simd(i.data(), q.data(), vp.data(), vc.data(), threshold,
                                                                 c.count);
                    confidence_diff = std::max(confidence_diff, max_diff(sc.data(), vc.data(), room));
                    return max_turn_diff(sp.data(), vp.data(), room);
                  },
                  {0, 2}),
              kPhaseSimdBound)
        << "threshold " << threshold;
    EXPECT_EQ(0, confidence_diff) << "threshold " << threshold;
  }
}

// `phase` may be the I or the Q buffer itself.
TEST(IAndQToPhase, PhaseOverIOrQ) {
  // 805 pixels leave a tail of five after the last full block, so the aliased calls cover a
  // partial block too.
  const size_t n = 8 * 100 + 5, room = padded(n);
  Plane<int16_t> i(room), q(room);
  fill_int16(i.data(), room, 1);
  fill_int16(q.data(), room, 2);
  for (PhaseFn fn : {&tofkern_i_and_q_to_phase_and_confidence_scalar, &tofkern_i_and_q_to_phase_and_confidence_simd}) {
    Plane<int16_t> phase(room), conf(room), over_i(room), over_q(room), conf2(room);
    fn(i.data(), q.data(), phase.data(), conf.data(), 50, n);
    // The call overwrites its input, so it works on a copy; the original planes must survive for
    // the other variant.
    std::memcpy(over_i.data(), i.data(), room * 2);
    fn(over_i.data(), q.data(), over_i.data(), conf2.data(), 50, n);
    EXPECT_EQ(0, std::memcmp(phase.data(), over_i.data(), n * 2));
    std::memcpy(over_q.data(), q.data(), room * 2);
    fn(i.data(), over_q.data(), over_q.data(), conf2.data(), 50, n);
    EXPECT_EQ(0, std::memcmp(phase.data(), over_q.data(), n * 2));
    EXPECT_EQ(0, std::memcmp(conf.data(), conf2.data(), n * 2));
  }
}
