// tofkern_road_bench: the road library against what a host would write
// instead, in one run, side by side.
//   road_lib/chain/<peer>/<size>   decode + phase and confidence + vertices:
//       opencv_1 (nine OpenCV passes, one thread), opencv_all (its threads),
//       road_1, road_all
//   road_lib/banding/<way>/<size>  the whole road (cyclic error table,
//       parallax), one thread: whole_planes (the exports stage by stage),
//       banded (the road's bands), one_band (the road, a band = the frame)
//   road_lib/scaling/<threads>/4mp the whole road on 1, 2, 4, 8, all threads
//   road_lib/projection/<threads>/4mp  making the road: the projection estimate
// After Google Benchmark's table it prints the ratios, the parallel
// efficiency and frames per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "road_fixture.h"
#include "tofkern_road.hpp"
#include "whole_planes.h"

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

// One road with its input frame and output buffers, set up before the timed loop so that
// allocation and frame synthesis aren't measured.
struct RoadRun {
  std::unique_ptr<tofkern::Road> road;
  std::vector<uint8_t> frame;
  std::vector<int16_t> phase, confidence;
  std::vector<float> vertices;
  RoadRun(tofkern_road_config c, const Size& s) : frame(wall_frame(s)) {
    // Hands over the cached projection so that making the road needn't estimate it again for each
    // benchmark.
    c.projection = projection_of(s);
    road = std::make_unique<tofkern::Road>(c);
    const uint64_t n = s.width * s.height;
    phase.resize(n);
    confidence.resize(n);
    vertices.resize(3 * n);
  }
  void frame_once() {
    tofkern_road_outputs o = tofkern::Road::no_outputs();
    const uint32_t wanted = road->config().outputs;
    // Chain roads don't request phase, so its pointer stays unset for them. Confidence and
    // vertices are set without a test, as both whole_road and chain_road request them; a
    // configuration without them would need a test here too.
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
      // Loading happens once, outside the loop, so the timed part is run_loaded() alone.
      road.load(frame.data());
      for (auto _ : state) {
        road.run_loaded();
        benchmark::ClobberMemory();
      }
    });
    add_road("road_lib/banding/banded" + at, s, whole_road(s, 1));
    tofkern_road_config one_band = whole_road(s, 1);
    // A band as high as the frame leaves nothing to split, which separates the gain of banding
    // from the other differences to the stage-by-stage planes.
    one_band.band_rows = static_cast<uint32_t>(s.height);
    add_road("road_lib/banding/one_band" + at, s, one_band);
    // Sweeps the band height on one thread. At 480 rows, 32 gives 15 bands, and 128 gives four
    // with the last one shorter. The summary doesn't use these results; they appear in the table.
    for (uint32_t rows : {2u, 8u, 32u, 128u}) {
      tofkern_road_config c = whole_road(s, 1);
      c.band_rows = rows;
      add_road("road_lib/band_rows/" + std::to_string(rows) + at, s, c);
    }
    add_road("road_lib/fps/all" + at, s, whole_road(s, 0));
  }
  const Size& s = four_mp();
  std::vector<uint32_t> counts = {1, 2, 4, 8};
  // Adds the machine's own count unless the list already ends with it: 16 logical cores give 1, 2,
  // 4, 8 and 16.
  if (all != 8) counts.push_back(all);
  for (uint32_t t : counts) add_road("road_lib/scaling/" + std::to_string(t) + "/4mp", s, whole_road(s, t));
  for (uint32_t t : {1u, all}) {
    add("road_lib/projection/" + std::to_string(t) + "/4mp", s, [s, t](benchmark::State& state) {
      // No projection is passed here, unlike in RoadRun, so each construction in the loop includes
      // the estimate that this benchmark measures.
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

// Prints the usual console table while collecting one time per benchmark, then compares the times
// in Finalize(), once all runs have been reported.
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
    // Returns -1 for a benchmark that didn't run, for example because of a filter or a build
    // without OpenCV. ratio() then prints nothing for that pair.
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
      const double f = get("road_lib/fps/all" + at);
      // Milliseconds per frame turn into a rate: 5 ms give 1e3 / 5 = 200 frames per second.
      if (f > 0) std::printf("  %-52s %8.1f frames/s (%.3f ms)\n", "whole road, all cores", 1e3 / f, f);
    }
    const double one = get("road_lib/scaling/1/4mp");
    for (const auto& [name, ms] : ms_) {
      // Skips other benchmarks, and prints no scaling at all when the one-thread run, the base of
      // every speed-up, is absent.
      if (name.rfind("road_lib/scaling/", 0) != 0 || one <= 0) continue;
      // The prefix is 17 characters long, and stoul stops at the next slash, so
      // road_lib/scaling/8/4mp gives 8.
      const unsigned t = static_cast<unsigned>(std::stoul(name.substr(17)));
      // Speed-up is the one-thread time over this time, and efficiency divides that by the
      // threads. With 40 ms on one thread and 6.25 ms on eight, they are 6.40 and 0.80.
      std::printf("  scaling at 4mp, %3u threads: %8.3f ms, speed-up %5.2f, efficiency %4.2f%s\n", t, ms, one / ms,
                  one / ms / t, t == 8 ? "   (target >= 0.7)" : "");
    }
    ratio("projection estimate at 4mp, 1 thread / all threads", "road_lib/projection/1/4mp",
          "road_lib/projection/" + std::to_string(all_threads()) + "/4mp", "-");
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
