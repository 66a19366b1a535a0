// The road in its scalar and its simd variant over the same frames: the
// demo's frame and random frames in every layout. Each stage of the simd road
// is held to the bound its exports state against the scalar exports applied
// to the simd road's own input of that stage: decoding, binning and
// confidence exact; the measured phase within one count around the turn;
// the corrections within one count for each stage that states one (the
// four-term cyclic model, parallax) and exact otherwise; depth, vertices and
// UV exact. The codes of invalid pixels sit at the same pixels in both roads.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "road_fixture.h"
#include "synthetic_quads.h"
#include "tofkern_road.h"
#include "whole_planes.h"
#if TOFKERN_ROAD_TEST_DEMO
#  include "scene.h"
#endif

namespace {

using tofkern_road_test::random_frame;
using tofkern_road_test::test_config;
using tofkern_road_test::WholePlanes;

// One road and the outputs of its last frame, in the road's own buffers.
class RoadRun {
 public:
  RoadRun(const tofkern_road_config& c, const std::vector<uint8_t>& frame) {
    char error[256] = "";
    if (tofkern_road_create(&c, &road_, error, sizeof error) != TOFKERN_ROAD_OK) {
      ADD_FAILURE() << "create: " << error;
      return;
    }
    tofkern_road_outputs_init(&out_);
    if (tofkern_road_process(road_, frame.data(), frame.size(), &out_, error, sizeof error) != TOFKERN_ROAD_OK)
      ADD_FAILURE() << "process: " << error;
  }
  RoadRun(const RoadRun&) = delete;
  RoadRun& operator=(const RoadRun&) = delete;
  ~RoadRun() { tofkern_road_destroy(road_); }
  bool ok() const { return road_ != nullptr && out_.phase != nullptr; }
  const tofkern_road_outputs& out() const { return out_; }
  const float* projection() const { return tofkern_road_projection(road_); }

 private:
  tofkern_road* road_ = nullptr;
  tofkern_road_outputs out_{};
};

int turn_distance(int a, int b) {
  const int d = std::abs(a - b) & 0x7FFF;
  return d > 16384 ? 32768 - d : d;
}

// Codes at the same pixels, valid phases at most `bound` counts apart around the turn.
::testing::AssertionResult phases_within(const char* what, const int16_t* a, const int16_t* b, uint64_t n, int bound) {
  int worst = 0;
  for (uint64_t k = 0; k < n; ++k) {
    if (a[k] < 0 || b[k] < 0) {
      if (a[k] != b[k])
        return ::testing::AssertionFailure() << what << ": pixel " << k << " holds " << a[k] << " and " << b[k];
      continue;
    }
    const int d = turn_distance(a[k], b[k]);
    if (d > bound)
      return ::testing::AssertionFailure() << what << ": pixel " << k << " phases " << a[k] << " and " << b[k]
                                           << " are " << d << " counts apart, more than " << bound;
    worst = std::max(worst, d);
  }
  return ::testing::AssertionSuccess() << what << ": at most " << worst << " counts apart";
}

// Bit for bit, except that any NaN equals any NaN.
template <typename T>
::testing::AssertionResult same(const char* what, const T* a, const T* b, uint64_t count) {
  for (uint64_t k = 0; k < count; ++k) {
    if constexpr (std::is_floating_point_v<T>)
      if (std::isnan(a[k]) && std::isnan(b[k])) continue;
    if (std::memcmp(a + k, b + k, sizeof(T)) != 0)
      return ::testing::AssertionFailure() << what << " differs first at element " << k << " of " << count;
  }
  return ::testing::AssertionSuccess();
}

// The scalar corrections of `c` on `measured` (the tables of `t`), into `phase`.
void scalar_corrections(const tofkern_road_config& c, const WholePlanes& t, const int16_t* measured, int16_t* phase) {
  const uint64_t n = t.n;
  std::vector<int16_t> a(measured, measured + n), b(n);
  if (c.cyclic_model == TOFKERN_ROAD_CYCLIC_4_TERMS) {
    tofkern_cyclic_error_correction_scalar(a.data(), b.data(), c.cyclic_coefficients, n);
    a.swap(b);
  } else if (c.cyclic_model != TOFKERN_ROAD_CYCLIC_NONE) {
    tofkern_cyclic_error_correction_lut(a.data(), b.data(), t.cyclic_table.data(), n);
    a.swap(b);
  }
  if (c.phase_offset != 0) {
    tofkern_add_phase_offset_scalar(a.data(), b.data(), c.phase_offset, n);
    a.swap(b);
  }
  if (c.gradient) {
    tofkern_gradient_distortion_correction_scalar(a.data(), t.gradient_map.data(), b.data(), n);
    a.swap(b);
  }
  if (c.parallax) {
    tofkern_parallax_correction_with_float_vectors_scalar(a.data(), b.data(), t.parallax, t.vectors_float.data(), n);
    a.swap(b);
  }
  std::memcpy(phase, a.data(), n * sizeof(int16_t));
}

// Every stage of the simd road against the scalar exports on its own input.
void expect_stages_within_bounds(tofkern_road_config c, const std::vector<uint8_t>& frame) {
  c.outputs |= TOFKERN_ROAD_OUT_MEASURED_PHASE | TOFKERN_ROAD_OUT_PHASE | TOFKERN_ROAD_OUT_CONFIDENCE;
  c.variant = TOFKERN_ROAD_SCALAR;
  const RoadRun scalar(c, frame);
  c.variant = TOFKERN_ROAD_SIMD;
  const RoadRun simd(c, frame);
  ASSERT_TRUE(scalar.ok() && simd.ok());
  const tofkern_road_outputs &s = scalar.out(), &v = simd.out();
  c.variant = TOFKERN_ROAD_SCALAR;
  const WholePlanes tables(c, scalar.projection());  // the per-camera tables, as the road builds them
  const uint64_t n = tables.n;
  const uint32_t o = c.outputs;

  if (o & TOFKERN_ROAD_OUT_IQ) {
    EXPECT_TRUE(same("i", v.i, s.i, n));
    EXPECT_TRUE(same("q", v.q, s.q, n));
  }
  EXPECT_TRUE(same("confidence", v.confidence, s.confidence, n));
  EXPECT_TRUE(phases_within("measured phase", v.measured_phase, s.measured_phase, n, 1));

  std::vector<int16_t> expected(n);
  scalar_corrections(c, tables, v.measured_phase, expected.data());
  const int bound = (c.cyclic_model == TOFKERN_ROAD_CYCLIC_4_TERMS ? 1 : 0) + (c.parallax ? 1 : 0);
  EXPECT_TRUE(phases_within("corrections", v.phase, expected.data(), n, bound));
  // Both roads keep the codes where the phase stage put them.
  for (uint64_t k = 0; k < n; ++k)
    if (s.phase[k] < 0 || v.phase[k] < 0) ASSERT_EQ(s.phase[k], v.phase[k]) << "pixel " << k;

  const float* z_scale = tables.vectors_float.data() + 2 * n;
  if (o & (TOFKERN_ROAD_OUT_DEPTH_FLOAT | TOFKERN_ROAD_OUT_UV)) {
    std::vector<float> depth(n);
    tofkern_phase_to_depth_float_scalar(v.phase, z_scale, depth.data(), n);
    if (o & TOFKERN_ROAD_OUT_DEPTH_FLOAT) EXPECT_TRUE(same("depth float", v.depth_float, depth.data(), n));
    if (o & TOFKERN_ROAD_OUT_UV) {
      std::vector<float> uv(2 * n);
      tofkern_depth_float_to_uv_float_scalar(depth.data(), tables.directions.data(), uv.data(), &c.uv_extrinsics,
                                             &c.uv_intrinsics, c.width, c.height);
      EXPECT_TRUE(same("uv", v.uv, uv.data(), 2 * n));
    }
  }
  if (o & TOFKERN_ROAD_OUT_DEPTH_INT16) {
    std::vector<int16_t> depth(n);
    tofkern_phase_to_depth_int16_scalar(v.phase, tables.vectors_int16.data() + 2 * n, depth.data(), n);
    EXPECT_TRUE(same("depth int16", v.depth_int16, depth.data(), n));
  }
  std::vector<float> fv(3 * n);
  std::vector<int16_t> iv(3 * n);
  if (o & TOFKERN_ROAD_OUT_VERTICES_FLOAT) {
    tofkern_phase_to_vertices_float_scalar(v.phase, tables.vectors_float.data(), fv.data(), n);
    EXPECT_TRUE(same("vertices float", v.vertices_float, fv.data(), 3 * n));
  }
  if (o & TOFKERN_ROAD_OUT_VERTICES_INT16) {
    tofkern_phase_to_vertices_int16_scalar(v.phase, tables.vectors_int16.data(), iv.data(), n);
    EXPECT_TRUE(same("vertices int16", v.vertices_int16, iv.data(), 3 * n));
  }
  if (o & TOFKERN_ROAD_OUT_PLANAR_VERTICES_FLOAT) {
    tofkern_phase_to_planar_vertices_float_scalar(v.phase, tables.vectors_float.data(), fv.data(), n);
    EXPECT_TRUE(same("planar vertices float", v.planar_vertices_float, fv.data(), 3 * n));
  }
  if (o & TOFKERN_ROAD_OUT_PLANAR_VERTICES_INT16) {
    tofkern_phase_to_planar_vertices_int16_scalar(v.phase, tables.vectors_int16.data(), iv.data(), n);
    EXPECT_TRUE(same("planar vertices int16", v.planar_vertices_int16, iv.data(), 3 * n));
  }
}

uint64_t frame_bytes(const tofkern_road_config& c) { return tofkern_road_frame_bytes(c.layout, c.width, c.height); }

TEST(RoadVariants, RandomFramesInEveryLayout) {
  struct Case {
    uint64_t width, height, binning;
    uint32_t cyclic;
  };
  // A frame of whole blocks, one whose last block is partial, binning by 2
  // and 16 (the width 40 takes the scalar binning kernel in both roads).
  const Case cases[] = {{64, 48, 1, TOFKERN_ROAD_CYCLIC_INDIRECT_12},
                        {53, 37, 1, TOFKERN_ROAD_CYCLIC_4_TERMS},
                        {40, 30, 2, TOFKERN_ROAD_CYCLIC_DIRECT_12},
                        {64, 32, 16, TOFKERN_ROAD_CYCLIC_4_TERMS}};
  for (uint32_t layout = 0; layout < TOFKERN_ROAD_LAYOUTS; ++layout)
    for (const Case& k : cases) {
      if (k.binning > 1 && layout == TOFKERN_ROAD_LAYOUT_I8CP) continue;  // no I and Q to bin
      tofkern_road_config c = test_config(layout, TOFKERN_ROAD_SIMD, k.width, k.height);
      c.binning = static_cast<uint32_t>(k.binning);
      c.cyclic_model = k.cyclic;
      c.threads = 1;
      SCOPED_TRACE("layout " + std::to_string(layout) + ", " + std::to_string(k.width) + "x" +
                   std::to_string(k.height) + ", binning " + std::to_string(k.binning));
      expect_stages_within_bounds(c, random_frame(frame_bytes(c), 1000 * layout + k.width));
    }
}

#if TOFKERN_ROAD_TEST_DEMO
TEST(RoadVariants, TheDemoFrame) {
  const tofkern_cli::SyntheticFrame demo = tofkern_cli::render_demo_frame(tofkern_cli::SceneSettings{});
  const tofkern_cli::Camera& camera = demo.camera;
  tofkern_road_config c = test_config(TOFKERN_ROAD_LAYOUT_GENERIC, TOFKERN_ROAD_SIMD, demo.width, demo.height);
  std::memcpy(&c.intrinsics, camera.intrinsics.data(), sizeof c.intrinsics);
  c.range = camera.range;
  c.confidence_threshold = camera.confidence_threshold;
  c.phase_offset = 0;
  c.cyclic_model = !camera.has_cyclic       ? TOFKERN_ROAD_CYCLIC_NONE
                   : camera.cyclic_indirect ? TOFKERN_ROAD_CYCLIC_INDIRECT_12
                                            : TOFKERN_ROAD_CYCLIC_DIRECT_12;
  std::memcpy(c.cyclic_coefficients, camera.cyclic.data(), sizeof c.cyclic_coefficients);
  c.gradient = camera.has_gradient ? 1 : 0;
  if (camera.has_gradient) std::memcpy(c.gradient_coefficients, camera.gradient.data(), sizeof c.gradient_coefficients);
  c.parallax = camera.has_light ? 1 : 0;
  c.light_position = {camera.light_position[0], camera.light_position[1], camera.light_position[2]};
  c.pixel_size = camera.pixel_size;
  std::vector<uint8_t> frame(demo.quads.size() * sizeof(uint16_t));
  std::memcpy(frame.data(), demo.quads.data(), frame.size());
  ASSERT_EQ(frame.size(), frame_bytes(c));
  expect_stages_within_bounds(c, frame);
  // The same frame with the four-term cyclic model and binning by 2.
  c.cyclic_model = TOFKERN_ROAD_CYCLIC_4_TERMS;
  c.binning = 2;
  expect_stages_within_bounds(c, frame);
}
#endif

}  // namespace

namespace {

// Soak: one random camera and scene after another through the road, both
// variants, for TOFKERN_ROAD_SOAK_SECONDS (default 2; the sanitizer run sets
// a minute). Cameras: any layout, frame size, lens, distortion, correction,
// binning, outputs and thread count the road accepts. Scenes: a tilted wall
// with a sphere in the generic layout (weak, saturated and invalid pixels
// among them), random bytes in the others. Every frame must be accepted and
// give phases in 0..32767 or codes and confidences in 0..32767; one frame in
// four is also taken through both variants stage by stage.
double soak_seconds() {
  const char* env = std::getenv("TOFKERN_ROAD_SOAK_SECONDS");
  return env ? std::atof(env) : 2.0;
}

std::vector<uint8_t> scene_frame(uint64_t width, uint64_t height, std::mt19937_64& random) {
  const uint64_t n = width * height;
  std::vector<uint16_t> quads(4 * n);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double tilt_x = u(random) * 0.2 - 0.1, tilt_y = u(random) * 0.2 - 0.1, base = u(random) * 6.3;
  const double cx = u(random) * width, cy = u(random) * height, r = (0.1 + 0.3 * u(random)) * width;
  const double bright = 200 + 2400 * u(random);
  for (uint64_t y = 0; y < height; ++y)
    for (uint64_t x = 0; x < width; ++x) {
      const uint64_t k = y * width + x;
      const double dx = x - cx, dy = y - cy, in = dx * dx + dy * dy < r * r ? 1.0 : 0.0;
      const double theta = base + tilt_x * x + tilt_y * y -
                           in * 1.5 * std::sqrt(std::max(0.0, r * r - dx * dx - dy * dy)) / r;
      const double amplitude = bright * (0.05 + u(random)) * (1 + in);  // weak and clipped pixels too
      tofkern_encode_quad_pixel(quads.data(), n, k, amplitude, theta);
      if (random() % 97 == 0) tofkern_invalidate_quad_pixel(quads.data(), n, k);
    }
  std::vector<uint8_t> frame(quads.size() * sizeof(uint16_t));
  std::memcpy(frame.data(), quads.data(), frame.size());
  return frame;
}

tofkern_road_config random_config(std::mt19937_64& random) {
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  const uint32_t layout = static_cast<uint32_t>(random() % TOFKERN_ROAD_LAYOUTS);
  const uint64_t binning_choices[] = {1, 1, 2, 4, 8, 16};
  uint64_t binning = layout == TOFKERN_ROAD_LAYOUT_I8CP ? 1 : binning_choices[random() % 6];
  const uint64_t width = binning * (1 + random() % (96 / binning)), height = binning * (1 + random() % (72 / binning));
  tofkern_road_config c = test_config(layout, random() % 2 ? TOFKERN_ROAD_SIMD : TOFKERN_ROAD_SCALAR, width, height);
  c.binning = static_cast<uint32_t>(binning);
  const float w = static_cast<float>(width), h = static_cast<float>(height), f = (0.4f + 1.2f * u(random)) * w;
  c.intrinsics = {w,
                  h,
                  f,
                  f * (0.95f + 0.1f * u(random)),
                  w * (0.3f + 0.4f * u(random)),
                  h * (0.3f + 0.4f * u(random)),
                  0.4f * u(random) - 0.2f,
                  0.1f * u(random) - 0.05f,
                  0.02f * u(random) - 0.01f,
                  0.002f * u(random) - 0.001f,
                  0.002f * u(random) - 0.001f};
  c.lens = static_cast<uint32_t>(random() % 3);
  if (c.lens != TOFKERN_ROAD_LENS_PINHOLE) c.intrinsics.p1 = c.intrinsics.p2 = 0.0f;
  c.range = 1.0f + 14.0f * u(random);
  c.confidence_threshold = static_cast<int16_t>(random() % 600);
  c.phase_offset = static_cast<int16_t>(random() % 32768);
  c.cyclic_model = static_cast<uint32_t>(random() % 4);
  for (float& k : c.cyclic_coefficients) k = 0.02f * u(random) - 0.01f;
  c.gradient = static_cast<uint32_t>(random() % 2);
  for (float& k : c.gradient_coefficients) k = 0.02f * u(random) - 0.01f;
  c.parallax = static_cast<uint32_t>(random() % 2);
  c.outputs = static_cast<uint32_t>(random() & 0x7FF) | TOFKERN_ROAD_OUT_PHASE | TOFKERN_ROAD_OUT_CONFIDENCE;
  if (layout == TOFKERN_ROAD_LAYOUT_I8CP) c.outputs &= ~static_cast<uint32_t>(TOFKERN_ROAD_OUT_IQ);
  c.threads = static_cast<uint32_t>(1 + random() % 3);
  c.band_rows = static_cast<uint32_t>(random() % 3 == 0 ? 0
                                                        : 16 * binning * (1 + random() % 2));  // whole blocks a band
  return c;
}

TEST(RoadSoak, RandomCamerasAndScenes) {
  const double seconds = soak_seconds();
  std::mt19937_64 random(20261225);
  const auto start = std::chrono::steady_clock::now();
  uint64_t frames = 0, compared = 0;
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
    const tofkern_road_config c = random_config(random);
    SCOPED_TRACE("frame " + std::to_string(frames) + ": layout " + std::to_string(c.layout) + ", " +
                 std::to_string(c.width) + "x" + std::to_string(c.height) + ", binning " + std::to_string(c.binning) +
                 ", lens " + std::to_string(c.lens) + ", cyclic " + std::to_string(c.cyclic_model) + ", threads " +
                 std::to_string(c.threads));
    const std::vector<uint8_t> frame = c.layout == TOFKERN_ROAD_LAYOUT_GENERIC && random() % 2
                                           ? scene_frame(c.width, c.height, random)
                                           : random_frame(frame_bytes(c), random());
    ASSERT_EQ(frame.size(), frame_bytes(c));
    {
      const RoadRun run(c, frame);
      ASSERT_TRUE(run.ok());
      const uint64_t n = c.width * c.height;
      for (uint64_t k = 0; k < n; ++k) {
        const int16_t p = run.out().phase[k];
        ASSERT_TRUE(p >= 0 || (p >= -32767 && p <= -32764)) << "pixel " << k << ": " << p;
        ASSERT_GE(run.out().confidence[k], 0) << "pixel " << k;
      }
    }
    if (frames % 4 == 0) {
      tofkern_road_config one = c;
      one.threads = 1;
      expect_stages_within_bounds(one, frame);
      ++compared;
    }
    ++frames;
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(frames, 0u);
  std::printf("soak: %llu frames in %.0f s, %llu of them through both variants\n",
              static_cast<unsigned long long>(frames), seconds, static_cast<unsigned long long>(compared));
}

}  // namespace
