// The phase fit's geometry, robust planes and the linear least squares of
// the phase model and the planes together (calibrate_fit.h).
#include "calibrate_fit.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

#include "output.h"

namespace tofkern_cli {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTurn = 2 * kPi;

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

double wrap_half_turn(double a) { return a - kTurn * std::floor(a / kTurn + 0.5); }

// The 20 monomials of degree 1 to 5 of the gradient, in its graded order.
void monomials(double x, double y, double* out) {
  int k = 0;
  for (int degree = 1; degree <= 5; ++degree)
    for (int py = 0; py <= degree; ++py) out[k++] = std::pow(x, degree - py) * std::pow(y, py);
}

}  // namespace

double path_phase(double distance, const double ray[3], const double light[3], double range) {
  const double p[3] = {distance * ray[0] - light[0], distance * ray[1] - light[1], distance * ray[2] - light[2]};
  return (distance + std::sqrt(dot3(p, p))) * kPi / range;
}

Point point_of(double phase, const double ray[3], const double light[3], double range) {
  // t + |t ray - light| = l  gives  t = (l^2 - |light|^2) / (2 (l - ray.light)).
  const double l = phase * range / kPi;
  const double t = (l * l - dot3(light, light)) / (2 * (l - dot3(ray, light)));
  return {{t * ray[0], t * ray[1], t * ray[2]}};
}

double plane_phase(const Plane& plane, const double ray[3], const double light[3], double range) {
  return path_phase(plane.d / dot3(plane.normal, ray), ray, light, range);
}

namespace {

// Two unit vectors across the normal.
void across(const double n[3], double e1[3], double e2[3]) {
  const double helper[3] = {std::fabs(n[0]) < 0.9 ? 1.0 : 0.0, std::fabs(n[0]) < 0.9 ? 0.0 : 1.0, 0};
  double a[3] = {helper[1] * n[2] - helper[2] * n[1], helper[2] * n[0] - helper[0] * n[2],
                 helper[0] * n[1] - helper[1] * n[0]};
  const double la = std::sqrt(dot3(a, a));
  for (int i = 0; i < 3; ++i) e1[i] = a[i] / la;
  e2[0] = n[1] * e1[2] - n[2] * e1[1];
  e2[1] = n[2] * e1[0] - n[0] * e1[2];
  e2[2] = n[0] * e1[1] - n[1] * e1[0];
}

}  // namespace

double plane_phase(const Plane& plane, const double ray[3], const double light[3], double range, double slope[3]) {
  const double along = dot3(plane.normal, ray);
  const double t = plane.d / along;
  const double p[3] = {t * ray[0] - light[0], t * ray[1] - light[1], t * ray[2] - light[2]};
  const double per_metre = (1 + dot3(p, ray) / std::sqrt(dot3(p, p))) * kPi / range;
  double e1[3], e2[3];
  across(plane.normal, e1, e2);
  // n + a e1 + b e2, d + c: t = d / (n.ray) moves by -t (e.ray) / (n.ray)
  // per tilt and 1 / (n.ray) per distance; a plane held through its point
  // on the axis, d = n_z D, moves by D e_z / (n.ray) per tilt besides.
  const double held = plane.axis_distance;
  slope[0] = per_metre * (held * e1[2] - t * dot3(e1, ray)) / along;
  slope[1] = per_metre * (held * e2[2] - t * dot3(e2, ray)) / along;
  slope[2] = per_metre / along;
  return path_phase(t, ray, light, range);
}

void move_plane(Plane& plane, const double change[3]) {
  double e1[3], e2[3];
  across(plane.normal, e1, e2);
  double n[3];
  for (int i = 0; i < 3; ++i) n[i] = plane.normal[i] + change[0] * e1[i] + change[1] * e2[i];
  const double length = std::sqrt(dot3(n, n));
  for (int i = 0; i < 3; ++i) plane.normal[i] = n[i] / length;
  plane.d = plane.axis_distance > 0 ? plane.normal[2] * plane.axis_distance : plane.d + change[2];
}

Plane robust_plane(const std::vector<Point>& points) {
  Plane plane;
  plane.inlier.assign(points.size(), 1);
  std::vector<double> residual(points.size());
  for (int round = 0; round < 6; ++round) {
    Eigen::Vector3d centre = Eigen::Vector3d::Zero();
    size_t n = 0;
    for (size_t k = 0; k < points.size(); ++k)
      if (plane.inlier[k]) centre += Eigen::Vector3d(points[k].p), ++n;
    if (n < 3) throw ToolError("a wall frame has too few points for a plane");
    centre /= static_cast<double>(n);
    Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();
    for (size_t k = 0; k < points.size(); ++k)
      if (plane.inlier[k]) {
        const Eigen::Vector3d v = Eigen::Vector3d(points[k].p) - centre;
        scatter += v * v.transpose();
      }
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eigen(scatter);
    Eigen::Vector3d normal = eigen.eigenvectors().col(0);
    double d = normal.dot(centre);
    if (d < 0) normal = -normal, d = -d;
    for (int i = 0; i < 3; ++i) plane.normal[i] = normal[i];
    plane.d = d;
    std::vector<double> spread;
    for (size_t k = 0; k < points.size(); ++k) {
      residual[k] = dot3(plane.normal, points[k].p) - d;
      if (plane.inlier[k]) spread.push_back(std::fabs(residual[k]));
    }
    std::nth_element(spread.begin(), spread.begin() + static_cast<std::ptrdiff_t>(spread.size() / 2), spread.end());
    const double bound = std::max(4 * 1.4826 * spread[spread.size() / 2], 1e-4);
    double sum = 0;
    n = 0;
    for (size_t k = 0; k < points.size(); ++k) {
      plane.inlier[k] = std::fabs(residual[k]) <= bound;
      if (plane.inlier[k]) sum += residual[k] * residual[k], ++n;
    }
    plane.rms = n ? std::sqrt(sum / static_cast<double>(n)) : 0;
  }
  return plane;
}

double turn_coverage(const std::vector<Observation>& observations) {
  constexpr int kParts = 64;
  std::vector<size_t> in(kParts);
  for (const Observation& o : observations) {
    const double turns = o.measured / kTurn;
    const int part = static_cast<int>(std::floor((turns - std::floor(turns)) * kParts)) % kParts;
    ++in[static_cast<size_t>(part)];
  }
  const size_t enough = std::max<size_t>(20, observations.size() / kParts / 50);
  return static_cast<double>(std::count_if(in.begin(), in.end(), [&](size_t c) { return c >= enough; })) / kParts;
}

PhaseModel::PhaseModel(CyclicModel model, bool gradient, bool fit_offset, double offset)
    : model_(model), gradient_(gradient), fit_offset_(fit_offset), offset_(offset) {}

void PhaseModel::basis(double phase, double* out) const {
  if (model_ == CyclicModel::four_terms) {
    out[0] = std::cos(2 * phase);
    out[1] = std::sin(2 * phase);
    out[2] = std::cos(4 * phase);
    out[3] = std::sin(4 * phase);
    return;
  }
  for (int k = 1; k <= 12; ++k) {
    out[2 * (k - 1)] = std::cos(k * phase);
    out[2 * k - 1] = std::sin(k * phase);
  }
}

double PhaseModel::series(double phase) const {
  double b[24];
  basis(phase, b);
  double s = 0;
  for (size_t j = 0; j < harmonic_terms(); ++j) s += cyclic_[j] * b[j];
  return s;
}

double PhaseModel::gradient_at(double x, double y) const {
  if (!gradient_) return 0;
  double m[20];
  monomials(x, y, m);
  double s = gradient_coefficients_[0];
  for (int k = 0; k < 20; ++k) s += gradient_coefficients_[k + 1] * m[k];
  return s;
}

double PhaseModel::correct(double measured, double x, double y) const {
  double before = measured + series(measured);
  if (model_ == CyclicModel::indirect) {
    // measured = u + H(u): u by fixed-point steps, H being small and smooth.
    double u = measured;
    for (int k = 0; k < 12; ++k) u = measured - series(u);
    before = u;
  }
  return before + offset_ + gradient_at(x, y);
}

std::vector<double> PhaseModel::fit(const std::vector<Observation>& observations, size_t frames,
                                     bool distances_known) {
  const size_t h = harmonic_terms();
  // The gradient's terms of degree 1, a tilt of the phase across the
  // sensor, look like a tilt of every plane: the planes being fitted, they
  // stay 0. Those of degree 2 to 5 (18) are fitted.
  constexpr size_t kTilt = 2, kGradientTerms = 20 - kTilt;
  const size_t per_frame = distances_known ? 2 : 3;
  const size_t model_unknowns = h + (fit_offset_ ? 1 : 0) + (gradient_ ? kGradientTerms : 0);
  const size_t unknowns = model_unknowns + per_frame * frames;
  const bool indirect = model_ == CyclicModel::indirect;
  const auto at = [](size_t k) { return static_cast<Eigen::Index>(k); };
  Eigen::MatrixXd normal = Eigen::MatrixXd::Zero(at(unknowns), at(unknowns));
  Eigen::VectorXd right = Eigen::VectorXd::Zero(at(unknowns));
  std::vector<double> row(std::max<size_t>(model_unknowns, 24));
  for (const Observation& o : observations) {
    // Direct models: truth - measured = H(measured) + offset + gradient.
    // Indirect: measured - truth = H(u) - offset - gradient, u = truth -
    // offset - gradient, linearised about the model so far. The planes
    // move the truth: their columns are its slopes (with the sign of
    // -truth or +truth in the equation).
    const double sign = indirect ? -1 : 1;
    const double phase = indirect ? o.truth - offset_ - gradient_at(o.x, o.y) : o.measured;
    basis(phase, row.data());
    size_t j = h;
    if (fit_offset_) row[j++] = sign;
    if (gradient_) {
      double m[20];
      monomials(o.x, o.y, m);
      for (size_t k = 0; k < kGradientTerms; ++k) row[j + k] = sign * m[kTilt + k];
    }
    double target = indirect ? wrap_half_turn(o.measured - o.truth) : wrap_half_turn(o.truth - o.measured);
    // Whatever is held, not fitted, moves to the known side.
    if (!fit_offset_) target -= sign * offset_;
    const size_t plane_column = model_unknowns + per_frame * o.frame;
    double plane_row[3];
    for (size_t k = 0; k < per_frame; ++k) plane_row[k] = -sign * o.slope[k];
    for (size_t a = 0; a < model_unknowns; ++a) {
      const double ra = row[a];
      for (size_t b = a; b < model_unknowns; ++b) normal(at(a), at(b)) += ra * row[b];
      for (size_t k = 0; k < per_frame; ++k) normal(at(a), at(plane_column + k)) += ra * plane_row[k];
      right[at(a)] += ra * target;
    }
    for (size_t k = 0; k < per_frame; ++k) {
      for (size_t l = k; l < per_frame; ++l)
        normal(at(plane_column + k), at(plane_column + l)) += plane_row[k] * plane_row[l];
      right[at(plane_column + k)] += plane_row[k] * target;
    }
  }
  const Eigen::MatrixXd full = normal.selfadjointView<Eigen::Upper>();
  const Eigen::LDLT<Eigen::MatrixXd> solver(full);
  const Eigen::VectorXd solution = solver.solve(right);
  if (solver.info() != Eigen::Success || !solution.allFinite())
    throw ToolError("the phase model could not be fitted: the frames do not tell its terms apart");
  for (size_t j = 0; j < h; ++j) cyclic_[j] = solution[at(j)];
  size_t j = h;
  if (fit_offset_) offset_ = solution[at(j++)];
  if (gradient_)
    for (size_t k = 0; k < kGradientTerms; ++k) gradient_coefficients_[1 + kTilt + k] = solution[at(j + k)];
  std::vector<double> changes(3 * frames, 0.0);
  for (size_t f = 0; f < frames; ++f)
    for (size_t k = 0; k < per_frame; ++k) changes[3 * f + k] = solution[at(model_unknowns + per_frame * f + k)];
  return changes;
}

Camera PhaseModel::camera(const Camera& base) const {
  Camera c = base;
  c.has_cyclic = true;
  c.cyclic_four_terms = model_ == CyclicModel::four_terms;
  c.cyclic_indirect = model_ == CyclicModel::indirect;
  c.cyclic.fill(0);
  for (size_t j = 0; j < harmonic_terms(); ++j) c.cyclic[j] = static_cast<float>(cyclic_[j]);
  c.phase_offset = static_cast<float>(wrap_half_turn(offset_));
  c.has_gradient = gradient_;
  c.gradient.fill(0);
  if (gradient_)
    for (size_t k = 0; k < 21; ++k) c.gradient[k] = static_cast<float>(gradient_coefficients_[k]);
  return c;
}

}  // namespace tofkern_cli
