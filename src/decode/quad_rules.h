// The per-pixel rule every planar quad decoder shares, scalar references and
// the simd bodies' short ends alike: read the pixel's sample in each of the
// four planes; any invalid sample gives 32767 in both planes; otherwise
// I = m (s0 - s2) and Q = m (s1 - s3), with m = 2 for the formats whose
// samples are doubled and 1 for the others, kept in 16 bits. Each decoder
// brings only how one sample is read.
#pragma once

#include <cstdint>

#include "common/encodings.h"

namespace tofkern::decode {

struct QuadSample {
  int32_t value;
  bool invalid;  // this sample makes the whole pixel 32767 in both planes
};

// `read(plane, k)` returns the QuadSample of pixel k in plane 0..3. Every
// format keeps m |s0 - s2| and m |s1 - s3| within the int16 range.
template <typename ReadSample>
inline void decode_quad_pixels(int16_t* i, int16_t* q, uint64_t count, int32_t multiplier, ReadSample read) {
  for (uint64_t k = 0; k < count; ++k) {
    const QuadSample s0 = read(0, k), s1 = read(1, k), s2 = read(2, k), s3 = read(3, k);
    if (s0.invalid || s1.invalid || s2.invalid || s3.invalid) {
      i[k] = kIqSaturated;
      q[k] = kIqSaturated;
      continue;
    }
    i[k] = static_cast<int16_t>(multiplier * (s0.value - s2.value));
    q[k] = static_cast<int16_t>(multiplier * (s1.value - s3.value));
  }
}

}  // namespace tofkern::decode
