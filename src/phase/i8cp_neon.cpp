// The phase and confidence stream, Advanced SIMD: the block of i8cp_block.h,
// one block of eight pixels a step, the bytes of the x86 body.
#include "common/level_neon.h"
#include "phase/i8cp_block.h"
#include "phase/phase.h"

namespace tofkern::phase {

void i8cp_to_phase_and_confidence_simd(const uint16_t* cp, int16_t* phase, int16_t* confidence, int16_t threshold,
                                       uint64_t count) {
  i8cp_rows<level::Neon>(cp, phase, confidence, threshold, count);
}

}  // namespace tofkern::phase
