// The _simd export of plain binning on x86-64: the body of the level chosen at
// first use.
#include "binning/binning.h"
#include "binning/binning_levels.h"
#include "common/simd_level.h"

namespace tofkern::binning {

using BinningBody = void (*)(const int16_t*, const int16_t*, int16_t*, int16_t*, uint64_t, uint64_t, uint64_t);

void i_and_q_binning_simd(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t factor,
                          uint64_t width, uint64_t height) {
  static const BinningBody body = x86::pick<BinningBody>(&i_and_q_binning_sse41, &i_and_q_binning_avx2, nullptr);
  body(i, q, binned_i, binned_q, factor, width, height);
}

}  // namespace tofkern::binning
