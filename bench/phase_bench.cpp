// Phase and confidence stages against a memcpy of the same memory traffic.
#include <string>

#include "bench_support.h"
#include "tofkern.h"

namespace {

using tofkern_bench::FrameSize;
using tofkern_test::Plane;

// Scalar and simd run on planes filled by the same calls, with the same ranges, so the two times
// can be compared directly.
void register_iq_to_phase(const FrameSize& size) {
  const size_t n = size.pixels();
  for (bool simd : {false, true}) {
    tofkern_bench::add("phase/i_and_q_to_phase_and_confidence", simd ? "simd" : "scalar", size,
                       [n, simd](benchmark::State& state) {
                         Plane<int16_t> i(n), q(n), phase(n), conf(n);
                         tofkern_test::fill_int16(i.data(), n, 1, -8190, 8190);
                         tofkern_test::fill_int16(q.data(), n, 2, -8190, 8190);
                         // The function is picked before the timed loop, so the choice costs
                         // nothing per pass. Both exports must keep the same signature for this
                         // expression to compile.
                         auto fn = simd ? tofkern_i_and_q_to_phase_and_confidence_simd
                                        : tofkern_i_and_q_to_phase_and_confidence_scalar;
                         for (auto _ : state) {
                           fn(i.data(), q.data(), phase.data(), conf.data(), 20, n);
                           benchmark::ClobberMemory();
                         }
                       });
  }
  // Two int16 planes read and two written, 8 bytes per pixel, registered once for both variants.
  tofkern_bench::add_memcpy("phase/i_and_q_to_phase_and_confidence", size, n * 8);
}

// Valid phases and confidences, as the I/Q to phase stage writes them.
void fill_phase_and_confidence(Plane<int16_t>& phase, Plane<int16_t>& conf, size_t n) {
  // Both planes are forced to 0..32767 whatever the fill leaves in them, because the consumer with
  // a table has 32768 entries, one per phase value in that range.
  tofkern_test::fill_int16(phase.data(), n, 3, 0, 32767);
  tofkern_test::fill_int16(conf.data(), n, 4, 0, 32767);
  for (size_t k = 0; k < n; ++k) {
    // Dropping the sign bit keeps the low 15 bits, so -1 becomes 32767 and -32768 becomes 0.
    if (phase[k] < 0) phase[k] = static_cast<int16_t>(phase[k] & 0x7FFF);
    // A negative confidence is clamped, not masked: -1 becomes 0, where a mask would have made it
    // the largest confidence.
    if (conf[k] < 0) conf[k] = 0;
  }
}

void register_phase_to_iq(const FrameSize& size) {
  const size_t n = size.pixels();
  const std::string op = "phase/phase_and_confidence_to_i_and_q";
  tofkern_bench::add(op, "scalar", size, [n](benchmark::State& state) {
    Plane<int16_t> phase(n), conf(n), i(n), q(n);
    fill_phase_and_confidence(phase, conf, n);
    for (auto _ : state) {
      tofkern_phase_and_confidence_to_i_and_q_scalar(phase.data(), conf.data(), i.data(), q.data(), n);
      benchmark::ClobberMemory();
    }
  });
  tofkern_bench::add(op, "lut", size, [n](benchmark::State& state) {
    Plane<int16_t> phase(n), conf(n), i(n), q(n);
    Plane<float> lut(32768);
    fill_phase_and_confidence(phase, conf, n);
    // Generated ahead of the loop, so the lut entry times only the conversion. The cost of
    // building the table is measured by register_phase_to_iq_table.
    tofkern_generate_phase_and_confidence_to_i_and_q_lut_scalar(lut.data());
    for (auto _ : state) {
      tofkern_phase_and_confidence_to_i_and_q_lut(phase.data(), conf.data(), lut.data(), i.data(), q.data(), n);
      benchmark::ClobberMemory();
    }
  });
  // Counts the four int16 planes, 8 bytes per pixel. The table that the lut variant also reads is
  // not included.
  tofkern_bench::add_memcpy(op, size, n * (2 + 2 + 2 + 2));
}

// The table does not depend on the frame: one size, its 32768 entries.
void register_phase_to_iq_table() {
  // A made-up frame of 32768 by 1 lets the table go through the same add calls as real frames,
  // with one entry taking the place of a pixel.
  const FrameSize table{"32768", 32768, 1};
  const std::string op = "phase/generate_phase_and_confidence_to_i_and_q_lut";
  tofkern_bench::add(op, "scalar", table, [](benchmark::State& state) {
    Plane<float> lut(32768);
    for (auto _ : state) {
      tofkern_generate_phase_and_confidence_to_i_and_q_lut_scalar(lut.data());
      benchmark::ClobberMemory();
    }
  });
  // The table is only written, so the baseline is its own size, 32768 * 4 = 131072 bytes.
  tofkern_bench::add_memcpy(op, table, 32768 * sizeof(float));
}

void register_i8cp(const FrameSize& size) {
  const size_t n = size.pixels();
  const std::string op = "phase/i8cp_to_phase_and_confidence";
  tofkern_bench::add(op, "simd", size, [n](benchmark::State& state) {
    // Two 16-bit words per pixel in one buffer, so n pixels need 2 * n elements; this is the 4 in
    // the baseline below.
    Plane<uint16_t> cp(2 * n);
    Plane<int16_t> phase(n), conf(n);
    tofkern_test::fill_int16(cp.data(), 2 * n, 5);
    for (auto _ : state) {
      tofkern_i8cp_to_phase_and_confidence_simd(cp.data(), phase.data(), conf.data(), 100, n);
      benchmark::ClobberMemory();
    }
  });
  tofkern_bench::add_memcpy(op, size, n * (4 + 2 + 2));
}

// One loop per operation, so that entries are registered operation by operation with the sizes
// together. The table stands outside the loops because it has a single size.
const bool registered = [] {
  for (const FrameSize& size : tofkern_bench::frame_sizes()) register_iq_to_phase(size);
  for (const FrameSize& size : tofkern_bench::frame_sizes()) register_phase_to_iq(size);
  register_phase_to_iq_table();
  for (const FrameSize& size : tofkern_bench::frame_sizes()) register_i8cp(size);
  return true;
}();

}  // namespace
