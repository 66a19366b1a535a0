// Phase corrections against a memcpy of the same memory traffic (the table is not
// counted), and the time per table of the cyclic error generators (scalar
// against phasor evaluation) and per record of the parallax generators.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench_support.h"
#include "tofkern.h"

namespace {

using tofkern_bench::FrameSize;
using tofkern_test::Plane;

// `body` is a factory, not the timed code. It runs once per benchmark call, before the timed loop,
// to allocate and fill the buffers, and returns the callable that the loop then times. Google
// Benchmark may call the function several times to settle on an iteration count, so the setup must
// give the same data each time. Callers hold buffers in shared_ptr because the returned closure
// outlives the factory's locals and copies what it captures.
template <typename Body>
void add_loop(const std::string& op, const char* variant, const FrameSize& size, Body body) {
  tofkern_bench::add(op, variant, size, [body](benchmark::State& state) {
    auto run = body();
    for (auto _ : state) {
      run();
      benchmark::ClobberMemory();
    }
  });
}

// The phase plane of a scene: a wall tilted across the view, 1.5 to 4 m away
// at a 5 m range, with a few counts of noise, so that neighbouring pixels have
// neighbouring phases as in a real frame.
void fill_scene(const FrameSize& size, int16_t* phase) {
  // The fixed seed gives the scalar, simd and lut runs the same phases, so their times are
  // comparable.
  std::mt19937_64 rng(12);
  std::uniform_int_distribution<int> noise(-40, 40);
  for (size_t r = 0; r < size.height; ++r)
    for (size_t c = 0; c < size.width; ++c) {
      // The literal factors make both divisions floating point; c / size.width alone would be an
      // integer division, giving 0 for every column.
      const double depth = 1.5 + 2.5 * (0.7 * c / size.width + 0.3 * r / size.height);
      // Full scale, 32768 counts, stands for 5 m: 1.5 m becomes 9830.4 and is cut to 9830, 4 m
      // becomes about 26214. The clamp keeps the cast within int16 and non-negative if the depths
      // or the noise are widened.
      phase[r * size.width + c] = static_cast<int16_t>(std::clamp(depth / 5.0 * 32768.0 + noise(rng), 0.0, 32767.0));
    }
}

// Pinhole float and int16 vector fields of a frame (the parallax inputs).
void fill_vectors(const FrameSize& size, float* fvec, int16_t* ivec, float range) {
  const size_t n = size.pixels();
  for (size_t r = 0; r < size.height; ++r)
    for (size_t c = 0; c < size.width; ++c) {
      // The float half-size makes the subtraction a float one, so pixels left of or above the
      // centre come out negative instead of wrapping as size_t. Both axes divide by the same 0.8 *
      // width: at 640x480, column 0 gives -320 / 512 = -0.625.
      const float x = (c - size.width * 0.5f) / (size.width * 0.8f), y = (r - size.height * 0.5f) / (size.width * 0.8f);
      // Scales the ray (x, y, 1) to a length of range / 32768, the distance of one phase count. On
      // the axis with a 5 m range, k is 5 / 32768, about 0.00015.
      const float k = range / (std::sqrt(x * x + y * y + 1.0f) * 32768.0f);
      const size_t i = r * size.width + c;
      // The three components are planes laid end to end, x at 0, y at n and z at 2 * n, so both
      // outputs need room for 3 * n elements.
      fvec[i] = x * k, fvec[n + i] = y * k, fvec[2 * n + i] = k;
      // The int16 field holds the ray at full range in thousandths: z on the axis is 5.0 * 1000 =
      // 5000. A range above 32.767 would no longer fit there.
      ivec[i] = static_cast<int16_t>(x * k * 32768.0f * 1000.0f);
      ivec[n + i] = static_cast<int16_t>(y * k * 32768.0f * 1000.0f);
      ivec[2 * n + i] = static_cast<int16_t>(k * 32768.0f * 1000.0f);
    }
}

// The setup lambdas capture by value because they run from main, long after this function has
// returned.
void register_corrections(const FrameSize& size) {
  const size_t n = size.pixels();
  for (bool simd : {false, true}) {
    const char* variant = simd ? "simd" : "scalar";
    add_loop("correction/add_phase_offset", variant, size, [size, n, simd] {
      auto phase = std::make_shared<Plane<int16_t>>(n);
      auto out = std::make_shared<Plane<int16_t>>(n);
      fill_scene(size, phase->data());
      auto fn = simd ? tofkern_add_phase_offset_simd : tofkern_add_phase_offset_scalar;
      // Copying the shared_ptrs into the closure keeps both planes alive while the loop runs.
      return [=] { fn(phase->data(), out->data(), 1234, n); };
    });
    add_loop("correction/cyclic_error_correction", variant, size, [size, n, simd] {
      auto phase = std::make_shared<Plane<int16_t>>(n);
      auto out = std::make_shared<Plane<int16_t>>(n);
      fill_scene(size, phase->data());
      auto fn = simd ? tofkern_cyclic_error_correction_simd : tofkern_cyclic_error_correction_scalar;
      return [=] {
        // Static, so the coefficients are not rebuilt on the stack in every timed call.
        static const float c[4] = {0.03f, -0.02f, 0.01f, 0.005f};
        fn(phase->data(), out->data(), c, n);
      };
    });
    add_loop("correction/gradient_distortion_correction", variant, size, [size, n, simd] {
      auto phase = std::make_shared<Plane<int16_t>>(n);
      auto map = std::make_shared<Plane<int16_t>>(n);
      auto out = std::make_shared<Plane<int16_t>>(n);
      fill_scene(size, phase->data());
      tofkern_test::fill_int16(map->data(), n, 4, -200, 200);
      auto fn = simd ? tofkern_gradient_distortion_correction_simd : tofkern_gradient_distortion_correction_scalar;
      return [=] { fn(phase->data(), map->data(), out->data(), n); };
    });
    // One body serves both vector formats. Both fields are filled whichever is used, which costs
    // nothing in the result because setup is not timed.
    for (bool int16 : {false, true}) {
      add_loop(
          int16 ? "correction/parallax_correction_int16" : "correction/parallax_correction_float", variant, size,
          [size, n, simd, int16] {
            auto phase = std::make_shared<Plane<int16_t>>(n);
            auto out = std::make_shared<Plane<int16_t>>(n);
            auto fvec = std::make_shared<Plane<float>>(3 * n);
            auto ivec = std::make_shared<Plane<int16_t>>(3 * n);
            auto record = std::make_shared<std::vector<float>>(16);
            fill_scene(size, phase->data());
            fill_vectors(size, fvec->data(), ivec->data(), 5.0f);
            const float camera[11] = {
                float(size.width), float(size.height), 500, 500, size.width * 0.5f, size.height * 0.5f, 0, 0, 0, 0, 0};
            // The record must come from the generator for the same vector format as the correction
            // that reads it. The scalar generator serves both variants, so scalar and simd work
            // from the same record.
            const tofkern_light_position light{0.02f, 0.01f, 0.0f};
            (int16
                 ? tofkern_generate_parallax_data_for_int16_vectors_scalar
                 : tofkern_generate_parallax_data_for_float_vectors_scalar)(record->data(), light, camera, 1e-5f, 5.0f);
            return [=] {
              // The format and variant are chosen once per frame, not per pixel, so the branches
              // hardly show in the time.
              if (int16)
                (simd ? tofkern_parallax_correction_with_int16_vectors_simd
                      : tofkern_parallax_correction_with_int16_vectors_scalar)(phase->data(), out->data(),
                                                                               record->data(), ivec->data(), n);
              else
                (simd ? tofkern_parallax_correction_with_float_vectors_simd
                      : tofkern_parallax_correction_with_float_vectors_scalar)(phase->data(), out->data(),
                                                                               record->data(), fvec->data(), n);
            };
          });
    }
  }
  // The table form on the scene, and on uniformly random phases, whose
  // lookups spread over the whole 128 KiB table.
  for (bool random : {false, true}) {
    // The scene run shares its operation name with the scalar and simd runs above, so the report
    // sets them side by side; random phases get a name and memcpy baseline of their own.
    add_loop(random ? "correction/cyclic_error_correction_random_phases" : "correction/cyclic_error_correction", "lut",
             size, [size, n, random] {
               auto phase = std::make_shared<Plane<int16_t>>(n);
               auto out = std::make_shared<Plane<int16_t>>(n);
               auto lut = std::make_shared<std::vector<int16_t>>(65536);
               std::vector<float> c(24, 0.0f);
               c[0] = 0.03f, c[3] = -0.02f;
               // Building the table is setup here; register_generators times it separately. The
               // coefficients can stay local since only the finished table is read later.
               tofkern_generate_direct_cyclic_error_12_harmonics_lut_simd(lut->data(), c.data());
               if (random)
                 tofkern_test::fill_int16(phase->data(), n, 6, 0, 32767);
               else
                 fill_scene(size, phase->data());
               return [=] { tofkern_cyclic_error_correction_lut(phase->data(), out->data(), lut->data(), n); };
             });
  }
  add_loop("correction/gradient_distortion_correction_map", "scalar", size, [size, n] {
    auto map = std::make_shared<Plane<int16_t>>(n);
    auto c = std::make_shared<std::vector<float>>(21, 0.001f);
    // Only the 21 coefficients are read and the map is written, hence the baseline of just 2 bytes
    // per pixel below.
    return [=] { tofkern_gradient_distortion_correction_map_scalar(c->data(), map->data(), size.width, size.height); };
  });
  tofkern_bench::add_memcpy("correction/add_phase_offset", size, n * (2 + 2));
  tofkern_bench::add_memcpy("correction/cyclic_error_correction", size, n * (2 + 2));
  tofkern_bench::add_memcpy("correction/cyclic_error_correction_random_phases", size, n * (2 + 2));
  tofkern_bench::add_memcpy("correction/gradient_distortion_correction", size, n * (2 + 2 + 2));
  // Phase in, three 4-byte vector components and phase out make 16 bytes per pixel, or 4,915,200
  // for 640x480. The int16 form has three 2-byte components instead.
  tofkern_bench::add_memcpy("correction/parallax_correction_float", size, n * (2 + 12 + 2));
  tofkern_bench::add_memcpy("correction/parallax_correction_int16", size, n * (2 + 6 + 2));
  tofkern_bench::add_memcpy("correction/gradient_distortion_correction_map", size, n * 2);
}

// Generators that do not depend on the frame: one table or record per run.
void register_generators() {
  // Not a real frame: 65536 x 1 makes the item count that of table entries, and "table" takes the
  // size's place in the benchmark name.
  const FrameSize table{"table", 65536, 1};
  // Filled once at registration and shared by all four generator runs, whose closures keep it
  // alive.
  auto coefficients = std::make_shared<std::vector<float>>(24);
  tofkern_test::fill_float(coefficients->data(), 24, 7, -0.02f, 0.02f);
  const struct {
    const char* op;
    void (*scalar)(int16_t*, const float*);
    void (*simd)(int16_t*, const float*);
  } generators[] = {
      {"correction/generate_direct_cyclic_error_lut", tofkern_generate_direct_cyclic_error_12_harmonics_lut_scalar,
       tofkern_generate_direct_cyclic_error_12_harmonics_lut_simd},
      {"correction/generate_indirect_cyclic_error_lut", tofkern_generate_indirect_cyclic_error_12_harmonics_lut_scalar,
       tofkern_generate_indirect_cyclic_error_12_harmonics_lut_simd},
  };
  for (const auto& g : generators) {
    for (bool simd : {false, true}) {
      auto fn = simd ? g.simd : g.scalar;
      add_loop(g.op, simd ? "simd" : "scalar", table, [fn, coefficients] {
        auto lut = std::make_shared<std::vector<int16_t>>(65536);
        return [=] { fn(lut->data(), coefficients->data()); };
      });
    }
  }
  // One pixel, so items processed counts records.
  const FrameSize record{"record", 1, 1};
  add_loop("correction/generate_parallax_data_float", "scalar", record, [] {
    return [] {
      static float data[16];
      static const float camera[11] = {640, 480, 500, 500, 320, 240, 0, 0, 0, 0, 0};
      tofkern_generate_parallax_data_for_float_vectors_scalar(data, {0.02f, 0.01f, 0.0f}, camera, 1e-5f, 5.0f);
      // Marks the record as used, so that the compiler cannot drop the work that fills it.
      benchmark::DoNotOptimize(data);
    };
  });
  add_loop("correction/generate_parallax_data_int16", "scalar", record, [] {
    return [] {
      static float data[16];
      static const float camera[11] = {640, 480, 500, 500, 320, 240, 0, 0, 0, 0, 0};
      tofkern_generate_parallax_data_for_int16_vectors_scalar(data, {0.02f, 0.01f, 0.0f}, camera, 1e-5f, 5.0f);
      benchmark::DoNotOptimize(data);
    };
  });
}

// The initializer registers everything during static initialization, before main runs the
// benchmarks. frame_sizes() holds its list in a function-local static, so it is ready whatever
// order the source files initialize in.
const bool registered = [] {
  for (const FrameSize& size : tofkern_bench::frame_sizes()) register_corrections(size);
  register_generators();
  return true;
}();

}  // namespace
