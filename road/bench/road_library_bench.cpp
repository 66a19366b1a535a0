// tofkern_road_bench: the road library against what a host would write
// instead, in one run, side by side.
//   road_lib/chain/<peer>/<size>   decode + phase and confidence + vertices:
//       opencv_1 (nine OpenCV passes, one thread), opencv_all (its threads),
//       road_1, road_all
//   road_lib/banding/<way>/<size>  the whole road (cyclic error table,
//       parallax), one thread: whole_planes (the exports stage by stage),
//       banded (the road's bands), one_band (the road, a band = the frame)
//   road_lib/layouts/<layout>/<size>  the same whole road on another raw
//       layout (the wall's bytes read as its samples), one thread
//   road_lib/scalar/<way>/<size>   the same whole road, scalar variant, one
//       thread: whole_planes (the scalar exports stage by stage), banded (the
//       road: one pass of the scalar rules per band)
//   road_lib/scaling/<threads>/4mp the whole road on 1, 2, 4, 8, all threads
//   road_lib/projection/<threads>/4mp  making the road: the projection estimate
//   road_lib/whole/<way>/<size>    the whole road (generic layout, indirect
//       cyclic table, parallax; phase, confidence and float vertices out)
//       against memory: road_1 and memcpy_1 (one thread), road_all and
//       memcpy_all (every core). The memcpy copies half the bytes the frame
//       must move (raw in plus the outputs out), so it moves them once;
//       memcpy_tables_1 adds the vector field the road reads besides.
//   road_lib/stage/<stage>/<size>  each stage of the whole road in cache: the
//       export over one band of kStageBand pixels, again and again, as many
//       pixels as the frame; their sum beside the memcpy is the roofline
//   road_lib/frequencies/<count>/<size>  one thread: the single road (1) and
//       the multi-frequency road of 2 and 3 frequencies, the same corrections
// After Google Benchmark's table it prints the ratios, the parallel
// efficiency and frames per second; run it with TOFKERN_SIMD=sse4.1 for the
// SSE4.1 figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "road_fixture.h"
#include "tofkern_multi_road.hpp"
#include "tofkern_road.hpp"
#include "whole_planes.h"

#if defined(_OPENMP)
#  include <omp.h>
#endif

#if TOFKERN_ROAD_BENCH_HAVE_OPENCV
#  include <opencv2/core.hpp>
#endif

namespace {

using tofkern_road_test::WholePlanes;

// name is part of the benchmark names and also the key of the projection cache, so two sizes must
// not share one.
struct Size {
  const char* name;
  uint64_t width, height;
};
const Size kSizes[] = {{"640x480", 640, 480}, {"4mp", 2048, 2048}};
const Size& four_mp() { return kSizes[1]; }

// hardware_concurrency may return 0 when the count is unknown, and then one thread is assumed.
uint32_t all_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

// A tilted wall seen in the generic layout, every quad valid.
std::vector<uint8_t> wall_frame(const Size& s) {
  const uint64_t n = s.width * s.height;
  // Four planes of 16-bit quads make 8 bytes per pixel.
  std::vector<uint8_t> bytes(8 * n);
  uint16_t* quads = reinterpret_cast<uint16_t*>(bytes.data());
  for (uint64_t row = 0; row < s.height; ++row)
    for (uint64_t column = 0; column < s.width; ++column) {
      const uint64_t k = row * s.width + column;
      // The phase runs from 1.5 to nearly 3.5 radians across the columns and the amplitude from
      // 300 to nearly 900 down the rows. At row 240 of 480 the amplitude is 300 + 600 * 0.5 = 600,
      // well inside the signed 12-bit range.
      const double theta = 1.5 + 2.0 * static_cast<double>(column) / static_cast<double>(s.width);
      const double amplitude = 300.0 + 600.0 * static_cast<double>(row) / static_cast<double>(s.height);
      for (int j = 0; j < 4; ++j) {
        const long v = std::lround(amplitude * std::cos(theta + j * 1.5707963267948966));
        // Plane j holds the sample shifted by j quarter turns, in the low 12 bits as two's
        // complement with bit 12 set. A value of 300 becomes 0x112C, and -300 becomes 0x1ED4.
        quads[j * n + k] = static_cast<uint16_t>(0x1000 | (static_cast<unsigned long>(v) & 0x0FFF));
      }
    }
  return bytes;
}

// The whole road of the README: cyclic error table and parallax, float vertices.
tofkern_road_config whole_road(const Size& s, uint32_t threads) {
  tofkern_road_config c = tofkern_road_test::test_config(TOFKERN_ROAD_LAYOUT_GENERIC, TOFKERN_ROAD_SIMD, s.width,
                                                         s.height);
  c.phase_offset = 0;
  c.gradient = 0;
  c.outputs = TOFKERN_ROAD_OUT_PHASE | TOFKERN_ROAD_OUT_CONFIDENCE | TOFKERN_ROAD_OUT_VERTICES_FLOAT;
  c.threads = threads;
  return c;
}

// The chain's work: decode, phase and confidence, vertices; no correction.
tofkern_road_config chain_road(const Size& s, uint32_t threads) {
  // Starts from whole_road so that the two configurations differ just in the corrections and
  // outputs set below. Phase isn't requested here, which frame_once() takes into account.
  tofkern_road_config c = whole_road(s, threads);
  c.cyclic_model = TOFKERN_ROAD_CYCLIC_NONE;
  c.parallax = 0;
  c.outputs = TOFKERN_ROAD_OUT_CONFIDENCE | TOFKERN_ROAD_OUT_VERTICES_FLOAT;
  return c;
}

// One projection per frame size, shared by every road of the benchmark.
const float* projection_of(const Size& s) {
  // Filled on first use and kept until the program ends. Later insertions into a map don't move
  // existing entries, so a pointer returned for one size stays valid when another size is added.
  static std::map<std::string, std::vector<float>> made;
  auto& p = made[s.name];
  if (p.empty()) {
    tofkern_road_config c = chain_road(s, 0);
    tofkern::Road road(c);
    // The projection holds two floats per pixel. It is copied because this temporary road goes
    // away at the end of the block.
    p.assign(road.projection(), road.projection() + 2 * s.width * s.height);
  }
  return p.data();
}

struct RoadRun {
  std::unique_ptr<tofkern::Road> road;
  std::vector<uint8_t> frame;
  std::vector<int16_t> phase, confidence;
  std::vector<float> vertices;
  RoadRun(tofkern_road_config c, const Size& s) : frame(wall_frame(s)) {
    c.projection = projection_of(s);
    road = std::make_unique<tofkern::Road>(c);
    // Another layout reads the wall's bytes as its own samples, repeated to its frame's size.
    const uint64_t bytes = road->frame_bytes();
    for (uint64_t k = frame.size(); k < bytes; ++k) frame.push_back(frame[k % (8 * s.width * s.height)]);
    frame.resize(bytes);
    const uint64_t n = s.width * s.height;
    phase.resize(n);
    confidence.resize(n);
    vertices.resize(3 * n);
  }
  void frame_once() {
    tofkern_road_outputs o = tofkern::Road::no_outputs();
    const uint32_t wanted = road->config().outputs;
    if (wanted & TOFKERN_ROAD_OUT_PHASE) o.phase = phase.data();
    o.confidence = confidence.data();
    o.vertices_float = vertices.data();
    road->process(frame.data(), frame.size(), o);
  }
};

// Registers body under name, reporting pixels as items so that the rate reads as pixels per
// second. Wall-clock time is used because the main thread's CPU time would miss work done on other
// threads.
void add(const std::string& name, const Size& s, std::function<void(benchmark::State&)> body) {
  const uint64_t pixels = s.width * s.height;
  benchmark::RegisterBenchmark(name.c_str(),
                               [body, pixels](benchmark::State& state) {
                                 body(state);
                                 state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pixels));
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

void add_road(const std::string& name, const Size& s, tofkern_road_config c) {
  // Captures the configuration and size by value: the benchmark runs after register_all() has
  // returned, when its locals are gone.
  add(name, s, [c, s](benchmark::State& state) {
    RoadRun run(c, s);
    for (auto _ : state) {
      run.frame_once();
      benchmark::ClobberMemory();
    }
  });
}

#if TOFKERN_ROAD_BENCH_HAVE_OPENCV
// What a host writes with OpenCV: I and Q as float differences of the quad
// planes, cv::phase and cv::magnitude, the phase scaled to a distance, three
// products with the ray planes and cv::merge into x, y, z per pixel.
void add_opencv_chain(const std::string& name, const Size& s, int threads) {
  add(name, s, [s, threads](benchmark::State& state) {
    const int w = static_cast<int>(s.width), h = static_cast<int>(s.height);
    const uint64_t n = s.width * s.height;
    std::vector<uint8_t> frame = wall_frame(s);
    uint16_t* quads = reinterpret_cast<uint16_t*>(frame.data());
    cv::Mat q[4];
    // These matrices wrap the frame's memory without copying, so frame must outlive them. Plane j
    // begins j * n quads into the buffer.
    for (int j = 0; j < 4; ++j) q[j] = cv::Mat(h, w, CV_16U, quads + j * n);
    WholePlanes tables(chain_road(s, 1), projection_of(s));
    cv::Mat ray[3];
    // The tables hold one plane of n floats per ray component, wrapped in the same way, so tables
    // must stay alive through the loop.
    for (int k = 0; k < 3; ++k) ray[k] = cv::Mat(h, w, CV_32F, tables.vectors_float.data() + k * n);
    cv::Mat i, qf, angle, magnitude, distance, x, y, z, points;
    // OpenCV's thread count is global to the process. It is saved here and put back after the loop
    // so that one benchmark doesn't change the next.
    const int before = cv::getNumThreads();
    cv::setNumThreads(threads);
    for (auto _ : state) {
      // The explicit float output type matters: unsigned 16-bit subtraction saturates, so 5 - 7
      // would give 0 instead of -2.
      cv::subtract(q[0], q[2], i, cv::noArray(), CV_32F);
      cv::subtract(q[1], q[3], qf, cv::noArray(), CV_32F);
      cv::phase(i, qf, angle);
      cv::magnitude(i, qf, magnitude);
      // cv::phase gives radians from 0 to 2 pi, and a full turn is 32768 counts, so an angle of pi
      // becomes 16384.
      angle.convertTo(distance, CV_32F, 32768.0 / (2.0 * M_PI));  // counts: the ray planes are per count
      cv::multiply(distance, ray[0], x);
      cv::multiply(distance, ray[1], y);
      cv::multiply(distance, ray[2], z);
      const cv::Mat xyz[3] = {x, y, z};
      cv::merge(xyz, 3, points);
      benchmark::DoNotOptimize(points.data);
      benchmark::ClobberMemory();
    }
    cv::setNumThreads(before);
  });
}
#endif

// Bytes the whole road must move per pixel: raw quads in (8), phase and
// confidence (2 + 2) and float vertices (12) out.
constexpr uint64_t kWholeRoadBytesPerPixel = 8 + 2 + 2 + 12;
constexpr uint64_t kVectorFieldBytesPerPixel = 12;

// A memcpy of half of `moved` bytes (it reads and writes them, so it moves
// `moved` once), on `threads` threads, each copying its own slice.
void add_memcpy(const std::string& name, const Size& s, uint64_t moved, uint32_t threads) {
  add(name, s, [moved, threads](benchmark::State& state) {
    const uint64_t bytes = moved / 2;
    std::vector<uint8_t> from(bytes, 1), to(bytes, 0);
    const uint64_t slices = threads;
    for (auto _ : state) {
#if defined(_OPENMP)
#  pragma omp parallel for num_threads(static_cast <int>(threads)) schedule(static, 1)
#endif
      for (int64_t k = 0; k < static_cast<int64_t>(slices); ++k) {
        const uint64_t first = bytes * static_cast<uint64_t>(k) / slices;
        const uint64_t last = bytes * static_cast<uint64_t>(k + 1) / slices;
        std::memcpy(to.data() + first, from.data() + first, last - first);
      }
      benchmark::ClobberMemory();
    }
  });
}

// Pixels of the band a stage runs on again and again: its planes (8 bytes of
// quads, I, Q, phases, confidence, 12 of vectors and 12 of vertices a pixel)
// fit a 256 KiB second-level cache.
constexpr uint64_t kStageBand = 4096;

// One stage of the whole road over kStageBand pixels, as many times as the
// frame has bands: its time per frame with its planes in cache.
void add_stage(const std::string& name, const Size& s,
               std::function<void(WholePlanes&, uint64_t first, uint64_t count)> stage) {
  add(name, s, [s, stage](benchmark::State& state) {
    const std::vector<uint8_t> frame = wall_frame(s);
    WholePlanes road(whole_road(s, 1), projection_of(s));
    road.load(frame.data());
    road.run_loaded();  // every plane holds what the stage before it made
    const uint64_t n = s.width * s.height, bands = (n + kStageBand - 1) / kStageBand;
    for (auto _ : state) {
      for (uint64_t b = 0; b < bands; ++b) stage(road, 0, kStageBand);
      benchmark::ClobberMemory();
    }
  });
}

void add_stages(const std::string& at, const Size& s) {
  add_stage("road_lib/stage/decode" + at, s, [](WholePlanes& r, uint64_t, uint64_t m) {
    tofkern_quads_to_i_and_q_simd(reinterpret_cast<const uint16_t*>(r.raw.data()), r.i.data(), r.q.data(), m);
  });
  add_stage("road_lib/stage/phase" + at, s, [](WholePlanes& r, uint64_t, uint64_t m) {
    tofkern_i_and_q_to_phase_and_confidence_simd(r.i.data(), r.q.data(), r.measured_phase.data(), r.confidence.data(),
                                                 r.config.confidence_threshold, m);
  });
  add_stage("road_lib/stage/cyclic_table" + at, s, [](WholePlanes& r, uint64_t, uint64_t m) {
    tofkern_cyclic_error_correction_lut(r.measured_phase.data(), r.ping.data(), r.cyclic_table.data(), m);
  });
  add_stage("road_lib/stage/parallax" + at, s, [](WholePlanes& r, uint64_t, uint64_t m) {
    tofkern_parallax_correction_with_float_vectors_simd(r.ping.data(), r.phase.data(), r.parallax,
                                                        r.vectors_float.data(), m);
  });
  add_stage("road_lib/stage/vertices" + at, s, [](WholePlanes& r, uint64_t, uint64_t m) {
    tofkern_phase_to_vertices_float_simd(r.phase.data(), r.vectors_float.data(), r.vertices_float.data(), m);
  });
}

// One thread, the whole road's corrections on every frequency, float vertices
// out: the single road, and the multi-frequency road of 2 or 3 frequencies.
void add_frequencies(const std::string& at, const Size& s) {
  const double hz[3] = {80e6, 60e6, 50e6};
  const double speed_of_light = 299792458.0;
  add("road_lib/frequencies/1" + at, s, [s, hz, speed_of_light](benchmark::State& state) {
    tofkern_road_config c = whole_road(s, 1);
    c.outputs = TOFKERN_ROAD_OUT_VERTICES_FLOAT;
    c.range = static_cast<float>(speed_of_light / (2 * hz[0]));
    c.projection = projection_of(s);
    tofkern::Road road(c);
    const std::vector<uint8_t> raw = tofkern_road_test::random_frame(road.frame_bytes(), 5);
    std::vector<float> vertices(3 * s.width * s.height);
    tofkern_road_outputs out = tofkern::Road::no_outputs();
    out.vertices_float = vertices.data();
    for (auto _ : state) {
      road.process(raw.data(), raw.size(), out);
      benchmark::ClobberMemory();
    }
  });
  for (uint32_t count : {2u, 3u}) {
    add("road_lib/frequencies/" + std::to_string(count) + at, s, [s, hz, count](benchmark::State& state) {
      tofkern_multi_road_config c = tofkern::MultiRoad::default_config();
      c.frequency_count = count;
      for (uint32_t k = 0; k < count; ++k) {
        c.frequencies[k] = hz[k];
        c.roads[k] = whole_road(s, 1);
        c.roads[k].range = 0.0f;
        c.roads[k].projection = projection_of(s);
      }
      c.threads = 1;
      c.outputs = TOFKERN_MULTI_OUT_VERTICES_FLOAT;
      tofkern::MultiRoad road(c);
      const std::vector<uint8_t> raw = tofkern_road_test::random_frame(road.frame_bytes(), 5);
      std::vector<float> vertices(3 * s.width * s.height);
      tofkern_multi_road_outputs out = tofkern::MultiRoad::no_outputs();
      out.vertices_float = vertices.data();
      for (auto _ : state) {
        road.process(raw.data(), raw.size(), out);
        benchmark::ClobberMemory();
      }
    });
  }
}

void register_all() {
  const uint32_t all = all_threads();
  for (const Size& s : kSizes) {
    const std::string at = std::string("/") + s.name;
#if TOFKERN_ROAD_BENCH_HAVE_OPENCV
    add_opencv_chain("road_lib/chain/opencv_1" + at, s, 1);
    add_opencv_chain("road_lib/chain/opencv_all" + at, s, -1);  // OpenCV's default: all its threads
#endif
    add_road("road_lib/chain/road_1" + at, s, chain_road(s, 1));
    add_road("road_lib/chain/road_all" + at, s, chain_road(s, 0));  // the default: the road's choice

    add("road_lib/banding/whole_planes" + at, s, [s](benchmark::State& state) {
      const std::vector<uint8_t> frame = wall_frame(s);
      WholePlanes road(whole_road(s, 1), projection_of(s));
      road.load(frame.data());
      for (auto _ : state) {
        road.run_loaded();
        benchmark::ClobberMemory();
      }
    });
    add_road("road_lib/banding/banded" + at, s, whole_road(s, 1));
    tofkern_road_config one_band = whole_road(s, 1);
    one_band.band_rows = static_cast<uint32_t>(s.height);
    add_road("road_lib/banding/one_band" + at, s, one_band);
    for (uint32_t rows : {2u, 8u, 32u, 128u}) {
      tofkern_road_config c = whole_road(s, 1);
      c.band_rows = rows;
      add_road("road_lib/band_rows/" + std::to_string(rows) + at, s, c);
    }
    add_road("road_lib/fps/all" + at, s, whole_road(s, 0));
    // The same road on the other layouts' frames (their own decoders).
    const std::pair<const char*, uint32_t> layouts[] = {{"tarn", TOFKERN_ROAD_LAYOUT_TARN},
                                                        {"tarn_1_1_24", TOFKERN_ROAD_LAYOUT_TARN_1_1_24},
                                                        {"tarn_2_0_16", TOFKERN_ROAD_LAYOUT_TARN_2_0_16},
                                                        {"i8iq", TOFKERN_ROAD_LAYOUT_I8IQ},
                                                        {"i8cp", TOFKERN_ROAD_LAYOUT_I8CP}};
    for (const auto& [layout_name, layout] : layouts) {
      tofkern_road_config c = whole_road(s, 1);
      c.layout = layout;
      add_road(std::string("road_lib/layouts/") + layout_name + at, s, c);
    }
    // The scalar variant: the exports stage by stage over whole planes
    // against the road's one pass of the scalar rules.
    tofkern_road_config scalar = whole_road(s, 1);
    scalar.variant = TOFKERN_ROAD_SCALAR;
    add("road_lib/scalar/whole_planes" + at, s, [s, scalar](benchmark::State& state) {
      const std::vector<uint8_t> frame = wall_frame(s);
      WholePlanes road(scalar, projection_of(s));
      road.load(frame.data());
      for (auto _ : state) {
        road.run_loaded();
        benchmark::ClobberMemory();
      }
    });
    add_road("road_lib/scalar/banded" + at, s, scalar);

    const uint64_t moved = kWholeRoadBytesPerPixel * s.width * s.height;
    add_road("road_lib/whole/road_1" + at, s, whole_road(s, 1));
    add_memcpy("road_lib/whole/memcpy_1" + at, s, moved, 1);
    // The same with the table the whole road reads besides (the float vector
    // field, 12 bytes a pixel, read by the parallax and the vertices).
    add_memcpy("road_lib/whole/memcpy_tables_1" + at, s, moved + kVectorFieldBytesPerPixel * s.width * s.height, 1);
    add_road("road_lib/whole/road_all" + at, s, whole_road(s, all));
    add_memcpy("road_lib/whole/memcpy_all" + at, s, moved, all);
    add_stages(at, s);
    add_frequencies(at, s);
  }
  const Size& s = four_mp();
  std::vector<uint32_t> counts = {1, 2, 4, 8};
  if (all != 8) counts.push_back(all);
  for (uint32_t t : counts) add_road("road_lib/scaling/" + std::to_string(t) + "/4mp", s, whole_road(s, t));
  for (uint32_t t : {1u, all}) {
    add("road_lib/projection/" + std::to_string(t) + "/4mp", s, [s, t](benchmark::State& state) {
      tofkern_road_config c = chain_road(s, t);
      c.outputs = TOFKERN_ROAD_OUT_PHASE;
      for (auto _ : state) {
        tofkern::Road road(c);
        benchmark::DoNotOptimize(road.projection());
      }
    });
  }
}

struct Row {
  std::string name;
  double ms;
};

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(OO_Tabular) {}  // no colour codes: the table is read and kept
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (!run.error_occurred && run.run_type == Run::RT_Iteration)
        ms_[run.run_name.function_name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) *
                                          1e3;
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto get = [&](const std::string& k) {
      auto it = ms_.find(k);
      return it == ms_.end() ? -1.0 : it->second;
    };
    auto ratio = [&](const char* what, const std::string& a, const std::string& b, const char* target) {
      const double x = get(a), y = get(b);
      if (x > 0 && y > 0)
        std::printf("  %-52s %8.3f ms / %8.3f ms = %5.2fx   (target %s)\n", what, x, y, x / y, target);
    };
    std::printf("\nroad library, %u logical cores\n", all_threads());
    for (const Size& s : kSizes) {
      const std::string at = std::string("/") + s.name;
      std::printf("%s:\n", s.name);
      ratio("road, 1 thread / OpenCV chain, 1 thread", "road_lib/chain/road_1" + at, "road_lib/chain/opencv_1" + at,
            "<= 0.3");
      ratio("road, all cores / OpenCV chain, its threads", "road_lib/chain/road_all" + at,
            "road_lib/chain/opencv_all" + at, "< 1");
      ratio("banded / whole planes stage by stage, 1 thread", "road_lib/banding/banded" + at,
            "road_lib/banding/whole_planes" + at, "<= 0.8");
      ratio("one band (the frame) / whole planes, 1 thread", "road_lib/banding/one_band" + at,
            "road_lib/banding/whole_planes" + at, "-");
      ratio("scalar road, one pass / scalar exports stage by stage", "road_lib/scalar/banded" + at,
            "road_lib/scalar/whole_planes" + at, "-");
      const double f = get("road_lib/fps/all" + at);
      if (f > 0) std::printf("  %-52s %8.1f frames/s (%.3f ms)\n", "whole road, all cores", 1e3 / f, f);
    }
    const double one = get("road_lib/scaling/1/4mp");
    for (const auto& [name, ms] : ms_) {
      if (name.rfind("road_lib/scaling/", 0) != 0 || one <= 0) continue;
      const unsigned t = static_cast<unsigned>(std::stoul(name.substr(17)));
      std::printf("  scaling at 4mp, %3u threads: %8.3f ms, speed-up %5.2f, efficiency %4.2f%s\n", t, ms, one / ms,
                  one / ms / t, t == 8 ? "   (target >= 0.7)" : "");
    }
    ratio("projection estimate at 4mp, 1 thread / all threads", "road_lib/projection/1/4mp",
          "road_lib/projection/" + std::to_string(all_threads()) + "/4mp", "-");

    // The whole road against memory, each figure beside its roofline: the
    // larger of the memcpy of the moved bytes and the stages' in-cache sum.
    std::printf("\nwhole road against memory (roofline: max(memcpy, sum of the stages in cache))\n");
    const char* const stages[] = {"decode", "phase", "cyclic_table", "parallax", "vertices"};
    for (const Size& s : kSizes) {
      const std::string at = std::string("/") + s.name;
      double in_cache = 0;
      for (const char* stage : stages) {
        const double t = get(std::string("road_lib/stage/") + stage + at);
        if (t > 0) in_cache += t;
        if (t > 0) std::printf("  %s stage %-14s in cache %8.3f ms\n", s.name, stage, t);
      }
      const double copy = get("road_lib/whole/memcpy_1" + at);
      const double roofline = std::max(copy, in_cache);
      std::printf("%s: stages in cache %.3f ms, memcpy %.3f ms, roofline %.3f ms (%.2fx memcpy)\n", s.name, in_cache,
                  copy, roofline, copy > 0 ? roofline / copy : 0.0);
      const bool large = s.width * s.height > 1000000;
      ratio("whole road, 1 thread / memcpy, 1 thread", "road_lib/whole/road_1" + at, "road_lib/whole/memcpy_1" + at,
            large ? "<= 1.5" : "<= 3");
      ratio("whole road, 1 thread / OpenCV chain, 1 thread", "road_lib/whole/road_1" + at,
            "road_lib/chain/opencv_1" + at, "<= 0.3");
      ratio("whole road, all cores / memcpy, all cores", "road_lib/whole/road_all" + at,
            "road_lib/whole/memcpy_all" + at, "<= 1.3");
      ratio("two frequencies / one, 1 thread", "road_lib/frequencies/2" + at, "road_lib/frequencies/1" + at, "<= 1.5");
      ratio("three frequencies / one, 1 thread", "road_lib/frequencies/3" + at, "road_lib/frequencies/1" + at,
            "<= 2");
    }
  }

 private:
  std::map<std::string, double> ms_;
};

}  // namespace

int main(int argc, char** argv) {
  register_all();
  // Removes the library's own flags from argv, so whatever is left for the next check is an
  // unknown argument and ends the program with code 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
