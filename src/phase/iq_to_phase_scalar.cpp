// I and Q to phase and confidence, one pixel at a time. The phase is the angle
// of (I, -Q) in counts: polynomial arctangent of min/max within an octant, then
// folded by the signs and the larger component.

#include "common/encodings.h"
#include "phase/phase.h"
#include "phase/phase_rules.h"

namespace tofkern::phase {
namespace {

const ArctangentCoefficients& scalar_coefficients() {
  static const ArctangentCoefficients coefficients = make_arctangent_coefficients();
  return coefficients;
}

}  // namespace

void i_and_q_to_phase_and_confidence_scalar(const int16_t* i, const int16_t* q, int16_t* phase, int16_t* confidence,
                                            int16_t threshold, uint64_t count) {
  const ArctangentCoefficients& c = scalar_coefficients();
  for (uint64_t k = 0; k < count; ++k) {
    // Both read before the phase is written: `phase` may be `i` or `q`.
    const PhaseSample sample = phase_sample_of(i[k], q[k], threshold, c);
    if (sample.phase == kPhaseSentinel || sample.phase == kPhaseSaturated) {
      phase[k] = sample.phase;
      confidence[k] = 0;
      continue;
    }
    confidence[k] = sample.confidence;
    phase[k] = sample.phase;
  }
}

}  // namespace tofkern::phase
