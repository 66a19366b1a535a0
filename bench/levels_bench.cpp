// The x86-64 simd levels side by side in one run: the SSE4.1, AVX2 and AVX-512
// bodies of each widened export (called directly: the exports run one level
// per process), the peers they are measured against and a memcpy of the same
// memory traffic. Names are "levels/<operation>/<level>/<size>"; levels the processor
// lacks are not registered. The chosen level of the exports is in the
// benchmark context ("tofkern_simd_level").
#if TOFKERN_BENCH_LEVELS
#  include <random>
#  include <string>
#  include <vector>

#  include "bench_support.h"
#  include "binning/binning_levels.h"
#  include "common/simd_level.h"
#  include "correction/correction_levels.h"
#  include "decode/decode_levels.h"
#  include "image/image_levels.h"
#  include "phase/phase_levels.h"
#  include "pointcloud/pointcloud_levels.h"
#  include "registration/registration_levels.h"
#  include "tofkern.h"

#  if TOFKERN_BENCH_HAVE_OPENCV
#    include <opencv2/core.hpp>
#    include <opencv2/imgproc.hpp>
#  endif

namespace {

using tofkern::x86::Level;
using tofkern_bench::FrameSize;
using tofkern_test::Plane;

// The list is in ascending order and takes sse41 without a test, so a processor that reaches AVX2
// but not AVX-512 gives {sse41, avx2}. It follows supported_level() and not chosen_level(), so a
// body is measured here even when the exports run another level.
std::vector<Level> levels_here() {
  std::vector<Level> levels{Level::sse41};
  // Both tests need the Level enumerators ordered as sse41, avx2, avx512: an AVX-512 processor
  // then passes both and gets three entries. An enumerator placed out of that order would put
  // levels on the list that the processor cannot run, or leave some off.
  if (tofkern::x86::supported_level() >= Level::avx2) levels.push_back(Level::avx2);
  if (tofkern::x86::supported_level() >= Level::avx512) levels.push_back(Level::avx512);
  return levels;
}

// The body of a level, or nullptr where the level has none of its own (the
// export then runs the next lower one, benchmarked already).
template <typename Body>
Body own_body(Level level, Body sse41, Body avx2, Body avx512) {
  // Body is deduced from all three arguments, so they must share one function pointer type and a
  // plain nullptr would not compile; callers cast it first. A caller that passes a null body has
  // to test the result before registering, since the benchmark lambdas call the pointer unchecked.
  switch (level) {
    case Level::avx512:
      return avx512;
    case Level::avx2:
      return avx2;
    // Covers sse41, the one value from levels_here() that has no case above.
    default:
      return sse41;
  }
}

// Runs a peer on one thread, as the library runs, restoring the thread count.
#  if TOFKERN_BENCH_HAVE_OPENCV
struct OneOpenCvThread {
  // This initializer runs before the constructor body, so it holds the count from before
  // setNumThreads(1). Reading the count after that call would save 1 and lose the earlier setting.
  int before = cv::getNumThreads();
  OneOpenCvThread() { cv::setNumThreads(1); }
  // OpenCV's thread count is process-wide, so without this step the single thread would carry over
  // into whatever runs next.
  ~OneOpenCvThread() { cv::setNumThreads(before); }
};
#  endif

// Registers an entry per level, the OpenCV peer if built in, and the memcpy baseline, all under
// one operation name so that they can be set side by side. Registering only hands over lambdas;
// the planes are allocated and filled when an entry runs.
void register_phase(const FrameSize& size) {
  namespace ph = tofkern::phase;
  const std::string op = "levels/i_and_q_to_phase_and_confidence";
  const size_t n = size.pixels();
  for (Level level : levels_here()) {
    // Each level has its own body for this operation, so the result needs no null test.
    auto body = own_body(level, &ph::i_and_q_to_phase_and_confidence_sse41, &ph::i_and_q_to_phase_and_confidence_avx2,
                         &ph::i_and_q_to_phase_and_confidence_avx512);
    // Captures are by value because the lambda outlives this call: n, body and the size reference
    // are gone by the time the benchmark runs.
    tofkern_bench::add(op, tofkern::x86::level_name(level), size, [n, body](benchmark::State& state) {
      // The work ahead of the loop over state is not timed, so allocation and filling stay out of
      // the figures. Moving either into the loop would swamp the kernel's own time.
      Plane<int16_t> i(n), q(n), phase(n), conf(n);
      tofkern_test::fill_int16(i.data(), n, 1, -8190, 8190);
      tofkern_test::fill_int16(q.data(), n, 2, -8190, 8190);
      for (auto _ : state) {
        body(i.data(), q.data(), phase.data(), conf.data(), 20, n);
        // Makes the compiler assume that memory is read here, so the output stores of each pass
        // have to be completed and cannot be dropped as unused.
        benchmark::ClobberMemory();
      }
    });
  }
#  if TOFKERN_BENCH_HAVE_OPENCV
  // The angle alone, from the int16 planes converted to float first.
  tofkern_bench::add(op, "opencv", size, [size](benchmark::State& state) {
    const int rows = static_cast<int>(size.height), cols = static_cast<int>(size.width);
    const size_t n = size.pixels();
    Plane<int16_t> i(n), q(n);
    tofkern_test::fill_int16(i.data(), n, 1, -8190, 8190);
    tofkern_test::fill_int16(q.data(), n, 2, -8190, 8190);
    // These are headers over the planes, not copies, so the planes must outlive them; declaring
    // the planes first ensures that.
    const cv::Mat mi(rows, cols, CV_16SC1, i.data()), mq(rows, cols, CV_16SC1, q.data());
    // The outputs already have the size and type that the calls below produce, so OpenCV keeps
    // these buffers and the timed loop does not allocate.
    cv::Mat fi(rows, cols, CV_32FC1), fq(rows, cols, CV_32FC1), angle(rows, cols, CV_32FC1);
    OneOpenCvThread one;
    for (auto _ : state) {
      // cv::phase takes floating-point input only, so both conversions belong to the peer's cost
      // and are timed with it.
      mi.convertTo(fi, CV_32F);
      mq.convertTo(fq, CV_32F);
      cv::phase(fi, fq, angle);
      benchmark::ClobberMemory();
    }
  });
#  endif
  // Four int16 planes, two read and two written, make 8 bytes per pixel: a 640x480 frame gives
  // 307200 * 8 = 2457600 bytes.
  tofkern_bench::add_memcpy(op, size, n * 8);
}

// Decoder-like I and Q, as in the binning benchmark.
void fill_frame(Plane<int16_t>& i, Plane<int16_t>& q, size_t n) {
  // The generator is seeded afresh on each call, so the levels and the OpenCV peer work on the
  // same frame and their times differ by code, not by data.
  std::mt19937_64 rng(42);
  // The second distribution hits 0 once in 3000 draws on average, which is about 102 pixels of a
  // 640x480 frame.
  std::uniform_int_distribution<int> value(-1500, 1500), rare(0, 2999);
  for (size_t k = 0; k < n; ++k) {
    i[k] = static_cast<int16_t>(value(rng));
    q[k] = static_cast<int16_t>(value(rng));
    if (rare(rng) == 0) i[k] = 32767;
  }
}

// Each factor is an operation of its own, with its own level entries, peer and baseline, so that
// times are compared only within one factor.
void register_binning(const FrameSize& size) {
  namespace bi = tofkern::binning;
  const size_t n = size.pixels();
  for (size_t factor : {2, 4, 8, 16}) {
    const std::string op = "levels/binning_f" + std::to_string(factor);
    for (Level level : levels_here()) {
      // There is no AVX-512 body. The cast gives the null the same type as the other two
      // arguments, which the deduction in own_body requires.
      auto body = own_body(level, &bi::i_and_q_binning_sse41, &bi::i_and_q_binning_avx2,
                           static_cast<decltype(&bi::i_and_q_binning_sse41)>(nullptr));
      // On an AVX-512 processor the list still holds that level, and without this test an entry
      // would be registered that calls a null pointer.
      if (body == nullptr) continue;
      tofkern_bench::add(op, tofkern::x86::level_name(level), size, [n, size, factor, body](benchmark::State& state) {
        // The output planes have the full frame size whatever the factor is.
        Plane<int16_t> i(n), q(n), bi_(n), bq(n);
        fill_frame(i, q, n);
        for (auto _ : state) {
          body(i.data(), q.data(), bi_.data(), bq.data(), factor, size.width, size.height);
          benchmark::ClobberMemory();
        }
      });
    }
#  if TOFKERN_BENCH_HAVE_OPENCV
    tofkern_bench::add(op, "opencv", size, [n, size, factor](benchmark::State& state) {
      Plane<int16_t> i(n), q(n);
      fill_frame(i, q, n);
      const int rows = static_cast<int>(size.height), cols = static_cast<int>(size.width);
      const cv::Mat si(rows, cols, CV_16SC1, i.data()), sq(rows, cols, CV_16SC1, q.data());
      // Integer division fixes the output size: at factor 16 a 640x480 frame becomes 40x30. A side
      // that is not a multiple of the factor is rounded down, and resize then works with a ratio
      // slightly above the factor.
      cv::Mat di(rows / static_cast<int>(factor), cols / static_cast<int>(factor), CV_16SC1), dq(di.size(), CV_16SC1);
      OneOpenCvThread one;
      for (auto _ : state) {
        cv::resize(si, di, di.size(), 0, 0, cv::INTER_AREA);
        cv::resize(sq, dq, dq.size(), 0, 0, cv::INTER_AREA);
        benchmark::ClobberMemory();
      }
    });
#  endif
    // Two int16 planes in and two out, both pairs counted at full frame size, so the baseline is 8
    // bytes per pixel for each factor.
    tofkern_bench::add_memcpy(op, size, n * 2 * (2 + 2));
  }
}

void register_mirror(const FrameSize& size) {
  namespace im = tofkern::image;
  const std::string op = "levels/mirror_16bpp";
  const size_t n = size.pixels();
  for (Level level : levels_here()) {
    // Mirroring has a body at each of the three levels, so no null test follows.
    auto body = own_body(level, &im::mirror_16bpp_sse41, &im::mirror_16bpp_avx2, &im::mirror_16bpp_avx512);
    tofkern_bench::add(op, tofkern::x86::level_name(level), size, [n, size, body](benchmark::State& state) {
      Plane<uint16_t> src(n), dst(n);
      tofkern_test::fill_int16(src.data(), n, 1);
      for (auto _ : state) {
        body(src.data(), dst.data(), size.width, size.height);
        benchmark::ClobberMemory();
      }
    });
  }
#  if TOFKERN_BENCH_HAVE_OPENCV
  tofkern_bench::add(op, "opencv", size, [n, size](benchmark::State& state) {
    Plane<uint16_t> src(n), dst(n);
    tofkern_test::fill_int16(src.data(), n, 1);
    const int rows = static_cast<int>(size.height), cols = static_cast<int>(size.width);
    const cv::Mat s(rows, cols, CV_16UC1, src.data());
    // A header over dst with the size and type that flip produces, so the result is written
    // straight into the plane and no new buffer is made.
    cv::Mat d(rows, cols, CV_16UC1, dst.data());
    OneOpenCvThread one;
    for (auto _ : state) {
      // A positive flip code mirrors left to right: in a row of 640, column 0 goes to column 639.
      cv::flip(s, d, 1);
      benchmark::ClobberMemory();
    }
  });
#  endif
  tofkern_bench::add_memcpy(op, size, n * (2 + 2));
}

// The one-input phase kernels: phase in, phase out, an extra plane or not.
void register_phase_kernels(const FrameSize& size) {
  namespace co = tofkern::correction;
  namespace pc = tofkern::pointcloud;
  // The kernels differ in which levels they have, so each one is looked up and tested on its own
  // within a single pass over the levels. The baselines do not depend on the level and are
  // registered outside that pass, once per size.
  const size_t n = size.pixels();
  for (Level level : levels_here()) {
    const std::string name = tofkern::x86::level_name(level);
    // The condition both fetches the body and tests it, so a null leaves the entry out and the
    // name body stays local to its block.
    if (auto body = own_body(level, &co::cyclic_error_correction_sse41, &co::cyclic_error_correction_avx2,
                             &co::cyclic_error_correction_avx512)) {
      tofkern_bench::add("levels/cyclic_error_correction", name, size, [n, body](benchmark::State& state) {
        Plane<int16_t> p(n), out(n);
        tofkern_test::fill_int16(p.data(), n, 3, 0, 32767);
        // Declared in the lambda, so the four coefficients live as long as the loop that passes
        // their address.
        const float c[4] = {0.01f, -0.02f, 0.005f, 0.003f};
        for (auto _ : state) {
          body(p.data(), out.data(), c, n);
          benchmark::ClobberMemory();
        }
      });
    }
    if (auto body = own_body(level, &co::add_phase_offset_sse41, &co::add_phase_offset_avx2,
                             static_cast<decltype(&co::add_phase_offset_sse41)>(nullptr))) {
      tofkern_bench::add("levels/add_phase_offset", name, size, [n, body](benchmark::State& state) {
        Plane<int16_t> p(n), out(n);
        tofkern_test::fill_int16(p.data(), n, 4, 0, 32767);
        for (auto _ : state) {
          body(p.data(), out.data(), 1234, n);
          benchmark::ClobberMemory();
        }
      });
    }
    if (auto body = own_body(level, &co::gradient_distortion_correction_sse41, &co::gradient_distortion_correction_avx2,
                             static_cast<decltype(&co::gradient_distortion_correction_sse41)>(nullptr))) {
      tofkern_bench::add("levels/gradient_distortion_correction", name, size, [n, body](benchmark::State& state) {
        Plane<int16_t> p(n), map(n), out(n);
        tofkern_test::fill_int16(p.data(), n, 5, 0, 32767);
        // The map is a second input plane of small signed values, which is why this kernel's
        // baseline counts 6 bytes per pixel and not 4.
        tofkern_test::fill_int16(map.data(), n, 6, -200, 200);
        for (auto _ : state) {
          body(p.data(), map.data(), out.data(), n);
          benchmark::ClobberMemory();
        }
      });
    }
    if (auto body = own_body(level, &pc::phase_to_depth_int16_sse41, &pc::phase_to_depth_int16_avx2,
                             static_cast<decltype(&pc::phase_to_depth_int16_sse41)>(nullptr))) {
      tofkern_bench::add("levels/phase_to_depth_int16", name, size, [n, body](benchmark::State& state) {
        Plane<int16_t> p(n), scale(n), out(n);
        tofkern_test::fill_int16(p.data(), n, 7, 0, 32767);
        tofkern_test::fill_int16(scale.data(), n, 8, 0, 32767);
        for (auto _ : state) {
          body(p.data(), scale.data(), out.data(), n);
          benchmark::ClobberMemory();
        }
      });
    }
    if (auto body = own_body(level, &pc::phase_to_depth_float_sse41, &pc::phase_to_depth_float_avx2,
                             static_cast<decltype(&pc::phase_to_depth_float_sse41)>(nullptr))) {
      tofkern_bench::add("levels/phase_to_depth_float", name, size, [n, body](benchmark::State& state) {
        Plane<int16_t> p(n);
        // Scale and output are float while the phase stays int16, so the baseline counts 2 + 4 + 4
        // = 10 bytes per pixel.
        Plane<float> scale(n), out(n);
        tofkern_test::fill_int16(p.data(), n, 9, 0, 32767);
        tofkern_test::fill_float(scale.data(), n, 10, 0.0f, 2.0f);
        for (auto _ : state) {
          body(p.data(), scale.data(), out.data(), n);
          benchmark::ClobberMemory();
        }
      });
    }
  }
  // Vertices from valid phases and a vector field in [-2, 2].
  using FloatVertexBody = void (*)(const int16_t*, const float*, float*, uint64_t);
  using Int16VertexBody = void (*)(const int16_t*, const int16_t*, int16_t*, uint64_t);
  // Both float kernels have the same signature, so one loop registers them from this table. The
  // lambdas copy the function pointer and not the row, so the table may end with this function.
  const struct {
    const char* op;
    FloatVertexBody sse41, avx2;
  } float_vertices[] = {{"levels/phase_to_vertices_float", &pc::phase_to_vertices_float_sse41,
                         &pc::phase_to_vertices_float_avx2},
                        {"levels/phase_to_planar_vertices_float", &pc::phase_to_planar_vertices_float_sse41,
                         &pc::phase_to_planar_vertices_float_avx2}};
  for (const auto& v : float_vertices) {
    for (Level level : levels_here()) {
      auto body = own_body(level, v.sse41, v.avx2, static_cast<FloatVertexBody>(nullptr));
      if (body == nullptr) continue;
      tofkern_bench::add(v.op, tofkern::x86::level_name(level), size, [n, body](benchmark::State& state) {
        Plane<int16_t> p(n);
        // Three floats per pixel go in and three come out, so these buffers hold 3 * n elements
        // while the count passed to the body stays n.
        Plane<float> vectors(3 * n), out(3 * n);
        tofkern_test::fill_int16(p.data(), n, 11, 0, 32767);
        tofkern_test::fill_float(vectors.data(), 3 * n, 12, -2.0f, 2.0f);
        for (auto _ : state) {
          body(p.data(), vectors.data(), out.data(), n);
          benchmark::ClobberMemory();
        }
      });
    }
    // Stands outside the level loop so that each operation gets one baseline: 2 bytes of phase, 12
    // of vector and 12 of vertex, 26 per pixel.
    tofkern_bench::add_memcpy(v.op, size, n * (2 + 12 + 12));
  }
  // The int16 kernel takes other pointer types than the table above, so it needs its own loop.
  for (Level level : levels_here()) {
    auto body = own_body(level, &pc::phase_to_planar_vertices_int16_sse41, &pc::phase_to_planar_vertices_int16_avx2,
                         static_cast<Int16VertexBody>(nullptr));
    if (body == nullptr) continue;
    tofkern_bench::add("levels/phase_to_planar_vertices_int16", tofkern::x86::level_name(level), size,
                       [n, body](benchmark::State& state) {
                         Plane<int16_t> p(n), vectors(3 * n), out(3 * n);
                         tofkern_test::fill_int16(p.data(), n, 13, 0, 32767);
                         tofkern_test::fill_int16(vectors.data(), 3 * n, 14);
                         for (auto _ : state) {
                           body(p.data(), vectors.data(), out.data(), n);
                           benchmark::ClobberMemory();
                         }
                       });
  }
  tofkern_bench::add_memcpy("levels/phase_to_planar_vertices_int16", size, n * (2 + 6 + 6));
  // Parallax with the record of a 640x480 camera and its float ray field.
  {
    // The record is built once at registration and each lambda takes its own copy, so it outlives
    // this block and its generation is not part of the timing.
    std::vector<float> record(TOFKERN_PARALLAX_DATA_FLOATS);
    const float intrinsics[11] = {640, 480, 500, 500, 320, 240, 0, 0, 0, 0, 0};
    // The 1e-5f passed here is also the step between neighbouring pixels in the ray field filled
    // below, and the 320 and 240 of the intrinsics are where that field crosses zero. Change them
    // together, or record and rays no longer describe one camera.
    tofkern_generate_parallax_data_for_float_vectors_scalar(record.data(), {0.02f, -0.01f, 0.0f}, intrinsics, 1e-5f,
                                                            7.5f);
    for (Level level : levels_here()) {
      auto body = own_body(level, &co::parallax_correction_with_float_vectors_sse41,
                           &co::parallax_correction_with_float_vectors_avx2,
                           &co::parallax_correction_with_float_vectors_avx512);
      if (body == nullptr) continue;
      tofkern_bench::add("levels/parallax_correction_float", tofkern::x86::level_name(level), size,
                         [n, body, record](benchmark::State& state) {
                           Plane<int16_t> p(n), out(n);
                           Plane<float> vectors(3 * n);
                           tofkern_test::fill_int16(p.data(), n, 15, 0, 32767);
                           // Fills three consecutive planes of n values. The first runs from
                           // -0.0032 at column 0 through about zero at column 320. The pattern
                           // assumes rows of 640 whatever the frame width, and starts again after
                           // 640 * 480 = 307200 pixels.
                           for (size_t k = 0; k < n; ++k) {
                             vectors[k] = 1e-5f * static_cast<float>(k % 640) - 0.0032f;
                             vectors[n + k] = 1e-5f * static_cast<float>((k / 640) % 480) - 0.0024f;
                             vectors[2 * n + k] = 0.0228f;
                           }
                           for (auto _ : state) {
                             body(p.data(), out.data(), record.data(), vectors.data(), n);
                             benchmark::ClobberMemory();
                           }
                         });
    }
    // Phase, three float planes and the output give 16 bytes per pixel; the record is left out of
    // the count.
    tofkern_bench::add_memcpy("levels/parallax_correction_float", size, n * (2 + 12 + 2));
  }
  // Depth to UV through a distorting lens, depths in front of the camera.
  {
    namespace re = tofkern::registration;
    // Static because the lambdas below use lens and pose without capturing them, long after this
    // function has returned. As plain locals they would have to be captured.
    static const tofkern_intrinsics lens{640, 480, 520, 515, 318, 243, 0.1f, -0.05f, 0.01f, 0.001f, -0.002f};
    static const tofkern_extrinsics pose{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0.025f, -0.003f, 0.001f}};
    for (Level level : levels_here()) {
      auto body = own_body(level, &re::depth_float_to_uv_float_sse41, &re::depth_float_to_uv_float_avx2,
                           &re::depth_float_to_uv_float_avx512);
      if (body == nullptr) continue;
      tofkern_bench::add("levels/depth_float_to_uv", tofkern::x86::level_name(level), size,
                         [n, size, body](benchmark::State& state) {
                           Plane<float> depth(n), directions(3 * n), uv(2 * n);
                           tofkern_test::fill_float(depth.data(), n, 16, 0.5f, 6.0f);
                           // Fills the first two of the three planes; the loop below sets the
                           // third to 0.9. With a depth of at least 0.5 the third component is at
                           // least 0.45, and the pose adds 0.001 to it, so it stays positive.
                           tofkern_test::fill_float(directions.data(), 2 * n, 17, -0.5f, 0.5f);
                           for (size_t k = 0; k < n; ++k) directions[2 * n + k] = 0.9f;
                           for (auto _ : state) {
                             body(depth.data(), directions.data(), uv.data(), &pose, &lens, size.width, size.height);
                             benchmark::ClobberMemory();
                           }
                         });
    }
    // One depth float, three direction floats and a UV pair give 24 bytes per pixel.
    tofkern_bench::add_memcpy("levels/depth_float_to_uv", size, n * (4 + 12 + 8));
  }
  // These operations share the level loop above, so their baselines come here, once each: 4 bytes
  // is one int16 plane in and one out, 6 bytes is two in and one out.
  tofkern_bench::add_memcpy("levels/cyclic_error_correction", size, n * 4);
  tofkern_bench::add_memcpy("levels/add_phase_offset", size, n * 4);
  tofkern_bench::add_memcpy("levels/gradient_distortion_correction", size, n * 6);
  tofkern_bench::add_memcpy("levels/phase_to_depth_int16", size, n * 6);
  tofkern_bench::add_memcpy("levels/phase_to_depth_float", size, n * 10);
}

// The tarn revision decoders: four quad planes of fuzzed words (24-bit
// samples with levels of 1..200), level scale 16, saturation limit 6000.
template <typename Sample>
void add_tarn(const std::string& op, const FrameSize& size, size_t bytes_per_sample,
              void (*sse41)(const Sample* const*, int16_t*, int16_t*, int16_t, int16_t, uint64_t),
              void (*avx2)(const Sample* const*, int16_t*, int16_t*, int16_t, int16_t, uint64_t)) {
  // Sample is the type the decoder reads through, and bytes_per_sample is the real width of a
  // sample. They are separate because a 24-bit sample is read as bytes, so the caller has to keep
  // them in agreement.
  const size_t n = size.pixels();
  for (Level level : levels_here()) {
    auto body = own_body(level, sse41, avx2, static_cast<decltype(sse41)>(nullptr));
    if (body == nullptr) continue;
    tofkern_bench::add(op, tofkern::x86::level_name(level), size, [n, bytes_per_sample, body](benchmark::State& state) {
      std::vector<Plane<uint8_t>> planes;
      const Sample* quads[4];
      for (int j = 0; j < 4; ++j) {
        planes.emplace_back(bytes_per_sample * n);
        // The plane is filled byte by byte, hence the count of bytes_per_sample * n and the range
        // 0 to 255. The third argument changes with j, so the four planes are not filled by
        // identical calls.
        tofkern_test::fill_int16(planes.back().data(), bytes_per_sample * n, 20 + j, 0, 255);
        // Only 24-bit samples have their last byte remapped, to a value from 1 to 200: 0 becomes
        // 1, 199 becomes 200 and 255 becomes 56. Samples of 16 bits keep their raw bytes.
        if (bytes_per_sample == 3)
          for (size_t k = 0; k < n; ++k)
            planes.back()[3 * k + 2] = static_cast<uint8_t>(1 + planes.back()[3 * k + 2] % 200);
        quads[j] = reinterpret_cast<const Sample*>(planes.back().data());
      }
      Plane<int16_t> i(n), q(n);
      for (auto _ : state) {
        body(quads, i.data(), q.data(), 16, 6000, n);
        benchmark::ClobberMemory();
      }
    });
  }
  // Four input planes and two int16 outputs: 4 * 3 + 4 = 16 bytes per pixel for 24-bit samples and
  // 4 * 2 + 4 = 12 for 16-bit ones.
  tofkern_bench::add_memcpy(op, size, n * (4 * bytes_per_sample + 4));
}

void register_decoders(const FrameSize& size) {
  namespace de = tofkern::decode;
  // Sample is written out and paired with the width: uint8_t with 3 bytes here, uint16_t with 2
  // bytes for the 16-bit decoder below.
  add_tarn<uint8_t>("levels/tarn_1_1_24bits_quads_to_i_and_q", size, 3, &de::tarn_1_1_24bits_quads_to_i_and_q_sse41,
                    &de::tarn_1_1_24bits_quads_to_i_and_q_avx2);
  add_tarn<uint8_t>("levels/tarn_2_0_24bits_quads_to_i_and_q", size, 3, &de::tarn_2_0_24bits_quads_to_i_and_q_sse41,
                    &de::tarn_2_0_24bits_quads_to_i_and_q_avx2);
  add_tarn<uint16_t>("levels/tarn_2_0_16bits_quads_to_i_and_q", size, 2, &de::tarn_2_0_16bits_quads_to_i_and_q_sse41,
                     &de::tarn_2_0_16bits_quads_to_i_and_q_avx2);
}

// The lambda runs while the program's static objects are initialized, which is how the entries get
// registered without a call from elsewhere. The value itself carries no information. The unnamed
// namespace lets the other benchmark files use the same name.
const bool registered = [] {
  // Both levels are reported because they can differ: the entries of this file go up to the
  // supported level, while the exports run the chosen one.
  benchmark::AddCustomContext("tofkern_simd_level", tofkern::x86::level_name(tofkern::x86::chosen_level()));
  benchmark::AddCustomContext("tofkern_simd_supported", tofkern::x86::level_name(tofkern::x86::supported_level()));
  for (const FrameSize& size : tofkern_bench::frame_sizes()) {
    register_phase(size);
    register_binning(size);
    register_mirror(size);
    register_phase_kernels(size);
    register_decoders(size);
  }
  return true;
}();

}  // namespace
#endif  // TOFKERN_BENCH_LEVELS
