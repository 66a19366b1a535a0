// Four-term cyclic error correction with the library's sine and cosine: the
// error repeats twice and four times per turn, so the correction is a sum of
// the second and fourth harmonics of the phase itself.
#include <cmath>
#include <cstring>

#include "common/conversions.h"
#include "common/encodings.h"
#include "correction/correction.h"

namespace tofkern::correction {

void cyclic_error_correction_scalar(const int16_t* phase, int16_t* corrected_phase, const float* coefficients,
                                    uint64_t count) {
  const float c0 = coefficients[0], c1 = coefficients[1], c2 = coefficients[2], c3 = coefficients[3];
  for (uint64_t k = 0; k < count; ++k) {
    const int16_t p = phase[k];
    // -32768..-32762 are codes; the negative values above them are corrected
    // like phases and come out wrapped into one turn.
    if (passes_corrections(p)) {
      corrected_phase[k] = p;
      continue;
    }
    const float phi = static_cast<float>(p) * kRadiansPerCount;
    const float a = phi + phi;
    const float b = phi * 4.0f;
    float s = std::sin(a) * c1;
    s = s + std::cos(a) * c0;
    s = s + std::cos(b) * c2;
    s = s + std::sin(b) * c3;
    // roundf gives an integral float; the conversion takes whatever lies
    // outside the 32-bit range to the most negative integer.
    const int32_t d = truncate_to_int32(std::round(s * kCountsPerRadian));
    corrected_phase[k] = static_cast<int16_t>((static_cast<uint32_t>(p) + static_cast<uint32_t>(d)) &
                                              static_cast<uint32_t>(kPhaseMask));
  }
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
  for (; k < count; ++k) corrected_phase[k] = lut[static_cast<uint16_t>(phase[k]) ^ 0x8000u];
}

}  // namespace tofkern::correction
