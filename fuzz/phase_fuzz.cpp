// Phase and confidence under fuzzing. I and Q to phase: both forms give the
// same confidences and codes, phases at most one count apart around the turn,
// and the codes and confidences the sample rules fix. Back to I and Q: the
// scalar and table forms within one unit, the codes as fixed. The i8cp stream:
// each lane as its flags say.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "tofkern.h"

using namespace tofkern_fuzz;

namespace {

void iq_to_phase(Input& in, size_t n, int16_t threshold) {
  const size_t blocks = whole(n, 8);
  Exact<int16_t> vi(blocks, 2), vq(blocks, 6);
  in.fill(vi.data(), blocks);
  in.fill(vq.data(), blocks);
  Exact<int16_t> i(n, 2), q(n);
  std::memcpy(i.data(), vi.data(), 2 * n);
  std::memcpy(q.data(), vq.data(), 2 * n);
  Exact<int16_t> phase(n, 2), conf(n, 4), vphase(blocks), vconf(blocks);
  tofkern_i_and_q_to_phase_and_confidence_scalar(i.data(), q.data(), phase.data(), conf.data(), threshold, n);
  tofkern_i_and_q_to_phase_and_confidence_simd(vi.data(), vq.data(), vphase.data(), vconf.data(), threshold, n);
  for (size_t k = 0; k < n; ++k) {
    const int I = i[k], Q = q[k];
    const bool sentinel = I == 32765 || Q == 32765;
    const bool saturated = !sentinel && (I == 32767 || Q == 32767);
    const int expected_conf = sentinel || saturated ? 0 : std::min(std::abs(I) + std::abs(Q), 32767);
    FUZZ_CHECK(conf[k] == expected_conf && vconf[k] == expected_conf);
    int expected_code = 0;
    if (sentinel)
      expected_code = -32764;
    else if (saturated)
      expected_code = -32766;
    else if (expected_conf < threshold)
      expected_code = -32767;
    if (expected_code) {
      FUZZ_CHECK(phase[k] == expected_code && vphase[k] == expected_code);
    } else {
      FUZZ_CHECK(phase[k] >= 0 && vphase[k] >= 0);
      FUZZ_CHECK(phase_distance(phase[k], vphase[k]) <= 1);
    }
  }
  // `phase` may be the buffer `i`.
  Exact<int16_t> over(n, 2), conf2(n);
  std::memcpy(over.data(), i.data(), 2 * n);
  tofkern_i_and_q_to_phase_and_confidence_scalar(over.data(), q.data(), over.data(), conf2.data(), threshold, n);
  FUZZ_CHECK(same_bytes(over.data(), phase.data(), 2 * n));
}

const float* phase_to_iq_table() {
  static const std::vector<float> lut = [] {
    std::vector<float> t(32768);
    tofkern_generate_phase_and_confidence_to_i_and_q_lut_scalar(t.data());
    return t;
  }();
  return lut.data();
}

void phase_to_iq(Input& in, size_t n) {
  Exact<int16_t> phase(n, 2), conf(n);
  in.fill(phase.data(), n);
  in.fill(conf.data(), n);
  Exact<int16_t> i(n), q(n, 2), li(n, 4), lq(n);
  tofkern_phase_and_confidence_to_i_and_q_scalar(phase.data(), conf.data(), i.data(), q.data(), n);
  tofkern_phase_and_confidence_to_i_and_q_lut(phase.data(), conf.data(), phase_to_iq_table(), li.data(), lq.data(), n);
  for (size_t k = 0; k < n; ++k) {
    if (phase[k] < 0) {
      const int16_t code = phase[k] == -32766 ? 32767 : 0;
      FUZZ_CHECK(i[k] == code && q[k] == code && li[k] == code && lq[k] == code);
      continue;
    }
    // Confidences of the phase stage's range: the two forms within one unit.
    if (conf[k] >= 0) FUZZ_CHECK(std::abs(i[k] - li[k]) <= 1 && std::abs(q[k] - lq[k]) <= 1);
  }
}

void i8cp(Input& in, size_t n, int16_t threshold) {
  const size_t blocks = whole(n, 8);
  Exact<uint16_t> cp(2 * blocks);
  in.fill(cp.data(), cp.size());
  Exact<int16_t> phase(blocks), conf(blocks);
  tofkern_i8cp_to_phase_and_confidence_simd(cp.data(), phase.data(), conf.data(), threshold, n);
  for (size_t k = 0; k < n; ++k) {
    const uint16_t cw = cp[16 * (k / 8) + k % 8];
    const uint16_t pw = cp[16 * (k / 8) + k % 8 + 8];
    const bool sat = (cw & 0x2000) != 0, code = pw == 0x8003;
    const int c13 = cw & 0x1FFF;
    FUZZ_CHECK(conf[k] == (sat || code ? 0 : c13));
    int expected = (pw & 0x3FFF) << 1;
    if (code) expected = -32765;
    if (threshold > c13) expected = -32767;
    if (sat) expected = -32766;
    FUZZ_CHECK(phase[k] == expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const size_t n = in.upto(1100);
  const int16_t threshold = in.i16();
  iq_to_phase(in, n, threshold);
  phase_to_iq(in, n);
  i8cp(in, n, threshold);
  return 0;
}
