#include "outputs.h"

#include <cstdio>

namespace tofkern_cli {

void phase_codes(const int16_t* phase, uint64_t pixels, uint8_t* codes) {
  for (uint64_t k = 0; k < pixels; ++k) {
    const int16_t p = phase[k];
    codes[k] = p >= 0 ? 0 : p == -32767 ? 1 : p == -32766 ? 2 : p == -32765 ? 3 : p == -32764 ? 4 : 5;
  }
}

void confidence_samples(const int16_t* confidence, uint64_t pixels, uint16_t* out) {
  for (uint64_t k = 0; k < pixels; ++k) out[k] = confidence[k] > 0 ? static_cast<uint16_t>(confidence[k]) : 0;
}

std::string frame_name(const char* stem, uint64_t frame, const char* extension) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%s_%04llu.%s", stem, static_cast<unsigned long long>(frame), extension);
  return buffer;
}

}  // namespace tofkern_cli
