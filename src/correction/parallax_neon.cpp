// Advanced SIMD parallax correction: the block and loop of parallax_block.h,
// a block of eight pixels as two float registers of four, two blocks a turn.
// Arm's estimate is not x86's (its lane type refines it once more), so a
// result can differ from the x86 simd one, and from the scalar one by one
// count, as the x86 body may.
#include "common/level_neon.h"
#include "correction/correction.h"
#include "correction/parallax_block.h"

namespace tofkern::correction {

void parallax_correction_with_float_vectors_simd(const int16_t* phase, int16_t* corrected_phase,
                                                 const float* parallax_data, const float* vectors, uint64_t count) {
  parallax_level_rows<level::Neon>(phase, corrected_phase, parallax_data, vectors, count);
}

void parallax_correction_with_int16_vectors_simd(const int16_t* phase, int16_t* corrected_phase,
                                                 const float* parallax_data, const int16_t* vectors, uint64_t count) {
  parallax_level_rows<level::Neon>(phase, corrected_phase, parallax_data, vectors, count);
}

}  // namespace tofkern::correction
