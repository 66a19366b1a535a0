// Lens geometry under fuzzing. The projection estimates on plausible and on
// arbitrary camera records (NaN, infinities, denormals and huge values in any
// field) must end and write exactly their pairs. Properties that must hold:
// without distortion the pinhole estimate is the normalised pixel position
// itself; for moderate distortion the estimate, put back through its lens
// model, gives the pixel's normalised position within the float rounding of
// the estimate; the fisheye projection is the model applied once. Vector
// fields are finite and bounded by range / 32768 wherever the projection and
// the range are finite; the with-offset field with offset 0 is the int16
// field; rotation mapping is the matrix product in the stated order.
#include <cmath>
#include <cstdint>

#include "fuzz_support.h"
#include "tofkern.h"

using namespace tofkern_fuzz;

namespace {

enum class Kind { plausible, moderate, arbitrary };

tofkern_intrinsics camera(Input& in, Kind kind, bool undistorted, uint64_t width, uint64_t height) {
  tofkern_intrinsics c;
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  if (kind == Kind::arbitrary) {
    float* f = &c.image_width;
    for (int k = 0; k < 11; ++k) f[k] = in.flag() ? in.any_float() : Input::hostile(in.u8());
  } else if (kind == Kind::moderate) {
    // Distortion small enough that the lens model is monotonic near the
    // centre: the round trip is checked where the model is well conditioned.
    c = {w,
         h,
         in.float_in(20, 400),
         in.float_in(20, 400),
         in.float_in(0, w),
         in.float_in(0, h),
         in.float_in(-0.3f, 0.3f),
         in.float_in(-0.1f, 0.1f),
         in.float_in(-0.02f, 0.02f),
         in.float_in(-0.01f, 0.01f),
         in.float_in(-0.01f, 0.01f)};
  } else {
    c = {w,
         h,
         in.value(-200, 400),
         in.value(-200, 400),
         in.value(-40, 80),
         in.value(-40, 80),
         in.value(-1, 1),
         in.value(-1, 1),
         in.value(-1, 1),
         in.value(-0.1f, 0.1f),
         in.value(-0.1f, 0.1f)};
  }
  if (undistorted) c.k1 = c.k2 = c.k3 = c.p1 = c.p2 = 0.0f;
  return c;
}

// The lens models of the estimates, in double precision.
void pinhole(const tofkern_intrinsics& c, double x, double y, double& u, double& v) {
  const double s = x * x + y * y;
  const double r = 1 + c.k1 * s + c.k2 * s * s + c.k3 * s * s * s;
  u = x * r + 2 * c.p1 * x * y + c.p2 * (s + 2 * x * x);
  v = y * r + c.p1 * (s + 2 * y * y) + 2 * c.p2 * x * y;
}
// The determinant of the pinhole model's Jacobian at (x, y).
double pinhole_determinant(const tofkern_intrinsics& c, double x, double y) {
  const double s = x * x + y * y;
  const double r = 1 + c.k1 * s + c.k2 * s * s + c.k3 * s * s * s, d = c.k1 + 2 * c.k2 * s + 3 * c.k3 * s * s;
  const double j11 = 2 * x * x * d + r + 2 * c.p1 * y + 6 * c.p2 * x,
               j22 = 2 * y * y * d + r + 6 * c.p1 * y + 2 * c.p2 * x;
  const double j12 = 2 * (x * y * d + c.p1 * x + c.p2 * y);
  return j11 * j22 - j12 * j12;
}
void fisheye(const tofkern_intrinsics& c, double x, double y, double& u, double& v) {
  const double rho = std::sqrt(x * x + y * y), theta = std::atan(rho), t2 = theta * theta;
  const double p = 1 + c.k1 * t2 + c.k2 * t2 * t2 + c.k3 * t2 * t2 * t2;
  const double s = p * (rho == 0 ? 1.0 : theta / rho);
  u = s * x;
  v = s * y;
}

// Whether the radial part of a lens model, t (1 + k1 t^2 + k2 t^4 + k3 t^6)
// in the radius (pinhole) or the angle (fisheye), grows steadily from 0 until
// both t and the model pass `target` with a margin before t reaches `limit`:
// then the inversion has one answer, and it and the iteration's start (the
// pixel's own position) lie in a well-conditioned region, where the damped
// iteration converges. (Where the model folds back or never reaches
// the pixel, the iteration may stop anywhere, as it is allowed to.)
bool steady_up_to(const tofkern_intrinsics& c, double target, double limit) {
  for (double t = 0; t <= limit; t += 0.005) {
    const double t2 = t * t;
    if (1 + 3 * c.k1 * t2 + 5 * c.k2 * t2 * t2 + 7 * c.k3 * t2 * t2 * t2 < 0.25) return false;
    const double beyond = 1.1 * target + 0.02;
    if (t >= beyond && t * (1 + c.k1 * t2 + c.k2 * t2 * t2 + c.k3 * t2 * t2 * t2) >= beyond) return true;
  }
  return false;
}

// Rounding a pair of floats near (x, y) moves each by at most half an ulp;
// through a model whose derivatives stay below 3 that is this far.
double rounding_bound(double x, double y) { return 3 * 2 * 0x1p-24 * (std::fabs(x) + std::fabs(y)) + 1e-12; }

void projections(Input& in) {
  const uint64_t width = in.side(12, 320), height = in.side(12, 240);
  const uint8_t mode = in.u8();
  const Kind kind = (mode & 3) == 3 ? Kind::arbitrary : (mode & 3) == 2 ? Kind::moderate : Kind::plausible;
  const bool undistorted = (mode & 4) != 0;
  const tofkern_intrinsics c = camera(in, kind, undistorted, width, height);
  const bool known = kind != Kind::arbitrary && !in.wild();  // every field as drawn, in range
  using Fn = void (*)(float*, const tofkern_intrinsics*, uint64_t, uint64_t);
  const Fn fns[3] = {tofkern_radial_to_cartesian_projection_estimate_scalar,
                     tofkern_radial_to_cartesian_projection_estimate_fisheye_scalar,
                     tofkern_radial_to_cartesian_projection_fisheye_scalar};
  Exact<tofkern_intrinsics> record(1);
  record[0] = c;
  for (int e = 0; e < 3; ++e) {
    Exact<float> projection(2 * width * height, 4 * (e & 1));
    fns[e](projection.data(), record.data(), width, height);
    if (!known) continue;
    for (uint64_t r = 0; r < height; ++r)
      for (uint64_t col = 0; col < width; ++col) {
        const double a = (static_cast<double>(col) - c.cx) / c.fx, b = (static_cast<double>(r) - c.cy) / c.fy;
        const float* pair = &projection[2 * (r * width + col)];
        const double x = pair[0], y = pair[1];
        if (e == 0 && undistorted) {
          FUZZ_CHECK((std::isnan(a) && std::isnan(x)) || x == static_cast<float>(a));
          FUZZ_CHECK((std::isnan(b) && std::isnan(y)) || y == static_cast<float>(b));
        }
        if (!std::isfinite(a) || !std::isfinite(b)) continue;
        double u, v;
        if (e == 2) {
          // One evaluation of the model, rounded once.
          fisheye(c, a, b, u, v);
          FUZZ_CHECK(std::fabs(x - u) <= 1e-6 * std::fabs(u) + 1e-30 &&
                     std::fabs(y - v) <= 1e-6 * std::fabs(v) + 1e-30);
          continue;
        }
        if (kind != Kind::moderate) continue;
        const double radius = std::sqrt(a * a + b * b);
        // Where the model is well conditioned the iteration converges to the
        // answer (the pinhole model's tangential terms, too: its Jacobian's
        // determinant at least 1/2 at the estimate).
        if (e == 0 && steady_up_to(c, radius, 1.5) && pinhole_determinant(c, x, y) >= 0.5) {
          pinhole(c, x, y, u, v);
          FUZZ_CHECK(std::fabs(u - a) <= rounding_bound(x, y) && std::fabs(v - b) <= rounding_bound(x, y));
        }
        if (e == 1 && steady_up_to(c, radius, 1.3)) {
          // The fisheye estimate back through the fisheye model.
          fisheye(c, x, y, u, v);
          FUZZ_CHECK(std::fabs(u - a) <= rounding_bound(x, y) && std::fabs(v - b) <= rounding_bound(x, y));
        }
      }
  }
}

bool same_float(float a, float b) { return (std::isnan(a) && std::isnan(b)) || same_bytes(&a, &b, sizeof a); }

void fields(Input& in) {
  const size_t n = in.count(1100, 65536);
  const float range = in.value(0.0f, 60.0f);
  const int16_t z_offset = in.i16();
  Exact<float> projection(2 * n, 4);
  if (in.flag()) {
    in.fill(projection.data(), 2 * n);  // any bit pattern
  } else {
    in.fill_floats_hostile(projection.data(), 2 * n, -3.0f, 3.0f);
  }
  Exact<float> fvec(3 * n);
  Exact<int16_t> ivec(3 * n, 2), zero(3 * n), offset(3 * n, 4);
  tofkern_radial_to_cartesian_vector_field_float_scalar(projection.data(), fvec.data(), range, n);
  tofkern_radial_to_cartesian_vector_field_int16_scalar(projection.data(), ivec.data(), range, n);
  tofkern_radial_to_cartesian_vector_field_int16_with_offset_scalar(projection.data(), zero.data(), range, n, 0);
  tofkern_radial_to_cartesian_vector_field_int16_with_offset_scalar(projection.data(), offset.data(), range, n,
                                                                    z_offset);
  FUZZ_CHECK(same_bytes(ivec.data(), zero.data(), 6 * n));
  FUZZ_CHECK(same_bytes(ivec.data(), offset.data(), 4 * n));  // X and Y carry no offset
  if (std::isfinite(range)) {
    // n = sqrt(x^2 + y^2 + 1) is at least 1 and at least |x| and |y|; a
    // factor k = range / (32768 n) in the subnormal range is off by up to
    // one subnormal step, which x k scales by |x|.
    const double bound = std::fabs(static_cast<double>(range)) / 32768 * (1 + 1e-6);
    const double step = 0x1p-149;
    for (size_t k = 0; k < n; ++k) {
      if (!std::isfinite(projection[2 * k]) || !std::isfinite(projection[2 * k + 1])) continue;
      const float X = fvec[k], Y = fvec[n + k], Z = fvec[2 * n + k];
      FUZZ_CHECK(std::isfinite(X) && std::isfinite(Y) && std::isfinite(Z));
      const double x = projection[2 * k], y = projection[2 * k + 1];
      FUZZ_CHECK(std::fabs(X) <= bound + std::fabs(x) * step && std::fabs(Y) <= bound + std::fabs(y) * step &&
                 std::fabs(Z) <= bound + step);
      FUZZ_CHECK(!(Z < 0 && range > 0) && !(Z > 0 && range < 0));
    }
  }

  Exact<float> rotation(9), directions(3 * n, 4), identity_directions(3 * n);
  for (size_t k = 0; k < 9; ++k) rotation[k] = in.value(-2, 2);
  tofkern_rotation_mapping_scalar(projection.data(), directions.data(), rotation.data(), n);
  Exact<float> identity(9);
  const float eye[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::memcpy(identity.data(), eye, sizeof eye);
  tofkern_rotation_mapping_scalar(projection.data(), identity_directions.data(), identity.data(), n);
  const float* m = rotation.data();
  for (size_t k = 0; k < n; ++k) {
    const float x = projection[2 * k], y = projection[2 * k + 1];
    FUZZ_CHECK(same_float(directions[k], (y * m[1] + x * m[0]) + m[2]));
    FUZZ_CHECK(same_float(directions[n + k], (y * m[4] + x * m[3]) + m[5]));
    FUZZ_CHECK(same_float(directions[2 * n + k], (y * m[7] + x * m[6]) + m[8]));
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    FUZZ_CHECK(identity_directions[k] == x && identity_directions[n + k] == y &&
               identity_directions[2 * n + k] == 1.0f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  if (in.flag()) {
    projections(in);
  } else {
    fields(in);
  }
  return 0;
}
