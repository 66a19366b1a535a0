#include "scene.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "synthetic_quads.h"

namespace tofkern_cli {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Vec {
  double x, y, z;
};
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(double s, Vec a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double length(Vec a) { return std::sqrt(dot(a, a)); }

// Light source relative to the optical centre, metres: 3.5 cm to the right of
// the lens and 1 cm above it.
const Vec kLightFromCentre = {0.035, -0.010, 0.0};

struct Hit {
  double t = INFINITY;  // distance along the unit ray
  Vec normal{0, 0, -1};
  double albedo = 0;
  int surface = -1;
};

// Plane n.p = d, seen from the side the normal points to.
void hit_plane(int surface, Vec ray, Vec n, double d, double albedo, Hit* best) {
  const double along = dot(n, ray);
  if (std::fabs(along) < 1e-12) return;
  const double t = d / along;
  if (t > 1e-6 && t < best->t) *best = {t, along < 0 ? n : -1.0 * n, albedo, surface};
}

void hit_sphere(int surface, Vec ray, Vec centre, double radius, double albedo, Hit* best) {
  const double b = dot(ray, centre);
  const double disc = b * b - (dot(centre, centre) - radius * radius);
  if (disc < 0) return;
  const double t = b - std::sqrt(disc);
  if (t > 1e-6 && t < best->t) {
    const Vec p = t * ray;
    *best = {t, (1.0 / radius) * (p - centre), albedo, surface};
  }
}

// The scene, in camera coordinates (x right, y down, z forward), metres.
Hit trace(Vec ray, double back_wall) {
  Hit best;
  enum { kBackWall, kFloor, kLeftWall, kSphere };
  hit_plane(kBackWall, ray, {0, 0, 1}, back_wall, 0.8, &best);
  hit_plane(kFloor, ray, {0, 1, 0}, 0.85, 0.5, &best);  // 85 cm below the lens
  hit_plane(kLeftWall, ray, {1, 0, 0}, -1.7, 0.6, &best);
  hit_sphere(kSphere, ray, {0.30, 0.25, 1.7}, 0.35, 0.2, &best);
  if (best.surface == kBackWall) {
    const Vec p = best.t * ray;
    if (p.x > -1.25 && p.x < -0.80 && p.y > -0.95 && p.y < -0.60) best.albedo = 0.02;  // dark patch
    if (p.x > 0.90 && p.x < 1.02 && p.y > -0.52 && p.y < -0.40) best.albedo = 12.0;    // marker
  }
  return best;
}

// Twelve-harmonic cyclic error, radians: the error the sensor adds to the
// true phase, dominated by the third harmonic as in a four-phase sensor.
const float kCyclic[24] = {0.004f,  -0.002f,  0.006f,  0.003f,  0.014f,  -0.009f, 0.003f,   0.002f,
                           0.004f,  0.0025f,  0.001f,  -0.001f, 0.0015f, 0.001f,  0.0006f,  -0.0004f,
                           0.0008f, 0.0005f,  0.0003f, 0.0002f, 0.0004f, -0.0003f, 0.0002f, 0.0001f};

double cyclic_error(double phi) {
  double s = 0;
  for (int k = 1; k <= 12; ++k) s += kCyclic[2 * (k - 1)] * std::cos(k * phi) + kCyclic[2 * k - 1] * std::sin(k * phi);
  return s;
}

}  // namespace

Camera demo_camera() {
  Camera c;
  c.intrinsics = {640, 480, 525.0f, 523.0f, 322.3f, 237.8f, -0.18f, 0.05f, 0.0f, 0.0004f, -0.0003f};
  c.range = 7.5f;  // 20 MHz modulation
  c.pixel_size = 10e-6f;
  c.has_light = true;
  // The library takes the light position relative to the sensor centre; the
  // optical centre sits a focal length in front of the sensor, off-centre by
  // the principal point's offset.
  const double ps = c.pixel_size;
  c.light_position = {static_cast<float>(kLightFromCentre.x + ps * (c.intrinsics[4] - 319.5)),
                      static_cast<float>(kLightFromCentre.y + ps * (c.intrinsics[5] - 239.5)),
                      static_cast<float>(kLightFromCentre.z + ps * (c.intrinsics[2] + c.intrinsics[3]) * 0.5)};
  c.has_cyclic = true;
  c.cyclic_indirect = true;
  std::copy(std::begin(kCyclic), std::end(kCyclic), c.cyclic.begin());
  c.confidence_threshold = 160;
  c.level_scale = 0;
  c.saturation_limit = 32767;
  return c;
}

void undistort_pixel(const Camera& camera, double column, double row, double* x_out, double* y_out) {
  const double fx = camera.intrinsics[2], fy = camera.intrinsics[3], cx = camera.intrinsics[4],
               cy = camera.intrinsics[5], k1 = camera.intrinsics[6], k2 = camera.intrinsics[7],
               k3 = camera.intrinsics[8], p1 = camera.intrinsics[9], p2 = camera.intrinsics[10];
  const double a = (column - cx) / fx, b = (row - cy) / fy;
  double x = a, y = b;
  for (int iteration = 0; iteration < 50; ++iteration) {
    const double s = x * x + y * y;
    const double radial = 1 + k1 * s + k2 * s * s + k3 * s * s * s;
    const double d = k1 + 2 * k2 * s + 3 * k3 * s * s;
    const double u = x * radial + 2 * p1 * x * y + p2 * (s + 2 * x * x);
    const double v = y * radial + p1 * (s + 2 * y * y) + 2 * p2 * x * y;
    const double j11 = 2 * x * x * d + radial + 2 * p1 * y + 6 * p2 * x;
    const double j22 = 2 * y * y * d + radial + 6 * p1 * y + 2 * p2 * x;
    const double j12 = 2 * (x * y * d + p1 * x + p2 * y);
    const double ex = a - u, ey = b - v, det = j11 * j22 - j12 * j12;
    const double dx = (j22 * ex - j12 * ey) / det, dy = (j11 * ey - j12 * ex) / det;
    x += dx;
    y += dy;
    if (std::fabs(dx) + std::fabs(dy) < 1e-15) break;
  }
  *x_out = x;
  *y_out = y;
}

SyntheticFrame render_demo_frame(const SceneSettings& settings) {
  SyntheticFrame f;
  f.camera = demo_camera();
  f.width = f.camera.width();
  f.height = f.camera.height();
  const size_t n = f.width * f.height;
  f.quads.assign(4 * n, 0);
  f.true_z.assign(n, 0);
  f.true_distance.assign(n, 0);
  f.true_ray.assign(3 * n, 0);
  f.saturated.assign(n, 0);
  f.light_from_centre[0] = kLightFromCentre.x;
  f.light_from_centre[1] = kLightFromCentre.y;
  f.light_from_centre[2] = kLightFromCentre.z;

  std::mt19937_64 rng(settings.seed);
  std::normal_distribution<double> noise(0.0, settings.noise);
  const double range = settings.range > 0 ? settings.range : f.camera.range;
  const double ambient = 40.0;         // background light: cancels in I and Q
  const double brightness = 12000.0;   // sample amplitude of a white surface at 1 m
  for (size_t row = 0; row < f.height; ++row) {
    for (size_t column = 0; column < f.width; ++column) {
      const size_t k = row * f.width + column;
      double x, y;
      undistort_pixel(f.camera, static_cast<double>(column), static_cast<double>(row), &x, &y);
      const double norm = std::sqrt(x * x + y * y + 1);
      const Vec ray = {x / norm, y / norm, 1 / norm};
      f.true_ray[3 * k] = ray.x;
      f.true_ray[3 * k + 1] = ray.y;
      f.true_ray[3 * k + 2] = ray.z;
      const Hit hit = trace(ray, settings.back_wall);
      const Vec point = hit.t * ray;
      f.true_z[k] = point.z;
      f.true_distance[k] = hit.t;

      // One turn of phase is a light path of twice the range.
      const double path = hit.t + length(point - kLightFromCentre);
      const double true_phase = std::fmod(2 * kPi * path / (2 * range), 2 * kPi);
      const double measured = true_phase + cyclic_error(true_phase);
      const Vec to_light = (1.0 / length(kLightFromCentre - point)) * (kLightFromCentre - point);
      const double incidence = std::max(dot(to_light, hit.normal), 0.05);
      const double amplitude = brightness * hit.albedo * incidence / (hit.t * hit.t);

      long values[4];
      bool clipped = false;
      for (int j = 0; j < 4; ++j) {
        values[j] = std::lround(ambient + amplitude * std::cos(measured + j * kPi / 2) + noise(rng));
        if (values[j] < -2048 || values[j] > 2047) clipped = true;
      }
      f.saturated[k] = clipped ? 1 : 0;
      // A clipped sample clears the validity bits of all four: the pixel decodes as saturated.
      for (int j = 0; j < 4; ++j) f.quads[j * n + k] = tofkern_quad_word(values[j], !clipped);
    }
  }
  return f;
}

}  // namespace tofkern_cli
