/*
 * Turns a raw frame into phase, confidence and the requested depth, vertex and UV planes, one
 * full-frame stage at a time. The constructor sizes the buffers and builds the lookup tables once;
 * load() fills the input planes, and run_loaded() decodes them, bins if asked, corrects the phase
 * and derives the outputs. The stages hand data on through member planes, so load() must come
 * before run_loaded(). The input planes are only read there, so run_loaded() can be repeated on
 * one loaded frame.
 */
#include "whole_planes.h"

#include <cstring>

namespace tofkern_road_test {

namespace {
// Bytes one sample takes in its plane, used by load() to find where each of the four planes
// starts. The default covers the 16-bit layouts.
uint64_t sample_bytes(uint32_t layout) {
  switch (layout) {
    case TOFKERN_ROAD_LAYOUT_TARN:
    case TOFKERN_ROAD_LAYOUT_TARN_1_1_24:
    case TOFKERN_ROAD_LAYOUT_TARN_2_0_24:
      return 3;
    case TOFKERN_ROAD_LAYOUT_QUILL_32:
      return 4;
    // Zero means the frame has no separate quad planes to split, and load() skips the split.
    case TOFKERN_ROAD_LAYOUT_I8IQ:
    case TOFKERN_ROAD_LAYOUT_I8CP:
      return 0;
    default:
      return 2;
  }
}
// A range test, so it depends on the numeric order of the layout constants: each layout decoded
// through w4 or b4 in run_loaded() must lie between these two ends.
bool layout_has_plane_pointers(uint32_t layout) {
  return layout >= TOFKERN_ROAD_LAYOUT_TARN_1_1_16 && layout <= TOFKERN_ROAD_LAYOUT_QUILL_32;
}
}  // namespace

// Reads nothing but config, which is declared first in the class, so the constructor can already
// call it while sizing raw.
uint64_t WholePlanes::frame_bytes() const {
  return tofkern_road_frame_bytes(config.layout, config.width, config.height);
}

// Members initialize in declaration order, so config and n are ready before any plane uses them.
// Each quad plane gets n * 4 bytes to fit the widest sample, and cyclic_table has 65536 entries,
// one per 16-bit value.
WholePlanes::WholePlanes(const tofkern_road_config& c, const float* given)
    : config(c),
      n(c.width * c.height),
      projection(2 * n),
      vectors_float(3 * n),
      directions(3 * n),
      vectors_int16(3 * n),
      cyclic_table(65536),
      gradient_map(n),
      raw(frame_bytes()),
      quad_plane{Plane<uint8_t>(n * 4), Plane<uint8_t>(n * 4), Plane<uint8_t>(n * 4), Plane<uint8_t>(n * 4)},
      i(n),
      q(n),
      measured_phase(n),
      confidence(n),
      ping(n),
      pong(n),
      phase(n),
      depth_int16(n),
      vertices_int16(3 * n),
      planar_int16(3 * n),
      depth_float(n),
      vertices_float(3 * n),
      planar_float(3 * n),
      uv(2 * n) {
  if (given) {
    // The caller's projection must hold 2 * n floats; the lens setting is then ignored.
    std::memcpy(projection.data(), given, 2 * n * sizeof(float));
  } else if (c.lens == TOFKERN_ROAD_LENS_FISHEYE) {
    tofkern_radial_to_cartesian_projection_estimate_fisheye_scalar(projection.data(), &c.intrinsics, c.width, c.height);
  } else if (c.lens == TOFKERN_ROAD_LENS_FISHEYE_FORWARD) {
    tofkern_radial_to_cartesian_projection_fisheye_scalar(projection.data(), &c.intrinsics, c.width, c.height);
  } else {
    tofkern_radial_to_cartesian_projection_estimate_scalar(projection.data(), &c.intrinsics, c.width, c.height);
  }
  // The vector and direction tables are computed from projection, so it must be complete by this
  // point.
  tofkern_radial_to_cartesian_vector_field_float_scalar(projection.data(), vectors_float.data(), c.range, n);
  tofkern_radial_to_cartesian_vector_field_int16_scalar(projection.data(), vectors_int16.data(), c.range, n);
  tofkern_rotation_mapping_scalar(projection.data(), directions.data(), c.uv_extrinsics.rotation, n);
  // Both 12-harmonic models fill the same table, so run_loaded() can apply either with one lookup
  // call. The 4-term model works from its coefficients and needs no table.
  if (c.cyclic_model == TOFKERN_ROAD_CYCLIC_DIRECT_12)
    tofkern_generate_direct_cyclic_error_12_harmonics_lut_scalar(cyclic_table.data(), c.cyclic_coefficients);
  if (c.cyclic_model == TOFKERN_ROAD_CYCLIC_INDIRECT_12)
    tofkern_generate_indirect_cyclic_error_12_harmonics_lut_scalar(cyclic_table.data(), c.cyclic_coefficients);
  if (c.gradient)
    tofkern_gradient_distortion_correction_map_scalar(c.gradient_coefficients, gradient_map.data(), c.width, c.height);
  if (c.parallax)
    tofkern_generate_parallax_data_for_float_vectors_scalar(parallax, c.light_position, &c.intrinsics.image_width,
                                                            c.pixel_size, c.range);
}

void WholePlanes::load(const uint8_t* frame) {
  std::memcpy(raw.data(), frame, frame_bytes());
  const uint64_t sb = sample_bytes(config.layout);
  // The planes lie back to back in the frame. With 3-byte samples and n = 100, plane 2 starts at
  // byte 2 * 100 * 3 = 600 and is 300 bytes long.
  if (sb && layout_has_plane_pointers(config.layout))
    for (int j = 0; j < 4; ++j) std::memcpy(quad_plane[j].data(), raw.data() + j * n * sb, n * sb);
}

void WholePlanes::run_loaded() {
  const tofkern_road_config& c = config;
  // Not every stage follows this flag: PROTO1, the QUILL layouts and the cyclic lookup have one
  // routine here whatever the variant, and I8CP uses its simd decoder even for a scalar run.
  const bool simd = c.variant == TOFKERN_ROAD_SIMD;
  const uint8_t* b4[4];
  const uint16_t* w4[4];
  for (int j = 0; j < 4; ++j) {
    b4[j] = quad_plane[j].data();
    // The same bytes seen as 16-bit words, for decoders that take word pointers.
    w4[j] = reinterpret_cast<const uint16_t*>(quad_plane[j].data());
  }
  const uint16_t* words = reinterpret_cast<const uint16_t*>(raw.data());
  const int16_t scale = c.level_scale, limit = c.saturation_limit;
  int16_t *pi = i.data(), *pq = q.data();
  switch (c.layout) {
    case TOFKERN_ROAD_LAYOUT_GENERIC:
      (simd ? tofkern_quads_to_i_and_q_simd : tofkern_quads_to_i_and_q_scalar)(words, pi, pq, n);
      break;
    case TOFKERN_ROAD_LAYOUT_TARN:
      (simd ? tofkern_tarn_quads_to_i_and_q_simd : tofkern_tarn_quads_to_i_and_q_scalar)(raw.data(), pi, pq, n);
      break;
    case TOFKERN_ROAD_LAYOUT_PROTO1:
      tofkern_fjord_tarn_proto1_quads_to_i_and_q_scalar(words, pi, pq, n);
      break;
    case TOFKERN_ROAD_LAYOUT_TARN_1_1_16:
      (simd ? tofkern_tarn_1_1_16bits_quads_to_i_and_q_simd : tofkern_tarn_1_1_16bits_quads_to_i_and_q_scalar)(w4, pi,
                                                                                                               pq, n);
      break;
    case TOFKERN_ROAD_LAYOUT_TARN_1_1_24:
      (simd ? tofkern_tarn_1_1_24bits_quads_to_i_and_q_simd
            : tofkern_tarn_1_1_24bits_quads_to_i_and_q_scalar)(b4, pi, pq, scale, limit, n);
      break;
    case TOFKERN_ROAD_LAYOUT_TARN_2_0_16:
      (simd ? tofkern_tarn_2_0_16bits_quads_to_i_and_q_simd
            : tofkern_tarn_2_0_16bits_quads_to_i_and_q_scalar)(w4, pi, pq, scale, limit, n);
      break;
    case TOFKERN_ROAD_LAYOUT_TARN_2_0_24:
      (simd ? tofkern_tarn_2_0_24bits_quads_to_i_and_q_simd
            : tofkern_tarn_2_0_24bits_quads_to_i_and_q_scalar)(b4, pi, pq, scale, limit, n);
      break;
    case TOFKERN_ROAD_LAYOUT_QUILL_16:
      tofkern_quill_16bits_quads_to_i_and_q_scalar(w4, pi, pq, n);
      break;
    case TOFKERN_ROAD_LAYOUT_QUILL_32:
      // Each 4-byte sample spans two words of w4, so a plane holds 2 * n words.
      tofkern_quill_32bits_quads_to_i_and_q_scalar(w4, pi, pq, n);
      break;
    case TOFKERN_ROAD_LAYOUT_I8IQ:
      (simd ? tofkern_i8iq_to_i_and_q_simd : tofkern_i8iq_to_i_and_q_scalar)(reinterpret_cast<const int16_t*>(words),
                                                                             pi, pq, n);
      break;
    case TOFKERN_ROAD_LAYOUT_I8CP:
      // Writes phase and confidence directly and leaves i and q untouched, which is why binning
      // and the phase conversion are skipped for this layout below.
      tofkern_i8cp_to_phase_and_confidence_simd(words, measured_phase.data(), confidence.data(), c.confidence_threshold,
                                                n);
      break;
  }
  if (c.layout != TOFKERN_ROAD_LAYOUT_I8CP) {
    if (c.binning > 1) {
      // The simd binning is chosen only when the width is a multiple of this step. Factor 4 at
      // width 320 can use it, while width 324 leaves a remainder of 4 and goes to the scalar
      // routine. Binning runs in place on i and q.
      const uint64_t step = c.binning == 16 ? 16 : 8;
      (simd && c.width % step == 0 ? tofkern_i_and_q_binning_simd
                                   : tofkern_i_and_q_binning_scalar)(pi, pq, pi, pq, c.binning, c.width, c.height);
    }
    (simd ? tofkern_i_and_q_to_phase_and_confidence_simd
          : tofkern_i_and_q_to_phase_and_confidence_scalar)(pi, pq, measured_phase.data(), confidence.data(),
                                                            c.confidence_threshold, n);
  }

  // Corrections, each into a plane other than its input.
  const int16_t* from = measured_phase.data();
  int16_t* spare[2] = {ping.data(), pong.data()};
  int turn = 0;
  // Call once per stage that runs: each call switches planes, so the target differs from the one
  // the previous stage wrote. With only offset and parallax enabled, the offset goes from
  // measured_phase to ping and parallax from ping to pong.
  auto to = [&] { return spare[turn++ & 1]; };
  if (c.cyclic_model == TOFKERN_ROAD_CYCLIC_4_TERMS) {
    int16_t* t = to();
    (simd ? tofkern_cyclic_error_correction_simd : tofkern_cyclic_error_correction_scalar)(from, t,
                                                                                           c.cyclic_coefficients, n);
    from = t;
  } else if (c.cyclic_model != TOFKERN_ROAD_CYCLIC_NONE) {
    int16_t* t = to();
    tofkern_cyclic_error_correction_lut(from, t, cyclic_table.data(), n);
    from = t;
  }
  if (c.phase_offset != 0) {
    int16_t* t = to();
    (simd ? tofkern_add_phase_offset_simd : tofkern_add_phase_offset_scalar)(from, t, c.phase_offset, n);
    from = t;
  }
  if (c.gradient) {
    int16_t* t = to();
    (simd ? tofkern_gradient_distortion_correction_simd
          : tofkern_gradient_distortion_correction_scalar)(from, gradient_map.data(), t, n);
    from = t;
  }
  if (c.parallax) {
    int16_t* t = to();
    (simd ? tofkern_parallax_correction_with_float_vectors_simd
          : tofkern_parallax_correction_with_float_vectors_scalar)(from, t, parallax, vectors_float.data(), n);
    from = t;
  }
  // The last result may sit in ping, pong or, with no correction enabled, measured_phase; copying
  // it gives the outputs one fixed source.
  std::memcpy(phase.data(), from, n * sizeof(int16_t));

  // Planes whose output bit is clear are not written, so they keep what an earlier run left there.
  const uint32_t o = c.outputs;
  const int16_t* p = phase.data();
  // UV is computed from float depth, so asking for UV alone also fills depth_float. The offset 2 *
  // n selects the third of the three n-long component planes.
  if (o & (TOFKERN_ROAD_OUT_DEPTH_FLOAT | TOFKERN_ROAD_OUT_UV))
    (simd ? tofkern_phase_to_depth_float_simd : tofkern_phase_to_depth_float_scalar)(p, vectors_float.data() + 2 * n,
                                                                                     depth_float.data(), n);
  if (o & TOFKERN_ROAD_OUT_UV)
    (simd ? tofkern_depth_float_to_uv_float_simd
          : tofkern_depth_float_to_uv_float_scalar)(depth_float.data(), directions.data(), uv.data(), &c.uv_extrinsics,
                                                    &c.uv_intrinsics, c.width, c.height);
  if (o & TOFKERN_ROAD_OUT_DEPTH_INT16)
    (simd ? tofkern_phase_to_depth_int16_simd : tofkern_phase_to_depth_int16_scalar)(p, vectors_int16.data() + 2 * n,
                                                                                     depth_int16.data(), n);
  if (o & TOFKERN_ROAD_OUT_VERTICES_FLOAT)
    (simd ? tofkern_phase_to_vertices_float_simd : tofkern_phase_to_vertices_float_scalar)(p, vectors_float.data(),
                                                                                           vertices_float.data(), n);
  if (o & TOFKERN_ROAD_OUT_VERTICES_INT16)
    (simd ? tofkern_phase_to_vertices_int16_simd : tofkern_phase_to_vertices_int16_scalar)(p, vectors_int16.data(),
                                                                                           vertices_int16.data(), n);
  if (o & TOFKERN_ROAD_OUT_PLANAR_VERTICES_FLOAT)
    (simd ? tofkern_phase_to_planar_vertices_float_simd
          : tofkern_phase_to_planar_vertices_float_scalar)(p, vectors_float.data(), planar_float.data(), n);
  if (o & TOFKERN_ROAD_OUT_PLANAR_VERTICES_INT16)
    (simd ? tofkern_phase_to_planar_vertices_int16_simd
          : tofkern_phase_to_planar_vertices_int16_scalar)(p, vectors_int16.data(), planar_int16.data(), n);
}

}  // namespace tofkern_road_test
