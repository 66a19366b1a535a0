// The undistorted ray of every pixel, from the camera record. The estimates
// invert the lens model per pixel by damped Gauss-Newton (Levenberg-Marquardt
// with Marquardt's diagonal scaling); the fisheye projection only applies the
// fisheye model forward. Everything is computed in double precision and only
// the written pair is rounded to single precision.
#include <cmath>

#include "geometry/geometry.h"

namespace tofkern::geometry {
namespace {

constexpr int kMaxIterations = 100;
constexpr double kRelativeProgress = 1e-11;

// The derivatives of a lens model at (x, y); the cross derivatives du/dy and
// dv/dx are equal for both models.
struct Jacobian {
  double j11, j22, j12;
};

// Brown-Conrady: radial k1 k2 k3 and tangential p1 p2. An evaluation keeps
// what the Jacobian at the same point needs again.
struct PinholeModel {
  double k1, k2, k3, p1, p2;

  struct Point {
    double x, y, u, v, s, radial;
  };

  Point evaluate(double x, double y) const {
    const double s = x * x + y * y;
    const double radial = 1.0 + k1 * s + k2 * (s * s) + k3 * (s * s * s);
    const double u = x * radial + 2.0 * p1 * x * y + p2 * (s + 2.0 * x * x);
    const double v = y * radial + p1 * (s + 2.0 * y * y) + 2.0 * p2 * x * y;
    return {x, y, u, v, s, radial};
  }

  Jacobian jacobian(const Point& at) const {
    const double x = at.x, y = at.y, s = at.s;
    const double radial_slope = k1 + 2.0 * k2 * s + 3.0 * k3 * (s * s);  // d radial / d s
    return {2.0 * x * x * radial_slope + at.radial + 2.0 * p1 * y + 6.0 * p2 * x,
            2.0 * y * y * radial_slope + at.radial + 6.0 * p1 * y + 2.0 * p2 * x,
            2.0 * (x * y * radial_slope + p1 * x + p2 * y)};
  }
};

// Fisheye: the image radius is P(theta) theta, theta the angle from the axis.
struct FisheyeModel {
  double k1, k2, k3;

  struct Point {
    double x, y, u, v, rho, theta, polynomial, ratio;
  };

  double polynomial(double theta) const {
    const double t2 = theta * theta;
    const double t4 = t2 * t2;
    const double t6 = t4 * t2;
    return ((k1 * t2 + 1.0) + k2 * t4) + k3 * t6;
  }
  // theta / rho, whose limit on the axis is 1.
  static double angle_over_radius(double theta, double rho) { return rho == 0.0 ? 1.0 : theta / rho; }

  Point evaluate(double x, double y) const {
    const double rho = std::sqrt(x * x + y * y);
    const double theta = std::atan(rho);
    const double p = polynomial(theta);
    const double q = angle_over_radius(theta, rho);
    const double scale = p * q;
    return {x, y, scale * x, scale * y, rho, theta, p, q};
  }

  // On the axis the divisions by rho give NaN: no step from (0, 0) is ever
  // accepted, which is exact for the pixel at the principal point.
  Jacobian jacobian(const Point& at) const {
    const double x = at.x, y = at.y, rho = at.rho, theta = at.theta, p = at.polynomial, q = at.ratio;
    const double t2 = theta * theta;
    const double t3 = t2 * theta;
    const double t5 = t3 * t2;
    const double p_slope = 2.0 * k1 * theta + 4.0 * k2 * t3 + 6.0 * k3 * t5;  // dP / dtheta
    const double scale = p * q;
    const double rho2 = rho * rho;
    const double one_plus_rho2 = 1.0 + rho2;
    const double from_polynomial = p_slope * q / one_plus_rho2;
    const double from_ratio = rho == 0.0 ? 0.0 : p * (rho / one_plus_rho2 - theta) / rho2;
    const double scale_slope = from_polynomial + from_ratio;  // dS / drho
    return {scale + x * x * scale_slope / rho, scale + y * y * scale_slope / rho, x * y * scale_slope / rho};
  }
};

// Finds the undistorted (x, y) whose image under `model` is (a, b), one
// iteration per step(). A trial is kept only when it strictly lowers the
// residual norm, so a NaN step never is.
template <typename Model>
class Inversion {
 public:
  Inversion(const Model& model, double a, double b) : model_(model), a_(a), b_(b), at_(model.evaluate(a, b)) {
    ex_ = a_ - at_.u;
    ey_ = b_ - at_.v;
    error_ = std::sqrt(ey_ * ey_ + ex_ * ex_);
  }

  // One iteration; false once the stopping rule is met or the limit reached.
  bool step() {
    const Jacobian j = model_.jacobian(at_);
    const double a11 = j.j11 * j.j11 + j.j12 * j.j12;
    const double a22 = j.j22 * j.j22 + j.j12 * j.j12;
    const double a12 = (j.j11 + j.j22) * j.j12;
    const double g1 = j.j11 * ex_ + j.j12 * ey_;
    const double g2 = j.j12 * ex_ + j.j22 * ey_;
    const double error_before = error_;
    const double lighter = damping_ / 1.1;
    if (try_step(lighter, a11, a22, a12, g1, g2)) {
      damping_ = lighter;
    } else {
      try_step(damping_, a11, a22, a12, g1, g2);
    }
    ++iterations_;
    return !(error_before * kRelativeProgress >= error_before - error_) && iterations_ < kMaxIterations;
  }

  void write(float* pair) const {
    pair[0] = static_cast<float>(at_.x);
    pair[1] = static_cast<float>(at_.y);
  }

 private:
  // Solves the damped normal equations; true when the step lowers the error.
  bool try_step(double damping, double a11, double a22, double a12, double g1, double g2) {
    const double b11 = (1.0 + damping) * a11;
    const double b22 = (1.0 + damping) * a22;
    const double det = b11 * b22 - a12 * a12;
    const typename Model::Point trial = model_.evaluate(at_.x + (b22 * g1 - a12 * g2) / det,
                                                        at_.y + (b11 * g2 - a12 * g1) / det);
    const double trial_ex = a_ - trial.u, trial_ey = b_ - trial.v;
    const double trial_error = std::sqrt(trial_ey * trial_ey + trial_ex * trial_ex);
    if (!(error_ > trial_error)) return false;
    at_ = trial;
    ex_ = trial_ex;
    ey_ = trial_ey;
    error_ = trial_error;
    return true;
  }

  const Model& model_;
  double a_, b_;
  typename Model::Point at_;
  double ex_, ey_, error_;
  double damping_ = 1.0;
  int iterations_ = 0;
};

struct Pinhole {
  double fx, fy, cx, cy;
};

Pinhole pinhole_of(const tofkern_intrinsics* in) {
  return {static_cast<double>(in->fx), static_cast<double>(in->fy), static_cast<double>(in->cx),
          static_cast<double>(in->cy)};
}

// Calls pixel(a, b, pair) for every pixel in row-major order, (a, b) being
// its normalised (distorted) coordinates.
template <typename PerPixel>
void for_each_pixel(float* projection, const Pinhole& cam, uint64_t width, uint64_t height, PerPixel pixel) {
  for (uint64_t row = 0; row < height; ++row) {
    const double b = (static_cast<double>(row) - cam.cy) / cam.fy;
    float* pair = projection + 2 * row * width;
    for (uint64_t column = 0; column < width; ++column, pair += 2) {
      const double a = (static_cast<double>(column) - cam.cx) / cam.fx;
      pixel(a, b, pair);
    }
  }
}

// Inverts `model` at every pixel. Pixels are independent, so two neighbours
// iterate side by side: their chains of dependent operations overlap in the
// processor, and each pixel still takes exactly its own steps.
template <typename Model>
void estimate(float* projection, const Model& model, const Pinhole& cam, uint64_t width, uint64_t height) {
  for (uint64_t row = 0; row < height; ++row) {
    const double b = (static_cast<double>(row) - cam.cy) / cam.fy;
    float* pair = projection + 2 * row * width;
    uint64_t column = 0;
    for (; column + 1 < width; column += 2, pair += 4) {
      Inversion<Model> left(model, (static_cast<double>(column) - cam.cx) / cam.fx, b);
      Inversion<Model> right(model, (static_cast<double>(column + 1) - cam.cx) / cam.fx, b);
      bool left_runs = true, right_runs = true;
      while (left_runs || right_runs) {
        if (left_runs) left_runs = left.step();
        if (right_runs) right_runs = right.step();
      }
      left.write(pair);
      right.write(pair + 2);
    }
    if (column < width) {
      Inversion<Model> last(model, (static_cast<double>(column) - cam.cx) / cam.fx, b);
      while (last.step()) {
      }
      last.write(pair);
    }
  }
}

}  // namespace

void radial_to_cartesian_projection_estimate_scalar(float* projection, const tofkern_intrinsics* intrinsics,
                                                    uint64_t width, uint64_t height) {
  const PinholeModel model{intrinsics->k1, intrinsics->k2, intrinsics->k3, intrinsics->p1, intrinsics->p2};
  estimate(projection, model, pinhole_of(intrinsics), width, height);
}

void radial_to_cartesian_projection_estimate_fisheye_scalar(float* projection, const tofkern_intrinsics* intrinsics,
                                                            uint64_t width, uint64_t height) {
  const FisheyeModel model{intrinsics->k1, intrinsics->k2, intrinsics->k3};
  estimate(projection, model, pinhole_of(intrinsics), width, height);
}

void radial_to_cartesian_projection_fisheye_scalar(float* projection, const tofkern_intrinsics* intrinsics,
                                                   uint64_t width, uint64_t height) {
  const FisheyeModel model{intrinsics->k1, intrinsics->k2, intrinsics->k3};
  for_each_pixel(projection, pinhole_of(intrinsics), width, height, [&](double a, double b, float* pair) {
    const double rho = std::sqrt(a * a + b * b);
    const double theta = std::atan(rho);
    const double scale = model.polynomial(theta) * FisheyeModel::angle_over_radius(theta, rho);
    pair[0] = static_cast<float>(scale * a);
    pair[1] = static_cast<float>(scale * b);
  });
}

}  // namespace tofkern::geometry
