// The pieces of the phase fit: the geometry of a light path, a robust plane,
// and the phase model (cyclic error, offset, gradient) fitted by linear
// least squares. Phases in radians, lengths in metres.
#pragma once

#include <array>
#include <vector>

#include "calibrate.h"
#include "camera.h"

namespace tofkern_cli {

// A pixel of a wall frame: its measured phase, unit ray, the gradient's
// normalised coordinates and, once the plane is known, its true phase (the
// phase of the path to the plane, unwrapped).
struct Observation {
  double measured = 0;
  double ray[3] = {0, 0, 1};
  double x = 0, y = 0;
  double truth = 0;
  // The frame, and how `truth` moves with its plane: with the tilt of the
  // normal along two directions across it, and with the plane's distance.
  uint32_t frame = 0;
  double slope[3] = {0, 0, 0};
};

struct Point {
  double p[3];
};

// n.X = d with n a unit normal and d > 0; `rms` the inliers' distance from
// it, `inlier` per point given.
struct Plane {
  double normal[3] = {0, 0, 1};
  double d = 0;
  // Where the plane meets the optical axis, when known (metres; 0: not): d
  // then follows the normal, n_z times it.
  double axis_distance = 0;
  double rms = 0;
  std::vector<char> inlier;
};

// The phase of the path optical centre -> point at `distance` along `ray`
// -> light source at `light` (from the optical centre).
double path_phase(double distance, const double ray[3], const double light[3], double range);
// The point along `ray` whose path has the (unwrapped) phase `phase`.
Point point_of(double phase, const double ray[3], const double light[3], double range);
// The phase of the path to where `ray` meets `plane`.
double plane_phase(const Plane& plane, const double ray[3], const double light[3], double range);
// The same with its slopes against the plane's tilts and distance
// (Observation::slope).
double plane_phase(const Plane& plane, const double ray[3], const double light[3], double range, double slope[3]);
// The plane moved by the changes of PhaseModel::fit.
void move_plane(Plane& plane, const double change[3]);

// Least squares plane, refitted without the points further from it than four
// times their robust spread (outliers, flying pixels).
Plane robust_plane(const std::vector<Point>& points);

// The fraction of 64 equal parts of a turn the measured phases fall in (each
// part counting with enough of them).
double turn_coverage(const std::vector<Observation>& observations);

class PhaseModel {
 public:
  PhaseModel(CyclicModel model, bool gradient, bool fit_offset, double offset);
  // The measured phase as the camera's road corrects it: the cyclic error
  // (the 4-term or direct series added, or the indirect series inverted),
  // then the offset, then the gradient at (x, y).
  double correct(double measured, double x, double y) const;
  // One step of the joint fit of the model and the planes of `frames`
  // frames (their distances too unless `distances_known`): the model is
  // replaced, and the planes' changes, three per frame (two tilts and the
  // distance), returned.
  std::vector<double> fit(const std::vector<Observation>& observations, size_t frames, bool distances_known);
  // `base` with the fitted model.
  Camera camera(const Camera& base) const;

  double series(double phase) const;
  double gradient_at(double x, double y) const;

 private:
  void basis(double phase, double* out) const;
  size_t harmonic_terms() const { return model_ == CyclicModel::four_terms ? 4 : 24; }

  CyclicModel model_;
  bool gradient_, fit_offset_;
  std::array<double, 24> cyclic_{};
  double offset_ = 0;
  std::array<double, 21> gradient_coefficients_{};
};

}  // namespace tofkern_cli
