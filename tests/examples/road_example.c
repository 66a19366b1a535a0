/* The road of one frame as the README shows it, compiled and run as C: a
 * synthetic frame of a wall at 1.5 m goes from raw quads to a point cloud. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "synthetic_quads.h"
#include "tofkern.h"

enum { W = 64, H = 48, N = W * H };

/* 16-byte aligned, padded to whole blocks of 8 pixels. */
static _Alignas(16) float projection[2 * N];
static _Alignas(16) float vectors[3 * N + 8];
static _Alignas(16) int16_t lut[65536];
static _Alignas(16) uint16_t quads[4 * N + 8];
static _Alignas(16) int16_t i[N], q[N], phase[N], confidence[N], corrected[N];
static _Alignas(16) float vertices[3 * N];

int main(void) {
  const float range = 7.5f, pixel_size = 10e-6f;
  const tofkern_intrinsics camera = {W, H, 50.0f, 50.0f, 31.5f, 23.5f, -0.05f, 0.01f, 0.0f, 0.0f, 0.0f};
  const tofkern_light_position light = {0.02f, 0.0f, 0.0f};
  float coefficients[24] = {0};
  coefficients[0] = 0.01f; /* a small first harmonic of cyclic error */

  float parallax[16];

  /* ---- README: once per camera and calibration ---- */
  tofkern_radial_to_cartesian_projection_estimate_scalar(projection, &camera, W, H);
  tofkern_radial_to_cartesian_vector_field_float_scalar(projection, vectors, range, N);
  tofkern_generate_indirect_cyclic_error_12_harmonics_lut_scalar(lut, coefficients);
  tofkern_generate_parallax_data_for_float_vectors_scalar(parallax, light, &camera.image_width, pixel_size, range);

  /* A raw frame: every pixel's phase stands for 1.5 m along its ray. */
  for (int k = 0; k < N; ++k) {
    const double theta = 2 * 3.14159265358979 * 1.5 / range;
    tofkern_encode_quad_pixel(quads, N, k, 800.0, theta);
  }

  /* ---- README: per frame ---- */
  tofkern_quads_to_i_and_q_simd(quads, i, q, N);
  tofkern_i_and_q_to_phase_and_confidence_simd(i, q, phase, confidence, 60, N);
  tofkern_cyclic_error_correction_lut(phase, corrected, lut, N);
  tofkern_parallax_correction_with_float_vectors_simd(corrected, phase, parallax, vectors, N);
  tofkern_phase_to_vertices_float_simd(phase, vectors, vertices, N);

  /* The centre pixel looks along the axis: z close to 1.5 m. */
  const float z = vertices[3 * (N / 2 + W / 2) + 2];
  if (!(z > 1.45f && z < 1.55f)) {
    printf("centre z %f\n", z);
    return 1;
  }
  return 0;
}
