// Raw frame decoders under fuzzing: every decoder on the same input bytes,
// read as each layout. The simd forms must give the scalar results on the
// pixels below `count`; a pixel is either the saturation code in both planes
// or a pair inside its decoder's range; the second names give the first
// names' results; every buffer is exactly as long as its contract says.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "tofkern.h"

using namespace tofkern_fuzz;

namespace {

// Emitted in both planes at once for a saturated pixel. The limits passed to check_pairs all stay
// below it, so a decoded value in range cannot be mistaken for the code.
constexpr int16_t kSaturated = 32767;

// Both planes saturated, or both inside +-limit (even values when `even`).
void check_pairs(const int16_t* i, const int16_t* q, size_t n, int limit, bool even, bool may_saturate) {
  for (size_t k = 0; k < n; ++k) {
    // The code in one plane alone already counts as a saturated pixel, so a half-written code
    // fails the second check below. For a decoder with may_saturate false, a single 32767 is a
    // failure.
    if (i[k] == kSaturated || q[k] == kSaturated) {
      FUZZ_CHECK(may_saturate);
      FUZZ_CHECK(i[k] == kSaturated && q[k] == kSaturated);
      continue;
    }
    FUZZ_CHECK(i[k] >= -limit && i[k] <= limit && q[k] >= -limit && q[k] <= limit);
    if (even) FUZZ_CHECK((i[k] & 1) == 0 && (q[k] & 1) == 0);
  }
}

// Four separate planes of `plane` elements: the scalar planes hold `scalar`
// elements, the simd planes the same values and their blocks' rest.
template <typename T>
struct FourPlanes {
  // The simd planes are filled first and their first `scalar` elements copied, so `scalar` must
  // not exceed `simd`. With align_even, simd planes 0 and 2 get a zero offset, while 1 and 3 keep
  // theirs.
  FourPlanes(Input& in, size_t scalar, size_t simd, bool align_even)
      : s{Exact<T>(scalar, sizeof(T)), Exact<T>(scalar), Exact<T>(scalar, 3 * sizeof(T)), Exact<T>(scalar, sizeof(T))},
        v{Exact<T>(simd, align_even ? 0 : sizeof(T)), Exact<T>(simd, sizeof(T)),
          Exact<T>(simd, align_even ? 0 : 2 * sizeof(T)), Exact<T>(simd, 3 * sizeof(T))} {
    for (int k = 0; k < 4; ++k) {
      in.fill(v[k].data(), simd);
      std::memcpy(s[k].data(), v[k].data(), scalar * sizeof(T));
      // The decoders take an array of four plane pointers. These point into this struct's own
      // buffers, so it must outlive the calls.
      sp[k] = s[k].data();
      vp[k] = v[k].data();
    }
  }
  Exact<T> s[4];
  Exact<T> v[4];
  const T* sp[4];
  const T* vp[4];
};

void quads(Input& in, size_t n) {
  // The four planes lie n elements apart in one buffer, so only the last one has to be extended to
  // whole blocks of 8. For n = 10 the simd buffer holds 30 + 16 = 46 elements and the scalar one
  // exactly 40.
  Exact<uint16_t> raw_simd(3 * n + whole(n, 8)), raw(4 * n, 2);
  in.fill(raw_simd.data(), raw_simd.size());
  std::memcpy(raw.data(), raw_simd.data(), 4 * n * 2);
  Exact<int16_t> i(n, 2), q(n, 6), vi(whole(n, 8)), vq(whole(n, 8));
  tofkern_quads_to_i_and_q_scalar(raw.data(), i.data(), q.data(), n);
  tofkern_quads_to_i_and_q_simd(raw_simd.data(), vi.data(), vq.data(), n);
  FUZZ_CHECK(same_bytes(i.data(), vi.data(), 2 * n) && same_bytes(q.data(), vq.data(), 2 * n));
  check_pairs(i.data(), q.data(), n, 8190, true, true);
  for (size_t k = 0; k < n; ++k) {
    const bool valid = raw[k] >= 4096 && raw[n + k] >= 4096 && raw[2 * n + k] >= 4096 && raw[3 * n + k] >= 4096;
    FUZZ_CHECK(valid == (i[k] != kSaturated));
  }
}

void tarn(Input& in, size_t n) {
  // Three bytes per sample and blocks of 16 pixels: for n = 20 the simd buffer holds 3 * (60 + 32)
  // = 276 bytes, the scalar one 240.
  Exact<uint8_t> raw_simd(3 * (3 * n + whole(n, 16))), raw(12 * n, 1);
  in.fill(raw_simd.data(), raw_simd.size());
  std::memcpy(raw.data(), raw_simd.data(), 12 * n);
  Exact<int16_t> i(n), q(n, 2), vi(whole(n, 16), 2), vq(whole(n, 16), 4);  // no alignment needed
  tofkern_tarn_quads_to_i_and_q_scalar(raw.data(), i.data(), q.data(), n);
  tofkern_tarn_quads_to_i_and_q_simd(raw_simd.data(), vi.data(), vq.data(), n);
  FUZZ_CHECK(same_bytes(i.data(), vi.data(), 2 * n) && same_bytes(q.data(), vq.data(), 2 * n));
  check_pairs(i.data(), q.data(), n, 16380, true, true);
  for (size_t k = 0; k < n; ++k) {
    bool valid = true;
    // Sample j of pixel k starts at byte (j * n + k) * 3. A zero third byte in one of the four
    // invalidates the pixel, whatever the other two bytes hold.
    for (size_t j = 0; j < 4; ++j) valid = valid && raw[(j * n + k) * 3 + 2] != 0;
    FUZZ_CHECK(valid == (i[k] != kSaturated));
  }
}

void proto1(Input& in, size_t n) {
  Exact<uint16_t> raw(4 * n, 2);
  in.fill(raw.data(), 4 * n);
  Exact<int16_t> i(n), q(n);
  tofkern_fjord_tarn_proto1_quads_to_i_and_q_scalar(raw.data(), i.data(), q.data(), n);
  // With no simd form to compare against, the range is what is checked here, and the saturation
  // code must not appear.
  check_pairs(i.data(), q.data(), n, 1918, false, false);
}

// The saturation test of a three-byte sample: |value| + (int16)(level x scale)
// above the limit, the sum taken without wrapping.
bool saturated_24(const uint8_t* sample, bool revision_2_0, int16_t level_scale, int16_t limit) {
  const int word = sample[0] | (sample[1] << 8);
  int magnitude;
  if (revision_2_0) {
    // Sign extension of a 13-bit two's complement value: 0x1FFF gives 8191 - 8192 = -1, and 0x1000
    // gives 4096 - 8192 = -4096.
    const int value = (word & 0x1FFF) - ((word & 0x1000) ? 0x2000 : 0);
    magnitude = std::abs(value);
  } else {
    magnitude = word & 0x0FFF;
    // The all-ones magnitude counts as zero, so the largest that remains is 4094.
    if (magnitude == 0x0FFF) magnitude = 0;
  }
  // The product keeps its low 16 bits, read as signed: a level of 200 times a scale of 200 is
  // 40000, which becomes -25536 and lowers the sum. The addition below is done in int and does not
  // wrap.
  const int product = static_cast<int16_t>(static_cast<uint16_t>(sample[2] * level_scale));
  return magnitude + product > limit;
}

void tarn_revisions(Input& in, size_t n, int16_t level_scale, int16_t limit) {
  // Each sample has its own plane here, so all four simd planes, not just the last, must cover
  // whole blocks.
  const size_t blocks = whole(n, 8);
  {
    FourPlanes<uint16_t> p(in, n, blocks, true);
    Exact<int16_t> i(n), q(n), vi(blocks), vq(blocks);
    tofkern_tarn_1_1_16bits_quads_to_i_and_q_scalar(p.sp, i.data(), q.data(), n);
    tofkern_tarn_1_1_16bits_quads_to_i_and_q_simd(p.vp, vi.data(), vq.data(), n);
    FUZZ_CHECK(same_bytes(i.data(), vi.data(), 2 * n) && same_bytes(q.data(), vq.data(), 2 * n));
    check_pairs(i.data(), q.data(), n, 8188, false, false);

    Exact<int16_t> i2(n), q2(n), vi2(blocks, 2), vq2(blocks, 2);
    tofkern_tarn_2_0_16bits_quads_to_i_and_q_scalar(p.sp, i2.data(), q2.data(), level_scale, limit, n);
    tofkern_tarn_2_0_16bits_quads_to_i_and_q_simd(p.vp, vi2.data(), vq2.data(), level_scale, limit, n);
    FUZZ_CHECK(same_bytes(i2.data(), vi2.data(), 2 * n) && same_bytes(q2.data(), vq2.data(), 2 * n));
    check_pairs(i2.data(), q2.data(), n, 8191, false, true);
  }
  {
    FourPlanes<uint8_t> p(in, 3 * n, 3 * blocks, false);
    using Fn = void (*)(const uint8_t* const*, int16_t*, int16_t*, int16_t, int16_t, uint64_t);
    const Fn scalar[2] = {tofkern_tarn_1_1_24bits_quads_to_i_and_q_scalar,
                          tofkern_tarn_2_0_24bits_quads_to_i_and_q_scalar};
    const Fn simd[2] = {tofkern_tarn_1_1_24bits_quads_to_i_and_q_simd, tofkern_tarn_2_0_24bits_quads_to_i_and_q_simd};
    for (int r = 0; r < 2; ++r) {
      Exact<int16_t> i(n), q(n), vi(blocks, 2), vq(blocks);
      scalar[r](p.sp, i.data(), q.data(), level_scale, limit, n);
      simd[r](p.vp, vi.data(), vq.data(), level_scale, limit, n);
      FUZZ_CHECK(same_bytes(i.data(), vi.data(), 2 * n) && same_bytes(q.data(), vq.data(), 2 * n));
      // The bounds match the difference of two samples as saturated_24 reads them: 2 * 4094 = 8188
      // for the first revision, 4095 + 4096 = 8191 for the second.
      check_pairs(i.data(), q.data(), n, r == 0 ? 8188 : 8191, false, true);
      for (size_t k = 0; k < n; ++k) {
        bool saturated = false;
        // One saturated sample of the four is enough to mark the pixel. The expected result is
        // worked out from the raw bytes, so an error shared by the scalar and simd forms still
        // shows.
        for (int j = 0; j < 4; ++j) saturated = saturated || saturated_24(p.sp[j] + 3 * k, r == 1, level_scale, limit);
        FUZZ_CHECK(saturated == (i[k] == kSaturated));
      }
    }
  }
}

// Runs once with one 16-bit word per sample and once with two. Both names decode the same planes
// and must agree byte for byte.
void quill(Input& in, size_t n) {
  for (size_t words : {1, 2}) {
    FourPlanes<uint16_t> p(in, words * n, words * n, false);
    Exact<int16_t> i(n), q(n), si(n, 2), sq(n, 2);
    if (words == 1) {
      tofkern_quill_16bits_quads_to_i_and_q_scalar(p.sp, i.data(), q.data(), n);
      tofkern_sedge_16bits_quads_to_i_and_q_scalar(p.sp, si.data(), sq.data(), n);
    } else {
      tofkern_quill_32bits_quads_to_i_and_q_scalar(p.sp, i.data(), q.data(), n);
      tofkern_sedge_32bits_quads_to_i_and_q_scalar(p.sp, si.data(), sq.data(), n);
    }
    FUZZ_CHECK(same_bytes(i.data(), si.data(), 2 * n) && same_bytes(q.data(), sq.data(), 2 * n));
    check_pairs(i.data(), q.data(), n, 4094, false, true);
    // Invalid: a 16-bit value of -2048, or a tap saturation flag in either word.
    for (size_t k = 0; k < n; ++k) {
      bool invalid = false;
      for (int j = 0; j < 4; ++j)
        for (size_t w = 0; w < words; ++w) {
          const uint16_t word = p.sp[j][words * k + w];
          // In the one-word layout the low 12 bits alone decide, and 0x800 is -2048 there; the top
          // four bits are ignored. In the two-word layout bit 0x0800 of either word is enough.
          invalid = invalid || (words == 1 ? (word & 0x0FFF) == 0x0800 : (word & 0x0800) != 0);
        }
      FUZZ_CHECK(invalid == (i[k] == kSaturated));
    }
  }
}

void i8iq(Input& in, size_t n) {
  const size_t blocks = whole(n, 8);
  Exact<int16_t> stream_simd(2 * blocks, 2);
  in.fill(stream_simd.data(), stream_simd.size());
  // The scalar form reads the stream elements of its pixels only.
  const size_t used = n == 0 ? 0 : 16 * ((n - 1) / 8) + (n - 1) % 8 + 9;
  Exact<int16_t> stream(used);
  std::memcpy(stream.data(), stream_simd.data(), used * 2);
  Exact<int16_t> i(n), q(n, 2), vi(blocks, 2), vq(blocks, 4);
  tofkern_i8iq_to_i_and_q_scalar(stream.data(), i.data(), q.data(), n);
  tofkern_i8iq_to_i_and_q_simd(stream_simd.data(), vi.data(), vq.data(), n);
  // The values must pass through unchanged. 32767 may therefore stand in one plane alone, and
  // check_pairs does not apply.
  for (size_t k = 0; k < n; ++k) {
    FUZZ_CHECK(i[k] == stream[16 * (k / 8) + k % 8] && q[k] == stream[16 * (k / 8) + k % 8 + 8]);
  }
  FUZZ_CHECK(same_bytes(i.data(), vi.data(), 2 * n) && same_bytes(q.data(), vq.data(), 2 * n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const size_t n = in.upto(1100);
  // The scale and the limit are arbitrary signed values, so a negative limit, which even a zero
  // sample can exceed, is tested too.
  const int16_t level_scale = in.i16();
  const int16_t limit = in.i16();
  quads(in, n);
  tarn(in, n);
  proto1(in, n);
  tarn_revisions(in, n, level_scale, limit);
  quill(in, n);
  i8iq(in, n);
  return 0;
}
