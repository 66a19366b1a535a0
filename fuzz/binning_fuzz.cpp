// I/Q binning under fuzzing, on frame sizes and factors that the guard takes
// and ones it rejects. Plain binning: simd equals scalar wherever it serves the
// factor, in place equals out of place, and a rejected call writes nothing.
// Avoiding saturation: blocks that plain binning accepts get the plain value,
// rejected blocks are uniform from factor 4 up. Adaptive binning: strong
// pixels keep their input and are settled, the map holds 0 or 1, in place
// equals out of place.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "tofkern.h"

using namespace tofkern_fuzz;

namespace {

constexpr uint64_t kFactors[] = {2, 4, 8, 16, 1, 32, 0, 3, 6};

bool guard_passes(uint64_t factor, uint64_t width, uint64_t height) { return ((factor - 1) & (width | height)) == 0; }
bool power_of_two(uint64_t f) { return f != 0 && (f & (f - 1)) == 0; }

struct Frame {
  Frame(Input& in, size_t n) : i(n, 2), q(n) {
    in.fill(i.data(), n);
    in.fill(q.data(), n);
    // Bright, saturated and ordinary blocks side by side.
    for (size_t k = 0; k < n; ++k) {
      if ((i[k] & 0x3C00) == 0x3C00) i[k] = 32767;
      if ((q[k] & 0x3C00) == 0x1C00) q[k] = 32767;
      if ((i[k] & 0x4000) == 0) i[k] = static_cast<int16_t>(i[k] >> 6);  // most samples small
      if ((q[k] & 0x4000) == 0) q[k] = static_cast<int16_t>(q[k] >> 6);
    }
  }
  Exact<int16_t> i, q;
};

using BinningFn = void (*)(const int16_t*, const int16_t*, int16_t*, int16_t*, uint64_t, uint64_t, uint64_t);

// Output planes prefilled with a pattern, to see what a call left untouched.
struct Out {
  explicit Out(size_t n) : i(n), q(n, 2) {
    for (size_t k = 0; k < n; ++k) i[k] = q[k] = static_cast<int16_t>(0x5A5A + k);
  }
  bool untouched() const {
    for (size_t k = 0; k < i.size(); ++k)
      if (i[k] != static_cast<int16_t>(0x5A5A + k) || q[k] != static_cast<int16_t>(0x5A5A + k)) return false;
    return true;
  }
  Exact<int16_t> i, q;
};

void plain_and_avoiding(Input& in, const Frame& f, uint64_t factor, uint64_t width, uint64_t height) {
  const size_t n = width * height;
  const bool rejected = !guard_passes(factor, width, height) || n == 0;
  const bool simd_serves = !rejected && factor >= 2 && factor <= 16 && power_of_two(factor);

  Out scalar(n), simd(n), avoiding(n);
  tofkern_i_and_q_binning_scalar(f.i.data(), f.q.data(), scalar.i.data(), scalar.q.data(), factor, width, height);
  tofkern_i_and_q_binning_simd(f.i.data(), f.q.data(), simd.i.data(), simd.q.data(), factor, width, height);
  tofkern_i_and_q_binning_avoiding_saturation_simd(f.i.data(), f.q.data(), avoiding.i.data(), avoiding.q.data(), factor,
                                                   width, height);
  // A factor that is no power of two but passes the guard may be rejected or
  // binned by the scalar form; the simd forms serve 2, 4, 8 and 16 only.
  if (rejected) FUZZ_CHECK(scalar.untouched());
  if (!simd_serves) {
    FUZZ_CHECK(simd.untouched());
    FUZZ_CHECK(avoiding.untouched());
    return;
  }
  FUZZ_CHECK(same_bytes(scalar.i.data(), simd.i.data(), 2 * n) && same_bytes(scalar.q.data(), simd.q.data(), 2 * n));

  // In place gives the out-of-place planes.
  if (in.flag()) {
    Exact<int16_t> bi(n), bq(n);
    std::memcpy(bi.data(), f.i.data(), 2 * n);
    std::memcpy(bq.data(), f.q.data(), 2 * n);
    BinningFn fn = in.flag() ? tofkern_i_and_q_binning_simd : tofkern_i_and_q_binning_scalar;
    fn(bi.data(), bq.data(), bi.data(), bq.data(), factor, width, height);
    FUZZ_CHECK(same_bytes(bi.data(), scalar.i.data(), 2 * n) && same_bytes(bq.data(), scalar.q.data(), 2 * n));
  }

  for (uint64_t by = 0; by < height; by += factor)
    for (uint64_t bx = 0; bx < width; bx += factor) {
      const size_t corner = by * width + bx;
      const int16_t pi = scalar.i[corner], pq = scalar.q[corner];
      const bool plain_accepted = !(pi == 32767 && pq == 32767);
      for (uint64_t y = by; y < by + factor; ++y)
        for (uint64_t x = bx; x < bx + factor; ++x) {
          const size_t k = y * width + x;
          if (plain_accepted) FUZZ_CHECK(avoiding.i[k] == pi && avoiding.q[k] == pq);
          if (factor >= 4) FUZZ_CHECK(avoiding.i[k] == avoiding.i[corner] && avoiding.q[k] == avoiding.q[corner]);
        }
    }
}

void adaptive(Input& in, const Frame& f, uint64_t max_factor, uint64_t width, uint64_t height) {
  const size_t n = width * height;
  const int16_t threshold = in.i16();
  Out out(n);
  Exact<uint8_t> settled(n, 1);
  std::memset(settled.data(), 7, n);
  tofkern_i_and_q_adaptive_binning_scalar(f.i.data(), f.q.data(), settled.data(), out.i.data(), out.q.data(),
                                          max_factor, threshold, width, height);
  bool untouched = out.untouched();
  for (size_t k = 0; k < n; ++k) untouched = untouched && settled[k] == 7;
  if (!guard_passes(max_factor, width, height) || n == 0) {
    FUZZ_CHECK(untouched);
    return;
  }
  // A max_factor that is no power of two but passes the guard may be rejected.
  if (untouched && !power_of_two(max_factor)) return;
  for (size_t k = 0; k < n; ++k) {
    FUZZ_CHECK(settled[k] == 0 || settled[k] == 1);
    const int amplitude = std::abs(static_cast<int>(f.i[k])) + std::abs(static_cast<int>(f.q[k]));
    if (amplitude >= threshold) FUZZ_CHECK(settled[k] == 1 && out.i[k] == f.i[k] && out.q[k] == f.q[k]);
    if (settled[k] == 0) FUZZ_CHECK(out.i[k] == f.i[k] && out.q[k] == f.q[k]);
  }
  Exact<int16_t> bi(n), bq(n, 2);
  Exact<uint8_t> settled2(n);
  std::memcpy(bi.data(), f.i.data(), 2 * n);
  std::memcpy(bq.data(), f.q.data(), 2 * n);
  tofkern_i_and_q_adaptive_binning_scalar(bi.data(), bq.data(), settled2.data(), bi.data(), bq.data(), max_factor,
                                          threshold, width, height);
  FUZZ_CHECK(same_bytes(bi.data(), out.i.data(), 2 * n) && same_bytes(bq.data(), out.q.data(), 2 * n));
  FUZZ_CHECK(same_bytes(settled.data(), settled2.data(), n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint64_t factor = kFactors[in.u8() % (sizeof kFactors / sizeof kFactors[0])];
  // Mostly sizes the factor tiles, widths of whole 8-column steps among them;
  // now and then any size at all.
  const uint64_t unit = factor >= 2 && factor <= 32 ? factor : 1;
  uint64_t width = unit * (1 + in.upto(96 / unit + 1));
  uint64_t height = unit * (1 + in.upto(64 / unit));
  if (in.u8() < 32) {
    width = in.upto(70);
    height = in.upto(70);
  } else if (in.flag() && unit < 8) {
    width = (width + 7) / 8 * 8;
  }
  Frame frame(in, width * height);
  plain_and_avoiding(in, frame, factor, width, height);
  adaptive(in, frame, factor, width, height);
  return 0;
}
