// Raw frame decoders and stream unpacking: scalar references and SSE4.1 twins.
#pragma once

#include <cstdint>

namespace tofkern::decode {

void quads_to_i_and_q_scalar(const uint16_t* quads, int16_t* i, int16_t* q, uint64_t count);
void quads_to_i_and_q_simd(const uint16_t* quads, int16_t* i, int16_t* q, uint64_t count);

}  // namespace tofkern::decode
