// I and Q to phase and confidence, one pixel at a time. The phase is the angle
// of (I, -Q) in counts: polynomial arctangent of min/max within an octant, then
// folded by the signs and the larger component.

#include <cstdlib>

#include "common/conversions.h"
#include "common/encodings.h"
#include "phase/arctangent_rules.h"
#include "phase/phase.h"

namespace tofkern::phase {
namespace {

const ArctangentCoefficients& scalar_coefficients() {
  static const ArctangentCoefficients coefficients = make_arctangent_coefficients();
  return coefficients;
}

// Truncation toward zero with the processor's defined out-of-range result.
inline int32_t truncate_to_int(float x) { return truncate_to_int32(x); }

int16_t phase_of(int32_t i, int32_t q, const ArctangentCoefficients& c) {
  if (q == 0) return i < 0 ? 16384 : 0;
  const int32_t a = std::abs(i);  // 0..32768
  const int32_t b = std::abs(q);
  const float r = static_cast<float>(a < b ? a : b) / static_cast<float>(a < b ? b : a);
  const float s = r * r;
  const float p = r * (c.c0 - s * (c.c1 - s * (c.c2 - s * (c.c3 - s * c.c4))));
  const int32_t t = truncate_to_int(p);  // 0..4097, the angle within the octant
  const int32_t u = a >= b ? t : 8192 - t;
  const int32_t v = i >= 0 ? u : 16384 - u;
  const int32_t w = q >= 0 ? v : 32768 - v;
  return static_cast<int16_t>(-w & kPhaseMask);
}

}  // namespace

void i_and_q_to_phase_and_confidence_scalar(const int16_t* i, const int16_t* q, int16_t* phase, int16_t* confidence,
                                            int16_t threshold, uint64_t count) {
  const ArctangentCoefficients& c = scalar_coefficients();
  for (uint64_t k = 0; k < count; ++k) {
    // Both read before the phase is written: `phase` may be `i` or `q`.
    const int16_t in_i = i[k];
    const int16_t in_q = q[k];
    if (in_i == kIqSentinel || in_q == kIqSentinel) {
      phase[k] = kPhaseSentinel;
      confidence[k] = 0;
      continue;
    }
    if (in_i == kIqSaturated || in_q == kIqSaturated) {
      phase[k] = kPhaseSaturated;
      confidence[k] = 0;
      continue;
    }
    int32_t sum = std::abs(static_cast<int32_t>(in_i)) + std::abs(static_cast<int32_t>(in_q));
    if (sum > 32767) sum = 32767;
    const int16_t conf = static_cast<int16_t>(sum);
    confidence[k] = conf;
    phase[k] = conf < threshold ? kPhaseWeak : phase_of(in_i, in_q, c);
  }
}

}  // namespace tofkern::phase
