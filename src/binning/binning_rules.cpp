// The block rules of binning, shared by the scalar kernels and the simd ones,
// which finish short rows with them: sum the block, shift by log2(factor), and
// write 32767 over the whole block when it holds a saturated sample or its bin
// leaves the int16 range; the level rule of binning avoiding saturation.
#include "binning/binning_rules.h"

#include "common/encodings.h"

namespace tofkern::binning {
namespace {

template <typename T>
inline bool in_int16_range(T v) {
  return v >= -32768 && v <= 32767;
}

void fill_block(int16_t* binned_i, int16_t* binned_q, uint64_t width, uint64_t top_left, uint64_t side, int16_t value_i,
                int16_t value_q) {
  for (uint64_t r = 0; r < side; ++r) {
    int16_t* row_i = binned_i + top_left + r * width;
    int16_t* row_q = binned_q + top_left + r * width;
    for (uint64_t c = 0; c < side; ++c) {
      row_i[c] = value_i;
      row_q[c] = value_q;
    }
  }
}

struct BlockSums {
  int64_t i = 0, q = 0;
  bool saturated = false;
};

// Sums the block's samples row by row, stopping at the first pixel with 32767
// in either plane: such a block is rejected whatever the rest holds.
template <typename Sum>
BlockSums sum_block(const int16_t* i, const int16_t* q, uint64_t width, uint64_t top_left, uint64_t side) {
  Sum sum_i = 0, sum_q = 0;
  for (uint64_t r = 0; r < side; ++r) {
    const int16_t* row_i = i + top_left + r * width;
    const int16_t* row_q = q + top_left + r * width;
    for (uint64_t c = 0; c < side; ++c) {
      if (row_i[c] == kIqSaturated || row_q[c] == kIqSaturated) return {0, 0, true};
      sum_i += row_i[c];
      sum_q += row_q[c];
    }
  }
  return {static_cast<int64_t>(sum_i), static_cast<int64_t>(sum_q), false};
}

template <typename Sum>
void bin_block_with(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
                    uint64_t top_left, uint64_t factor, unsigned shift) {
  const BlockSums sums = sum_block<Sum>(i, q, width, top_left, factor);
  int16_t value_i = kIqSaturated, value_q = kIqSaturated;
  if (!sums.saturated) {
    // Arithmetic shift: n times the block mean, rounded toward minus infinity.
    const int64_t bin_i = sums.i >> shift;
    const int64_t bin_q = sums.q >> shift;
    if (in_int16_range(bin_i) && in_int16_range(bin_q)) {
      value_i = static_cast<int16_t>(bin_i);
      value_q = static_cast<int16_t>(bin_q);
    }
  }
  fill_block(binned_i, binned_q, width, top_left, factor, value_i, value_q);
}

}  // namespace

void bin_with(const FactorKernels& kernels, const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q,
              uint64_t factor, uint64_t width, uint64_t height) {
  if (!blocks_tile_frame(factor, width, height)) return;
  const FactorKernel kernel = factor == 2    ? kernels.by_2
                              : factor == 4  ? kernels.by_4
                              : factor == 8  ? kernels.by_8
                              : factor == 16 ? kernels.by_16
                                             : nullptr;
  if (kernel) kernel(i, q, binned_i, binned_q, width, height);
}

bool blocks_tile_frame(uint64_t factor, uint64_t width, uint64_t height) {
  if (factor == 0 || (factor & (factor - 1)) != 0) return false;
  return ((factor - 1) & (width | height)) == 0;
}

unsigned factor_shift(uint64_t factor) {
  unsigned shift = 0;
  while (factor > 1) {
    factor >>= 1;
    ++shift;
  }
  return shift;
}

void bin_block(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
               uint64_t top_left, uint64_t factor, unsigned shift) {
  if (factor <= kLargest32BitBlock)
    bin_block_with<int32_t>(i, q, binned_i, binned_q, width, top_left, factor, shift);
  else
    bin_block_with<int64_t>(i, q, binned_i, binned_q, width, top_left, factor, shift);
}

void bin_block_avoiding_saturation(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q,
                                   uint64_t width, uint64_t top_left, uint64_t level, unsigned shift) {
  // The bin always comes from the input planes, never from a previous level.
  const BlockSums sums = sum_block<int32_t>(i, q, width, top_left, level);
  const int64_t bin_i = sums.i >> shift;
  const int64_t bin_q = sums.q >> shift;
  if (!sums.saturated && in_int16_range(bin_i) && in_int16_range(bin_q)) {
    fill_block(binned_i, binned_q, width, top_left, level, static_cast<int16_t>(bin_i), static_cast<int16_t>(bin_q));
  } else if (level >= 4) {
    // The previous level's value at the top-left pixel, read before the block is written.
    const int16_t fallback_i = binned_i[top_left];
    const int16_t fallback_q = binned_q[top_left];
    fill_block(binned_i, binned_q, width, top_left, level, fallback_i, fallback_q);
  } else {
    // Level 2: every pixel keeps its own input pair; the top-left one is what level 4 falls back to.
    for (uint64_t r = 0; r < level; ++r) {
      for (uint64_t c = 0; c < level; ++c) {
        const uint64_t k = top_left + r * width + c;
        binned_i[k] = i[k];
        binned_q[k] = q[k];
      }
    }
  }
}

}  // namespace tofkern::binning
