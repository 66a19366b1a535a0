// AVX-512 parallax correction: the block and loop of parallax_block.h on
// thirty-two pixels a step (two float registers of sixteen; the lane type
// takes the reciprocal estimates on 256-bit halves); the blocks before the
// output's 64-byte boundary and after the last whole step run the same step
// from a copy.
#include "common/level_avx512.h"
#include "correction/correction.h"
#include "correction/correction_levels.h"
#include "correction/parallax_block.h"

namespace tofkern::correction {

void parallax_correction_with_float_vectors_avx512(const int16_t* phase, int16_t* corrected_phase,
                                                   const float* parallax_data, const float* vectors, uint64_t count) {
  parallax_level_rows<level::Avx512>(phase, corrected_phase, parallax_data, vectors, count);
}

void parallax_correction_with_int16_vectors_avx512(const int16_t* phase, int16_t* corrected_phase,
                                                   const float* parallax_data, const int16_t* vectors, uint64_t count) {
  parallax_level_rows<level::Avx512>(phase, corrected_phase, parallax_data, vectors, count);
}

}  // namespace tofkern::correction
