// I/Q binning at every factor against a memcpy of the same memory traffic and, for plain
// binning, OpenCV's area resize of the same two int16 planes.
#include <random>
#include <string>

#include "bench_support.h"
#include "tofkern.h"

#if TOFKERN_BENCH_HAVE_OPENCV
#  include <opencv2/core.hpp>
#  include <opencv2/imgproc.hpp>
#endif

namespace {

using tofkern_bench::FrameSize;
using tofkern_test::Plane;

// Decoder-like I and Q: mostly moderate values, so that blocks are binned
// rather than rejected, and a saturated pixel now and then.
struct Frame {
  Plane<int16_t> i, q;
  explicit Frame(size_t n) : i(n), q(n) {
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<int> value(-1500, 1500), rare(0, 2999);
    for (size_t k = 0; k < n; ++k) {
      i[k] = static_cast<int16_t>(value(rng));
      q[k] = static_cast<int16_t>(value(rng));
      if (rare(rng) == 0) i[k] = 32767;
    }
  }
};

using BinningFn = void (*)(const int16_t*, const int16_t*, int16_t*, int16_t*, uint64_t, uint64_t, uint64_t);

void add_binning(const std::string& op, const char* variant, const FrameSize& size, BinningFn fn, size_t factor) {
  tofkern_bench::add(op, variant, size, [size, fn, factor](benchmark::State& state) {
    const size_t n = size.pixels();
    Frame frame(n);
    Plane<int16_t> binned_i(n), binned_q(n);
    for (auto _ : state) {
      fn(frame.i.data(), frame.q.data(), binned_i.data(), binned_q.data(), factor, size.width, size.height);
      benchmark::ClobberMemory();
    }
  });
}

void register_binning(const FrameSize& size) {
  const size_t n = size.pixels();
  for (size_t factor : {2, 4, 8, 16}) {
    const std::string suffix = "_f" + std::to_string(factor);

    const std::string plain = "binning/plain" + suffix;
    add_binning(plain, "scalar", size, tofkern_i_and_q_binning_scalar, factor);
    add_binning(plain, "simd", size, tofkern_i_and_q_binning_simd, factor);
#if TOFKERN_BENCH_HAVE_OPENCV
    // Both planes shrunk by the factor with area averaging, on one thread like
    // the library (the previous thread count is restored afterwards).
    tofkern_bench::add(plain, "opencv", size, [size, factor](benchmark::State& state) {
      const size_t n = size.pixels();
      Frame frame(n);
      const int rows = static_cast<int>(size.height), cols = static_cast<int>(size.width);
      const cv::Mat src_i(rows, cols, CV_16SC1, frame.i.data()), src_q(rows, cols, CV_16SC1, frame.q.data());
      cv::Mat dst_i(rows / static_cast<int>(factor), cols / static_cast<int>(factor), CV_16SC1);
      cv::Mat dst_q(dst_i.size(), CV_16SC1);
      const int threads = cv::getNumThreads();
      cv::setNumThreads(1);
      for (auto _ : state) {
        cv::resize(src_i, dst_i, dst_i.size(), 0, 0, cv::INTER_AREA);
        cv::resize(src_q, dst_q, dst_q.size(), 0, 0, cv::INTER_AREA);
        benchmark::ClobberMemory();
      }
      cv::setNumThreads(threads);
    });
#endif
    tofkern_bench::add_memcpy(plain, size, n * 2 * (2 + 2));

    // Same bytes at the interface; the call makes log2(factor) passes over them.
    const std::string avoiding = "binning/avoiding_saturation" + suffix;
    add_binning(avoiding, "simd", size, tofkern_i_and_q_binning_avoiding_saturation_simd, factor);
    tofkern_bench::add_memcpy(avoiding, size, n * 2 * (2 + 2));

    const std::string adaptive = "binning/adaptive" + suffix;
    tofkern_bench::add(adaptive, "scalar", size, [size, factor](benchmark::State& state) {
      const size_t n = size.pixels();
      Frame frame(n);
      Plane<int16_t> binned_i(n), binned_q(n);
      Plane<uint8_t> settled(n);
      for (auto _ : state) {
        tofkern_i_and_q_adaptive_binning_scalar(frame.i.data(), frame.q.data(), settled.data(), binned_i.data(),
                                                binned_q.data(), factor, 1000, size.width, size.height);
        benchmark::ClobberMemory();
      }
    });
    tofkern_bench::add_memcpy(adaptive, size, n * (2 * 2 + 2 * 2 + 1));
  }
}

const bool registered = [] {
  for (const FrameSize& size : tofkern_bench::frame_sizes()) register_binning(size);
  return true;
}();

}  // namespace
