// I/Q binning: plain binning (scalar reference and SSE4.1 twin), binning that
// falls back to smaller factors instead of saturating, and adaptive binning of
// weak pixels. Every variant keeps the frame size: each pixel of a block gets
// the block's value.
#pragma once

#include <cstdint>

namespace tofkern::binning {

void i_and_q_binning_scalar(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t factor,
                            uint64_t width, uint64_t height);
void i_and_q_binning_simd(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t factor,
                          uint64_t width, uint64_t height);
void i_and_q_binning_avoiding_saturation_simd(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q,
                                              uint64_t factor, uint64_t width, uint64_t height);
void i_and_q_adaptive_binning_scalar(const int16_t* i, const int16_t* q, uint8_t* settled, int16_t* binned_i,
                                     int16_t* binned_q, uint64_t max_factor, int16_t threshold, uint64_t width,
                                     uint64_t height);

}  // namespace tofkern::binning
