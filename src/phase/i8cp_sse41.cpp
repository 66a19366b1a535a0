// The phase and confidence stream, SSE4.1: the block of i8cp_block.h, one
// block of eight pixels a step, streaming stores.
#include "common/level_sse41.h"
#include "phase/i8cp_block.h"
#include "phase/phase.h"

namespace tofkern::phase {

void i8cp_to_phase_and_confidence_simd(const uint16_t* cp, int16_t* phase, int16_t* confidence, int16_t threshold,
                                       uint64_t count) {
  i8cp_rows<level::Sse41>(cp, phase, confidence, threshold, count);
}

}  // namespace tofkern::phase
