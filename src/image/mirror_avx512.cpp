// AVX-512 mirroring: thirty-two pixels from each end per step, one lane
// permutation each, then the AVX2 fronts and the middle pixels.
#include <immintrin.h>

#include "image/image.h"
#include "image/image_levels.h"
#include "image/mirror_lanes_avx2.h"
#include "image/mirror_rules.h"

namespace tofkern::image {

void mirror_16bpp_avx512(const uint16_t* src, uint16_t* dst, uint64_t width, uint64_t height) {
  const __m512i reversed = _mm512_set_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                            21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  // Streaming as in the AVX2 body, on 64-byte rows.
  const bool stream = mirror_streams(src, dst, width, height) && (reinterpret_cast<uintptr_t>(dst) & 63) == 0 &&
                      width % 32 == 0;
  for (uint64_t row = 0; row < height; ++row) {
    const uint16_t* s = src + row * width;
    uint16_t* d = dst + row * width;
    uint64_t done = 0;
    for (; 2 * (done + 32) <= width; done += 32) {
      const uint64_t right = width - 32 - done;
      const __m512i l = _mm512_permutexvar_epi16(reversed, _mm512_loadu_si512(s + done));
      const __m512i r = _mm512_permutexvar_epi16(reversed, _mm512_loadu_si512(s + right));
      if (stream) {
        _mm512_stream_si512(reinterpret_cast<__m512i*>(d + right), l);
        _mm512_stream_si512(reinterpret_cast<__m512i*>(d + done), r);
      } else {
        _mm512_storeu_si512(d + right, l);
        _mm512_storeu_si512(d + done, r);
      }
    }
    done = stream ? mirror_row_fronts_avx2<true>(s, d, width, done) : mirror_row_fronts_avx2(s, d, width, done);
    mirror_row_middle(s, d, width, done);
  }
}

}  // namespace tofkern::image
