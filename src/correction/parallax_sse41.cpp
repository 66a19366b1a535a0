// SSE4.1 parallax correction: the block and loop of parallax_block.h, a block
// of eight pixels as two float registers of four, two blocks a turn.
#include "common/level_sse41.h"
#include "correction/correction.h"
#include "correction/correction_levels.h"
#include "correction/parallax_block.h"

namespace tofkern::correction {

void parallax_correction_with_float_vectors_sse41(const int16_t* phase, int16_t* corrected_phase,
                                                  const float* parallax_data, const float* vectors, uint64_t count) {
  parallax_level_rows<level::Sse41>(phase, corrected_phase, parallax_data, vectors, count);
}

void parallax_correction_with_int16_vectors_sse41(const int16_t* phase, int16_t* corrected_phase,
                                                  const float* parallax_data, const int16_t* vectors, uint64_t count) {
  parallax_level_rows<level::Sse41>(phase, corrected_phase, parallax_data, vectors, count);
}

}  // namespace tofkern::correction
