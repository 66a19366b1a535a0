// Raw frame decoders against a memcpy of the same memory traffic.
#include "bench_support.h"
#include "tofkern.h"

namespace {

using tofkern_bench::FrameSize;
using tofkern_test::Plane;

// Each run builds its own input from a fixed seed before the timed loop, so scalar and simd decode
// the same frame.
void register_quads(const FrameSize& size) {
  const size_t n = size.pixels();
  for (bool simd : {false, true}) {
    tofkern_bench::add("decode/quads_to_i_and_q", simd ? "simd" : "scalar", size, [n, simd](benchmark::State& state) {
      // Four 16-bit samples per pixel in a single buffer, unlike the decoders further down that
      // take four separate planes.
      Plane<uint16_t> quads(4 * n);
      Plane<int16_t> i(n), q(n);
      tofkern_test::fill_int16(quads.data(), 4 * n, 1);
      // Forces bit 12 on, so no sample, read as unsigned, is below 4096: 0x0003 becomes 0x1003.
      for (uint64_t k = 0; k < 4 * n; ++k) quads[k] |= 0x1000;
      auto fn = simd ? tofkern_quads_to_i_and_q_simd : tofkern_quads_to_i_and_q_scalar;
      for (auto _ : state) {
        fn(quads.data(), i.data(), q.data(), n);
        benchmark::ClobberMemory();
      }
    });
  }
  tofkern_bench::add_memcpy("decode/quads_to_i_and_q", size, n * (8 + 4));
}

// Runs at static initialization, so the benchmarks are known before main starts them.
const bool registered = [] {
  for (const FrameSize& size : tofkern_bench::frame_sizes()) register_quads(size);
  return true;
}();

}  // namespace

// Sensor decoders and the i8iq stream. Raw words are random, levels small
// enough that most pixels pass the saturation test (level_scale 16, limit
// 6000), as in a well-exposed frame.
namespace {

// Both constants go unchanged to the scalar and simd forms of each decoder that takes them, so the
// two variants face the same saturation test.
constexpr int16_t kLevelScale = 16;
constexpr int16_t kSaturationLimit = 6000;

void fill_words(uint16_t* words, size_t n, uint64_t seed) { tofkern_test::fill_int16(words, n, seed); }

// Three-byte samples: a random value word and a level byte (or validity byte,
// never 0) of at most 200.
void fill_samples24(uint8_t* samples, size_t n, uint64_t seed) {
  // Two random words per sample: the even one supplies the value, the odd one the level byte.
  std::vector<uint16_t> words(2 * n);
  tofkern_test::fill_int16(words.data(), words.size(), seed);
  for (size_t k = 0; k < n; ++k) {
    // The value is stored low byte first: 0xABCD is written as CD, then AB.
    samples[3 * k] = static_cast<uint8_t>(words[2 * k]);
    samples[3 * k + 1] = static_cast<uint8_t>(words[2 * k] >> 8);
    // The remainder is 0 to 199, so the byte is 1 to 200: a word of 399 gives 200, and 400 gives
    // 1.
    samples[3 * k + 2] = static_cast<uint8_t>(1 + words[2 * k + 1] % 200);
  }
}

// Four separate planes of `elements` elements each.
template <typename T>
struct QuadPlanes {
  // `elements` counts values of T, not samples: the 24-bit decoders pass 3 * n bytes per plane,
  // and the two-word quill format 2 * n words.
  explicit QuadPlanes(size_t elements) {
    for (size_t j = 0; j < 4; ++j) {
      planes.emplace_back(elements);
      pointers[j] = planes.back().data();
    }
  }
  // Owns the memory. Inputs are filled through `planes`, while the decoders see the same data
  // read-only through `pointers`.
  std::vector<Plane<T>> planes;
  // pointers[j] is the start of planes[j], in the array form the decoders take. It refers to this
  // object's planes, so the object has to stay in scope for the whole timed loop.
  const T* pointers[4] = {};
};

// Registers one operation's variants together with a single memcpy baseline, so that the names
// agree and the report can form its ratios. `bytes_per_pixel` is what the operation reads plus
// what it writes.
void register_variants(const std::string& operation, const FrameSize& size, size_t bytes_per_pixel, bool has_simd,
                       const std::function<void(benchmark::State&, bool simd)>& body) {
  for (bool simd : {false, true}) {
    // With no simd form only the scalar run is registered, and such a body can ignore its flag.
    if (simd && !has_simd) continue;
    // Captures `body` by value: the caller's function object is gone by the time the benchmark
    // runs.
    tofkern_bench::add(operation, simd ? "simd" : "scalar", size,
                       [body, simd](benchmark::State& state) { body(state, simd); });
  }
  tofkern_bench::add_memcpy(operation, size, size.pixels() * bytes_per_pixel);
}

void register_sensor_decoders(const FrameSize& size) {
  const size_t n = size.pixels();

  // tarn quad frame: 12 bytes in, 4 out per pixel.
  register_variants("decode/tarn_quads_to_i_and_q", size, 12 + 4, true, [n](benchmark::State& state, bool simd) {
    // Four 3-byte samples per pixel. The fill below counts samples, so it gets 4 * n and writes
    // all 12 * n bytes.
    Plane<uint8_t> frame(12 * n);
    fill_samples24(frame.data(), 4 * n, 2);
    Plane<int16_t> i(n), q(n);
    auto fn = simd ? tofkern_tarn_quads_to_i_and_q_simd : tofkern_tarn_quads_to_i_and_q_scalar;
    for (auto _ : state) {
      fn(frame.data(), i.data(), q.data(), n);
      benchmark::ClobberMemory();
    }
  });

  register_variants("decode/fjord_tarn_proto1_quads_to_i_and_q", size, 8 + 4, false,
                    [n](benchmark::State& state, bool) {
                      Plane<uint16_t> frame(4 * n);
                      fill_words(frame.data(), 4 * n, 3);
                      Plane<int16_t> i(n), q(n);
                      for (auto _ : state) {
                        tofkern_fjord_tarn_proto1_quads_to_i_and_q_scalar(frame.data(), i.data(), q.data(), n);
                        benchmark::ClobberMemory();
                      }
                    });

  register_variants("decode/tarn_1_1_16bits_quads_to_i_and_q", size, 8 + 4, true,
                    [n](benchmark::State& state, bool simd) {
                      QuadPlanes<uint16_t> raw(n);
                      // A seed per plane; with a shared one the four planes would hold identical
                      // words.
                      for (size_t j = 0; j < 4; ++j) fill_words(raw.planes[j].data(), n, 10 + j);
                      Plane<int16_t> i(n), q(n);
                      auto fn = simd ? tofkern_tarn_1_1_16bits_quads_to_i_and_q_simd
                                     : tofkern_tarn_1_1_16bits_quads_to_i_and_q_scalar;
                      for (auto _ : state) {
                        fn(raw.pointers, i.data(), q.data(), n);
                        benchmark::ClobberMemory();
                      }
                    });

  register_variants("decode/tarn_2_0_16bits_quads_to_i_and_q", size, 8 + 4, true,
                    [n](benchmark::State& state, bool simd) {
                      QuadPlanes<uint16_t> raw(n);
                      for (size_t j = 0; j < 4; ++j) {
                        fill_words(raw.planes[j].data(), n, 20 + j);
                        // Clears the top two bits of each word, so 0xC123 becomes 0x0123.
                        for (size_t k = 0; k < n; ++k) raw.planes[j][k] &= 0x3FFF;  // levels 0 and 32
                      }
                      Plane<int16_t> i(n), q(n);
                      auto fn = simd ? tofkern_tarn_2_0_16bits_quads_to_i_and_q_simd
                                     : tofkern_tarn_2_0_16bits_quads_to_i_and_q_scalar;
                      for (auto _ : state) {
                        fn(raw.pointers, i.data(), q.data(), kLevelScale, kSaturationLimit, n);
                        benchmark::ClobberMemory();
                      }
                    });

  for (bool revision_1_1 : {true, false}) {
    const std::string operation = revision_1_1 ? "decode/tarn_1_1_24bits_quads_to_i_and_q"
                                               : "decode/tarn_2_0_24bits_quads_to_i_and_q";
    // Four 3-byte samples in and 4 bytes out for either revision. Both take the same arguments, so
    // a single body can pick among the four functions.
    register_variants(operation, size, 12 + 4, true, [n, revision_1_1](benchmark::State& state, bool simd) {
      QuadPlanes<uint8_t> raw(3 * n);
      for (size_t j = 0; j < 4; ++j) fill_samples24(raw.planes[j].data(), n, 30 + j);
      Plane<int16_t> i(n), q(n);
      auto fn = revision_1_1 ? (simd ? tofkern_tarn_1_1_24bits_quads_to_i_and_q_simd
                                     : tofkern_tarn_1_1_24bits_quads_to_i_and_q_scalar)
                             : (simd ? tofkern_tarn_2_0_24bits_quads_to_i_and_q_simd
                                     : tofkern_tarn_2_0_24bits_quads_to_i_and_q_scalar);
      for (auto _ : state) {
        fn(raw.pointers, i.data(), q.data(), kLevelScale, kSaturationLimit, n);
        benchmark::ClobberMemory();
      }
    });
  }

  // quill: valid samples (no -2048 values, no tap flags).
  for (size_t words_per_sample : {1, 2}) {
    const std::string operation = words_per_sample == 1 ? "decode/quill_16bits_quads_to_i_and_q"
                                                        : "decode/quill_32bits_quads_to_i_and_q";
    // One word per sample reads 4 * 2 = 8 bytes per pixel and two words read 16, giving baselines
    // of 12 and 20 bytes with the output.
    register_variants(operation, size, 8 * words_per_sample + 4, false,
                      [n, words_per_sample](benchmark::State& state, bool) {
                        QuadPlanes<uint16_t> raw(words_per_sample * n);
                        for (size_t j = 0; j < 4; ++j) {
                          fill_words(raw.planes[j].data(), words_per_sample * n, 40 + j);
                          // Keeps the low 11 bits, so each word is 0 to 2047: 0x0800 becomes 0 and
                          // 0xFFFF becomes 2047. In the 32-bit format both words of a sample are
                          // masked.
                          for (size_t k = 0; k < words_per_sample * n; ++k)
                            raw.planes[j][k] = static_cast<uint16_t>(raw.planes[j][k] & 0x07FF);
                        }
                        Plane<int16_t> i(n), q(n);
                        auto fn = words_per_sample == 1 ? tofkern_quill_16bits_quads_to_i_and_q_scalar
                                                        : tofkern_quill_32bits_quads_to_i_and_q_scalar;
                        for (auto _ : state) {
                          fn(raw.pointers, i.data(), q.data(), n);
                          benchmark::ClobberMemory();
                        }
                      });
  }

  register_variants("decode/i8iq_to_i_and_q", size, 4 + 4, true, [n](benchmark::State& state, bool simd) {
    // Two 16-bit words per pixel, the 4 input bytes in the baseline.
    Plane<int16_t> stream(2 * n);
    tofkern_test::fill_int16(stream.data(), 2 * n, 50);
    Plane<int16_t> i(n), q(n);
    auto fn = simd ? tofkern_i8iq_to_i_and_q_simd : tofkern_i8iq_to_i_and_q_scalar;
    for (auto _ : state) {
      fn(stream.data(), i.data(), q.data(), n);
      benchmark::ClobberMemory();
    }
  });
}

// Needs a name other than `registered`, because both unnamed namespace blocks of a source file are
// the same namespace. Definitions initialize in order, so the quads benchmarks are registered
// first.
const bool sensor_decoders_registered = [] {
  for (const FrameSize& size : tofkern_bench::frame_sizes()) register_sensor_decoders(size);
  return true;
}();

}  // namespace
