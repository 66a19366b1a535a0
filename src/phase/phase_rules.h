// One pixel of I and Q to phase and confidence, the scalar rule: the
// sentinel and saturation codes first, then the confidence |I| + |Q| (held
// to 32767), the weak code below the threshold, else the angle of (I, -Q) in
// counts: polynomial arctangent of min/max within an octant, folded by the
// signs and the larger component. The scalar export is a loop over it; the
// road's scalar pass calls it pixel by pixel.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "common/conversions.h"
#include "common/encodings.h"
#include "phase/arctangent_rules.h"

namespace tofkern::phase {

inline int16_t phase_of(int32_t i, int32_t q, const ArctangentCoefficients& c) {
  if (q == 0) return i < 0 ? 16384 : 0;
  const int32_t a = std::abs(i);  // 0..32768
  const int32_t b = std::abs(q);
  const float r = static_cast<float>(a < b ? a : b) / static_cast<float>(a < b ? b : a);
  const float s = r * r;
  const float p = r * (c.c0 - s * (c.c1 - s * (c.c2 - s * (c.c3 - s * c.c4))));
  // Truncation toward zero with the processor's defined out-of-range result.
  const int32_t t = truncate_to_int32(p);  // 0..4097, the angle within the octant
  const int32_t u = a >= b ? t : 8192 - t;
  const int32_t v = i >= 0 ? u : 16384 - u;
  const int32_t w = q >= 0 ? v : 32768 - v;
  return static_cast<int16_t>(-w & kPhaseMask);
}

struct PhaseSample {
  int16_t phase, confidence;
};

inline PhaseSample phase_sample_of(int16_t i, int16_t q, int16_t threshold, const ArctangentCoefficients& c) {
  if (i == kIqSentinel || q == kIqSentinel) return {kPhaseSentinel, 0};
  if (i == kIqSaturated || q == kIqSaturated) return {kPhaseSaturated, 0};
  int32_t sum = std::abs(static_cast<int32_t>(i)) + std::abs(static_cast<int32_t>(q));
  if (sum > 32767) sum = 32767;
  const int16_t confidence = static_cast<int16_t>(sum);
  return {confidence < threshold ? kPhaseWeak : phase_of(i, q, c), confidence};
}

}  // namespace tofkern::phase
