// The phase offset, AVX2: the block of correction_block.h on sixteen pixels a
// step, SSE4.1 for head and tail.
#include "common/level_avx2.h"
#include "correction/correction_block.h"
#include "correction/correction_levels.h"

namespace tofkern::correction {

void add_phase_offset_avx2(const int16_t* phase, int16_t* corrected_phase, int16_t offset, uint64_t count) {
  phase_offset_rows<level::Avx2>(phase, corrected_phase, offset, count, &add_phase_offset_sse41);
}

}  // namespace tofkern::correction
