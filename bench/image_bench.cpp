// Image utilities against a memcpy of the same memory traffic and OpenCV's flip.
#include <string>

#include "bench_support.h"
#include "tofkern.h"

#if TOFKERN_BENCH_HAVE_OPENCV
#  include <opencv2/core.hpp>
#endif

namespace {

using tofkern_bench::FrameSize;
using tofkern_test::Plane;

// Every variant mirrors the same seeded random image into a separate destination, so none of them
// works in place.
void register_mirror(const FrameSize& size) {
  const size_t n = size.pixels(), width = size.width, height = size.height;
  const std::string op = "image/mirror_16bpp";
  for (bool simd : {false, true}) {
    tofkern_bench::add(op, simd ? "simd" : "scalar", size, [n, width, height, simd](benchmark::State& state) {
      Plane<uint16_t> src(n), dst(n);
      tofkern_test::fill_int16(src.data(), n, 1);
      auto fn = simd ? tofkern_mirror_16bpp_simd : tofkern_mirror_16bpp_scalar;
      for (auto _ : state) {
        fn(src.data(), dst.data(), width, height);
        benchmark::ClobberMemory();
      }
    });
  }
#if TOFKERN_BENCH_HAVE_OPENCV
  // The same 16-bit image, flipped around the vertical axis (flip code 1).
  tofkern_bench::add(op, "opencv", size, [n, width, height](benchmark::State& state) {
    Plane<uint16_t> src(n), dst(n);
    tofkern_test::fill_int16(src.data(), n, 1);
    // Both headers wrap the planes without copying and take rows before columns, the reverse of
    // the library's width, height order. The destination already has the right size and type, so
    // cv::flip writes into `dst` and allocates nothing.
    const cv::Mat src_image(static_cast<int>(height), static_cast<int>(width), CV_16UC1, src.data());
    cv::Mat dst_image(static_cast<int>(height), static_cast<int>(width), CV_16UC1, dst.data());
    for (auto _ : state) {
      cv::flip(src_image, dst_image, 1);
      benchmark::ClobberMemory();
    }
  });
#endif
  // One 2-byte pixel read and one written.
  tofkern_bench::add_memcpy(op, size, n * (2 + 2));
}

// Static initialization registers the runs before main starts them.
const bool registered = [] {
  for (const FrameSize& size : tofkern_bench::frame_sizes()) register_mirror(size);
  return true;
}();

}  // namespace
