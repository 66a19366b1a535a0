// Four-term cyclic error correction with the library's sine and cosine: the
// error repeats twice and four times per turn, so the correction is a sum of
// the second and fourth harmonics of the phase itself.
#include <cstring>

#include "correction/correction.h"
#include "correction/correction_rules.h"

namespace tofkern::correction {

void cyclic_error_correction_scalar(const int16_t* phase, int16_t* corrected_phase, const float* coefficients,
                                    uint64_t count) {
  for (uint64_t k = 0; k < count; ++k) corrected_phase[k] = cyclic_model_corrected(phase[k], coefficients);
}

void cyclic_error_correction_lut(const int16_t* phase, int16_t* corrected_phase, const int16_t* lut, uint64_t count) {
  // Codes pass only because the table maps them to themselves. Four samples
  // move as one 64-bit word each way (read before written, so in place is
  // fine); the table index of a sample is its bits with the sign flipped.
  uint64_t k = 0;
  for (; k + 4 <= count; k += 4) {
    uint64_t four;
    std::memcpy(&four, phase + k, sizeof four);
    const uint64_t e0 = static_cast<uint16_t>(lut[(four & 0xFFFF) ^ 0x8000]);
    const uint64_t e1 = static_cast<uint16_t>(lut[((four >> 16) & 0xFFFF) ^ 0x8000]);
    const uint64_t e2 = static_cast<uint16_t>(lut[((four >> 32) & 0xFFFF) ^ 0x8000]);
    const uint64_t e3 = static_cast<uint16_t>(lut[(four >> 48) ^ 0x8000]);
    const uint64_t out = e0 | (e1 << 16) | (e2 << 32) | (e3 << 48);
    std::memcpy(corrected_phase + k, &out, sizeof out);
  }
  for (; k < count; ++k) corrected_phase[k] = cyclic_table_corrected(phase[k], lut);
}

}  // namespace tofkern::correction
