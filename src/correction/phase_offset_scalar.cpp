// A constant offset shifts the zero of the phase scale; codes are negative and
// pass untouched, so the offset never turns a code into a phase.
#include "common/encodings.h"
#include "correction/correction.h"

namespace tofkern::correction {

void add_phase_offset_scalar(const int16_t* phase, int16_t* corrected_phase, int16_t offset, uint64_t count) {
  for (uint64_t k = 0; k < count; ++k) {
    const int16_t p = phase[k];
    corrected_phase[k] = p >= 0 ? static_cast<int16_t>((static_cast<int32_t>(p) + offset) & kPhaseMask) : p;
  }
}

}  // namespace tofkern::correction
