// Sample encodings shared by every stage: the I/Q sentinels, the invalid-pixel
// codes of the phase plane, the codes the corrections pass, and the depth codes
// they turn into. Plain C++: scalar and simd sources alike include it.
#pragma once

#include <cstdint>

namespace tofkern {

// I/Q planes.
constexpr int16_t kIqSaturated = 32767;  // raw samples invalid or saturated, both planes
constexpr int16_t kIqSentinel = 32765;   // never written by the library

// Phase plane: 0..32767 is a phase (32768 counts per turn), negative is a code.
constexpr int32_t kCountsPerTurn = 32768;
constexpr int16_t kPhaseMask = 0x7FFF;
constexpr int16_t kPhaseWeak = -32767;       // 0x8001 confidence below threshold
constexpr int16_t kPhaseSaturated = -32766;  // 0x8002 I or Q saturated
constexpr int16_t kPhaseInvalid = -32765;    // 0x8003 invalid in a block-interleaved stream
constexpr int16_t kPhaseSentinel = -32764;   // 0x8004 I or Q held the sentinel 32765

// The corrections pass the codes -32768..-32762 unchanged and correct every
// phase above them, the negative ones included, wrapped into one turn. (The
// simd cyclic-error form passes only the codes below this limit.)
constexpr int16_t kHighestPassingCode = -32762;
inline bool passes_corrections(int16_t phase) { return phase <= kHighestPassingCode; }

constexpr float kRadiansPerCount = 0.0001917476f;
constexpr float kCountsPerRadian = 5215.189f;

// The three codes that depth and vertex conversions recognise, -32767..-32765,
// in one unsigned comparison.
inline bool is_depth_coded_phase(int16_t phase) {
  return static_cast<uint16_t>(static_cast<int32_t>(phase) + 32767) <= 2;
}

// Float depth code: -1.0, -2.0, -3.0 for the three codes.
inline float float_depth_code(int16_t phase) { return static_cast<float>(-32768 - static_cast<int32_t>(phase)); }

// Int16 depth code: phase - 768 wrapped to 16 bits, 32001..32003.
inline int16_t int16_depth_code(int16_t phase) { return static_cast<int16_t>(static_cast<int32_t>(phase) - 768); }

}  // namespace tofkern
