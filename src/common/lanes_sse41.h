// SSE4.1 pieces every simd source uses (simd sources only): unaligned and
// aligned 128-bit loads and stores, and the sample codes of common/encodings.h
// splatted into all eight 16-bit lanes, so that a simd body names the same
// rule its scalar twin does.
#pragma once

#include <smmintrin.h>

#include <cstdint>

#include "common/encodings.h"

namespace tofkern::lanes {

inline __m128i load_unaligned(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline __m128i load_aligned(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
inline void store_unaligned(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
// Non-temporal store of a whole block: p is 16-byte aligned.
inline void store_streaming(void* p, __m128i v) { _mm_stream_si128(static_cast<__m128i*>(p), v); }

// Eight 16-bit samples at any address.
inline __m128i load8(const int16_t* p) { return load_unaligned(p); }
inline __m128i load8(const uint16_t* p) { return load_unaligned(p); }
inline void store8(int16_t* p, __m128i v) { store_unaligned(p, v); }

// I/Q codes in every lane.
inline __m128i iq_saturated_lanes() { return _mm_set1_epi16(kIqSaturated); }
inline __m128i iq_sentinel_lanes() { return _mm_set1_epi16(kIqSentinel); }

// Phase plane: the mask to one turn and the codes in every lane.
inline __m128i phase_mask_lanes() { return _mm_set1_epi16(kPhaseMask); }
inline __m128i phase_weak_lanes() { return _mm_set1_epi16(kPhaseWeak); }
inline __m128i phase_saturated_lanes() { return _mm_set1_epi16(kPhaseSaturated); }
inline __m128i phase_invalid_lanes() { return _mm_set1_epi16(kPhaseInvalid); }
inline __m128i phase_sentinel_lanes() { return _mm_set1_epi16(kPhaseSentinel); }
inline __m128i highest_passing_code_lanes() { return _mm_set1_epi16(kHighestPassingCode); }

}  // namespace tofkern::lanes
