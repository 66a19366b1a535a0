// Exported names of I/Q binning: forwarding only.
#include "binning/binning.h"
#include "tofkern.h"

namespace bn = tofkern::binning;

extern "C" {

// `factor`, `width` and `height` are three neighbouring uint64_t arguments, so a swapped pair
// still compiles. Keep the order here, in the header and in the forwarded call the same.
TOFKERN_API void tofkern_i_and_q_binning_scalar(const int16_t* i, const int16_t* q, int16_t* binned_i,
                                                int16_t* binned_q, uint64_t factor, uint64_t width, uint64_t height) {
  bn::i_and_q_binning_scalar(i, q, binned_i, binned_q, factor, width, height);
}
// Same parameter list as the scalar export, so a host can hold either one in a single function
// pointer type.
TOFKERN_API void tofkern_i_and_q_binning_simd(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q,
                                              uint64_t factor, uint64_t width, uint64_t height) {
  bn::i_and_q_binning_simd(i, q, binned_i, binned_q, factor, width, height);
}
TOFKERN_API void tofkern_i_and_q_binning_avoiding_saturation_simd(const int16_t* i, const int16_t* q, int16_t* binned_i,
                                                                  int16_t* binned_q, uint64_t factor, uint64_t width,
                                                                  uint64_t height) {
  bn::i_and_q_binning_avoiding_saturation_simd(i, q, binned_i, binned_q, factor, width, height);
}
// `settled` is writable and comes before the two outputs. `threshold` splits the size arguments: a
// width passed one place early is narrowed to 16 bits, so 70000 arrives as 4464.
TOFKERN_API void tofkern_i_and_q_adaptive_binning_scalar(const int16_t* i, const int16_t* q, uint8_t* settled,
                                                         int16_t* binned_i, int16_t* binned_q, uint64_t max_factor,
                                                         int16_t threshold, uint64_t width, uint64_t height) {
  bn::i_and_q_adaptive_binning_scalar(i, q, settled, binned_i, binned_q, max_factor, threshold, width, height);
}

}  // extern "C"
