// Unwrapping of two and three frequencies beside the phase stage of one
// frequency (the target: two frequencies in at most its time), one thread
// and all cores, and the multi-frequency road beside the single road.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "multi/unwrap.h"
#include "parallel.h"
#include "tofkern.h"
#include "tofkern_multi_road.hpp"

namespace {

using namespace tofkern_road_impl;

struct Size {
  uint64_t w, h;
};
// The first benchmark argument indexes this table, so its order must agree with the sizes in
// Arguments and ArgumentsWithThree.
const Size kSizes[] = {{640, 480}, {2048, 2048}};

// Three planes each of random phase (0 to 32767) and confidence (200 to 4000), made even when two
// are used. The fixed seed and the interleaved draws give the same data in every run.
struct Planes {
  explicit Planes(uint64_t n) : phase(3, std::vector<int16_t>(n)), conf(3, std::vector<int16_t>(n)) {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> p(0, 32767), c(200, 4000);
    for (int k = 0; k < 3; ++k)
      for (uint64_t i = 0; i < n; ++i) {
        phase[k][i] = static_cast<int16_t>(p(rng));
        conf[k][i] = static_cast<int16_t>(c(rng));
      }
  }
  std::vector<std::vector<int16_t>> phase, conf;
};

// Times the unwrapping alone: the plan and the input planes are built before the loop. The
// arguments are the size index, the number of frequencies and whether to use all cores.
void Unwrap(benchmark::State& state) {
  const Size s = kSizes[state.range(0)];
  const int count = static_cast<int>(state.range(1));
  const uint32_t threads = state.range(2) ? all_cores() : 1;
  const uint64_t n = s.w * s.h;
  const double hz[3] = {80e6, 60e6, 50e6};
  float ranges[3];
  // The range of one phase turn is c / (2 f): about 1.87 m at 80 MHz, 2.50 m at 60 MHz and 3.00 m
  // at 50 MHz.
  for (int k = 0; k < 3; ++k) ranges[k] = static_cast<float>(kSpeedOfLight / (2 * hz[k]));
  UnwrapPlan plan;
  make_unwrap_plan(hz, ranges, count, 0.f, 0.05f, 0.187f, &plan);
  Planes planes(n);
  UnwrapInput in{{planes.phase[0].data(), planes.phase[1].data(), planes.phase[2].data()},
                 {planes.conf[0].data(), planes.conf[1].data(), planes.conf[2].data()}};
  std::vector<float> d(n), w(n);
  // Work is handed out in chunks of 16 rows, with the division rounded up: 480 rows make 30
  // chunks, and 481 would make 31.
  const uint64_t rows = 16, chunks = (s.h + rows - 1) / rows;
  for (auto _ : state) {
    parallel_for(chunks, threads, [&](uint64_t c, uint32_t) {
      // Clips the last chunk to the frame height. Here r1 counts rows and is multiplied by the
      // width in the call, whereas r1 in PhaseStage already counts pixels.
      const uint64_t r1 = std::min(s.h, (c + 1) * rows);
      unwrap_vector(plan, in, c * rows * s.w, r1 * s.w, d.data(), w.data());
    });
    benchmark::DoNotOptimize(d.data());
  }
  state.counters["threads"] = threads;
  state.counters["lanes"] = static_cast<double>(unwrap_lanes_here());  // TOFKERN_SIMD caps it
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

// The phase stage of one frequency, the yardstick of the unwrapping.
void PhaseStage(benchmark::State& state) {
  const Size s = kSizes[state.range(0)];
  const uint32_t threads = state.range(2) ? all_cores() : 1;
  const uint64_t n = s.w * s.h;
  Planes planes(n);
  std::vector<int16_t> phase(n + 8), conf(n + 8);
  const uint64_t rows = 16, chunks = (s.h + rows - 1) / rows;
  for (auto _ : state) {
    parallel_for(chunks, threads, [&](uint64_t c, uint32_t) {
      const uint64_t r0 = c * rows * s.w, r1 = std::min(s.h, (c + 1) * rows) * s.w;
      tofkern_i_and_q_to_phase_and_confidence_simd(planes.phase[0].data() + r0, planes.phase[1].data() + r0,
                                                   phase.data() + r0, conf.data() + r0, 0, r1 - r0);
    });
    benchmark::DoNotOptimize(phase.data());
  }
  state.counters["threads"] = threads;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

// Whole roads on generic frames: one frequency, and two through the
// multi-frequency road.
tofkern_road_config road_config(const Size& s, uint32_t threads) {
  tofkern_road_config c = tofkern::Road::default_config();
  c.width = s.w;
  c.height = s.h;
  // The focal length is 0.8 of the width on both axes and the centre is mid-frame: 640x480 gives
  // 512, 512, 320 and 240.
  c.intrinsics = {float(s.w), float(s.h), 0.8f * s.w, 0.8f * s.w, s.w / 2.f, s.h / 2.f, -0.1f, 0.02f, 0, 0, 0};
  c.range = static_cast<float>(kSpeedOfLight / (2 * 80e6));
  c.threads = threads;
  c.outputs = TOFKERN_ROAD_OUT_VERTICES_FLOAT;
  return c;
}

// Takes the top byte of each 64-bit draw. The fixed seed makes the frames repeatable from run to
// run.
std::vector<uint8_t> random_bytes(uint64_t n) {
  std::vector<uint8_t> b(n);
  std::mt19937_64 rng(2);
  for (auto& x : b) x = static_cast<uint8_t>(rng() >> 56);
  return b;
}

void SingleRoad(benchmark::State& state) {
  const Size s = kSizes[state.range(0)];
  // 0 leaves the thread count to the road, which is why the counter below asks the road for the
  // number it really uses.
  const uint32_t threads = state.range(2) ? 0 : 1;
  tofkern::Road road(road_config(s, threads));
  const std::vector<uint8_t> raw = random_bytes(road.frame_bytes());
  tofkern_road_outputs out = tofkern::Road::no_outputs();
  for (auto _ : state) road.process(raw.data(), raw.size(), out);
  state.counters["threads"] = road.threads();
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.w * s.h));
}

// Like SingleRoad, but with one road configuration per frequency and a raw frame whose size the
// multi-frequency road reports itself.
void MultiRoad(benchmark::State& state) {
  const Size s = kSizes[state.range(0)];
  const uint32_t threads = state.range(2) ? 0 : 1;
  tofkern_multi_road_config c = tofkern::MultiRoad::default_config();
  c.frequency_count = static_cast<uint32_t>(state.range(1));
  const double hz[3] = {80e6, 60e6, 50e6};
  for (uint32_t k = 0; k < c.frequency_count; ++k) {
    c.frequencies[k] = hz[k];
    c.roads[k] = road_config(s, threads);
    // road_config() sets the range that belongs to 80 MHz, which doesn't fit the other
    // frequencies, so it is cleared for each road.
    c.roads[k].range = 0.f;
  }
  c.threads = threads;
  c.outputs = TOFKERN_MULTI_OUT_VERTICES_FLOAT;
  tofkern::MultiRoad road(c);
  const std::vector<uint8_t> raw = random_bytes(road.frame_bytes());
  tofkern_multi_road_outputs out = tofkern::MultiRoad::no_outputs();
  for (auto _ : state) road.process(raw.data(), raw.size(), out);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.w * s.h));
}

// Arguments: size (0: 640x480, 1: 2048x2048), frequencies, all cores (0/1).
void Arguments(benchmark::internal::Benchmark* b) {
  // Gives four cases. The middle argument is fixed at 2 and isn't read by PhaseStage or
  // SingleRoad; it keeps the all-cores flag at index 2 in all four benchmarks.
  for (int size = 0; size < 2; ++size)
    for (int cores = 0; cores < 2; ++cores) b->Args({size, 2, cores});
}
// Gives eight cases: two sizes, two or three frequencies, one thread or all cores.
void ArgumentsWithThree(benchmark::internal::Benchmark* b) {
  for (int size = 0; size < 2; ++size)
    for (int f = 2; f <= 3; ++f)
      for (int cores = 0; cores < 2; ++cores) b->Args({size, f, cores});
}

// Wall-clock time is needed for the all-cores cases, where the work is spread over threads whose
// CPU time the main thread doesn't show.
BENCHMARK(PhaseStage)->Apply(Arguments)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Unwrap)->Apply(ArgumentsWithThree)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(SingleRoad)->Apply(Arguments)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(MultiRoad)->Apply(ArgumentsWithThree)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
