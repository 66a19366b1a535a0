// The 256- and 128-bit fronts of a mirrored row, shared by the AVX2 and
// AVX-512 bodies. Included by *_avx2.cpp and *_avx512.cpp only.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace tofkern::image {

// Reverses the sixteen 16-bit lanes: within each half, then the halves.
inline __m256i reverse_lanes_256(__m256i v) {
  const __m256i within = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1,  //
                                          14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
  return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, within), _MM_SHUFFLE(1, 0, 3, 2));
}
inline __m128i reverse_lanes_128(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1));
}

// Mirrors the columns from `done` on towards the middle in steps of sixteen,
// then of eight, from each end; returns the columns done from each end. With
// kStream (rows on 32-byte boundaries, a separate output) the steps of sixteen
// store with streaming stores.
template <bool kStream = false>
inline uint64_t mirror_row_fronts_avx2(const uint16_t* s, uint16_t* d, uint64_t width, uint64_t done) {
  for (; 2 * (done + 16) <= width; done += 16) {
    const uint64_t right = width - 16 - done;
    const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + done));
    const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + right));
    if constexpr (kStream) {
      _mm256_stream_si256(reinterpret_cast<__m256i*>(d + right), reverse_lanes_256(l));
      _mm256_stream_si256(reinterpret_cast<__m256i*>(d + done), reverse_lanes_256(r));
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + right), reverse_lanes_256(l));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + done), reverse_lanes_256(r));
    }
  }
  for (; 2 * (done + 8) <= width; done += 8) {
    const uint64_t right = width - 8 - done;
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + done));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + right));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + right), reverse_lanes_128(l));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + done), reverse_lanes_128(r));
  }
  return done;
}

// Streaming pays once the frame no longer fits the caches, and only where
// every row starts on a 32-byte boundary of a separate output.
inline bool mirror_streams(const uint16_t* src, const uint16_t* dst, uint64_t width, uint64_t height) {
  return src != dst && (reinterpret_cast<uintptr_t>(dst) & 31) == 0 && width % 16 == 0 &&
         width * height * sizeof(uint16_t) >= (uint64_t{4} << 20);
}

}  // namespace tofkern::image
