// Rules every binning kernel shares, scalar and simd alike (binning_rules.cpp):
// which factors tile a frame, the shift of a factor, and the two block rules
// the simd kernels finish rows whose width is not a multiple of 8 with.
#pragma once

#include <cstdint>

namespace tofkern::binning {

// Blocks of up to 256 x 256 samples, each at most 32766 in magnitude, fit
// 32-bit sums; larger blocks sum in 64 bits.
constexpr uint64_t kLargest32BitBlock = 256;

// True when blocks of side `factor` tile a width x height frame: the factor is
// a power of two (0 is not) and divides both sides. Every export returns
// without writing when this fails.
bool blocks_tile_frame(uint64_t factor, uint64_t width, uint64_t height);

// log2 of a power-of-two factor: how often it shifts right before it is 1.
unsigned factor_shift(uint64_t factor);

// The plain block rule for the block of side `factor` whose top-left pixel is
// at index `top_left`: the sums shifted right by `shift`, or 32767 in both
// planes for a block holding 32767 or binning outside the int16 range. The
// simd kernels finish rows whose width is not a multiple of 8 with it.
void bin_block(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
               uint64_t top_left, uint64_t factor, unsigned shift);

// The four whole-frame kernels of one kind of binning, one per factor.
using FactorKernel = void (*)(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
                              uint64_t height);
struct FactorKernels {
  FactorKernel by_2, by_4, by_8, by_16;
};

// Runs the kernel of `factor` where its blocks tile the frame; factor 1 and
// factors above 16 are not served. Compiled once, in the baseline rules
// object, so that no level's copy of it can stand for another's.
void bin_with(const FactorKernels& kernels, const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q,
              uint64_t factor, uint64_t width, uint64_t height);

// One level of binning avoiding saturation for one block of side `level`
// (2..16): an acceptable bin is written over the block; otherwise the block
// takes the pair the previous level left at its top-left pixel, or at level 2
// every pixel keeps its own input pair.
void bin_block_avoiding_saturation(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q,
                                   uint64_t width, uint64_t top_left, uint64_t level, unsigned shift);

}  // namespace tofkern::binning
