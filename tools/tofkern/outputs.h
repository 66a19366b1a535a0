// The per-frame products of a run, encoded in memory: 16-bit depth and
// confidence planes, the per-pixel codes, point clouds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tofkern_cli {

// Per pixel of a phase plane: 0 valid, 1 weak, 2 saturated, 3 invalid in a
// stream, 4 I/Q sentinel, 5 any other invalid code.
void phase_codes(const int16_t* phase, uint64_t pixels, uint8_t* codes);

// Confidence as unsigned 16-bit samples, negative values as 0.
void confidence_samples(const int16_t* confidence, uint64_t pixels, uint16_t* out);

// The per-frame file name "<stem>_NNNN.<extension>".
std::string frame_name(const char* stem, uint64_t frame, const char* extension);

}  // namespace tofkern_cli
