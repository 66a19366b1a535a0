// Mirroring under fuzzing: simd equals scalar at every width and alignment,
// in place equals out of place, and mirroring twice gives the image back.
#include <cstdint>

#include "fuzz_support.h"
#include "tofkern.h"

using namespace tofkern_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint64_t width = in.side(300, 640), height = in.side(9, 480);
  const size_t offset = 2 * in.upto(7);
  const size_t n = width * height;
  Exact<uint16_t> src(n, offset), scalar(n, 2), simd(n, offset ^ 2), back(n);
  in.fill(src.data(), n);
  tofkern_mirror_16bpp_scalar(src.data(), scalar.data(), width, height);
  tofkern_mirror_16bpp_simd(src.data(), simd.data(), width, height);
  FUZZ_CHECK(same_bytes(scalar.data(), simd.data(), 2 * n));
  for (uint64_t y = 0; y < height; ++y)
    for (uint64_t x = 0; x < width; ++x) FUZZ_CHECK(scalar[y * width + x] == src[y * width + width - 1 - x]);
  tofkern_mirror_16bpp_simd(simd.data(), back.data(), width, height);
  FUZZ_CHECK(same_bytes(back.data(), src.data(), 2 * n));
  // In place, both forms.
  Exact<uint16_t> own(n, offset);
  std::memcpy(own.data(), src.data(), 2 * n);
  (in.flag() ? tofkern_mirror_16bpp_simd : tofkern_mirror_16bpp_scalar)(own.data(), own.data(), width, height);
  FUZZ_CHECK(same_bytes(own.data(), scalar.data(), 2 * n));
  return 0;
}
