// The road object behind the C handle: its checked configuration, its
// tables organised band by band, and one set of band planes per thread.
//
// Bands: rows [band * band_rows, ...) of the frame; every band but the last
// holds a multiple of 16 pixels (the widest block of any stage), so a simd
// stage on a band never reads or writes past the band, and a band's planes
// start 16-byte aligned wherever the frame's do. The vector fields and the
// direction factors are stored band after band, each band's X, Y and Z planes
// together, since the exports read plane k at k x count of their pointer.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "aligned_buffer.h"
#include "tofkern_road.h"

namespace tofkern_road_impl {

struct RoadError {
  int code;
  std::string message;
};

// Raw layouts: the bytes of one plane sample (0 for the block streams) and
// whether the decoder takes four plane pointers.
struct LayoutInfo {
  const char* name;
  uint32_t sample_bytes;
  bool plane_pointers;
};
const LayoutInfo& layout_info(uint32_t layout);
uint64_t frame_bytes(uint32_t layout, uint64_t pixels);

// Pixels of a band a simd stage may run on without a tail: every stage's
// block divides it.
constexpr uint64_t kBandPixelMultiple = 16;

// Checks every field; on success `checked` is the configuration with
// defaults for the fields beyond the caller's `size`, and `granularity` the
// rows that every band but the last is a multiple of.
bool check_config(const tofkern_road_config* config, tofkern_road_config* checked, uint64_t* granularity,
                  RoadError* error);
uint64_t default_band_rows(const tofkern_road_config& c, uint64_t granularity);

// Planes a band works in, one set per thread.
struct BandPlanes {
  AlignedBuffer<uint8_t> raw;  // the band's quad slices, when they are copied
  AlignedBuffer<int16_t> i, q, measured_phase, confidence, ping, pong, phase, depth_int16, vertices_int16, planar_int16;
  AlignedBuffer<float> depth_float, vertices_float, planar_float, uv;
};

// Output pointers of one frame, all resolved (caller's or the road's).
struct Targets {
  int16_t *i = nullptr, *q = nullptr, *measured_phase = nullptr, *phase = nullptr, *confidence = nullptr;
  float* depth_float = nullptr;
  int16_t* depth_int16 = nullptr;
  float* vertices_float = nullptr;
  int16_t* vertices_int16 = nullptr;
  float* planar_float = nullptr;
  int16_t* planar_int16 = nullptr;
  float* uv = nullptr;
  // The planes are read again while the band is in cache (the frequencies of
  // the multi-frequency road): no streaming stores where the road chooses.
  bool read_again = false;
};

}  // namespace tofkern_road_impl

struct tofkern_road {
  tofkern_road_config config;  // as checked; `projection` NULL
  uint32_t threads = 1;
  uint64_t pixels = 0, band_rows = 0, bands = 0;
  uint64_t raw_bytes = 0;

  tofkern_road_impl::AlignedBuffer<float> projection;     // 2n, row-major pairs
  tofkern_road_impl::AlignedBuffer<float> vectors_float;  // 3n, band by band
  tofkern_road_impl::AlignedBuffer<int16_t> vectors_int16;
  tofkern_road_impl::AlignedBuffer<float> directions;      // 3n, band by band
  tofkern_road_impl::AlignedBuffer<int16_t> cyclic_table;  // 65536
  tofkern_road_impl::AlignedBuffer<int16_t> gradient_map;  // n, row-major
  float parallax[TOFKERN_PARALLAX_DATA_FLOATS] = {};

  std::vector<tofkern_road_impl::BandPlanes> band_planes;  // one per thread
  tofkern_road_impl::BandPlanes own;                       // whole-frame outputs the road owns, made on first need
  std::atomic<bool> busy{false};

  uint64_t band_start_row(uint64_t band) const { return band * band_rows; }
  uint64_t band_row_count(uint64_t band) const {
    const uint64_t r0 = band_start_row(band);
    return band_rows < config.height - r0 ? band_rows : config.height - r0;
  }
};

namespace tofkern_road_impl {
// Builds every table of a checked configuration (throws std::bad_alloc).
void build_tables(tofkern_road& road, const float* given_projection);
// The projection estimate of the lens model, rows spread over `threads`.
void estimate_projection(const tofkern_road_config& c, float* projection, uint32_t threads);
// Threads a frame runs on: the road's, and with threads 0 no more than one
// for every kMinPixelsPerThread pixels.
uint32_t frame_team(const tofkern_road& road);
// One band of a frame through every stage.
void run_band(const tofkern_road& road, uint64_t band, const uint8_t* raw, const Targets& out, BandPlanes& planes);
}  // namespace tofkern_road_impl
