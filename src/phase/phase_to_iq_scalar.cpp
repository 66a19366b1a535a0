// Phase and confidence to I and Q with a sine and a cosine per pixel: the unit
// L1 vector (cos, -sin) / (|cos| + |sin|), scaled by the confidence, so that
// the I/Q to phase stage gives back the confidence as |I| + |Q|.
#include <cmath>

#include "common/encodings.h"
#include "phase/phase.h"
#include "phase/to_iq_rules.h"

namespace tofkern::phase {

void phase_and_confidence_to_i_and_q_scalar(const int16_t* phase, const int16_t* confidence, int16_t* i, int16_t* q,
                                            uint64_t count) {
  // A valid phase: the unit L1 vector of its angle, scaled by the confidence.
  const auto valid_iq = [](int16_t p, int16_t conf, int16_t& out_i, int16_t& out_q) {
    const float theta = static_cast<float>(p) * kRadiansPerCount;
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    const float gain = static_cast<float>(conf) / (std::fabs(s) + std::fabs(c));
    out_i = round_to_int16(gain * c);
    out_q = static_cast<int16_t>(-round_to_int16(gain * s));
  };
  phase_and_confidence_to_iq_pixels(phase, confidence, i, q, count, valid_iq);
}

}  // namespace tofkern::phase
