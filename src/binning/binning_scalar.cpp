// Plain binning, block by block: the plain block rule over every block of the
// frame.
#include "binning/binning.h"
#include "binning/binning_rules.h"

namespace tofkern::binning {

void i_and_q_binning_scalar(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t factor,
                            uint64_t width, uint64_t height) {
  if (!blocks_tile_frame(factor, width, height)) return;
  const unsigned shift = factor_shift(factor);
  for (uint64_t y = 0; y < height; y += factor) {
    for (uint64_t x = 0; x < width; x += factor)
      bin_block(i, q, binned_i, binned_q, width, y * width + x, factor, shift);
  }
}

}  // namespace tofkern::binning
