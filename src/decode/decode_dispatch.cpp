// The _simd exports of the tarn revision decoders on x86-64: the body of the
// level chosen at first use.
#include "common/simd_level.h"
#include "decode/decode.h"
#include "decode/decode_levels.h"

namespace tofkern::decode {

TOFKERN_DECODE_LEVEL_ROUTINES(TOFKERN_DEFINE_LEVEL_DISPATCH)

}  // namespace tofkern::decode
