#include "road.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>

#include "output.h"
#include "scene.h"
#include "tofkern.h"

namespace tofkern_cli {

namespace {

using Clock = std::chrono::steady_clock;

double elapsed_ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

struct LayoutInfo {
  const char* name;
  uint64_t bytes_per_pixel;  // 0: blocks of 8 pixels, 32 bytes each
  bool available;
};

#ifndef TOFKERN_HAVE_quads_to_i_and_q_simd
#define TOFKERN_HAVE_quads_to_i_and_q_simd 0
#endif
#ifndef TOFKERN_HAVE_tarn_quads_to_i_and_q_simd
#define TOFKERN_HAVE_tarn_quads_to_i_and_q_simd 0
#endif
#ifndef TOFKERN_HAVE_fjord_tarn_proto1_quads_to_i_and_q_scalar
#define TOFKERN_HAVE_fjord_tarn_proto1_quads_to_i_and_q_scalar 0
#endif
#ifndef TOFKERN_HAVE_tarn_1_1_16bits_quads_to_i_and_q_simd
#define TOFKERN_HAVE_tarn_1_1_16bits_quads_to_i_and_q_simd 0
#endif
#ifndef TOFKERN_HAVE_tarn_1_1_24bits_quads_to_i_and_q_simd
#define TOFKERN_HAVE_tarn_1_1_24bits_quads_to_i_and_q_simd 0
#endif
#ifndef TOFKERN_HAVE_tarn_2_0_16bits_quads_to_i_and_q_simd
#define TOFKERN_HAVE_tarn_2_0_16bits_quads_to_i_and_q_simd 0
#endif
#ifndef TOFKERN_HAVE_tarn_2_0_24bits_quads_to_i_and_q_simd
#define TOFKERN_HAVE_tarn_2_0_24bits_quads_to_i_and_q_simd 0
#endif
#ifndef TOFKERN_HAVE_quill_16bits_quads_to_i_and_q_scalar
#define TOFKERN_HAVE_quill_16bits_quads_to_i_and_q_scalar 0
#endif
#ifndef TOFKERN_HAVE_quill_32bits_quads_to_i_and_q_scalar
#define TOFKERN_HAVE_quill_32bits_quads_to_i_and_q_scalar 0
#endif
#ifndef TOFKERN_HAVE_i8iq_to_i_and_q_simd
#define TOFKERN_HAVE_i8iq_to_i_and_q_simd 0
#endif
#ifndef TOFKERN_HAVE_i8cp_to_phase_and_confidence_simd
#define TOFKERN_HAVE_i8cp_to_phase_and_confidence_simd 0
#endif
#ifndef TOFKERN_HAVE_i_and_q_binning_scalar
#define TOFKERN_HAVE_i_and_q_binning_scalar 0
#endif
#ifndef TOFKERN_HAVE_i_and_q_binning_simd
#define TOFKERN_HAVE_i_and_q_binning_simd 0
#endif
#ifndef TOFKERN_HAVE_cyclic_error_correction_lut
#define TOFKERN_HAVE_cyclic_error_correction_lut 0
#endif
#ifndef TOFKERN_HAVE_generate_indirect_cyclic_error_12_harmonics_lut_scalar
#define TOFKERN_HAVE_generate_indirect_cyclic_error_12_harmonics_lut_scalar 0
#endif
#ifndef TOFKERN_HAVE_generate_direct_cyclic_error_12_harmonics_lut_scalar
#define TOFKERN_HAVE_generate_direct_cyclic_error_12_harmonics_lut_scalar 0
#endif
#ifndef TOFKERN_HAVE_gradient_distortion_correction_map_scalar
#define TOFKERN_HAVE_gradient_distortion_correction_map_scalar 0
#endif
#ifndef TOFKERN_HAVE_gradient_distortion_correction_simd
#define TOFKERN_HAVE_gradient_distortion_correction_simd 0
#endif
#ifndef TOFKERN_HAVE_generate_parallax_data_for_float_vectors_scalar
#define TOFKERN_HAVE_generate_parallax_data_for_float_vectors_scalar 0
#endif
#ifndef TOFKERN_HAVE_parallax_correction_with_float_vectors_simd
#define TOFKERN_HAVE_parallax_correction_with_float_vectors_simd 0
#endif
#ifndef TOFKERN_HAVE_phase_to_vertices_float_simd
#define TOFKERN_HAVE_phase_to_vertices_float_simd 0
#endif
#ifndef TOFKERN_HAVE_radial_to_cartesian_projection_estimate_scalar
#define TOFKERN_HAVE_radial_to_cartesian_projection_estimate_scalar 0
#endif
#ifndef TOFKERN_HAVE_radial_to_cartesian_vector_field_float_scalar
#define TOFKERN_HAVE_radial_to_cartesian_vector_field_float_scalar 0
#endif

constexpr bool kHaveCyclic = TOFKERN_HAVE_cyclic_error_correction_lut &&
                             TOFKERN_HAVE_generate_indirect_cyclic_error_12_harmonics_lut_scalar &&
                             TOFKERN_HAVE_generate_direct_cyclic_error_12_harmonics_lut_scalar;
constexpr bool kHaveGradient =
    TOFKERN_HAVE_gradient_distortion_correction_map_scalar && TOFKERN_HAVE_gradient_distortion_correction_simd;
constexpr bool kHaveParallax = TOFKERN_HAVE_generate_parallax_data_for_float_vectors_scalar &&
                               TOFKERN_HAVE_parallax_correction_with_float_vectors_simd;
constexpr bool kHaveBinning = TOFKERN_HAVE_i_and_q_binning_scalar && TOFKERN_HAVE_i_and_q_binning_simd;

const LayoutInfo kLayouts[] = {
    {"generic", 8, TOFKERN_HAVE_quads_to_i_and_q_simd},
    {"tarn", 12, TOFKERN_HAVE_tarn_quads_to_i_and_q_simd},
    {"proto1", 8, TOFKERN_HAVE_fjord_tarn_proto1_quads_to_i_and_q_scalar},
    {"tarn-1.1-16", 8, TOFKERN_HAVE_tarn_1_1_16bits_quads_to_i_and_q_simd},
    {"tarn-1.1-24", 12, TOFKERN_HAVE_tarn_1_1_24bits_quads_to_i_and_q_simd},
    {"tarn-2.0-16", 8, TOFKERN_HAVE_tarn_2_0_16bits_quads_to_i_and_q_simd},
    {"tarn-2.0-24", 12, TOFKERN_HAVE_tarn_2_0_24bits_quads_to_i_and_q_simd},
    {"quill-16", 8, TOFKERN_HAVE_quill_16bits_quads_to_i_and_q_scalar},
    {"quill-32", 16, TOFKERN_HAVE_quill_32bits_quads_to_i_and_q_scalar},
    {"i8iq", 0, TOFKERN_HAVE_i8iq_to_i_and_q_simd},
    {"i8cp", 0, TOFKERN_HAVE_i8cp_to_phase_and_confidence_simd},
};

const LayoutInfo& info(Layout layout) { return kLayouts[static_cast<int>(layout)]; }

// The four quad planes of a frame that stores them one after the other, each
// copied into its own aligned, padded buffer: the decoders that take plane
// pointers read whole blocks past each plane's end, and some need aligned
// planes.
struct QuadPlanes {
  Buffer<uint8_t> plane[4];
  const void* pointers[4];
  QuadPlanes(const uint8_t* raw, uint64_t plane_bytes) {
    for (int j = 0; j < 4; ++j) {
      plane[j] = Buffer<uint8_t>(plane_bytes);
      std::memcpy(plane[j].data(), raw + j * plane_bytes, plane_bytes);
      pointers[j] = plane[j].data();
    }
  }
};

}  // namespace

Capabilities library_capabilities() {
  return {TOFKERN_HAVE_radial_to_cartesian_projection_estimate_scalar != 0,
          TOFKERN_HAVE_radial_to_cartesian_vector_field_float_scalar != 0,
          kHaveCyclic,
          kHaveGradient,
          kHaveParallax,
          kHaveBinning,
          TOFKERN_HAVE_phase_to_vertices_float_simd != 0};
}

const std::vector<std::string>& layout_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const LayoutInfo& l : kLayouts) v.push_back(l.name);
    return v;
  }();
  return names;
}

Layout parse_layout(const std::string& name) {
  for (size_t k = 0; k < std::size(kLayouts); ++k)
    if (name == kLayouts[k].name) return static_cast<Layout>(k);
  std::string known;
  for (const LayoutInfo& l : kLayouts) known += (known.empty() ? "" : ", ") + std::string(l.name);
  throw ToolError("unknown layout '" + name + "' (known layouts: " + known + ")");
}

const char* layout_name(Layout layout) { return info(layout).name; }

uint64_t frame_bytes(Layout layout, uint64_t pixels) {
  const uint64_t per_pixel = info(layout).bytes_per_pixel;
  return per_pixel ? per_pixel * pixels : (pixels + 7) / 8 * 32;
}

bool layout_available(Layout layout) { return info(layout).available; }

Road::Road(const Camera& camera, uint64_t width, uint64_t height, bool binning)
    : camera_(camera), width_(width), height_(height), binning_(binning) {
  const uint64_t n = pixels();
  if (binning_ && !kHaveBinning) throw ToolError("binning is not available in this build of the library");

  // The ray of every pixel, its lens distortion removed.
  auto start = Clock::now();
  projection_ = Buffer<float>(2 * n);
#if TOFKERN_HAVE_radial_to_cartesian_projection_estimate_scalar
  const float* f = camera_.intrinsics.data();
  const tofkern_intrinsics record = {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10]};
  tofkern_radial_to_cartesian_projection_estimate_scalar(projection_.data(), &record, width_, height_);
  setup_times_.push_back({"projection estimate", elapsed_ms(start), ""});
#else
  for (uint64_t row = 0; row < height_; ++row)
    for (uint64_t column = 0; column < width_; ++column) {
      double x, y;
      undistort_pixel(camera_, static_cast<double>(column), static_cast<double>(row), &x, &y);
      projection_[2 * (row * width_ + column)] = static_cast<float>(x);
      projection_[2 * (row * width_ + column) + 1] = static_cast<float>(y);
    }
  setup_times_.push_back({"projection estimate", elapsed_ms(start), "tool's own code: export missing in this build"});
#endif

  start = Clock::now();
  vectors_ = Buffer<float>(3 * n);
#if TOFKERN_HAVE_radial_to_cartesian_vector_field_float_scalar
  tofkern_radial_to_cartesian_vector_field_float_scalar(projection_.data(), vectors_.data(), camera_.range, n);
  setup_times_.push_back({"vector field", elapsed_ms(start), ""});
#else
  for (uint64_t k = 0; k < n; ++k) {
    const float x = projection_[2 * k], y = projection_[2 * k + 1];
    const float scale = camera_.range / (std::sqrt(x * x + y * y + 1.0f) * 32768.0f);
    vectors_[k] = x * scale;
    vectors_[n + k] = y * scale;
    vectors_[2 * n + k] = scale;
  }
  setup_times_.push_back({"vector field", elapsed_ms(start), "tool's own code: export missing in this build"});
#endif

  if (camera_.has_cyclic) {
    start = Clock::now();
    cyclic_table_ = Buffer<int16_t>(65536);
    if constexpr (kHaveCyclic) {
#if TOFKERN_HAVE_generate_indirect_cyclic_error_12_harmonics_lut_scalar && \
    TOFKERN_HAVE_generate_direct_cyclic_error_12_harmonics_lut_scalar
      if (camera_.cyclic_indirect)
        tofkern_generate_indirect_cyclic_error_12_harmonics_lut_scalar(cyclic_table_.data(), camera_.cyclic.data());
      else
        tofkern_generate_direct_cyclic_error_12_harmonics_lut_scalar(cyclic_table_.data(), camera_.cyclic.data());
#endif
      use_cyclic_ = true;
      setup_times_.push_back({camera_.cyclic_indirect ? "cyclic error table (indirect)" : "cyclic error table (direct)",
                              elapsed_ms(start), ""});
    } else {
      setup_times_.push_back({"cyclic error table", 0, "skipped: export missing in this build"});
    }
  }
  if (camera_.has_gradient) {
    start = Clock::now();
    gradient_map_ = Buffer<int16_t>(n);
    if constexpr (kHaveGradient) {
#if TOFKERN_HAVE_gradient_distortion_correction_map_scalar
      tofkern_gradient_distortion_correction_map_scalar(camera_.gradient.data(), gradient_map_.data(), width_, height_);
#endif
      use_gradient_ = true;
      setup_times_.push_back({"gradient map", elapsed_ms(start), ""});
    } else {
      setup_times_.push_back({"gradient map", 0, "skipped: export missing in this build"});
    }
  }
  if (camera_.has_light) {
    start = Clock::now();
    if constexpr (kHaveParallax) {
#if TOFKERN_HAVE_generate_parallax_data_for_float_vectors_scalar
      tofkern_light_position light = {camera_.light_position[0], camera_.light_position[1], camera_.light_position[2]};
      tofkern_generate_parallax_data_for_float_vectors_scalar(parallax_.data(), light, camera_.intrinsics.data(),
                                                               camera_.pixel_size, camera_.range);
#endif
      use_parallax_ = true;
      setup_times_.push_back({"parallax record", elapsed_ms(start), ""});
    } else {
      setup_times_.push_back({"parallax record", 0, "skipped: export missing in this build"});
    }
  }
}

FramePlanes Road::make_planes() const {
  const uint64_t n = pixels();
  FramePlanes p;
  p.i = Buffer<int16_t>(n);
  p.q = Buffer<int16_t>(n);
  p.phase = Buffer<int16_t>(n);
  p.confidence = Buffer<int16_t>(n);
  p.measured_phase = Buffer<int16_t>(n);
  p.vertices = Buffer<float>(3 * n);
  return p;
}

void Road::decode(const uint8_t* raw, Layout layout, FramePlanes& planes) const {
  const uint64_t n = pixels();
  // A copy with room past its end: the simd decoders read whole blocks.
  Buffer<uint8_t> frame(frame_bytes(layout, n));
  std::memcpy(frame.data(), raw, frame_bytes(layout, n));
  int16_t* i = planes.i.data();
  int16_t* q = planes.q.data();
  [[maybe_unused]] const int16_t scale = camera_.level_scale, limit = camera_.saturation_limit;
  [[maybe_unused]] const uint64_t plane16 = 2 * n, plane24 = 3 * n;
  switch (layout) {
    case Layout::generic:
#if TOFKERN_HAVE_quads_to_i_and_q_simd
      tofkern_quads_to_i_and_q_simd(reinterpret_cast<const uint16_t*>(frame.data()), i, q, n);
      return;
#else
      break;
#endif
    case Layout::tarn:
#if TOFKERN_HAVE_tarn_quads_to_i_and_q_simd
      tofkern_tarn_quads_to_i_and_q_simd(frame.data(), i, q, n);
      return;
#else
      break;
#endif
    case Layout::proto1:
#if TOFKERN_HAVE_fjord_tarn_proto1_quads_to_i_and_q_scalar
      tofkern_fjord_tarn_proto1_quads_to_i_and_q_scalar(reinterpret_cast<const uint16_t*>(frame.data()), i, q, n);
      return;
#else
      break;
#endif
    case Layout::tarn_1_1_16: {
#if TOFKERN_HAVE_tarn_1_1_16bits_quads_to_i_and_q_simd
      QuadPlanes p(frame.data(), plane16);
      tofkern_tarn_1_1_16bits_quads_to_i_and_q_simd(reinterpret_cast<const uint16_t* const*>(p.pointers), i, q, n);
      return;
#else
      break;
#endif
    }
    case Layout::tarn_1_1_24: {
#if TOFKERN_HAVE_tarn_1_1_24bits_quads_to_i_and_q_simd
      QuadPlanes p(frame.data(), plane24);
      tofkern_tarn_1_1_24bits_quads_to_i_and_q_simd(reinterpret_cast<const uint8_t* const*>(p.pointers), i, q, scale,
                                                    limit, n);
      return;
#else
      break;
#endif
    }
    case Layout::tarn_2_0_16: {
#if TOFKERN_HAVE_tarn_2_0_16bits_quads_to_i_and_q_simd
      QuadPlanes p(frame.data(), plane16);
      tofkern_tarn_2_0_16bits_quads_to_i_and_q_simd(reinterpret_cast<const uint16_t* const*>(p.pointers), i, q, scale,
                                                    limit, n);
      return;
#else
      break;
#endif
    }
    case Layout::tarn_2_0_24: {
#if TOFKERN_HAVE_tarn_2_0_24bits_quads_to_i_and_q_simd
      QuadPlanes p(frame.data(), plane24);
      tofkern_tarn_2_0_24bits_quads_to_i_and_q_simd(reinterpret_cast<const uint8_t* const*>(p.pointers), i, q, scale,
                                                    limit, n);
      return;
#else
      break;
#endif
    }
    case Layout::quill_16: {
#if TOFKERN_HAVE_quill_16bits_quads_to_i_and_q_scalar
      QuadPlanes p(frame.data(), plane16);
      tofkern_quill_16bits_quads_to_i_and_q_scalar(reinterpret_cast<const uint16_t* const*>(p.pointers), i, q, n);
      return;
#else
      break;
#endif
    }
    case Layout::quill_32: {
#if TOFKERN_HAVE_quill_32bits_quads_to_i_and_q_scalar
      QuadPlanes p(frame.data(), 2 * plane16);
      tofkern_quill_32bits_quads_to_i_and_q_scalar(reinterpret_cast<const uint16_t* const*>(p.pointers), i, q, n);
      return;
#else
      break;
#endif
    }
    case Layout::i8iq:
#if TOFKERN_HAVE_i8iq_to_i_and_q_simd
      tofkern_i8iq_to_i_and_q_simd(reinterpret_cast<const int16_t*>(frame.data()), i, q, n);
      return;
#else
      break;
#endif
    case Layout::i8cp:
#if TOFKERN_HAVE_i8cp_to_phase_and_confidence_simd
      tofkern_i8cp_to_phase_and_confidence_simd(reinterpret_cast<const uint16_t*>(frame.data()), planes.phase.data(),
                                                planes.confidence.data(), camera_.confidence_threshold, n);
      return;
#else
      break;
#endif
  }
  throw ToolError(std::string("layout '") + layout_name(layout) + "' is not available in this build of the library");
}

void Road::run(const uint8_t* raw, Layout layout, FramePlanes& planes, std::vector<StageTime>* times) const {
  const uint64_t n = pixels();
  auto start = Clock::now();
  decode(raw, layout, planes);
  times->push_back({layout == Layout::i8cp ? "decode to phase and confidence" : "decode to I and Q", elapsed_ms(start),
                    ""});

  if (layout != Layout::i8cp) {
    if (binning_) {
      start = Clock::now();
#if TOFKERN_HAVE_i_and_q_binning_simd && TOFKERN_HAVE_i_and_q_binning_scalar
      // The vector kernel of factor 2 steps over 8 columns at a time.
      if (width_ % 8 == 0)
        tofkern_i_and_q_binning_simd(planes.i.data(), planes.q.data(), planes.i.data(), planes.q.data(), 2, width_,
                                     height_);
      else
        tofkern_i_and_q_binning_scalar(planes.i.data(), planes.q.data(), planes.i.data(), planes.q.data(), 2, width_,
                                       height_);
#endif
      times->push_back({"2x2 binning", elapsed_ms(start), width_ % 8 == 0 ? "" : "scalar: width not a multiple of 8"});
    }
    start = Clock::now();
    tofkern_i_and_q_to_phase_and_confidence_simd(planes.i.data(), planes.q.data(), planes.phase.data(),
                                                 planes.confidence.data(), camera_.confidence_threshold, n);
    times->push_back({"phase and confidence", elapsed_ms(start), ""});
  }
  std::memcpy(planes.measured_phase.data(), planes.phase.data(), n * sizeof(int16_t));

  if (use_cyclic_) {
    start = Clock::now();
#if TOFKERN_HAVE_cyclic_error_correction_lut
    tofkern_cyclic_error_correction_lut(planes.phase.data(), planes.phase.data(), cyclic_table_.data(), n);
#endif
    times->push_back({"cyclic error correction", elapsed_ms(start), ""});
  }
  if (use_gradient_) {
    start = Clock::now();
#if TOFKERN_HAVE_gradient_distortion_correction_simd
    tofkern_gradient_distortion_correction_simd(planes.phase.data(), gradient_map_.data(), planes.phase.data(), n);
#endif
    times->push_back({"gradient correction", elapsed_ms(start), ""});
  }
  if (use_parallax_) {
    start = Clock::now();
#if TOFKERN_HAVE_parallax_correction_with_float_vectors_simd
    tofkern_parallax_correction_with_float_vectors_simd(planes.phase.data(), planes.phase.data(), parallax_.data(),
                                                        vectors_.data(), n);
#endif
    times->push_back({"parallax correction", elapsed_ms(start), ""});
  }
  start = Clock::now();
  vertices_of(planes.phase.data(), planes.vertices.data());
  times->push_back({"vertices", elapsed_ms(start), TOFKERN_HAVE_phase_to_vertices_float_simd
                                                          ? ""
                                                          : "phase to depth on each plane: export missing in this build"});
}

void Road::vertices_of(const int16_t* phase, float* vertices) const {
  const uint64_t n = pixels();
#if TOFKERN_HAVE_phase_to_vertices_float_simd
  tofkern_phase_to_vertices_float_simd(phase, vectors_.data(), vertices, n);
#else
  // Each coordinate plane through the depth stage, then interleaved; invalid
  // pixels keep x = y = 0 and the depth code in z.
  Buffer<float> plane(n);
  for (int axis = 0; axis < 3; ++axis) {
    tofkern_phase_to_depth_float_simd(phase, vectors_.data() + axis * n, plane.data(), n);
    for (uint64_t k = 0; k < n; ++k) {
      const bool code = phase[k] >= -32767 && phase[k] <= -32765;
      vertices[3 * k + axis] = (code && axis < 2) ? 0.0f : plane[k];
    }
  }
#endif
}

CodeCounts count_codes(const int16_t* phase, uint64_t pixels) {
  CodeCounts c;
  for (uint64_t k = 0; k < pixels; ++k) {
    switch (phase[k]) {
      case -32767: ++c.weak; break;
      case -32766: ++c.saturated; break;
      case -32765: ++c.stream_invalid; break;
      case -32764: ++c.sentinel; break;
      default: phase[k] >= 0 ? ++c.valid : ++c.other;
    }
  }
  return c;
}

void depth_millimetres(const float* vertices, uint64_t pixels, uint16_t* depth) {
  for (uint64_t k = 0; k < pixels; ++k) {
    const float z = vertices[3 * k + 2];
    if (!(z > 0)) {
      depth[k] = 0;
    } else {
      const double mm = std::nearbyint(static_cast<double>(z) * 1000.0);
      depth[k] = mm > 65535 ? 65535 : static_cast<uint16_t>(mm);
    }
  }
}

}  // namespace tofkern_cli
