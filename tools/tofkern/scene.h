// The demo's synthetic camera and scene, with ground truth.
//
// A 640x480 sensor behind a pinhole lens with moderate radial and tangential
// distortion, its light source a few centimetres beside the lens, a
// twelve-harmonic cyclic error and noise on every raw sample. The scene is a
// room corner (back wall, floor, left wall) with a sphere in front; a dark
// patch on the back wall gives weak pixels and a small retro-reflective
// marker saturates. The raw frame is rendered in the generic planar layout
// from the true light path optical centre -> point -> light source.
#pragma once

#include <cstdint>
#include <vector>

#include "camera.h"

namespace tofkern_cli {

struct SceneSettings {
  uint64_t seed = 1;
  double noise = 1.5;  // standard deviation of each raw sample, in sample counts
  double range = 0;    // metres per turn of phase (c / 2f); 0: the camera's
  double back_wall = 3.6;  // metres from the lens
};

struct SyntheticFrame {
  Camera camera;
  uint64_t width = 0, height = 0;
  std::vector<uint16_t> quads;    // 4 planes of width x height raw samples
  std::vector<double> true_z;     // depth along the optical axis of each pixel's point, metres
  std::vector<double> true_distance;  // distance of each pixel's point along its ray, metres
  std::vector<double> true_ray;   // 3 per pixel: the unit ray direction of the pixel
  std::vector<uint8_t> saturated; // 1 where a raw sample clipped
  double light_from_centre[3];    // light source relative to the optical centre, metres
};

// The demo camera (also written by `demo --save-raw`).
Camera demo_camera();

// The undistorted normalised coordinates (x, y) of pixel (column, row) under
// the camera's pinhole model: the point where its ray meets the plane z = 1.
// Newton's method in double precision, independent of the library.
void undistort_pixel(const Camera& camera, double column, double row, double* x, double* y);

SyntheticFrame render_demo_frame(const SceneSettings& settings);

}  // namespace tofkern_cli
