// Parallax between light source and lens. The points whose path optical
// centre -> point -> light has the measured length form a prolate spheroid
// with the two as foci; the correction meets the pixel's ray with it and
// returns twice the distance to the meeting point, the phase a camera with
// its light at the optical centre would have measured.
//
// The record holds, in phase-count units, the half baseline squared, the
// projectors onto the baseline direction and onto the plane across it (each
// scaled so that the vector field's vectors act as unit vectors) and the
// spheroid's centre.

#include <cmath>

#include "common/conversions.h"
#include "common/encodings.h"
#include "correction/correction.h"
#include "correction/parallax_rules.h"

namespace tofkern::correction {
namespace {

struct Vec3 {
  float x, y, z;
};

void build_parallax_record(float* record, tofkern_light_position light, const float* intrinsics, float pixel_size,
                           float range, float vscale) {
  const float image_width = intrinsics[0], image_height = intrinsics[1];
  const float fx = intrinsics[2], fy = intrinsics[3], cx = intrinsics[4], cy = intrinsics[5];

  // Baseline: the light relative to the optical centre, in counts.
  const float k = 16384.0f / range;
  const Vec3 P{((cx - (image_width * 0.5f - 0.5f)) * -pixel_size + light.x) * k,
               ((cy - (image_height * 0.5f - 0.5f)) * -pixel_size + light.y) * k,
               ((fy + fx) * 0.5f * -pixel_size + light.z) * k};
  record[0] = (P.x * P.x + P.y * P.y + P.z * P.z) * 0.25f;

  Vec3 u, w, t;
  if (P.x == 0.0f && P.y == 0.0f) {
    // A light on the optical axis (a zero baseline included) leaves the
    // directions across the baseline free; any orthonormal completion gives
    // the same projectors, and without one the record would be NaN and every
    // corrected phase 0.
    u = {0.0f, 0.0f, P.z >= 0.0f ? 1.0f : -1.0f};
    w = {1.0f, 0.0f, 0.0f};
    t = {0.0f, 1.0f, 0.0f};
  } else {
    const float inv_length = 1.0f / std::sqrt(P.x * P.x + P.y * P.y + P.z * P.z);
    u = {P.x * inv_length, P.y * inv_length, P.z * inv_length};
    const float inv_across = 1.0f / std::sqrt(P.x * P.x + P.y * P.y + 0.0f);
    w = {P.y * inv_across, -P.x * inv_across, 0.0f * inv_across};
    const Vec3 t_raw{P.z * P.x, P.z * P.y, -P.x * P.x - P.y * P.y};
    const float inv_t = 1.0f / std::sqrt(t_raw.x * t_raw.x + t_raw.y * t_raw.y + t_raw.z * t_raw.z);
    t = {t_raw.x * inv_t, t_raw.y * inv_t, t_raw.z * inv_t};
  }

  const float vscale2 = vscale * vscale;
  record[1] = u.x * u.y * vscale2;
  record[2] = u.x * u.z * vscale2;
  record[3] = u.y * u.z * vscale2;
  record[4] = u.x * u.x * vscale2;
  record[5] = u.y * u.y * vscale2;
  record[6] = u.z * u.z * vscale2;
  record[7] = (t.x * t.y + w.x * w.y) * vscale2;
  record[8] = (t.x * t.z + w.x * w.z) * vscale2;
  record[9] = (t.y * t.z + w.y * w.z) * vscale2;
  record[10] = (t.x * t.x + w.x * w.x) * vscale2;
  record[11] = (t.y * t.y + w.y * w.y) * vscale2;
  record[12] = (t.z * t.z + w.z * w.z) * vscale2;
  const float inv_vscale = 1.0f / vscale;
  record[13] = P.x * 0.5f * inv_vscale;
  record[14] = P.y * 0.5f * inv_vscale;
  record[15] = P.z * 0.5f * inv_vscale;
}

// Both exports: the vector planes lie `count` apart, int16 vectors converted
// to float exactly; codes keep their value.
template <typename Vector>
void parallax_scalar_rows(const int16_t* phase, int16_t* corrected_phase, const float* parallax_data,
                          const Vector* vectors, uint64_t count) {
  const Vector* x = vectors;
  const Vector* y = vectors + count;
  const Vector* z = vectors + 2 * count;
  for (uint64_t k = 0; k < count; ++k)
    corrected_phase[k] = parallax_corrected(phase[k], static_cast<float>(x[k]), static_cast<float>(y[k]),
                                            static_cast<float>(z[k]), parallax_data);
}

}  // namespace

void generate_parallax_data_for_float_vectors_scalar(float* parallax_data, tofkern_light_position light_position,
                                                     const float* intrinsics, float pixel_size, float range) {
  build_parallax_record(parallax_data, light_position, intrinsics, pixel_size, range, 32768.0f / range);
}

void generate_parallax_data_for_int16_vectors_scalar(float* parallax_data, tofkern_light_position light_position,
                                                     const float* intrinsics, float pixel_size, float range) {
  build_parallax_record(parallax_data, light_position, intrinsics, pixel_size, range, 0.001f / range);
}

void parallax_correction_with_float_vectors_scalar(const int16_t* phase, int16_t* corrected_phase,
                                                   const float* parallax_data, const float* vectors, uint64_t count) {
  parallax_scalar_rows(phase, corrected_phase, parallax_data, vectors, count);
}

void parallax_correction_with_int16_vectors_scalar(const int16_t* phase, int16_t* corrected_phase,
                                                   const float* parallax_data, const int16_t* vectors, uint64_t count) {
  parallax_scalar_rows(phase, corrected_phase, parallax_data, vectors, count);
}

}  // namespace tofkern::correction
