// SSE4.1 plain binning: the kernels of binning_body.h over the SSE4.1
// operations of binning_lanes_sse41.h.
#include "binning/binning.h"
#include "binning/binning_lanes_sse41.h"
#include "binning/binning_levels.h"
#include "binning/binning_rules.h"
#include "common/encodings.h"

namespace tofkern::binning {
namespace {

using namespace vectors;

#include "binning/binning_body.h"

}  // namespace

void i_and_q_binning_sse41(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t factor,
                           uint64_t width, uint64_t height) {
  bin_with(kKernels, i, q, binned_i, binned_q, factor, width, height);
}

}  // namespace tofkern::binning
