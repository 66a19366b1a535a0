// The demo's synthetic camera and scenes, with ground truth.
//
// A 640x480 sensor behind a pinhole lens with moderate radial and tangential
// distortion, its light source a few centimetres beside the lens, a
// twelve-harmonic cyclic error and noise on every raw sample. The scene is a
// room corner (back wall, floor, left wall) with a sphere in front; a dark
// patch on the back wall gives weak pixels and a small retro-reflective
// marker saturates. The raw frame is rendered in the generic planar layout
// from the true light path optical centre -> point -> light source.
//
// The calibration targets use the same sensor: a checkerboard at chosen poses
// (its squares antialiased, as a real lens blurs them) and a flat wall at
// chosen distances and tilts, each frame exposed so that the target's centre
// gives about the same amplitude, as a camera's auto-exposure would.
#pragma once

#include <cstdint>
#include <vector>

#include "camera.h"

namespace tofkern_cli {

struct SceneSettings {
  uint64_t seed = 1;
  double noise = 1.5;      // standard deviation of each raw sample, in sample counts
  double range = 0;        // metres per turn of phase (c / 2f); 0: the camera's
  double back_wall = 3.6;  // metres from the lens
};

// Where a calibration target sits: its centre in camera coordinates (x right,
// y down, z forward, metres) and its tilt, radians, about the camera's y axis
// (yaw) and then its x axis (pitch). Untilted, the target faces the camera.
struct TargetPose {
  double x = 0, y = 0, z = 1;
  double yaw = 0, pitch = 0;
};

// A printed checkerboard: `columns` x `rows` inner corners, squares of
// `square` metres, a white margin of one square around them, in front of a
// grey wall 0.5 m behind it.
struct Checkerboard {
  int columns = 9, rows = 6;
  double square = 0.04;
};

struct SyntheticFrame {
  Camera camera;
  uint64_t width = 0, height = 0;
  std::vector<uint16_t> quads;        // 4 planes of width x height raw samples
  std::vector<double> true_z;         // depth along the optical axis of each pixel's point, metres
  std::vector<double> true_distance;  // distance of each pixel's point along its ray, metres
  std::vector<double> true_ray;       // 3 per pixel: the unit ray direction of the pixel
  std::vector<uint8_t> saturated;     // 1 where a raw sample clipped
  double light_from_centre[3];        // light source relative to the optical centre, metres
};

// The demo camera (also written by `demo --save-raw`).
Camera demo_camera();

// The undistorted normalised coordinates (x, y) of pixel (column, row) under
// the camera's pinhole model: the point where its ray meets the plane z = 1.
// Newton's method in double precision, independent of the library.
void undistort_pixel(const Camera& camera, double column, double row, double* x, double* y);

SyntheticFrame render_demo_frame(const SceneSettings& settings);
// The same room seen by another camera of the demo's size, with its phase
// offset and gradient as sensor errors (see below).
SyntheticFrame render_room_frame(const Camera& camera, const SceneSettings& settings);

// The sensor's phase errors of a calibration scene beyond the camera's cyclic
// error: a constant offset and a gradient across the sensor, radians, in the
// camera file's terms (`phase_offset`, `gradient_coefficients`): the camera
// whose corrections undo them exactly is the scene's true camera.
SyntheticFrame render_checkerboard_frame(const Camera& camera, const Checkerboard& board, const TargetPose& pose,
                                         const SceneSettings& settings);
SyntheticFrame render_wall_frame(const Camera& camera, const TargetPose& pose, const SceneSettings& settings);

// The camera the calibration scenes' sensor really has: the demo camera with
// a phase offset and a gradient across the sensor besides its cyclic error.
Camera calibration_scene_camera();
// The wall distances of the default wall recording, metres.
std::vector<double> default_wall_distances();

// Checkerboard poses spread over the image, near and far, tilted both ways:
// `count` of them (the first ones are the most varied).
std::vector<TargetPose> checkerboard_poses(size_t count);

}  // namespace tofkern_cli
