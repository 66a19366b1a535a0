// A constant offset shifts the zero of the phase scale; codes are negative and
// pass untouched, so the offset never turns a code into a phase.
#include "correction/correction.h"
#include "correction/correction_rules.h"

namespace tofkern::correction {

void add_phase_offset_scalar(const int16_t* phase, int16_t* corrected_phase, int16_t offset, uint64_t count) {
  for (uint64_t k = 0; k < count; ++k) corrected_phase[k] = offset_corrected(phase[k], offset);
}

}  // namespace tofkern::correction
