#include "road.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>

#include "depth_rules.h"
#include "did_you_mean.h"
#include "output.h"
#include "tofkern.h"

namespace tofkern_cli {

namespace {

constexpr double kSpeedOfLight = 299792458.0;  // m/s

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a stage does not distort its
// duration.
double elapsed_ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

struct LayoutInfo {
  const char* name;
  uint64_t bytes_per_pixel;  // 0: blocks of 8 pixels, 32 bytes each
};

// Indexed by the value of Layout, so the entries must keep the order of the enumeration. A new
// layout needs its entry here at the same position, and its own case in road_layout.
const LayoutInfo kLayouts[] = {
    {"generic", 8},      {"tarn", 12},    {"proto1", 8},    {"tarn-1.1-16", 8}, {"tarn-1.1-24", 12}, {"tarn-2.0-16", 8},
    {"tarn-2.0-24", 12}, {"quill-16", 8}, {"quill-32", 16}, {"i8iq", 0},        {"i8cp", 0},
};

const LayoutInfo& info(Layout layout) { return kLayouts[static_cast<int>(layout)]; }

// Maps by name rather than by value, so the tool's enumeration need not be numbered like the
// library's. A value outside the enumeration falls through to TOFKERN_ROAD_LAYOUTS.
uint32_t road_layout(Layout layout) {
  switch (layout) {
    case Layout::generic:
      return TOFKERN_ROAD_LAYOUT_GENERIC;
    case Layout::tarn:
      return TOFKERN_ROAD_LAYOUT_TARN;
    case Layout::proto1:
      return TOFKERN_ROAD_LAYOUT_PROTO1;
    case Layout::tarn_1_1_16:
      return TOFKERN_ROAD_LAYOUT_TARN_1_1_16;
    case Layout::tarn_1_1_24:
      return TOFKERN_ROAD_LAYOUT_TARN_1_1_24;
    case Layout::tarn_2_0_16:
      return TOFKERN_ROAD_LAYOUT_TARN_2_0_16;
    case Layout::tarn_2_0_24:
      return TOFKERN_ROAD_LAYOUT_TARN_2_0_24;
    case Layout::quill_16:
      return TOFKERN_ROAD_LAYOUT_QUILL_16;
    case Layout::quill_32:
      return TOFKERN_ROAD_LAYOUT_QUILL_32;
    case Layout::i8iq:
      return TOFKERN_ROAD_LAYOUT_I8IQ;
    case Layout::i8cp:
      return TOFKERN_ROAD_LAYOUT_I8CP;
  }
  return TOFKERN_ROAD_LAYOUTS;
}

// The stages the road runs for this camera, for the log.
std::string stage_list(const Camera& camera, Layout layout, bool binning) {
  std::string s = layout == Layout::i8cp ? "decode to phase and confidence" : "decode to I and Q";
  if (binning && layout != Layout::i8cp) s += ", 2x2 binning";
  if (layout != Layout::i8cp) s += ", phase and confidence";
  if (camera.has_cyclic) s += ", cyclic error correction";
  if (camera.phase_offset != 0) s += ", phase offset";
  if (camera.has_gradient) s += ", gradient correction";
  if (camera.has_light) s += ", parallax correction";
  return s + ", vertices";
}

}  // namespace

// The list is built at the first call and kept for the life of the program, so the returned
// reference stays valid.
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
  throw ToolError("unknown layout '" + name + "'" + did_you_mean(name, layout_names()) + " (known layouts: " + known +
                  ")");
}

const char* layout_name(Layout layout) { return info(layout).name; }

uint64_t frame_bytes(Layout layout, uint64_t pixels) {
  const uint64_t per_pixel = info(layout).bytes_per_pixel;
  // Block layouts round up to whole blocks of 8 pixels: 9 pixels give (9 + 7) / 8 = 2 blocks, or
  // 64 bytes. The division has to come before the multiplication by 32 for this rounding to work.
  return per_pixel ? per_pixel * pixels : (pixels + 7) / 8 * 32;
}

tofkern_road_config road_config(const Camera& camera, Layout layout, uint64_t width, uint64_t height, bool binning,
                                unsigned threads, float range, bool measured_phase, bool vertices) {
  tofkern_road_config c = tofkern::Road::default_config();
  c.layout = road_layout(layout);
  c.width = width;
  c.height = height;
  c.threads = threads;
  const float* f = camera.intrinsics.data();
  c.intrinsics = {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10]};
  c.range = range > 0.f ? range : camera.range;
  c.confidence_threshold = camera.confidence_threshold;
  c.level_scale = camera.level_scale;
  c.saturation_limit = camera.saturation_limit;
  c.binning = binning && layout != Layout::i8cp ? 2 : 1;
  if (camera.has_cyclic) {
    c.cyclic_model = camera.cyclic_four_terms ? TOFKERN_ROAD_CYCLIC_4_TERMS
                     : camera.cyclic_indirect ? TOFKERN_ROAD_CYCLIC_INDIRECT_12
                                              : TOFKERN_ROAD_CYCLIC_DIRECT_12;
    std::copy(camera.cyclic.begin(), camera.cyclic.end(), c.cyclic_coefficients);
  }
  // |phase_offset| <= pi: at most 16384 counts.
  c.phase_offset = static_cast<int16_t>(std::lround(static_cast<double>(camera.phase_offset) * (32768 / 6.283185307179586)));
  if (camera.has_gradient) {
    c.gradient = 1;
    std::copy(camera.gradient.begin(), camera.gradient.end(), c.gradient_coefficients);
  }
  if (camera.has_light) {
    c.parallax = 1;
    c.light_position = {camera.light_position[0], camera.light_position[1], camera.light_position[2]};
    c.pixel_size = camera.pixel_size;
  }
  // The depth plane is the product of each phase with the vector field's Z
  // plane, the same single multiplication as the vertices' z: the same bits.
  c.outputs = TOFKERN_ROAD_OUT_PHASE | TOFKERN_ROAD_OUT_CONFIDENCE |
              (vertices ? TOFKERN_ROAD_OUT_VERTICES_FLOAT : TOFKERN_ROAD_OUT_DEPTH_FLOAT) |
              (measured_phase ? TOFKERN_ROAD_OUT_MEASURED_PHASE : 0u);
  return c;
}

// Sets up everything that does not depend on frame content, so that a bad camera fails here and
// not at the first frame. A camera with frequencies forces vertices_ on, because its road is
// configured to put out vertices and not a separate z plane.
Road::Road(const Camera& camera, uint64_t width, uint64_t height, bool binning, unsigned threads, Layout layout,
           bool measured_phase, bool vertices)
    : camera_(camera),
      width_(width),
      height_(height),
      binning_(binning),
      threads_(threads),
      measured_phase_(measured_phase),
      vertices_(vertices || !camera.frequencies.empty()),
      layout_(layout) {
  // Tested whatever the layout, even for i8cp which is not binned, since a later frame may come in
  // a layout that is.
  if (binning_ && (width_ % 2 != 0 || height_ % 2 != 0)) throw ToolError("2x2 binning needs an even width and height");
  if (!camera_.frequencies.empty()) {
    const auto start = Clock::now();
    tofkern_multi_road_config c = tofkern::MultiRoad::default_config();
    c.frequency_count = static_cast<uint32_t>(camera_.frequencies.size());
    c.threads = threads_;
    c.outputs = TOFKERN_MULTI_OUT_VERTICES_FLOAT | TOFKERN_MULTI_OUT_DISTANCE_FLOAT | TOFKERN_MULTI_OUT_CONFIDENCE;
    for (uint32_t k = 0; k < c.frequency_count; ++k) {
      c.frequencies[k] = camera_.frequencies[k];
      // Each frequency has its own range, half the wavelength of its modulation: at 20 MHz,
      // 299792458 / (2 * 20000000) is about 7.49 m. The layout is the same for all of them, which
      // is why run accepts no other.
      c.roads[k] = road_config(camera_, layout, width_, height_, binning_, threads_,
                               static_cast<float>(kSpeedOfLight / (2 * camera_.frequencies[k])));
    }
    try {
      multi_ = std::make_unique<tofkern::MultiRoad>(c);
    } catch (const tofkern::RoadError& e) {
      throw ToolError(std::string("camera: ") + e.what());
    }
    setup_times_.push_back({"projection estimate and the tables of every frequency", elapsed_ms(start),
                            std::to_string(c.frequency_count) + " frequencies, unambiguous to " +
                                std::to_string(multi_->unambiguous_range()).substr(0, 5) + " m"});
    // road_ stays empty in this mode; run and vertices_of test multi_ before they would reach
    // road_for.
    return;
  }
  road_for(layout);
}

// An empty frequency list counts as one frame. For example, 640x480 in the generic layout is
// 2457600 bytes, and three frequencies need 7372800.
uint64_t Road::raw_bytes(Layout layout) const {
  return frame_bytes(layout, pixels()) * std::max<uint64_t>(1, camera_.frequencies.size());
}

// Holds one road at a time and returns it while the layout stays the same. Alternating between
// layouts therefore rebuilds the tables at every switch and adds an entry to setup_times_ each
// time. A returned reference is valid only until a call with another layout.
tofkern::Road& Road::road_for(Layout layout) const {
  // layout_ is already set before the first road exists, so the pointer has to be tested as well.
  if (road_ && layout == layout_) return *road_;
  tofkern_road_config c = road_config(camera_, layout, width_, height_, binning_, threads_, 0.f, measured_phase_,
                                      vertices_);
  // The projection does not depend on the raw layout, so a rebuild takes it from the current road;
  // null makes the library estimate it.
  c.projection = road_ ? road_->projection() : nullptr;
  const auto start = Clock::now();
  // Built beside the current road, which must stay alive while its projection is in use. If
  // construction throws, road_ and layout_ still match each other.
  std::unique_ptr<tofkern::Road> made;
  try {
    made = std::make_unique<tofkern::Road>(c);
  } catch (const tofkern::RoadError& e) {
    throw ToolError(std::string("camera: ") + e.what());
  }
  const bool estimated = c.projection == nullptr;
  std::string tables = estimated ? "projection estimate" : "tables";
  tables += std::string(camera_.has_cyclic ? (camera_.cyclic_indirect ? ", cyclic error table (indirect)"
                                                                      : ", cyclic error table (direct)")
                                           : "") +
            (camera_.has_gradient ? ", gradient map" : "") + (camera_.has_light ? ", parallax record" : "") +
            ", vector field";
  setup_times_.push_back({tables, elapsed_ms(start),
                          "road for " + std::string(layout_name(layout)) + " on " + std::to_string(made->threads()) +
                              " thread" + (made->threads() == 1 ? "" : "s")});
  road_ = std::move(made);
  layout_ = layout;
  return *road_;
}

// Allocates only the planes this road fills. The others stay empty, and run passes their data
// pointers on to the library as they are.
FramePlanes Road::make_planes() const {
  const uint64_t n = pixels();
  FramePlanes p;
  p.phase = Buffer<int16_t>(n);
  p.confidence = Buffer<int16_t>(n);
  if (measured_phase_) p.measured_phase = Buffer<int16_t>(n);
  if (vertices_)
    p.vertices = Buffer<float>(3 * n);
  else
    p.z = Buffer<float>(n);
  return p;
}

// The planes should come from make_planes of the same Road, so that their sizes and the choice of
// vertices or z agree with the configuration. `times` must not be null, and gets its entry only
// when the frame succeeds.
void Road::run(const uint8_t* raw, Layout layout, FramePlanes& planes, std::vector<StageTime>* times) const {
  if (multi_) {
    if (layout != layout_) throw ToolError("a camera of several frequencies reads one layout per run");
    tofkern_multi_road_outputs o = tofkern::MultiRoad::no_outputs();
    o.vertices_float = planes.vertices.data();
    const auto start = Clock::now();
    try {
      multi_->process(raw, raw_bytes(layout), o);
    } catch (const tofkern::RoadError& e) {
      throw ToolError(e.what());
    }
    const uint64_t n = pixels();
    // Confidence and distance have no destination set above, so they are read through the pointers
    // that the library leaves in `o`.
    std::memcpy(planes.confidence.data(), o.confidence, n * sizeof(int16_t));
    for (uint64_t i = 0; i < n; ++i) {
      const float d = o.distance_float[i];
      // A passed phase code -1 .. -4 back to -32767 .. -32764; a failed unwrap
      // or a flying pixel to -32768, no phase code of a single frequency.
      planes.phase[i] = d >= 0.f ? int16_t{0}
                        : (d == -1.f || d == -2.f || d == -3.f || d == -4.f)
                            ? static_cast<int16_t>(-32768 - static_cast<int32_t>(d))
                            : int16_t{-32768};
    }
    if (planes.measured_phase.data())
      std::memcpy(planes.measured_phase.data(), planes.phase.data(), n * sizeof(int16_t));
    times->push_back({"road of one frame at " + std::to_string(camera_.frequencies.size()) + " frequencies, unwrapped",
                      elapsed_ms(start), ""});
    return;
  }
  // Fetched before the clock starts, so that building tables for a new layout counts as setup and
  // not as frame time.
  tofkern::Road& road = road_for(layout);
  tofkern_road_outputs o = tofkern::Road::no_outputs();
  o.measured_phase = planes.measured_phase.data();  // null when not asked for
  o.phase = planes.phase.data();
  o.confidence = planes.confidence.data();
  o.vertices_float = planes.vertices.data();
  o.depth_float = planes.z.data();
  const auto start = Clock::now();
  try {
    road.process(raw, frame_bytes(layout, pixels()), o);
  } catch (const tofkern::RoadError& e) {
    throw ToolError(e.what());
  }
  times->push_back({"road of one frame: " + stage_list(camera_, layout, binning_), elapsed_ms(start),
                    "bands on " + std::to_string(road.threads()) + " thread" + (road.threads() == 1 ? "" : "s")});
}

// The plane must hold pixels() phases, and `vertices` needs room for three floats per pixel.
void Road::vertices_of(const int16_t* phase, float* vertices) const {
  if (multi_) throw ToolError("the vertices of one phase plane need a camera of one frequency");
  // Made here, not with the tables: a run of `process` never needs it, and
  // at 4096x4096 it is 200 MB.
  std::call_once(vectors_made_, [&] {
    vectors_ = Buffer<float>(3 * pixels());
    // Passing layout_ returns the current road without a rebuild. The field depends on the
    // projection and the camera's range but not on the layout, so making it once is enough even if
    // the road is replaced later.
    tofkern_radial_to_cartesian_vector_field_float_scalar(road_for(layout_).projection(), vectors_.data(),
                                                          camera_.range, pixels());
  });
  tofkern_phase_to_vertices_float_simd(phase, vectors_.data(), vertices, pixels());
}

// Each pixel adds to exactly one counter, so the counters sum to `pixels`. Negative values without
// a case of their own, including the -32768 of a failed unwrap, go to `other`.
CodeCounts count_codes(const int16_t* phase, uint64_t pixels) {
  CodeCounts c;
  for (uint64_t k = 0; k < pixels; ++k) {
    switch (phase[k]) {
      case -32767:
        ++c.weak;
        break;
      case -32766:
        ++c.saturated;
        break;
      case -32765:
        ++c.stream_invalid;
        break;
      case -32764:
        ++c.sentinel;
        break;
      default:
        phase[k] >= 0 ? ++c.valid : ++c.other;
    }
  }
  return c;
}

void depth_millimetres(const float* vertices, uint64_t pixels, uint16_t* depth) {
  // z is the third of the three floats stored for each pixel.
  for (uint64_t k = 0; k < pixels; ++k) depth[k] = millimetres(vertices[3 * k + 2]);
}

}  // namespace tofkern_cli
