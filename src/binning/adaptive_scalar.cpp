// Adaptive binning: pixels whose amplitude |I| + |Q| reaches the threshold keep
// their own I and Q; the weak ones are binned with the other weak pixels of
// their 2 x 2 block, then 4 x 4, ... up to `max_factor`, where the bin is taken
// whatever its amplitude. The bin is the sum over the unsettled pixels divided
// by the square root of their number, in single precision.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "binning/binning.h"
#include "binning/binning_rules.h"

namespace tofkern::binning {
namespace {

inline int32_t amplitude(int16_t i, int16_t q) {
  return std::abs(static_cast<int32_t>(i)) + std::abs(static_cast<int32_t>(q));
}

// The sum divided by the root of the count, truncated toward zero; false when
// the truncated value lies outside the int16 range.
inline bool scaled_bin(float sum, float root, int32_t& bin) {
  const float scaled = sum / root;
  if (!(scaled > -32769.0f && scaled < 32768.0f)) return false;
  bin = static_cast<int32_t>(scaled);
  return true;
}

template <typename Sum>
void settle_block(int16_t* binned_i, int16_t* binned_q, uint8_t* settled, uint64_t width, uint64_t top_left,
                  uint64_t side, int32_t threshold, bool last_level) {
  Sum sum_i = 0, sum_q = 0;
  uint64_t weak = 0;
  for (uint64_t r = 0; r < side; ++r) {
    const uint64_t row = top_left + r * width;
    for (uint64_t c = 0; c < side; ++c) {
      if (settled[row + c]) continue;
      ++weak;
      sum_i += binned_i[row + c];
      sum_q += binned_q[row + c];
    }
  }
  if (weak < 2) return;
  const float root = std::sqrt(static_cast<float>(weak));
  int32_t bin_i, bin_q;
  if (!scaled_bin(static_cast<float>(sum_i), root, bin_i)) return;
  if (!scaled_bin(static_cast<float>(sum_q), root, bin_q)) return;
  if (!last_level && std::abs(bin_i) + std::abs(bin_q) < threshold) return;  // try again one level up
  for (uint64_t r = 0; r < side; ++r) {
    const uint64_t row = top_left + r * width;
    for (uint64_t c = 0; c < side; ++c) {
      if (settled[row + c]) continue;
      binned_i[row + c] = static_cast<int16_t>(bin_i);
      binned_q[row + c] = static_cast<int16_t>(bin_q);
      settled[row + c] = 1;
    }
  }
}

}  // namespace

void i_and_q_adaptive_binning_scalar(const int16_t* i, const int16_t* q, uint8_t* settled, int16_t* binned_i,
                                     int16_t* binned_q, uint64_t max_factor, int16_t threshold, uint64_t width,
                                     uint64_t height) {
  if (!blocks_tile_frame(max_factor, width, height)) return;
  const uint64_t count = width * height;
  // Overlap-safe copies: the outputs may be the input planes. From here on
  // only the output planes are read.
  std::memmove(binned_i, i, count * sizeof(int16_t));
  std::memmove(binned_q, q, count * sizeof(int16_t));
  // A pixel holding 32767 is strong for every int16 threshold: it is settled
  // here and never enters a sum.
  for (uint64_t p = 0; p < count; ++p) settled[p] = amplitude(binned_i[p], binned_q[p]) >= threshold ? 1 : 0;

  for (uint64_t side = 2; side != 0 && side <= max_factor; side <<= 1) {
    const bool last_level = side == max_factor;
    for (uint64_t y = 0; y < height; y += side) {
      for (uint64_t x = 0; x < width; x += side) {
        const uint64_t top_left = y * width + x;
        if (side <= kLargest32BitBlock)
          settle_block<int32_t>(binned_i, binned_q, settled, width, top_left, side, threshold, last_level);
        else
          settle_block<int64_t>(binned_i, binned_q, settled, width, top_left, side, threshold, last_level);
      }
    }
  }
}

}  // namespace tofkern::binning
