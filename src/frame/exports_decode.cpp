// Exported names of the raw frame decoders: forwarding only.
#include "tofkern.h"
#include "decode/decode.h"

namespace dec = tofkern::decode;

extern "C" {

TOFKERN_API void tofkern_quads_to_i_and_q_scalar(const uint16_t* quads, int16_t* i, int16_t* q, uint64_t count) {
  dec::quads_to_i_and_q_scalar(quads, i, q, count);
}
TOFKERN_API void tofkern_quads_to_i_and_q_simd(const uint16_t* quads, int16_t* i, int16_t* q, uint64_t count) {
  dec::quads_to_i_and_q_simd(quads, i, q, count);
}

}  // extern "C"
