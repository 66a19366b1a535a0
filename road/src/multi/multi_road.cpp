// The multi-frequency road: one tofkern_road per frequency up to corrected
// phase and confidence, then unwrapping, the optional filters and the
// outputs, the frame's rows spread over the road's threads. Where the roads
// share their bands, all of it runs band by band (the flying-pixel filter and
// what follows it over the whole frame, as it reads the rows around a pixel).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "../aligned_buffer.h"
#include "../fused/fused_road.h"
#include "../parallel.h"
#include "../road_internal.h"
#include "depth_filters.h"
#include "interleaved_vertices.h"
#include "tofkern_multi_road.h"
#include "unwrap.h"

using namespace tofkern_road_impl;

// Checks and completes a configuration, builds the unwrap plan and one sub-road per frequency,
// then turns raw frames into distance, depth, vertices and confidence. A raw frame holds the
// frequencies' frames back to back; each sub-road fills its phase and confidence planes, which are
// unwrapped into one distance plane that the filters and output loops then work on. The per-pixel
// stages run over chunks of rows, one stage after another. Only the temporal filter's mean and
// live planes carry over between frames, and the busy flag admits one processing call at a time.
struct tofkern_multi_road {
  tofkern_multi_road_config config;
  UnwrapPlan plan;
  uint32_t threads = 1;
  uint64_t width = 0, height = 0, pixels = 0;
  tofkern_road* roads[TOFKERN_MULTI_MAX_FREQUENCIES] = {};
  // Size of each frequency's slice of the raw frame; process steps through the input by these, and
  // all_bytes is their sum.
  uint64_t frame_bytes[TOFKERN_MULTI_MAX_FREQUENCIES] = {};
  uint64_t all_bytes = 0;
  AlignedBuffer<int16_t> phase[TOFKERN_MULTI_MAX_FREQUENCIES], confidence[TOFKERN_MULTI_MAX_FREQUENCIES];
  AlignedBuffer<float> rays;  // unit ray per pixel: X, Y, Z planes
  // The final distance is always in distance; unfiltered exists only with the flying filter, which
  // needs a source apart from its destination.
  AlignedBuffer<float> distance, weight, unfiltered;
  AlignedBuffer<float> mean;  // the temporal filter's state
  // One flag byte per pixel, allocated only with the temporal filter, so a null buffer tells reset
  // that there is no state to clear.
  AlignedBuffer<uint8_t> live;
  // Outputs the road owns, made on first need.
  AlignedBuffer<float> own_distance_float, own_depth_float, own_vertices, own_planar;
  AlignedBuffer<int16_t> own_distance_int16, own_depth_int16, own_confidence;
  // Set for the length of a process call; a second caller gets TOFKERN_ROAD_BUSY instead of
  // waiting.
  std::atomic<bool> busy{false};

  // Also runs when creation stops halfway, since the unique_ptr there owns the object. Slots not
  // yet filled, or beyond frequency_count, are still null and are passed on as such.
  ~tofkern_multi_road() {
    for (tofkern_road* r : roads) tofkern_road_destroy(r);
  }
};

namespace {

// check refuses any bit outside this mask, so a new output has to be added here as well as in
// process.
constexpr uint32_t kAllOutputs = TOFKERN_MULTI_OUT_DISTANCE_FLOAT | TOFKERN_MULTI_OUT_DISTANCE_INT16 |
                                 TOFKERN_MULTI_OUT_DEPTH_FLOAT | TOFKERN_MULTI_OUT_DEPTH_INT16 |
                                 TOFKERN_MULTI_OUT_VERTICES_FLOAT | TOFKERN_MULTI_OUT_PLANAR_VERTICES_FLOAT |
                                 TOFKERN_MULTI_OUT_CONFIDENCE;
// Rows of one work item of the per-pixel stages.
constexpr uint64_t kChunkRows = 16;

// Hands the code back so that callers can write return fail(...). A long message is cut to fit its
// terminator: with error_size 8, seven characters remain.
int fail(int code, const std::string& message, char* error, size_t error_size) {
  if (error && error_size > 0) {
    const size_t n = std::min(message.size(), error_size - 1);
    std::memcpy(error, message.data(), n);
    error[n] = '\0';
  }
  return code;
}

// Empties the message, so text from an earlier failure does not outlive a successful call.
int ok(char* error, size_t error_size) {
  if (error && error_size > 0) error[0] = '\0';
  return TOFKERN_ROAD_OK;
}

// The sub-roads share the projection of road 0 and their planes are combined pixel by pixel, so
// size and lens must agree. The intrinsics are compared as bytes: 0.0 and -0.0 count as different.
bool same_lens(const tofkern_road_config& a, const tofkern_road_config& b) {
  return a.width == b.width && a.height == b.height && a.lens == b.lens &&
         std::memcmp(&a.intrinsics, &b.intrinsics, sizeof a.intrinsics) == 0;
}

// The caller's configuration, its fields beyond `size` at their defaults.
tofkern_multi_road_config complete(const tofkern_multi_road_config& given) {
  tofkern_multi_road_config c;
  tofkern_multi_road_config_init(&c);
  // Copies no more than the smaller of the two sizes, so a shorter caller's struct keeps the
  // defaults set just above for its missing tail. The copy also brings in the caller's size, hence
  // the assignment after it.
  std::memcpy(&c, &given, std::min<size_t>(given.size, sizeof c));
  c.size = sizeof c;
  return c;
}

// Returns the first problem found, or an empty string. The frequencies, ranges, max_distance and
// ambiguity_margin are left to make_unwrap_plan.
std::string check(const tofkern_multi_road_config& c) {
  // Has to come first: the loop over c.roads below relies on this bound.
  if (c.frequency_count < 2 || c.frequency_count > TOFKERN_MULTI_MAX_FREQUENCIES)
    return "frequency_count must be 2 or 3, not " + std::to_string(c.frequency_count);
  if (c.outputs == 0 || (c.outputs & ~kAllOutputs) != 0) return "outputs: unknown or no output bits";
  if (c.flying_filter > 1) return "flying_filter must be 0 or 1";
  // A filter's parameters are looked at only when it is on. The conditions are written as negated
  // ranges so that NaN, which fails every comparison, is refused too.
  if (c.flying_filter) {
    if (!(std::isfinite(c.flying_a) && c.flying_a >= 0.f)) return "flying_a must be 0 or positive (metres)";
    if (!(std::isfinite(c.flying_b) && c.flying_b >= 0.f)) return "flying_b must be 0 or positive";
    if (c.flying_m < 1 || c.flying_m > 8) return "flying_m must be within 1 .. 8";
  }
  if (c.temporal_filter > 1) return "temporal_filter must be 0 or 1";
  if (c.temporal_filter) {
    if (!(c.temporal_alpha > 0.f && c.temporal_alpha <= 1.f)) return "temporal_alpha must be within (0, 1]";
    if (!(std::isfinite(c.temporal_k) && c.temporal_k > 0.f)) return "temporal_k must be positive";
    if (!(std::isfinite(c.phase_noise) && c.phase_noise > 0.f)) return "phase_noise must be positive";
  }
  // Zero passes here and is replaced in create by a tenth of the shortest range.
  if (!(std::isfinite(c.max_disagreement) && c.max_disagreement >= 0.f))
    return "max_disagreement must be 0 (the default) or positive";
  for (uint32_t k = 0; k < c.frequency_count; ++k) {
    const tofkern_road_config& r = c.roads[k];
    // A size of 0 means the entry was never initialised.
    if (r.size == 0) return "roads[" + std::to_string(k) + "]: fill it with tofkern_road_config_init";
    if (k > 0 && !same_lens(r, c.roads[0]))
      return "roads[" + std::to_string(k) + "]: size, lens and intrinsics must equal those of roads[0]";
  }
  return {};
}

// The caller's buffer wins; otherwise the road's own is allocated once and reused, so its contents
// last only until the next frame. Allocation can throw std::bad_alloc, which process catches.
template <typename T>
T* resolve(T* given, AlignedBuffer<T>& own, size_t count) {
  if (given) return given;
  if (own.data() == nullptr) own = AlignedBuffer<T>(count);
  return own.data();
}

}  // namespace

extern "C" {

void tofkern_multi_road_config_init(tofkern_multi_road_config* config) {
  // Zeroing leaves both filters off and the frequencies at 0, which make_unwrap_plan refuses, so
  // the caller has to set them.
  std::memset(config, 0, sizeof *config);
  config->size = sizeof *config;
  config->frequency_count = 2;
  // Initialises every slot, so raising frequency_count later needs no further call.
  for (tofkern_road_config& r : config->roads) tofkern_road_config_init(&r);
  config->outputs = TOFKERN_MULTI_OUT_DISTANCE_FLOAT;
  config->ambiguity_margin = 0.05f;
  config->flying_a = 0.05f;
  config->flying_b = 0.05f;
  config->flying_m = 5;
  config->temporal_alpha = 0.2f;
  config->temporal_k = 4.f;
  config->phase_noise = 1.f;
}

void tofkern_multi_road_outputs_init(tofkern_multi_road_outputs* outputs) {
  // A null pointer later means that the road supplies the buffer, if that output is configured.
  std::memset(outputs, 0, sizeof *outputs);
  outputs->size = sizeof *outputs;
}

// Writes *road only on success. Until then the unique_ptr owns everything, so each early return or
// exception frees the sub-roads made so far.
int tofkern_multi_road_create(const tofkern_multi_road_config* config, tofkern_multi_road** road, char* error,
                              size_t error_size) {
  if (!config || !road)
    return fail(TOFKERN_ROAD_INVALID_ARGUMENT, "config and road must not be NULL", error, error_size);
  // A struct may end early, but must reach at least up to the outputs field; complete fills the
  // rest with defaults.
  if (config->size < offsetof(tofkern_multi_road_config, outputs))
    return fail(TOFKERN_ROAD_INVALID_CONFIG, "size: fill the configuration with tofkern_multi_road_config_init", error,
                error_size);
  try {
    const tofkern_multi_road_config c = complete(*config);
    const std::string problem = check(c);
    if (!problem.empty()) return fail(TOFKERN_ROAD_INVALID_CONFIG, problem, error, error_size);
    auto m = std::make_unique<tofkern_multi_road>();
    m->config = c;
    const uint32_t count = c.frequency_count;
    float ranges[TOFKERN_MULTI_MAX_FREQUENCIES] = {};
    // Without a configured range, one phase turn is half a modulation wavelength: 60 MHz gives
    // 299792458 / 120e6, about 2.498 m, and 80 MHz about 1.874 m. A zero frequency gives infinity
    // here, but the plan refuses that frequency.
    for (uint32_t k = 0; k < count; ++k)
      ranges[k] = c.roads[k].range != 0.f ? c.roads[k].range
                                          : static_cast<float>(kSpeedOfLight / (2.0 * c.frequencies[k]));
    float shortest = ranges[0];
    for (uint32_t k = 1; k < count; ++k) shortest = std::min(shortest, ranges[k]);
    // For 80 and 60 MHz the default is a tenth of 1.874 m, so about 0.19 m.
    const float disagreement = c.max_disagreement > 0.f ? c.max_disagreement : 0.1f * shortest;
    std::string plan_error = make_unwrap_plan(c.frequencies, ranges, static_cast<int>(count), c.max_distance,
                                              c.ambiguity_margin, disagreement, &m->plan);
    if (!plan_error.empty()) return fail(TOFKERN_ROAD_INVALID_CONFIG, plan_error, error, error_size);

    // The first road estimates the projection; the others take it.
    for (uint32_t k = 0; k < count; ++k) {
      // Works on a copy: whatever outputs, threads and range the caller gave this sub-road are
      // overridden, since only phase and confidence are needed and the ranges must match the plan.
      tofkern_road_config r = c.roads[k];
      r.outputs = TOFKERN_ROAD_OUT_PHASE | TOFKERN_ROAD_OUT_CONFIDENCE;
      r.threads = c.threads;
      r.range = ranges[k];
      // Needs road 0 to exist already, so the loop has to run in ascending order.
      if (k > 0) r.projection = tofkern_road_projection(m->roads[0]);
      char message[400];
      const int code = tofkern_road_create(&r, &m->roads[k], message, sizeof message);
      if (code != TOFKERN_ROAD_OK) return fail(code, "roads[" + std::to_string(k) + "]: " + message, error, error_size);
      m->frame_bytes[k] = tofkern_road_frame_bytes(r.layout, r.width, r.height);
      m->all_bytes += m->frame_bytes[k];
    }
    m->threads = tofkern_road_threads(m->roads[0]);
    m->width = c.roads[0].width;
    m->height = c.roads[0].height;
    const uint64_t n = m->pixels = m->width * m->height;
    for (uint32_t k = 0; k < count; ++k) {
      m->phase[k] = AlignedBuffer<int16_t>(n);
      m->confidence[k] = AlignedBuffer<int16_t>(n);
    }
    m->distance = AlignedBuffer<float>(n);
    m->weight = AlignedBuffer<float>(n);
    if (c.flying_filter) m->unfiltered = AlignedBuffer<float>(n);
    if (c.temporal_filter) {
      m->mean = AlignedBuffer<float>(n);
      m->live = AlignedBuffer<uint8_t>(n);
      // No pixel has a history yet; reset returns the road to this state.
      std::memset(m->live.data(), 0, n);
    }
    // Unit rays (x, y, 1) / sqrt(x^2 + y^2 + 1) of the projection.
    m->rays = AlignedBuffer<float>(3 * n);
    const float* p = tofkern_road_projection(m->roads[0]);
    float* rays = m->rays.data();
    for (uint64_t i = 0; i < n; ++i) {
      const float x = p[2 * i], y = p[2 * i + 1];
      // The added 1 keeps the length at 1 or more, so the divisions are always defined. For x =
      // 0.75, y = 0 the length is 1.25 and the ray (0.6, 0, 0.8).
      const float len = std::sqrt((x * x + y * y) + 1.f);
      rays[i] = x / len;
      rays[n + i] = y / len;
      rays[2 * n + i] = 1.f / len;
    }
    *road = m.release();
    return ok(error, error_size);
  } catch (const std::bad_alloc&) {
    return fail(TOFKERN_ROAD_OUT_OF_MEMORY, "out of memory building the multi-frequency road", error, error_size);
  }
}

uint64_t tofkern_multi_road_frame_bytes(const tofkern_multi_road* road) { return road ? road->all_bytes : 0; }

// Already reduced to max_distance where that was the smaller.
double tofkern_multi_road_unambiguous_range(const tofkern_multi_road* road) {
  return road ? road->plan.unambiguous : 0.0;
}

// Clears the flags only; the old values in mean stay where they are.
void tofkern_multi_road_reset(tofkern_multi_road* road) {
  if (road && road->live.data()) std::memset(road->live.data(), 0, road->pixels);
}

void tofkern_multi_road_destroy(tofkern_multi_road* road) {
  delete road;
  tofkern_road_impl::release_idle_workers();
}

int tofkern_multi_road_process(tofkern_multi_road* road, const void* raw, uint64_t raw_bytes,
                               tofkern_multi_road_outputs* outputs, char* error, size_t error_size) {
  if (!road || !raw || !outputs)
    return fail(TOFKERN_ROAD_INVALID_ARGUMENT, "road, raw and outputs must not be NULL", error, error_size);
  if (outputs->size != sizeof *outputs)
    return fail(TOFKERN_ROAD_INVALID_ARGUMENT, "outputs: fill it with tofkern_multi_road_outputs_init", error,
                error_size);
  if (raw_bytes != road->all_bytes)
    return fail(TOFKERN_ROAD_INVALID_ARGUMENT,
                "raw frame: " + std::to_string(raw_bytes) + " bytes, not " + std::to_string(road->all_bytes) +
                    " (one frame per frequency, one after another)",
                error, error_size);
  const tofkern_multi_road_config& c = road->config;
  struct Wanted {
    uint32_t bit;
    const void* pointer;
    const char* name;
  } const wanted[] = {
      {TOFKERN_MULTI_OUT_DISTANCE_FLOAT, outputs->distance_float, "distance_float"},
      {TOFKERN_MULTI_OUT_DISTANCE_INT16, outputs->distance_int16, "distance_int16"},
      {TOFKERN_MULTI_OUT_DEPTH_FLOAT, outputs->depth_float, "depth_float"},
      {TOFKERN_MULTI_OUT_DEPTH_INT16, outputs->depth_int16, "depth_int16"},
      {TOFKERN_MULTI_OUT_VERTICES_FLOAT, outputs->vertices_float, "vertices_float"},
      {TOFKERN_MULTI_OUT_PLANAR_VERTICES_FLOAT, outputs->planar_vertices_float, "planar_vertices_float"},
      {TOFKERN_MULTI_OUT_CONFIDENCE, outputs->confidence, "confidence"},
  };
  for (const Wanted& w : wanted)
    if (w.pointer && !(c.outputs & w.bit))
      return fail(TOFKERN_ROAD_INVALID_ARGUMENT, std::string("outputs.") + w.name + " is not a configured output",
                  error, error_size);
  bool expected = false;
  if (!road->busy.compare_exchange_strong(expected, true))
    return fail(TOFKERN_ROAD_BUSY, "another thread is processing a frame on this road", error, error_size);
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag.store(false); }
  } release{road->busy};

  const uint64_t n = road->pixels, w = road->width, h = road->height;
  const uint32_t count = c.frequency_count;
  tofkern_multi_road_outputs out = *outputs;
  try {
    if (c.outputs & TOFKERN_MULTI_OUT_DISTANCE_FLOAT)
      out.distance_float = resolve(out.distance_float, road->own_distance_float, n);
    if (c.outputs & TOFKERN_MULTI_OUT_DISTANCE_INT16)
      out.distance_int16 = resolve(out.distance_int16, road->own_distance_int16, n);
    if (c.outputs & TOFKERN_MULTI_OUT_DEPTH_FLOAT) out.depth_float = resolve(out.depth_float, road->own_depth_float, n);
    if (c.outputs & TOFKERN_MULTI_OUT_DEPTH_INT16) out.depth_int16 = resolve(out.depth_int16, road->own_depth_int16, n);
    if (c.outputs & TOFKERN_MULTI_OUT_VERTICES_FLOAT)
      out.vertices_float = resolve(out.vertices_float, road->own_vertices, 3 * n);
    if (c.outputs & TOFKERN_MULTI_OUT_PLANAR_VERTICES_FLOAT)
      out.planar_vertices_float = resolve(out.planar_vertices_float, road->own_planar, 3 * n);
    if (c.outputs & TOFKERN_MULTI_OUT_CONFIDENCE)
      out.confidence = resolve(out.confidence, road->own_confidence, count * n);
  } catch (const std::bad_alloc&) {
    return fail(TOFKERN_ROAD_OUT_OF_MEMORY, "out of memory for the outputs", error, error_size);
  }

  const uint8_t* frames[TOFKERN_MULTI_MAX_FREQUENCIES] = {};
  const uint8_t* bytes = static_cast<const uint8_t*>(raw);
  for (uint32_t k = 0; k < count; ++k) {
    frames[k] = bytes;
    bytes += road->frame_bytes[k];
  }
  UnwrapInput in{};
  for (uint32_t k = 0; k < count; ++k) {
    in.phase[k] = road->phase[k].data();
    in.confidence[k] = road->confidence[k].data();
  }
  float* unwrapped = c.flying_filter ? road->unfiltered.data() : road->distance.data();
  const float* rays = road->rays.data();

  // The filters and the outputs of pixels [b, e). One plain loop per output,
  // each with a select in place of a branch, so each vectorises on its own. A
  // code keeps its value in z and zeroes x and y.
  auto finish = [&](uint64_t b, uint64_t e) {
    float* d = road->distance.data();
    if (c.temporal_filter)
      smooth_over_time(d, road->weight.data(), road->mean.data(), road->live.data(), b, e, c.temporal_alpha,
                       c.temporal_k, c.phase_noise);
    const float* rx = rays;
    const float* ry = rays + n;
    const float* rz = rays + 2 * n;
    if (out.distance_float) std::memcpy(out.distance_float + b, d + b, (e - b) * sizeof(float));
    if (out.distance_int16)
      for (uint64_t i = b; i < e; ++i) out.distance_int16[i] = millimetres_of(d[i]);
    float* z = out.depth_float             ? out.depth_float
               : out.planar_vertices_float ? out.planar_vertices_float + 2 * n
                                           : nullptr;
    std::vector<float> z_of_chunk;
    if (!z && (out.depth_int16 || out.vertices_float)) {
      z_of_chunk.resize(e - b);
      z = z_of_chunk.data() - b;
    }
    if (z)
      for (uint64_t i = b; i < e; ++i) z[i] = code_or(d[i], d[i], d[i] * rz[i]);
    if (out.depth_float && out.planar_vertices_float)
      std::memcpy(out.planar_vertices_float + 2 * n + b, z + b, (e - b) * sizeof(float));
    if (out.depth_int16)
      for (uint64_t i = b; i < e; ++i) out.depth_int16[i] = millimetres_of(z[i]);
    if (out.planar_vertices_float) {
      float* px = out.planar_vertices_float;
      float* py = out.planar_vertices_float + n;
      for (uint64_t i = b; i < e; ++i) px[i] = code_or(d[i], 0.f, d[i] * rx[i]);
      for (uint64_t i = b; i < e; ++i) py[i] = code_or(d[i], 0.f, d[i] * ry[i]);
    }
    if (out.vertices_float) interleaved_vertices(d, rx, ry, z, out.vertices_float, b, e);
    if (out.confidence)
      for (uint32_t k = 0; k < count; ++k)
        std::memcpy(out.confidence + k * n + b, road->confidence[k].data() + b, (e - b) * sizeof(int16_t));
  };

  const tofkern_road& first = *road->roads[0];
  bool same_bands = true;
  for (uint32_t k = 1; k < count; ++k) same_bands = same_bands && road->roads[k]->band_rows == first.band_rows;
  if (same_bands) {
    // Band by band: every frequency's road over the band, then the unwrapping
    // (and, without the flying-pixel filter, which reads the rows around,
    // the outputs) while the band's planes of every frequency are in cache.
    Targets targets[TOFKERN_MULTI_MAX_FREQUENCIES];
    for (uint32_t k = 0; k < count; ++k) {
      targets[k].phase = road->phase[k].data();
      targets[k].confidence = road->confidence[k].data();
      targets[k].read_again = true;
    }
    parallel_for(
        first.bands, frame_team(first),
        [&](uint64_t band, uint32_t thread) {
          for (uint32_t k = 0; k < count; ++k)
            run_band(*road->roads[k], band, frames[k], targets[k], road->roads[k]->band_planes[thread]);
          const uint64_t b = first.band_start_row(band) * w, e = b + first.band_row_count(band) * w;
          unwrap_vector(road->plan, in, b, e, unwrapped, road->weight.data());
          if (!c.flying_filter) finish(b, e);
        },
        fused::streaming_stores_done);
    if (!c.flying_filter) {
      *outputs = out;
      return ok(error, error_size);
    }
  } else {
    for (uint32_t k = 0; k < count; ++k) {
      tofkern_road_outputs o;
      tofkern_road_outputs_init(&o);
      o.phase = road->phase[k].data();
      o.confidence = road->confidence[k].data();
      char message[400];
      const int code = tofkern_road_process(road->roads[k], frames[k], road->frame_bytes[k], &o, message,
                                            sizeof message);
      if (code != TOFKERN_ROAD_OK)
        return fail(code, "frequency " + std::to_string(k) + ": " + message, error, error_size);
    }
  }

  const uint64_t chunks = (h + kChunkRows - 1) / kChunkRows;
  auto rows_of = [&](uint64_t chunk, uint64_t* r0, uint64_t* r1) {
    *r0 = chunk * kChunkRows;
    *r1 = std::min(h, *r0 + kChunkRows);
  };
  if (!same_bands)
    parallel_for(chunks, road->threads, [&](uint64_t chunk, uint32_t) {
      uint64_t r0, r1;
      rows_of(chunk, &r0, &r1);
      unwrap_vector(road->plan, in, r0 * w, r1 * w, unwrapped, road->weight.data());
    });
  if (c.flying_filter)
    parallel_for(chunks, road->threads, [&](uint64_t chunk, uint32_t) {
      uint64_t r0, r1;
      rows_of(chunk, &r0, &r1);
      mark_flying_pixels(unwrapped, road->distance.data(), w, h, r0, r1, c.flying_a, c.flying_b, c.flying_m);
    });
  parallel_for(chunks, road->threads, [&](uint64_t chunk, uint32_t) {
    uint64_t r0, r1;
    rows_of(chunk, &r0, &r1);
    finish(r0 * w, r1 * w);
  });
  *outputs = out;
  return ok(error, error_size);
}

}  // extern "C"
