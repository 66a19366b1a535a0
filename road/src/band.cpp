// One band of a frame through every stage, each stage the export over the
// band's pixels. A stage writes straight into the caller's plane when the
// export's contract holds there (16-byte aligned, and no block reaching past
// the frame's end); otherwise into the thread's band plane, copied out at the
// end. Each correction writes a plane other than the one it reads: the simd
// corrections store with non-temporal writes, and in place they would evict
// the lines the next block reads. Where the fused road covers the
// configuration (fused/fused_road.h), the raw samples become phase and
// confidence in one pass over the band instead.
#include <cstring>

#include "fused/fused_road.h"
#include "fused/scalar_pass.h"
#include "road_internal.h"

namespace tofkern_road_impl {

namespace {

struct Band {
  uint64_t start, pixels, rows;
  bool last;
};

bool aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

// The four plane pointers of the band's raw samples; copies the slices into
// `copy` when the decoder cannot read them where they are.
template <typename T>
void quad_planes(const tofkern_road& road, const uint8_t* raw, const Band& b, bool need_aligned, uint8_t* copy,
                 const T* planes[4]) {
  const uint64_t sample = layout_info(road.config.layout).sample_bytes;
  const uint64_t plane_bytes = road.pixels * sample, slice = b.pixels * sample;
  const uint8_t* first = raw + b.start * sample;
  // The simd decoders read up to a block past each plane: inside the frame
  // unless the band is the last.
  const bool scalar_only = road.config.variant == TOFKERN_ROAD_SCALAR;
  bool direct = (scalar_only || !b.last) && reinterpret_cast<uintptr_t>(first) % alignof(T) == 0;
  if (direct && need_aligned) direct = aligned16(first) && aligned16(first + 2 * plane_bytes);
  if (direct) {
    for (int j = 0; j < 4; ++j) planes[j] = reinterpret_cast<const T*>(first + j * plane_bytes);
    return;
  }
  const uint64_t stride = (slice + kTail + kAlignment - 1) / kAlignment * kAlignment;
  for (int j = 0; j < 4; ++j) {
    std::memcpy(copy + j * stride, first + j * plane_bytes, slice);
    planes[j] = reinterpret_cast<const T*>(copy + j * stride);
  }
}

// The generic, tarn and proto1 frames hold their planes `count` samples
// apart: the band's slices go side by side into `copy`.
const uint8_t* packed_quads(const tofkern_road& road, const uint8_t* raw, const Band& b, uint8_t* copy) {
  const uint64_t sample = layout_info(road.config.layout).sample_bytes;
  const uint64_t plane_bytes = road.pixels * sample, slice = b.pixels * sample;
  for (int j = 0; j < 4; ++j) std::memcpy(copy + j * slice, raw + b.start * sample + j * plane_bytes, slice);
  return copy;
}

void decode(const tofkern_road& road, const uint8_t* raw, const Band& b, uint8_t* copy, int16_t* i, int16_t* q,
            int16_t* phase, int16_t* confidence) {
  const tofkern_road_config& c = road.config;
  const bool simd = c.variant == TOFKERN_ROAD_SIMD;
  const uint64_t m = b.pixels;
  const int16_t scale = c.level_scale, limit = c.saturation_limit;
  const uint16_t* w4[4];
  const uint8_t* b4[4];
  switch (c.layout) {
    case TOFKERN_ROAD_LAYOUT_GENERIC: {
      const uint16_t* quads = reinterpret_cast<const uint16_t*>(packed_quads(road, raw, b, copy));
      (simd ? tofkern_quads_to_i_and_q_simd : tofkern_quads_to_i_and_q_scalar)(quads, i, q, m);
      break;
    }
    case TOFKERN_ROAD_LAYOUT_TARN:
      (simd ? tofkern_tarn_quads_to_i_and_q_simd
            : tofkern_tarn_quads_to_i_and_q_scalar)(packed_quads(road, raw, b, copy), i, q, m);
      break;
    case TOFKERN_ROAD_LAYOUT_PROTO1:
      tofkern_fjord_tarn_proto1_quads_to_i_and_q_scalar(reinterpret_cast<const uint16_t*>(
                                                            packed_quads(road, raw, b, copy)),
                                                        i, q, m);
      break;
    case TOFKERN_ROAD_LAYOUT_TARN_1_1_16:
      quad_planes(road, raw, b, simd, copy, w4);
      (simd ? tofkern_tarn_1_1_16bits_quads_to_i_and_q_simd : tofkern_tarn_1_1_16bits_quads_to_i_and_q_scalar)(w4, i, q,
                                                                                                               m);
      break;
    case TOFKERN_ROAD_LAYOUT_TARN_1_1_24:
      quad_planes(road, raw, b, false, copy, b4);
      (simd ? tofkern_tarn_1_1_24bits_quads_to_i_and_q_simd
            : tofkern_tarn_1_1_24bits_quads_to_i_and_q_scalar)(b4, i, q, scale, limit, m);
      break;
    case TOFKERN_ROAD_LAYOUT_TARN_2_0_16:
      quad_planes(road, raw, b, false, copy, w4);
      (simd ? tofkern_tarn_2_0_16bits_quads_to_i_and_q_simd
            : tofkern_tarn_2_0_16bits_quads_to_i_and_q_scalar)(w4, i, q, scale, limit, m);
      break;
    case TOFKERN_ROAD_LAYOUT_TARN_2_0_24:
      quad_planes(road, raw, b, false, copy, b4);
      (simd ? tofkern_tarn_2_0_24bits_quads_to_i_and_q_simd
            : tofkern_tarn_2_0_24bits_quads_to_i_and_q_scalar)(b4, i, q, scale, limit, m);
      break;
    case TOFKERN_ROAD_LAYOUT_QUILL_16:
      // Scalar only: reads exactly the band's samples, in place.
      quad_planes(road, raw, b, false, copy, w4);
      tofkern_quill_16bits_quads_to_i_and_q_scalar(w4, i, q, m);
      break;
    case TOFKERN_ROAD_LAYOUT_QUILL_32:
      // Two tap words a pixel: plane k of the frame starts 2 x count words in.
      quad_planes(road, raw, b, false, copy, w4);
      tofkern_quill_32bits_quads_to_i_and_q_scalar(w4, i, q, m);
      break;
    case TOFKERN_ROAD_LAYOUT_I8IQ: {
      const int16_t* iq = reinterpret_cast<const int16_t*>(raw + b.start / 8 * 32);
      if (reinterpret_cast<uintptr_t>(iq) % alignof(int16_t) != 0) {  // the stream read as int16
        std::memcpy(copy, iq, (m + 7) / 8 * 32);
        iq = reinterpret_cast<const int16_t*>(copy);
      }
      (simd ? tofkern_i8iq_to_i_and_q_simd : tofkern_i8iq_to_i_and_q_scalar)(iq, i, q, m);
      break;
    }
    case TOFKERN_ROAD_LAYOUT_I8CP: {
      const uint16_t* cp = reinterpret_cast<const uint16_t*>(raw + b.start / 8 * 32);
      if (!aligned16(cp)) {
        std::memcpy(copy, cp, (m + 7) / 8 * 32);
        cp = reinterpret_cast<const uint16_t*>(copy);
      }
      tofkern_i8cp_to_phase_and_confidence_simd(cp, phase, confidence, c.confidence_threshold, m);
      break;
    }
  }
}

// The plane a stage writes: the caller's, at `offset` elements, when the
// export may write there; else the band's own.
template <typename T>
T* target(const tofkern_road& road, T* frame_plane, uint64_t offset, const Band& b, T* band_plane) {
  if (!frame_plane) return band_plane;
  T* p = frame_plane + offset;
  const bool exact = road.config.variant == TOFKERN_ROAD_SCALAR && road.config.layout != TOFKERN_ROAD_LAYOUT_I8CP;
  if (exact || (aligned16(p) && (!b.last || b.pixels % kBandPixelMultiple == 0))) return p;
  return band_plane;
}

template <typename T>
void copy_out(const T* from, T* frame_plane, uint64_t offset, uint64_t count) {
  if (frame_plane && from != frame_plane + offset) std::memcpy(frame_plane + offset, from, count * sizeof(T));
}

// Binning of the band's I and Q planes, if the road bins. In place: every
// block is read whole before it is written. The vector kernels of factors 2
// and 4 step over 8 columns, of 16 over 16.
void bin(const tofkern_road& road, const Band& b, int16_t* i, int16_t* q) {
  const tofkern_road_config& c = road.config;
  if (c.binning <= 1) return;
  const uint64_t f = c.binning, step = f == 16 ? 16 : 8, w = c.width;
  const bool vector = c.variant == TOFKERN_ROAD_SIMD && w % step == 0;
  (vector ? tofkern_i_and_q_binning_simd : tofkern_i_and_q_binning_scalar)(i, q, i, q, f, w, b.rows);
}

// Decode and binning into the band's I and Q planes (the caller's where the
// exports may write there); returns them.
void decode_and_bin(const tofkern_road& road, const uint8_t* raw, const Band& b, const Targets& out, BandPlanes& bp,
                    int16_t** i_plane, int16_t** q_plane) {
  int16_t* i = target(road, out.i, b.start, b, bp.i.data());
  int16_t* q = target(road, out.q, b.start, b, bp.q.data());
  decode(road, raw, b, bp.raw.data(), i, q, nullptr, nullptr);
  bin(road, b, i, q);
  *i_plane = i;
  *q_plane = q;
}

// Decode (and binning), then phase and confidence, stage by stage over the band.
void decode_and_phase(const tofkern_road& road, const uint8_t* raw, const Band& b, const Targets& out, BandPlanes& bp,
                      int16_t* measured, int16_t* confidence) {
  const tofkern_road_config& c = road.config;
  const bool simd = c.variant == TOFKERN_ROAD_SIMD;
  const uint64_t s = b.start, m = b.pixels;
  if (c.layout == TOFKERN_ROAD_LAYOUT_I8CP) {
    decode(road, raw, b, bp.raw.data(), nullptr, nullptr, measured, confidence);
    return;
  }
  int16_t *i, *q;
  decode_and_bin(road, raw, b, out, bp, &i, &q);
  (simd ? tofkern_i_and_q_to_phase_and_confidence_simd
        : tofkern_i_and_q_to_phase_and_confidence_scalar)(i, q, measured, confidence, c.confidence_threshold, m);
  copy_out(i, out.i, s, m);
  copy_out(q, out.q, s, m);
}

// Caller's planes of more bytes than this are written with streaming stores:
// they would only push the band's planes out of the cache.
constexpr uint64_t kStreamingFrom = 1u << 20;

// What the fused pass has done besides the phase.
enum : unsigned {
  kCyclic = 1,
  kOffset = 2,
  kGradient = 4,
  kParallax = 8,
  kDepthFloat = 16,
  kDepthInt16 = 32,
  kVerticesFloat = 64,
  kVerticesInt16 = 128,
  kPlanarFloat = 256,
  kPlanarInt16 = 512
};

// Raw samples to phase and confidence in one pass over the band, read where
// they are, the caller's planes written as it goes, the band's phase into the
// band's measured-phase plane; returns what it has done besides the phase.
// The generic layout is decoded in the pass; the other layouts' decoders, and
// binning, fill the band's I and Q planes first (the i8cp stream its phase and
// confidence), and the pass starts from those.
unsigned fused_first_stages(const tofkern_road& road, const uint8_t* raw, const Band& b, const Targets& out,
                            BandPlanes& bp, float** depth_for_uv) {
  const tofkern_road_config& c = road.config;
  const uint64_t s = b.start, m = b.pixels;
  fused::DecodePhaseBand f;
  const uint64_t plane_bytes = road.pixels * sizeof(uint16_t);
  if (c.layout == TOFKERN_ROAD_LAYOUT_GENERIC)
    for (int j = 0; j < 4; ++j) f.quad_planes[j] = raw + s * sizeof(uint16_t) + j * plane_bytes;
  f.count = m;
  f.threshold = c.confidence_threshold;
  f.phase = bp.measured_phase.data();
  f.measured_phase = out.measured_phase ? out.measured_phase + s : nullptr;
  f.confidence = out.confidence ? out.confidence + s : nullptr;
  f.i = out.i ? out.i + s : nullptr;
  f.q = out.q ? out.q + s : nullptr;
  f.stream = plane_bytes > kStreamingFrom && !out.read_again;
  const bool table = c.cyclic_model == TOFKERN_ROAD_CYCLIC_DIRECT_12 || c.cyclic_model == TOFKERN_ROAD_CYCLIC_INDIRECT_12;
  fused::DecodePhaseBand& rest = f;
  fused::DecodePhaseBand from_phase;  // the pass from a phase plane
  if (c.layout == TOFKERN_ROAD_LAYOUT_I8CP) {
    // The stream holds phase and confidence: its decoder writes them (into
    // the caller's planes where it may), and the pass runs from that phase
    // into the band's plane (a table first corrects it into that plane).
    int16_t* measured = target(road, out.measured_phase, s, b, bp.measured_phase.data());
    int16_t* confidence = target(road, out.confidence, s, b, bp.confidence.data());
    decode(road, raw, b, bp.raw.data(), nullptr, nullptr, measured, confidence);
    copy_out(measured, out.measured_phase, s, m);
    copy_out(confidence, out.confidence, s, m);
    from_phase.phase_in = measured;
    from_phase.phase = bp.measured_phase.data();
    if (table) {
      tofkern_cyclic_error_correction_lut(measured, from_phase.phase, road.cyclic_table.data(), m);
      from_phase.phase_in = from_phase.phase;
    }
    from_phase.count = m;
    from_phase.stream = f.stream;
  } else if (c.layout != TOFKERN_ROAD_LAYOUT_GENERIC || c.binning > 1) {
    // The band's I and Q planes first: binning reads the rows around a
    // pixel, and the other layouts' decoders are exports of their own. The
    // generic layout decodes in a pass of its own, ordinary stores; the
    // others through their decoder. The phase is then taken from the planes.
    int16_t *i = bp.i.data(), *q = bp.q.data();
    if (c.layout == TOFKERN_ROAD_LAYOUT_GENERIC) {
      fused::DecodePhaseBand d = f;
      d.phase = d.measured_phase = d.confidence = nullptr;
      d.i = i;
      d.q = q;
      d.stream = false;
      fused::decode_and_phase(d);
      bin(road, b, i, q);
    } else {
      decode_and_bin(road, raw, b, out, bp, &i, &q);
    }
    f.binned_i = i;
    f.binned_q = q;
    f.i = f.q = nullptr;
    copy_out(i, out.i, s, m);
    copy_out(q, out.q, s, m);
  }
  // A cyclic table is a lookup, no lane arithmetic: the phase goes to the
  // band's plane, the table's export corrects it there (in place, in cache),
  // and a second pass from that plane runs the rest in registers.
  if (table && c.layout != TOFKERN_ROAD_LAYOUT_I8CP) {
    fused::decode_and_phase(f);
    tofkern_cyclic_error_correction_lut(f.phase, f.phase, road.cyclic_table.data(), m);
    from_phase.count = m;
    from_phase.phase_in = from_phase.phase = f.phase;
    from_phase.stream = f.stream;
  }
  fused::DecodePhaseBand& g = from_phase.phase_in ? from_phase : rest;
  if (c.cyclic_model == TOFKERN_ROAD_CYCLIC_4_TERMS) g.cyclic_model = c.cyclic_coefficients;
  g.offset = c.phase_offset != 0;
  g.phase_offset = c.phase_offset;
  if (c.gradient) g.gradient_map = road.gradient_map.data() + s;
  const uint32_t o = c.outputs;
  const bool vertices = (o & TOFKERN_ROAD_OUT_VERTICES_FLOAT) && out.vertices_float;
  const bool planar = (o & TOFKERN_ROAD_OUT_PLANAR_VERTICES_FLOAT) && out.planar_float;
  const bool vertices16 = (o & TOFKERN_ROAD_OUT_VERTICES_INT16) && out.vertices_int16;
  const bool planar16 = (o & TOFKERN_ROAD_OUT_PLANAR_VERTICES_INT16) && out.planar_int16;
  if (c.parallax || vertices || planar) {
    const float* vectors = road.vectors_float.data() + 3 * s;  // the band's X, Y and Z planes
    g.vectors_x = vectors;
    g.vectors_y = vectors + m;
    g.vectors_z = vectors + 2 * m;
  }
  if (vertices16 || planar16) {
    const int16_t* vectors = road.vectors_int16.data() + 3 * s;
    g.vectors16_x = vectors;
    g.vectors16_y = vectors + m;
    g.vectors16_z = vectors + 2 * m;
  }
  if (c.parallax) g.parallax = road.parallax;
  unsigned done = kCyclic | kOffset | kGradient | kParallax;
  // The vertices too, into the caller's planes (a planar output's planes lie
  // a frame apart).
  const uint64_t n = road.pixels;
  if (vertices) {
    g.vertices_float = out.vertices_float + 3 * s;
    done |= kVerticesFloat;
  }
  if (planar) {
    for (int k = 0; k < 3; ++k) g.planar_float[k] = out.planar_float + k * n + s;
    done |= kPlanarFloat;
  }
  if (vertices16) {
    g.vertices_int16 = out.vertices_int16 + 3 * s;
    done |= kVerticesInt16;
  }
  if (planar16) {
    for (int k = 0; k < 3; ++k) g.planar_int16[k] = out.planar_int16 + k * n + s;
    done |= kPlanarInt16;
  }
  // The depths from the corrected phase, straight into the caller's planes;
  // for UV, which reads the float depths in whole blocks, into the plane the
  // UV export may read (the caller's where no block reaches past the frame).
  if (o & (TOFKERN_ROAD_OUT_DEPTH_FLOAT | TOFKERN_ROAD_OUT_UV)) {
    g.depth_float = out.depth_float ? out.depth_float + s : nullptr;
    if (o & TOFKERN_ROAD_OUT_UV) {
      g.depth_float = target(road, out.depth_float, s, b, bp.depth_float.data());
      *depth_for_uv = g.depth_float;
    }
    g.depth_float_scale = road.vectors_float.data() + 3 * s + 2 * m;
    if (g.depth_float) done |= kDepthFloat;
  }
  if (o & TOFKERN_ROAD_OUT_DEPTH_INT16) {
    g.depth_int16 = out.depth_int16 + s;
    g.depth_int16_scale = road.vectors_int16.data() + 3 * s + 2 * m;
    done |= kDepthInt16;
  }
  fused::decode_and_phase(g);
  return done;
}

// The scalar road: decoding and binning, then one pass of the scalar rules
// from I and Q to every output of the phase but UV, straight into the
// caller's planes (the scalar exports write exactly the band's pixels); UV
// follows from the float depths. Returns what it has done; `phase_plane` is
// where the band's corrected phase is.
unsigned scalar_first_stages(const tofkern_road& road, const uint8_t* raw, const Band& b, const Targets& out,
                             BandPlanes& bp, int16_t** phase_plane, float** depth_for_uv) {
  const tofkern_road_config& c = road.config;
  const uint64_t s = b.start, m = b.pixels, n = road.pixels;
  const uint32_t o = c.outputs;
  int16_t *i, *q;
  decode_and_bin(road, raw, b, out, bp, &i, &q);
  fused::ScalarBand f;
  f.i = i;
  f.q = q;
  f.count = m;
  f.threshold = c.confidence_threshold;
  f.measured_phase = out.measured_phase ? out.measured_phase + s : nullptr;
  f.confidence = out.confidence ? out.confidence + s : nullptr;
  if (c.cyclic_model == TOFKERN_ROAD_CYCLIC_4_TERMS) f.cyclic_model = c.cyclic_coefficients;
  if (c.cyclic_model == TOFKERN_ROAD_CYCLIC_DIRECT_12 || c.cyclic_model == TOFKERN_ROAD_CYCLIC_INDIRECT_12)
    f.cyclic_table = road.cyclic_table.data();
  f.offset = c.phase_offset != 0;
  f.phase_offset = c.phase_offset;
  if (c.gradient) f.gradient_map = road.gradient_map.data() + s;
  if (c.parallax) f.parallax = road.parallax;
  if (!road.vectors_float.empty()) f.vectors = road.vectors_float.data() + 3 * s;
  if (!road.vectors_int16.empty()) f.vectors16 = road.vectors_int16.data() + 3 * s;
  f.phase = target(road, out.phase, s, b, bp.phase.data());
  *phase_plane = f.phase;
  if (o & (TOFKERN_ROAD_OUT_DEPTH_FLOAT | TOFKERN_ROAD_OUT_UV)) {
    f.depth_float = target(road, out.depth_float, s, b, bp.depth_float.data());
    *depth_for_uv = f.depth_float;
  }
  if ((o & TOFKERN_ROAD_OUT_DEPTH_INT16) && out.depth_int16) f.depth_int16 = out.depth_int16 + s;
  if ((o & TOFKERN_ROAD_OUT_VERTICES_FLOAT) && out.vertices_float) f.vertices_float = out.vertices_float + 3 * s;
  if ((o & TOFKERN_ROAD_OUT_VERTICES_INT16) && out.vertices_int16) f.vertices_int16 = out.vertices_int16 + 3 * s;
  if ((o & TOFKERN_ROAD_OUT_PLANAR_VERTICES_FLOAT) && out.planar_float)
    for (int k = 0; k < 3; ++k) f.planar_float[k] = out.planar_float + k * n + s;
  if ((o & TOFKERN_ROAD_OUT_PLANAR_VERTICES_INT16) && out.planar_int16)
    for (int k = 0; k < 3; ++k) f.planar_int16[k] = out.planar_int16 + k * n + s;
  fused::scalar_pass(f);
  copy_out(i, out.i, s, m);
  copy_out(q, out.q, s, m);
  return kCyclic | kOffset | kGradient | kParallax | kDepthFloat | kDepthInt16 | kVerticesFloat | kVerticesInt16 |
         kPlanarFloat | kPlanarInt16;
}

}  // namespace

void run_band(const tofkern_road& road, uint64_t band, const uint8_t* raw, const Targets& out, BandPlanes& bp) {
  const tofkern_road_config& c = road.config;
  const bool simd = c.variant == TOFKERN_ROAD_SIMD;
  const uint64_t w = c.width;
  Band b;
  b.rows = road.band_row_count(band);
  b.start = road.band_start_row(band) * w;
  b.pixels = b.rows * w;
  b.last = band + 1 == road.bands;
  const uint64_t s = b.start, m = b.pixels;

  int16_t* measured = bp.measured_phase.data();
  unsigned fused_done = 0;  // what the fused pass did besides the phase
  float* fused_depth = nullptr;  // where the fused pass left the float depths for UV
  if (fused::decode_and_phase_fused(c)) {
    fused_done = fused_first_stages(road, raw, b, out, bp, &fused_depth);
  } else if (!simd && c.layout != TOFKERN_ROAD_LAYOUT_I8CP) {
    fused_done = scalar_first_stages(road, raw, b, out, bp, &measured, &fused_depth);
  } else {
    measured = target(road, out.measured_phase, s, b, bp.measured_phase.data());
    int16_t* confidence = target(road, out.confidence, s, b, bp.confidence.data());
    decode_and_phase(road, raw, b, out, bp, measured, confidence);
    copy_out(measured, out.measured_phase, s, m);
    copy_out(confidence, out.confidence, s, m);
  }

  // Corrections: measured -> ping -> pong -> ... -> phase plane.
  const bool cyclic = c.cyclic_model != TOFKERN_ROAD_CYCLIC_NONE && !(fused_done & kCyclic);
  const bool offset = c.phase_offset != 0 && !(fused_done & kOffset);
  const bool gradient = c.gradient && !(fused_done & kGradient);
  const bool parallax = c.parallax && !(fused_done & kParallax);
  int corrections = cyclic + offset + gradient + parallax;
  int16_t* phase_plane = target(road, out.phase, s, b, bp.phase.data());
  const int16_t* phase = measured;  // the band's phase so far (after the fused corrections)
  int16_t* spare[2] = {bp.ping.data(), bp.pong.data()};
  int turn = 0;
  auto next_plane = [&]() -> int16_t* { return --corrections == 0 ? phase_plane : spare[turn++ & 1]; };
  if (cyclic && c.cyclic_model == TOFKERN_ROAD_CYCLIC_4_TERMS) {
    int16_t* to = next_plane();
    (simd ? tofkern_cyclic_error_correction_simd : tofkern_cyclic_error_correction_scalar)(phase, to,
                                                                                           c.cyclic_coefficients, m);
    phase = to;
  } else if (cyclic) {
    int16_t* to = next_plane();
    tofkern_cyclic_error_correction_lut(phase, to, road.cyclic_table.data(), m);
    phase = to;
  }
  if (offset) {
    int16_t* to = next_plane();
    (simd ? tofkern_add_phase_offset_simd : tofkern_add_phase_offset_scalar)(phase, to, c.phase_offset, m);
    phase = to;
  }
  if (gradient) {
    int16_t* to = next_plane();
    (simd ? tofkern_gradient_distortion_correction_simd
          : tofkern_gradient_distortion_correction_scalar)(phase, road.gradient_map.data() + s, to, m);
    phase = to;
  }
  if (parallax) {
    int16_t* to = next_plane();
    (simd ? tofkern_parallax_correction_with_float_vectors_simd
          : tofkern_parallax_correction_with_float_vectors_scalar)(phase, to, road.parallax,
                                                                   road.vectors_float.data() + 3 * s, m);
    phase = to;
  }
  copy_out(phase, out.phase, s, m);

  // Outputs of the corrected phase.
  const uint32_t o = c.outputs;
  const float* vf = road.vectors_float.empty() ? nullptr : road.vectors_float.data() + 3 * s;
  const int16_t* v16 = road.vectors_int16.empty() ? nullptr : road.vectors_int16.data() + 3 * s;
  if (o & (TOFKERN_ROAD_OUT_DEPTH_FLOAT | TOFKERN_ROAD_OUT_UV)) {
    float* depth = fused_depth;
    if (!(fused_done & kDepthFloat)) {
      depth = target(road, out.depth_float, s, b, bp.depth_float.data());
      (simd ? tofkern_phase_to_depth_float_simd : tofkern_phase_to_depth_float_scalar)(phase, vf + 2 * m, depth, m);
    }
    if (o & TOFKERN_ROAD_OUT_UV) {
      float* uv = target(road, out.uv, 2 * s, b, bp.uv.data());
      (simd ? tofkern_depth_float_to_uv_float_simd
            : tofkern_depth_float_to_uv_float_scalar)(depth, road.directions.data() + 3 * s, uv, &c.uv_extrinsics,
                                                      &c.uv_intrinsics, w, b.rows);
      copy_out(uv, out.uv, 2 * s, 2 * m);
    }
    if (depth) copy_out(depth, out.depth_float, s, m);
  }
  if ((o & TOFKERN_ROAD_OUT_DEPTH_INT16) && !(fused_done & kDepthInt16)) {
    int16_t* depth = target(road, out.depth_int16, s, b, bp.depth_int16.data());
    (simd ? tofkern_phase_to_depth_int16_simd : tofkern_phase_to_depth_int16_scalar)(phase, v16 + 2 * m, depth, m);
    copy_out(depth, out.depth_int16, s, m);
  }
  if ((o & TOFKERN_ROAD_OUT_VERTICES_FLOAT) && !(fused_done & kVerticesFloat)) {
    float* v = target(road, out.vertices_float, 3 * s, b, bp.vertices_float.data());
    (simd ? tofkern_phase_to_vertices_float_simd : tofkern_phase_to_vertices_float_scalar)(phase, vf, v, m);
    copy_out(v, out.vertices_float, 3 * s, 3 * m);
  }
  if ((o & TOFKERN_ROAD_OUT_VERTICES_INT16) && !(fused_done & kVerticesInt16)) {
    int16_t* v = target(road, out.vertices_int16, 3 * s, b, bp.vertices_int16.data());
    (simd ? tofkern_phase_to_vertices_int16_simd : tofkern_phase_to_vertices_int16_scalar)(phase, v16, v, m);
    copy_out(v, out.vertices_int16, 3 * s, 3 * m);
  }
  // Planar vertices: the export writes the band's three planes side by side.
  const uint64_t n = road.pixels;
  if ((o & TOFKERN_ROAD_OUT_PLANAR_VERTICES_FLOAT) && !(fused_done & kPlanarFloat)) {
    float* v = bp.planar_float.data();
    (simd ? tofkern_phase_to_planar_vertices_float_simd : tofkern_phase_to_planar_vertices_float_scalar)(phase, vf, v,
                                                                                                         m);
    for (int k = 0; k < 3; ++k) std::memcpy(out.planar_float + k * n + s, v + k * m, m * sizeof(float));
  }
  if ((o & TOFKERN_ROAD_OUT_PLANAR_VERTICES_INT16) && !(fused_done & kPlanarInt16)) {
    int16_t* v = bp.planar_int16.data();
    (simd ? tofkern_phase_to_planar_vertices_int16_simd : tofkern_phase_to_planar_vertices_int16_scalar)(phase, v16, v,
                                                                                                         m);
    for (int k = 0; k < 3; ++k) std::memcpy(out.planar_int16 + k * n + s, v + k * m, m * sizeof(int16_t));
  }
}

}  // namespace tofkern_road_impl
