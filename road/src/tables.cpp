// The per-camera tables, built once when the road is made.
//
// The projection estimate is a per-pixel loop over rows and columns in which
// a pixel's row enters only through (row - cy): a chunk of rows starting at
// row r0 is the export called on the chunk's rows with cy - r0 in place of cy.
// That is the same computation exactly when cy - r0 is itself a float (then
// row - (cy - r0) and (row + r0) - cy are the same real number, rounded
// once); chunks are used only when every start passes that test, otherwise
// the estimate runs over the whole frame on one thread.
#include <cstring>

#include "parallel.h"
#include "road_internal.h"

namespace tofkern_road_impl {

namespace {

using ProjectionExport = void (*)(float*, const tofkern_intrinsics*, uint64_t, uint64_t);

ProjectionExport projection_export(uint32_t lens) {
  switch (lens) {
    case TOFKERN_ROAD_LENS_FISHEYE:
      return tofkern_radial_to_cartesian_projection_estimate_fisheye_scalar;
    case TOFKERN_ROAD_LENS_FISHEYE_FORWARD:
      return tofkern_radial_to_cartesian_projection_fisheye_scalar;
    default:
      return tofkern_radial_to_cartesian_projection_estimate_scalar;
  }
}

// cy - r0 as a float when the difference is exact (two-sum in double: the
// rounding error of the double subtraction, then the float conversion).
bool shifted_centre(float cy, uint64_t r0, float* shifted) {
  const double a = cy, b = -static_cast<double>(r0);
  const double s = a + b;
  const double a_part = s - b, b_part = s - a_part;
  const double error = (a - a_part) + (b - b_part);
  const float f = static_cast<float>(s);
  if (error != 0.0 || static_cast<double>(f) != s) return false;
  *shifted = f;
  return true;
}

}  // namespace

void estimate_projection(const tofkern_road_config& c, float* projection, uint32_t threads) {
  const ProjectionExport estimate = projection_export(c.lens);
  const uint64_t w = c.width, h = c.height;
  // Chunks of a few rows: the rows near the corners take more iterations.
  const uint64_t chunk_rows = 4, chunks = (h + chunk_rows - 1) / chunk_rows;
  bool exact = threads > 1 && chunks > 1;
  for (uint64_t k = 0; exact && k < chunks; ++k) {
    float shifted;
    exact = shifted_centre(c.intrinsics.cy, k * chunk_rows, &shifted);
  }
  if (!exact) {
    estimate(projection, &c.intrinsics, w, h);
    return;
  }
  parallel_for(chunks, threads, [&](uint64_t k, uint32_t) {
    const uint64_t r0 = k * chunk_rows, rows = chunk_rows < h - r0 ? chunk_rows : h - r0;
    tofkern_intrinsics record = c.intrinsics;
    shifted_centre(c.intrinsics.cy, r0, &record.cy);
    estimate(projection + 2 * r0 * w, &record, w, rows);
  });
}

void build_tables(tofkern_road& road, const float* given_projection) {
  const tofkern_road_config& c = road.config;
  const uint64_t n = road.pixels, w = c.width;
  const uint32_t out = c.outputs;
  const bool float_field = c.parallax || (out & (TOFKERN_ROAD_OUT_DEPTH_FLOAT | TOFKERN_ROAD_OUT_VERTICES_FLOAT |
                                                 TOFKERN_ROAD_OUT_PLANAR_VERTICES_FLOAT | TOFKERN_ROAD_OUT_UV));
  const bool int16_field = (out & (TOFKERN_ROAD_OUT_DEPTH_INT16 | TOFKERN_ROAD_OUT_VERTICES_INT16 |
                                   TOFKERN_ROAD_OUT_PLANAR_VERTICES_INT16)) != 0;
  const bool uv = (out & TOFKERN_ROAD_OUT_UV) != 0;

  road.projection = AlignedBuffer<float>(2 * n);
  if (float_field) road.vectors_float = AlignedBuffer<float>(3 * n);
  if (int16_field) road.vectors_int16 = AlignedBuffer<int16_t>(3 * n);
  if (uv) road.directions = AlignedBuffer<float>(3 * n);
  if (c.cyclic_model == TOFKERN_ROAD_CYCLIC_DIRECT_12 || c.cyclic_model == TOFKERN_ROAD_CYCLIC_INDIRECT_12)
    road.cyclic_table = AlignedBuffer<int16_t>(TOFKERN_CYCLIC_ERROR_LUT_ENTRIES);
  if (c.gradient) road.gradient_map = AlignedBuffer<int16_t>(n);

  if (given_projection)
    std::memcpy(road.projection.data(), given_projection, 2 * n * sizeof(float));
  else
    estimate_projection(c, road.projection.data(), road.threads);

  // Per band: its X, Y, Z planes of each field together.
  parallel_for(road.bands, road.threads, [&](uint64_t band, uint32_t) {
    const uint64_t start = road.band_start_row(band) * w, m = road.band_row_count(band) * w;
    const float* p = road.projection.data() + 2 * start;
    if (float_field)
      tofkern_radial_to_cartesian_vector_field_float_scalar(p, road.vectors_float.data() + 3 * start, c.range, m);
    if (int16_field)
      tofkern_radial_to_cartesian_vector_field_int16_scalar(p, road.vectors_int16.data() + 3 * start, c.range, m);
    if (uv) tofkern_rotation_mapping_scalar(p, road.directions.data() + 3 * start, c.uv_extrinsics.rotation, m);
  });

  if (c.cyclic_model == TOFKERN_ROAD_CYCLIC_DIRECT_12)
    tofkern_generate_direct_cyclic_error_12_harmonics_lut_scalar(road.cyclic_table.data(), c.cyclic_coefficients);
  else if (c.cyclic_model == TOFKERN_ROAD_CYCLIC_INDIRECT_12)
    tofkern_generate_indirect_cyclic_error_12_harmonics_lut_scalar(road.cyclic_table.data(), c.cyclic_coefficients);
  if (c.gradient)
    tofkern_gradient_distortion_correction_map_scalar(c.gradient_coefficients, road.gradient_map.data(), w, c.height);
  if (c.parallax)
    tofkern_generate_parallax_data_for_float_vectors_scalar(road.parallax, c.light_position, &c.intrinsics.image_width,
                                                            c.pixel_size, c.range);
}

}  // namespace tofkern_road_impl
