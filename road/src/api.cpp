// The C functions: arguments checked, errors copied into the caller's
// buffer, no exception crossing the boundary.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "fused/fused_road.h"
#include "parallel.h"
#include "road_internal.h"

using namespace tofkern_road_impl;

namespace {

constexpr uint64_t kMinPixelsPerThread = 65536;

// Returns the error's code so that a caller can report and return in one expression. A message
// longer than the buffer is cut to error_size - 1 bytes, leaving room for the terminator: a buffer
// of 8 gets 7 characters. With a null buffer or size 0 only the code is passed on.
int report(const RoadError& e, char* error, size_t error_size) {
  if (error && error_size > 0) {
    const size_t n = std::min(e.message.size(), error_size - 1);
    std::memcpy(error, e.message.data(), n);
    error[n] = '\0';
  }
  return e.code;
}

// Empties the buffer on success, so a message left from an earlier failed call cannot be taken for
// a new one.
int ok(char* error, size_t error_size) {
  if (error && error_size > 0) error[0] = '\0';
  return TOFKERN_ROAD_OK;
}

// Makes one thread's set of planes, sized for a full band; a shorter last band uses only part of
// them. An AlignedBuffer may throw std::bad_alloc here, which tofkern_road_create catches.
void allocate_band_planes(const tofkern_road& road, BandPlanes& p) {
  const tofkern_road_config& c = road.config;
  const uint64_t m = road.band_rows * c.width;
  const uint32_t o = c.outputs;
  const LayoutInfo& l = layout_info(c.layout);
  // A sample_bytes of 0 selects the block formula, 32 bytes per started block of 8 pixels: m =
  // 1001 gives 126 blocks, 4032 bytes.
  const uint64_t raw_slice = l.sample_bytes ? m * l.sample_bytes : (m + 7) / 8 * 32;
  // Four slices in one buffer. Each is padded by kTail and then rounded up to kAlignment, so every
  // slice starts on a 64-byte boundary and has at least 128 spare bytes behind it. A raw_slice of
  // 1000 becomes 1152, 4608 bytes for the four.
  p.raw = AlignedBuffer<uint8_t>(4 * ((raw_slice + kTail + kAlignment - 1) / kAlignment * kAlignment));
  if (c.layout != TOFKERN_ROAD_LAYOUT_I8CP) {
    p.i = AlignedBuffer<int16_t>(m);
    p.q = AlignedBuffer<int16_t>(m);
  }
  p.measured_phase = AlignedBuffer<int16_t>(m);
  p.confidence = AlignedBuffer<int16_t>(m);
  p.ping = AlignedBuffer<int16_t>(m);
  p.pong = AlignedBuffer<int16_t>(m);
  p.phase = AlignedBuffer<int16_t>(m);
  // The UV output gets a float depth plane even when float depth itself is not configured.
  if (o & (TOFKERN_ROAD_OUT_DEPTH_FLOAT | TOFKERN_ROAD_OUT_UV)) p.depth_float = AlignedBuffer<float>(m);
  if (o & TOFKERN_ROAD_OUT_UV) p.uv = AlignedBuffer<float>(2 * m);
  if (o & TOFKERN_ROAD_OUT_DEPTH_INT16) p.depth_int16 = AlignedBuffer<int16_t>(m);
  if (o & TOFKERN_ROAD_OUT_VERTICES_FLOAT) p.vertices_float = AlignedBuffer<float>(3 * m);
  if (o & TOFKERN_ROAD_OUT_VERTICES_INT16) p.vertices_int16 = AlignedBuffer<int16_t>(3 * m);
  if (o & TOFKERN_ROAD_OUT_PLANAR_VERTICES_FLOAT) p.planar_float = AlignedBuffer<float>(3 * m);
  if (o & TOFKERN_ROAD_OUT_PLANAR_VERTICES_INT16) p.planar_int16 = AlignedBuffer<int16_t>(3 * m);
}

// One output of the outputs record: its pointer, its bit, its name, its
// elements per pixel, and the road's own whole-frame buffer for it.
struct OutputSlot {
  uint32_t bit;
  const char* name;
  bool (*given)(const tofkern_road_outputs&);
  bool (*misaligned)(const tofkern_road_outputs&);  // not on a multiple of its element's size
  void* (*own)(BandPlanes&, uint64_t pixels);       // makes (once) and returns the road's plane
  void (*assign)(tofkern_road_outputs&, void*);
  // Stays NULL unless process picks the road's own plane for this output; it is held here until
  // every allocation has succeeded.
  void* chosen;
};

// The fields are template arguments rather than parameters, so the lambdas capture nothing and
// convert to the plain function pointers of OutputSlot.
template <typename T, T* tofkern_road_outputs::*field, AlignedBuffer<T> BandPlanes::*member, uint64_t per_pixel>
OutputSlot slot(uint32_t bit, const char* name) {
  return {bit,
          name,
          [](const tofkern_road_outputs& o) { return o.*field != nullptr; },
          [](const tofkern_road_outputs& o) { return reinterpret_cast<uintptr_t>(o.*field) % alignof(T) != 0; },
          [](BandPlanes& planes, uint64_t pixels) -> void* {
            AlignedBuffer<T>& b = planes.*member;
            // Allocated at the first frame that needs it and then kept, so later frames overwrite
            // the same memory. The pixel count of a road is fixed, so the size never has to
            // change.
            if (b.empty()) b = AlignedBuffer<T>(per_pixel * pixels);
            return b.data();
          },
          [](tofkern_road_outputs& o, void* p) { o.*field = static_cast<T*>(p); },
          nullptr};
}

}  // namespace

namespace tofkern_road_impl {
uint32_t frame_team(const tofkern_road& road) {
  uint32_t team = static_cast<uint32_t>(road.band_planes.size());
  if (road.config.threads == 0)
    team = static_cast<uint32_t>(std::min<uint64_t>(team, std::max<uint64_t>(1, road.pixels / kMinPixelsPerThread)));
  return team;
}
}  // namespace tofkern_road_impl

extern "C" {

// Zeroing the whole record first supplies every default that is 0 or NULL; the assignments after
// it must follow the memset.
TOFKERN_ROAD_API void tofkern_road_config_init(tofkern_road_config* config) {
  if (!config) return;
  std::memset(config, 0, sizeof *config);
  config->size = sizeof *config;
  config->layout = TOFKERN_ROAD_LAYOUT_GENERIC;
  config->variant = TOFKERN_ROAD_SIMD;
  config->outputs = TOFKERN_ROAD_OUT_PHASE | TOFKERN_ROAD_OUT_CONFIDENCE | TOFKERN_ROAD_OUT_VERTICES_FLOAT;
  config->lens = TOFKERN_ROAD_LENS_PINHOLE;
  config->saturation_limit = 32767;
  config->binning = 1;
  config->cyclic_model = TOFKERN_ROAD_CYCLIC_NONE;
  // Elements 0, 4 and 8 are the diagonal of the 3x3 rotation, so the default is the identity.
  config->uv_extrinsics.rotation[0] = config->uv_extrinsics.rotation[4] = config->uv_extrinsics.rotation[8] = 1.0f;
}

TOFKERN_ROAD_API void tofkern_road_outputs_init(tofkern_road_outputs* outputs) {
  if (!outputs) return;
  std::memset(outputs, 0, sizeof *outputs);
  outputs->size = sizeof *outputs;
}

// Dividing instead of multiplying keeps the overflow test itself from overflowing; 16 is the
// largest number of bytes per pixel among the layouts. Width 0 is tested first to avoid a division
// by zero.
TOFKERN_ROAD_API uint64_t tofkern_road_frame_bytes(uint32_t layout, uint64_t width, uint64_t height) {
  if (layout >= TOFKERN_ROAD_LAYOUTS || (width != 0 && height > UINT64_MAX / 16 / width)) return 0;
  return frame_bytes(layout, width * height);
}

// Builds the road in a unique_ptr and writes *road only at the end, so a failure at any step frees
// what was built and leaves the caller's pointer as it was. The steps depend on each other:
// band_rows fixes the number of bands and the size of the planes.
TOFKERN_ROAD_API int tofkern_road_create(const tofkern_road_config* config, tofkern_road** road, char* error,
                                         size_t error_size) {
  if (!road) return report({TOFKERN_ROAD_INVALID_ARGUMENT, "road: NULL"}, error, error_size);
  RoadError e;
  tofkern_road_config checked;
  uint64_t granularity = 1;
  if (!check_config(config, &checked, &granularity, &e)) return report(e, error, error_size);
  try {
    std::unique_ptr<tofkern_road> r(new tofkern_road);
    r->config = checked;
    r->threads = checked.threads ? checked.threads : all_cores();
    r->pixels = checked.width * checked.height;
    r->raw_bytes = frame_bytes(checked.layout, r->pixels);
    r->band_rows = checked.band_rows ? checked.band_rows : default_band_rows(checked, granularity);
    // A frame lower than one band becomes a single band of its own height.
    if (r->band_rows > checked.height) r->band_rows = checked.height;
    // Rounded up so that leftover rows get a band: 480 rows in bands of 50 make 10 bands, the last
    // with 30 rows.
    r->bands = (checked.height + r->band_rows - 1) / r->band_rows;
    build_tables(*r, config->projection);
    // A thread beyond the number of bands would have nothing to run, so 8 threads and 5 bands need
    // only 5 sets. This size also caps the team in process.
    r->band_planes.resize(std::min<uint64_t>(r->threads, r->bands));
    for (BandPlanes& p : r->band_planes) allocate_band_planes(*r, p);
    *road = r.release();
  } catch (const std::bad_alloc&) {
    return report({TOFKERN_ROAD_OUT_OF_MEMORY, "out of memory building the road's tables"}, error, error_size);
  }
  return ok(error, error_size);
}

TOFKERN_ROAD_API int tofkern_road_process(tofkern_road* road, const void* raw, uint64_t raw_bytes,
                                          tofkern_road_outputs* outputs, char* error, size_t error_size) {
  if (!road) return report({TOFKERN_ROAD_INVALID_ARGUMENT, "road: NULL"}, error, error_size);
  if (!raw) return report({TOFKERN_ROAD_INVALID_ARGUMENT, "raw: NULL"}, error, error_size);
  if (!outputs) return report({TOFKERN_ROAD_INVALID_ARGUMENT, "outputs: NULL"}, error, error_size);
  if (outputs->size != sizeof(tofkern_road_outputs))
    return report({TOFKERN_ROAD_INVALID_ARGUMENT,
                   "outputs.size: " + std::to_string(outputs->size) + " bytes, this library's outputs record holds " +
                       std::to_string(sizeof(tofkern_road_outputs)) + " (fill it with tofkern_road_outputs_init)"},
                  error, error_size);
  const tofkern_road_config& c = road->config;
  if (raw_bytes != road->raw_bytes)
    return report({TOFKERN_ROAD_INVALID_ARGUMENT, "raw_bytes: " + std::to_string(raw_bytes) + " bytes given, a " +
                                                      std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                                                      layout_info(c.layout).name + " frame holds " +
                                                      std::to_string(road->raw_bytes)},
                  error, error_size);
  BandPlanes& own = road->own;
  using I16 = int16_t;
  using O = tofkern_road_outputs;
  using P = BandPlanes;
  OutputSlot slots[] = {
      slot<I16, &O::i, &P::i, 1>(TOFKERN_ROAD_OUT_IQ, "i"),
      slot<I16, &O::q, &P::q, 1>(TOFKERN_ROAD_OUT_IQ, "q"),
      slot<I16, &O::measured_phase, &P::measured_phase, 1>(TOFKERN_ROAD_OUT_MEASURED_PHASE, "measured_phase"),
      slot<I16, &O::phase, &P::phase, 1>(TOFKERN_ROAD_OUT_PHASE, "phase"),
      slot<I16, &O::confidence, &P::confidence, 1>(TOFKERN_ROAD_OUT_CONFIDENCE, "confidence"),
      slot<float, &O::depth_float, &P::depth_float, 1>(TOFKERN_ROAD_OUT_DEPTH_FLOAT, "depth_float"),
      slot<I16, &O::depth_int16, &P::depth_int16, 1>(TOFKERN_ROAD_OUT_DEPTH_INT16, "depth_int16"),
      slot<float, &O::vertices_float, &P::vertices_float, 3>(TOFKERN_ROAD_OUT_VERTICES_FLOAT, "vertices_float"),
      slot<I16, &O::vertices_int16, &P::vertices_int16, 3>(TOFKERN_ROAD_OUT_VERTICES_INT16, "vertices_int16"),
      slot<float, &O::planar_vertices_float, &P::planar_float, 3>(TOFKERN_ROAD_OUT_PLANAR_VERTICES_FLOAT,
                                                                  "planar_vertices_float"),
      slot<I16, &O::planar_vertices_int16, &P::planar_int16, 3>(TOFKERN_ROAD_OUT_PLANAR_VERTICES_INT16,
                                                                "planar_vertices_int16"),
      slot<float, &O::uv, &P::uv, 2>(TOFKERN_ROAD_OUT_UV, "uv"),
  };
  for (const OutputSlot& s : slots)
    if (s.given(*outputs) && !(c.outputs & s.bit))
      return report({TOFKERN_ROAD_INVALID_ARGUMENT,
                     std::string("outputs.") + s.name + ": not among the configured outputs"},
                    error, error_size);
  for (const OutputSlot& s : slots)
    if (s.misaligned(*outputs))
      return report({TOFKERN_ROAD_INVALID_ARGUMENT,
                     std::string("outputs.") + s.name + ": not aligned to its element type"},
                    error, error_size);
  if (road->busy.exchange(true, std::memory_order_acquire))
    return report({TOFKERN_ROAD_BUSY, "road: another thread is processing a frame on it"}, error, error_size);
  struct Release {
    tofkern_road* r;
    ~Release() { r->busy.store(false, std::memory_order_release); }
  } release{road};

  // The road's own buffers for the outputs the caller left NULL.
  const uint64_t n = road->pixels;
  try {
    for (OutputSlot& s : slots)
      if (!s.given(*outputs) && (c.outputs & s.bit)) s.chosen = s.own(own, n);
  } catch (const std::bad_alloc&) {
    return report({TOFKERN_ROAD_OUT_OF_MEMORY, "out of memory for the road's own output planes"}, error, error_size);
  }
  for (OutputSlot& s : slots)
    if (s.chosen) s.assign(*outputs, s.chosen);

  Targets t;
  t.i = outputs->i;
  t.q = outputs->q;
  t.measured_phase = outputs->measured_phase;
  t.phase = outputs->phase;
  t.confidence = outputs->confidence;
  t.depth_float = outputs->depth_float;
  t.depth_int16 = outputs->depth_int16;
  t.vertices_float = outputs->vertices_float;
  t.vertices_int16 = outputs->vertices_int16;
  t.planar_float = outputs->planar_vertices_float;
  t.planar_int16 = outputs->planar_vertices_int16;
  t.uv = outputs->uv;
  const uint8_t* bytes = static_cast<const uint8_t*>(raw);
  // With threads 0, a thread for every kMinPixelsPerThread pixels at most:
  // every thread of the team must be scheduled before the frame is done, and
  // on a busy machine a thread with only a sliver of the frame costs more than
  // it saves. A count the caller set is used as it is.
  parallel_for(
      road->bands, frame_team(*road),
      [&](uint64_t band, uint32_t thread) { run_band(*road, band, bytes, t, road->band_planes[thread]); },
      fused::streaming_stores_done);
  return ok(error, error_size);
}

TOFKERN_ROAD_API void tofkern_road_destroy(tofkern_road* road) {
  delete road;
  tofkern_road_impl::release_idle_workers();
}

// Copies no more than the caller's record can hold, so config->size must be set beforehand. The
// copy overwrites size with the road's value, hence the last line sets it to the bytes actually
// written.
TOFKERN_ROAD_API void tofkern_road_get_config(const tofkern_road* road, tofkern_road_config* config) {
  if (!road || !config) return;
  const size_t n = std::min<size_t>(config->size, sizeof(tofkern_road_config));
  std::memcpy(config, &road->config, n);
  config->size = static_cast<uint32_t>(n);
}

TOFKERN_ROAD_API uint32_t tofkern_road_threads(const tofkern_road* road) { return road ? road->threads : 0; }

TOFKERN_ROAD_API const float* tofkern_road_projection(const tofkern_road* road) {
  return road ? road->projection.data() : nullptr;
}

}  // extern "C"
