// The phase offset, SSE4.1: the block of correction_block.h, eight pixels a
// block.
#include "common/level_sse41.h"
#include "correction/correction_block.h"
#include "correction/correction_levels.h"

namespace tofkern::correction {

void add_phase_offset_sse41(const int16_t* phase, int16_t* corrected_phase, int16_t offset, uint64_t count) {
  phase_offset_rows<level::Sse41>(phase, corrected_phase, offset, count, nullptr);
}

}  // namespace tofkern::correction
