// i8iq stream to I and Q planes: blocks of 16 samples, the I samples of eight
// pixels then their Q samples. Values are copied unchanged, sentinels included.
#include "decode/decode.h"

namespace tofkern::decode {

void i8iq_to_i_and_q_scalar(const int16_t* iq, int16_t* i, int16_t* q, uint64_t count) {
  for (uint64_t k = 0; k < count; ++k) {
    const uint64_t element = 16 * (k / 8) + k % 8;
    i[k] = iq[element];
    q[k] = iq[element + 8];
  }
}

}  // namespace tofkern::decode
