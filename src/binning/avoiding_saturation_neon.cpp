// Advanced SIMD binning avoiding saturation: the chained levels of
// avoiding_saturation_body.h over the operations of binning_lanes_neon.h.
#include "binning/binning.h"
#include "binning/binning_lanes_neon.h"
#include "binning/binning_rules.h"

namespace tofkern::binning {
namespace {

using namespace vectors;

#include "binning/avoiding_saturation_body.h"

}  // namespace

void i_and_q_binning_avoiding_saturation_simd(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q,
                                              uint64_t factor, uint64_t width, uint64_t height) {
  bin_with(kKernels, i, q, binned_i, binned_q, factor, width, height);
}

}  // namespace tofkern::binning
