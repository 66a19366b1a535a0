// Phase and confidence to I and Q with a sine and a cosine per pixel: the unit
// L1 vector (cos, -sin) / (|cos| + |sin|), scaled by the confidence, so that
// the I/Q to phase stage gives back the confidence as |I| + |Q|.
#include <cmath>

#include "frame/encodings.h"
#include "phase/phase.h"
#include "phase/to_iq.h"

namespace tofkern::phase {

void phase_and_confidence_to_i_and_q_scalar(const int16_t* phase, const int16_t* confidence, int16_t* i, int16_t* q,
                                            uint64_t count) {
  for (uint64_t k = 0; k < count; ++k) {
    // Both read before either output is written: `i` or `q` may be an input.
    const int16_t p = phase[k];
    const int16_t conf = confidence[k];
    if (p < 0) {
      const int16_t code = iq_of_invalid_phase(p);
      i[k] = code;
      q[k] = code;
      continue;
    }
    const float theta = static_cast<float>(p) * kRadiansPerCount;
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    const float gain = static_cast<float>(conf) / (std::fabs(s) + std::fabs(c));
    i[k] = round_to_int16(gain * c);
    q[k] = static_cast<int16_t>(-round_to_int16(gain * s));
  }
}

}  // namespace tofkern::phase
