#include "road.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>

#include "output.h"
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
};

const LayoutInfo kLayouts[] = {
    {"generic", 8},
    {"tarn", 12},
    {"proto1", 8},
    {"tarn-1.1-16", 8},
    {"tarn-1.1-24", 12},
    {"tarn-2.0-16", 8},
    {"tarn-2.0-24", 12},
    {"quill-16", 8},
    {"quill-32", 16},
    {"i8iq", 0},
    {"i8cp", 0},
};

const LayoutInfo& info(Layout layout) { return kLayouts[static_cast<int>(layout)]; }

// The four quad planes of a frame that stores them one after the other, each
// copied into its own aligned, padded buffer: the decoders that take plane
// pointers read whole blocks past each plane's end, and some need aligned
// planes.
class QuadPlanes {
 public:
  // No planes when `plane_bytes` is 0.
  QuadPlanes(const uint8_t* raw, uint64_t plane_bytes) {
    if (plane_bytes == 0) return;
    for (int j = 0; j < 4; ++j) {
      plane_[j] = Buffer<uint8_t>(plane_bytes);
      std::memcpy(plane_[j].data(), raw + j * plane_bytes, plane_bytes);
      bytes_[j] = plane_[j].data();
      words_[j] = reinterpret_cast<const uint16_t*>(plane_[j].data());
    }
  }
  const uint8_t* const* bytes() const { return bytes_; }
  const uint16_t* const* words() const { return words_; }

 private:
  Buffer<uint8_t> plane_[4];
  const uint8_t* bytes_[4] = {};
  const uint16_t* words_[4] = {};
};

}  // namespace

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

Road::Road(const Camera& camera, uint64_t width, uint64_t height, bool binning)
    : camera_(camera), width_(width), height_(height), binning_(binning) {
  const uint64_t n = pixels();
  if (binning_ && (width_ % 2 != 0 || height_ % 2 != 0))
    throw ToolError("2x2 binning needs an even width and height");

  // The ray of every pixel with the lens distortion removed, then the
  // factors that turn a phase into a point.
  auto start = Clock::now();
  projection_ = Buffer<float>(2 * n);
  const float* f = camera_.intrinsics.data();
  const tofkern_intrinsics record = {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10]};
  tofkern_radial_to_cartesian_projection_estimate_scalar(projection_.data(), &record, width_, height_);
  setup_times_.push_back({"projection estimate", elapsed_ms(start), ""});

  start = Clock::now();
  vectors_ = Buffer<float>(3 * n);
  tofkern_radial_to_cartesian_vector_field_float_scalar(projection_.data(), vectors_.data(), camera_.range, n);
  setup_times_.push_back({"vector field", elapsed_ms(start), ""});

  if (camera_.has_cyclic) {
    start = Clock::now();
    cyclic_table_ = Buffer<int16_t>(65536);
    if (camera_.cyclic_indirect)
      tofkern_generate_indirect_cyclic_error_12_harmonics_lut_scalar(cyclic_table_.data(), camera_.cyclic.data());
    else
      tofkern_generate_direct_cyclic_error_12_harmonics_lut_scalar(cyclic_table_.data(), camera_.cyclic.data());
    setup_times_.push_back({camera_.cyclic_indirect ? "cyclic error table (indirect)" : "cyclic error table (direct)",
                            elapsed_ms(start), ""});
  }
  if (camera_.has_gradient) {
    start = Clock::now();
    gradient_map_ = Buffer<int16_t>(n);
    tofkern_gradient_distortion_correction_map_scalar(camera_.gradient.data(), gradient_map_.data(), width_, height_);
    setup_times_.push_back({"gradient map", elapsed_ms(start), ""});
  }
  if (camera_.has_light) {
    start = Clock::now();
    const tofkern_light_position light = {camera_.light_position[0], camera_.light_position[1],
                                          camera_.light_position[2]};
    tofkern_generate_parallax_data_for_float_vectors_scalar(parallax_.data(), light, camera_.intrinsics.data(),
                                                             camera_.pixel_size, camera_.range);
    setup_times_.push_back({"parallax record", elapsed_ms(start), ""});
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
  p.scratch = Buffer<int16_t>(n);
  p.vertices = Buffer<float>(3 * n);
  return p;
}

double Road::decode(const uint8_t* raw, Layout layout, FramePlanes& planes) const {
  const uint64_t n = pixels();
  // A copy with room past its end, kept from frame to frame: the simd
  // decoders read whole blocks. Layouts passed as four plane pointers get
  // each plane in its own aligned buffer.
  const uint64_t bytes_per_frame = frame_bytes(layout, n);
  if (planes.raw.size() != bytes_per_frame) planes.raw = Buffer<uint8_t>(bytes_per_frame);
  std::memcpy(planes.raw.data(), raw, bytes_per_frame);
  const uint8_t* bytes = planes.raw.data();
  const uint16_t* words = reinterpret_cast<const uint16_t*>(bytes);
  const bool four_planes = layout == Layout::tarn_1_1_16 || layout == Layout::tarn_1_1_24 ||
                           layout == Layout::tarn_2_0_16 || layout == Layout::tarn_2_0_24 ||
                           layout == Layout::quill_16 || layout == Layout::quill_32;
  const QuadPlanes p(bytes, four_planes ? bytes_per_frame / 4 : 0);
  int16_t* i = planes.i.data();
  int16_t* q = planes.q.data();
  const int16_t scale = camera_.level_scale, limit = camera_.saturation_limit;

  const auto start = Clock::now();
  switch (layout) {
    case Layout::generic:
      tofkern_quads_to_i_and_q_simd(words, i, q, n);
      break;
    case Layout::tarn:
      tofkern_tarn_quads_to_i_and_q_simd(bytes, i, q, n);
      break;
    case Layout::proto1:
      tofkern_fjord_tarn_proto1_quads_to_i_and_q_scalar(words, i, q, n);
      break;
    case Layout::tarn_1_1_16:
      tofkern_tarn_1_1_16bits_quads_to_i_and_q_simd(p.words(), i, q, n);
      break;
    case Layout::tarn_1_1_24:
      tofkern_tarn_1_1_24bits_quads_to_i_and_q_simd(p.bytes(), i, q, scale, limit, n);
      break;
    case Layout::tarn_2_0_16:
      tofkern_tarn_2_0_16bits_quads_to_i_and_q_simd(p.words(), i, q, scale, limit, n);
      break;
    case Layout::tarn_2_0_24:
      tofkern_tarn_2_0_24bits_quads_to_i_and_q_simd(p.bytes(), i, q, scale, limit, n);
      break;
    case Layout::quill_16:
      tofkern_quill_16bits_quads_to_i_and_q_scalar(p.words(), i, q, n);
      break;
    case Layout::quill_32:
      tofkern_quill_32bits_quads_to_i_and_q_scalar(p.words(), i, q, n);
      break;
    case Layout::i8iq:
      tofkern_i8iq_to_i_and_q_simd(reinterpret_cast<const int16_t*>(bytes), i, q, n);
      break;
    case Layout::i8cp:
      tofkern_i8cp_to_phase_and_confidence_simd(words, planes.measured_phase.data(), planes.confidence.data(),
                                                camera_.confidence_threshold, n);
      break;
  }
  return elapsed_ms(start);
}

void Road::run(const uint8_t* raw, Layout layout, FramePlanes& planes, std::vector<StageTime>* times) const {
  const uint64_t n = pixels();
  times->push_back({layout == Layout::i8cp ? "decode to phase and confidence" : "decode to I and Q",
                    decode(raw, layout, planes), ""});
  auto start = Clock::now();

  if (layout != Layout::i8cp) {
    if (binning_) {
      start = Clock::now();
      // In place: every block is read whole before it is written. The vector
      // kernel of factor 2 steps over 8 columns at a time.
      const bool simd = width_ % 8 == 0;
      (simd ? tofkern_i_and_q_binning_simd : tofkern_i_and_q_binning_scalar)(
          planes.i.data(), planes.q.data(), planes.i.data(), planes.q.data(), 2, width_, height_);
      times->push_back({"2x2 binning", elapsed_ms(start), simd ? "" : "scalar: width not a multiple of 8"});
    }
    start = Clock::now();
    tofkern_i_and_q_to_phase_and_confidence_simd(planes.i.data(), planes.q.data(), planes.measured_phase.data(),
                                                 planes.confidence.data(), camera_.confidence_threshold, n);
    times->push_back({"phase and confidence", elapsed_ms(start), ""});
  }

  // Each correction writes a buffer other than the one it reads: the simd
  // stages store with non-temporal writes, and writing in place would evict
  // each cache line that the next block is about to read (six times slower).
  // Invalid-pixel codes pass through every correction.
  const int16_t* from = planes.measured_phase.data();
  Buffer<int16_t>* to = &planes.phase;
  Buffer<int16_t>* spare = &planes.scratch;
  auto next = [&] {
    from = to->data();
    std::swap(to, spare);
  };
  if (camera_.has_cyclic) {
    start = Clock::now();
    tofkern_cyclic_error_correction_lut(from, to->data(), cyclic_table_.data(), n);
    times->push_back({"cyclic error correction", elapsed_ms(start), ""});
    next();
  }
  if (camera_.has_gradient) {
    start = Clock::now();
    tofkern_gradient_distortion_correction_simd(from, gradient_map_.data(), to->data(), n);
    times->push_back({"gradient correction", elapsed_ms(start), ""});
    next();
  }
  if (camera_.has_light) {
    start = Clock::now();
    tofkern_parallax_correction_with_float_vectors_simd(from, to->data(), parallax_.data(), vectors_.data(), n);
    times->push_back({"parallax correction", elapsed_ms(start), ""});
    next();
  }
  // The corrected phase ends in planes.phase.
  if (from == planes.measured_phase.data())
    std::memcpy(planes.phase.data(), from, n * sizeof(int16_t));
  else if (from == planes.scratch.data())
    std::swap(planes.phase, planes.scratch);

  start = Clock::now();
  vertices_of(planes.phase.data(), planes.vertices.data());
  times->push_back({"vertices", elapsed_ms(start), ""});
}

void Road::vertices_of(const int16_t* phase, float* vertices) const {
  tofkern_phase_to_vertices_float_simd(phase, vectors_.data(), vertices, pixels());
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
