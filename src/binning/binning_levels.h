// The x86-64 bodies behind i_and_q_binning_simd, one per level; the
// dispatcher (binning_dispatch.cpp) picks one at first use. Binning avoiding
// saturation has its SSE4.1 body only.
#pragma once

#include <cstdint>

namespace tofkern::binning {

void i_and_q_binning_sse41(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t factor,
                           uint64_t width, uint64_t height);
void i_and_q_binning_avx2(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t factor,
                          uint64_t width, uint64_t height);

}  // namespace tofkern::binning
