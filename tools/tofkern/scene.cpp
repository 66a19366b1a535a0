#include "scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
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
const float kCyclic[24] = {0.004f,  -0.002f, 0.006f,  0.003f,  0.014f,  -0.009f,  0.003f,  0.002f,
                           0.004f,  0.0025f, 0.001f,  -0.001f, 0.0015f, 0.001f,   0.0006f, -0.0004f,
                           0.0008f, 0.0005f, 0.0003f, 0.0002f, 0.0004f, -0.0003f, 0.0002f, 0.0001f};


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

namespace {

// What a scene shows a pixel: the hit of its centre's ray; where the scene
// has fine detail (`Averaged`), the albedo averaged over the pixel's
// footprint.
using Tracer = Hit (*)(const void* scene, Vec ray);

struct Injected {
  double offset = 0;                // radians
  const float* gradient = nullptr;  // 21 coefficients, radians, or none
};

// The sensor's error beyond the cyclic error at pixel (column, row): the
// offset plus the gradient polynomial in the normalised coordinates of the
// gradient correction.
double injected_error(const Injected& injected, double column, double row, double width, double height) {
  double e = injected.offset;
  if (!injected.gradient) return e;
  const double x = (column - (width - 1) * 0.5) * std::sqrt(12 / (width * width - 1));
  const double y = (row - (height - 1) * 0.5) * std::sqrt(12 / (height * height - 1));
  double px[6] = {1, x, 0, 0, 0, 0}, py[6] = {1, y, 0, 0, 0, 0};
  for (int d = 2; d <= 5; ++d) px[d] = px[d - 1] * x, py[d] = py[d - 1] * y;
  int k = 0;
  for (int degree = 0; degree <= 5; ++degree)
    for (int j = 0; j <= degree; ++j) e += injected.gradient[k++] * (px[degree - j] * py[j]);
  return e;
}

double series(const Camera& camera, double phi) {
  double s = 0;
  for (int k = 1; k <= 12; ++k)
    s += camera.cyclic[2 * (k - 1)] * std::cos(k * phi) + camera.cyclic[2 * k - 1] * std::sin(k * phi);
  return s;
}

// The frame of `camera` seeing what `tracer` returns. `brightness`: sample
// amplitude of a white surface at 1 m facing the light; `samples`: per side
// of a pixel, for the albedo.
using Averaged = double (*)(const void* scene, Vec ray, Vec dc, Vec dr, const Hit& hit);

SyntheticFrame render(const Camera& camera, const SceneSettings& settings, Tracer tracer, const void* scene,
                      double brightness, Averaged averaged, const Injected& injected) {
  const bool footprint = averaged != nullptr;
  SyntheticFrame f;
  f.camera = camera;
  f.width = camera.width();
  f.height = camera.height();
  const size_t n = f.width * f.height;
  f.quads.assign(4 * n, 0);
  f.true_z.assign(n, 0);
  f.true_distance.assign(n, 0);
  f.saturated.assign(n, 0);
  f.light_from_centre[0] = kLightFromCentre.x;
  f.light_from_centre[1] = kLightFromCentre.y;
  f.light_from_centre[2] = kLightFromCentre.z;
  // The rays of the last camera this thread rendered: a recording's frames
  // share them, and the undistortion is most of a frame's time.
  thread_local std::array<float, 11> rays_of{};
  thread_local std::vector<double> rays;
  if (rays.size() != 3 * n || rays_of != camera.intrinsics) {
    rays.assign(3 * n, 0);
    for (size_t row = 0; row < f.height; ++row)
      for (size_t column = 0; column < f.width; ++column) {
        const size_t k = row * f.width + column;
        double x, y;
        undistort_pixel(f.camera, static_cast<double>(column), static_cast<double>(row), &x, &y);
        const double norm = std::sqrt(x * x + y * y + 1);
        rays[3 * k] = x / norm;
        rays[3 * k + 1] = y / norm;
        rays[3 * k + 2] = 1 / norm;
      }
    rays_of = camera.intrinsics;
  }
  f.true_ray = rays;

  std::mt19937_64 rng(settings.seed);
  std::normal_distribution<double> noise(0.0, settings.noise);
  const double range = settings.range > 0 ? settings.range : f.camera.range;
  const double ambient = 40.0;  // background light: cancels in I and Q
  const bool cyclic = camera.has_cyclic;
  for (size_t row = 0; row < f.height; ++row) {
    for (size_t column = 0; column < f.width; ++column) {
      const size_t k = row * f.width + column;
      const Vec ray = {f.true_ray[3 * k], f.true_ray[3 * k + 1], f.true_ray[3 * k + 2]};
      const Hit hit = tracer(scene, ray);
      double albedo = hit.albedo;
      if (footprint) {
        // The pixel's footprint from the rays of its neighbours' centres:
        // the scene averages its albedo over it.
        const size_t left = column > 0 ? k - 1 : k, right = column + 1 < f.width ? k + 1 : k;
        const size_t up = row > 0 ? k - f.width : k, down = row + 1 < f.height ? k + f.width : k;
        const double* r = f.true_ray.data();
        const double sc = right - left == 2 ? 0.5 : 1.0, sr = down - up == 2 * f.width ? 0.5 : 1.0;
        const Vec dc = {(r[3 * right] - r[3 * left]) * sc, (r[3 * right + 1] - r[3 * left + 1]) * sc,
                        (r[3 * right + 2] - r[3 * left + 2]) * sc};
        const Vec dr = {(r[3 * down] - r[3 * up]) * sr, (r[3 * down + 1] - r[3 * up + 1]) * sr,
                        (r[3 * down + 2] - r[3 * up + 2]) * sr};
        albedo = averaged(scene, ray, dc, dr, hit);
      }
      const Vec point = hit.t * ray;
      f.true_z[k] = point.z;
      f.true_distance[k] = hit.t;

      // One turn of phase is a light path of twice the range.
      const double path = hit.t + length(point - kLightFromCentre);
      const double true_phase = std::fmod(2 * kPi * path / (2 * range), 2 * kPi);
      // The sensor's phase before its cyclic error: what the camera's offset
      // and gradient corrections bring back to the true phase.
      const double before = true_phase - injected_error(injected, static_cast<double>(column),
                                                        static_cast<double>(row), static_cast<double>(f.width),
                                                        static_cast<double>(f.height));
      const double measured = cyclic ? before + series(camera, before) : before;
      const Vec to_light = (1.0 / length(kLightFromCentre - point)) * (kLightFromCentre - point);
      const double incidence = std::max(dot(to_light, hit.normal), 0.05);
      const double amplitude = brightness * albedo * incidence / (hit.t * hit.t);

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

Hit trace_room(const void* scene, Vec ray) { return trace(ray, *static_cast<const double*>(scene)); }

constexpr double kWhite = 0.85, kBlack = 0.08;  // the board's squares

// A target plane through `centre` with unit normal `normal` (toward the
// camera) and in-plane axes `across` and `down`.
struct Target {
  Vec centre, normal, across, down;
  Checkerboard board;
  bool checkered = false;
};

Target target_of(const TargetPose& pose) {
  const double cy = std::cos(pose.yaw), sy = std::sin(pose.yaw), cp = std::cos(pose.pitch), sp = std::sin(pose.pitch);
  // Rotation about y by yaw, then about x by pitch, of the untilted axes
  // (x right, y down, normal toward the camera, -z).
  auto turn = [&](Vec v) {
    const Vec a = {cy * v.x + sy * v.z, v.y, -sy * v.x + cy * v.z};
    return Vec{a.x, cp * a.y - sp * a.z, sp * a.y + cp * a.z};
  };
  Target t;
  t.centre = {pose.x, pose.y, pose.z};
  t.normal = turn({0, 0, -1});
  t.across = turn({1, 0, 0});
  t.down = turn({0, 1, 0});
  return t;
}

Hit trace_target(const void* scene, Vec ray) {
  const Target& t = *static_cast<const Target*>(scene);
  Hit best;
  // The wall behind: grey, 0.5 m beyond the target's centre, facing the camera.
  hit_plane(1, ray, {0, 0, 1}, t.centre.z + 0.5, 0.3, &best);
  Hit on;
  hit_plane(0, ray, t.normal, dot(t.normal, t.centre), 0.8, &on);
  if (!t.checkered) return on.t < best.t ? on : best;
  if (on.t < best.t) {
    const Vec p = on.t * ray - t.centre;
    const double u = dot(p, t.across) / t.board.square, v = dot(p, t.down) / t.board.square;
    // Squares of the inner corners' grid, centred, plus a margin of one.
    const double half_u = 0.5 * (t.board.columns + 1), half_v = 0.5 * (t.board.rows + 1);
    if (std::fabs(u) <= half_u + 1 && std::fabs(v) <= half_v + 1) {
      on.albedo = kWhite;
      if (std::fabs(u) < half_u && std::fabs(v) < half_v) {
        const long cu = static_cast<long>(std::floor(u + half_u)), cv = static_cast<long>(std::floor(v + half_v));
        if ((cu + cv) % 2 == 0) on.albedo = kBlack;
      }
      return on;
    }
  }
  return best;
}

// The box average over [u - w/2, u + w/2] of the square wave that is +1 on
// [2k, 2k + 1) and -1 on [2k + 1, 2k + 2): differences of its integral, a
// triangle wave.
double box_square_wave(double u, double w) {
  const auto integral = [](double x) {
    const double m = x - 2 * std::floor(x / 2);
    return 1 - std::fabs(m - 1);
  };
  if (w < 1e-9) return u - 2 * std::floor(u / 2) < 1 ? 1 : -1;
  return (integral(u + w / 2) - integral(u - w / 2)) / w;
}

// The checkerboard's albedo averaged over the footprint of a pixel: the
// squares' pattern is the product of a square wave along each side, and over
// the footprint's extent along each side, the product of their averages.
double board_albedo(const void* scene, Vec ray, Vec dc, Vec dr, const Hit& hit) {
  const Target& t = *static_cast<const Target*>(scene);
  if (hit.surface != 0) return hit.albedo;
  const auto board_at = [&](Vec r, double* u, double* v) {
    const double along = dot(t.normal, r);
    const Vec p = (dot(t.normal, t.centre) / along) * r - t.centre;
    *u = dot(p, t.across) / t.board.square + 0.5 * (t.board.columns + 1);
    *v = dot(p, t.down) / t.board.square + 0.5 * (t.board.rows + 1);
  };
  double u, v, uc, vc, ur, vr;
  board_at(ray, &u, &v);
  board_at({ray.x + dc.x, ray.y + dc.y, ray.z + dc.z}, &uc, &vc);
  board_at({ray.x + dr.x, ray.y + dr.y, ray.z + dr.z}, &ur, &vr);
  if (u < 0 || v < 0 || u > t.board.columns + 1 || v > t.board.rows + 1) return hit.albedo;  // the margin
  // Over a footprint of twice the pixel: the lens blurs a little too.
  const double wu = 2 * (std::fabs(uc - u) + std::fabs(ur - u)), wv = 2 * (std::fabs(vc - v) + std::fabs(vr - v));
  const double parity = box_square_wave(u, wu) * box_square_wave(v, wv);
  return 0.5 * (kWhite + kBlack) - 0.5 * (kWhite - kBlack) * parity;
}

// Sample amplitude of a white surface at 1 m that gives a target at
// `distance` the amplitude `at_target`: the exposure the camera would pick.
double exposed(double distance, double at_target) { return at_target * distance * distance; }

}  // namespace

SyntheticFrame render_demo_frame(const SceneSettings& settings) {
  const double back_wall = settings.back_wall;
  return render(demo_camera(), settings, trace_room, &back_wall, 12000.0, nullptr, Injected{});
}

SyntheticFrame render_room_frame(const Camera& camera, const SceneSettings& settings) {
  const double back_wall = settings.back_wall;
  Injected injected;
  injected.offset = camera.phase_offset;
  injected.gradient = camera.has_gradient ? camera.gradient.data() : nullptr;
  return render(camera, settings, trace_room, &back_wall, 12000.0, nullptr, injected);
}

SyntheticFrame render_checkerboard_frame(const Camera& camera, const Checkerboard& board, const TargetPose& pose,
                                         const SceneSettings& settings) {
  Target t = target_of(pose);
  t.board = board;
  t.checkered = true;
  Injected injected;
  injected.offset = camera.phase_offset;
  injected.gradient = camera.has_gradient ? camera.gradient.data() : nullptr;
  return render(camera, settings, trace_target, &t, exposed(length(t.centre), 1500.0), board_albedo, injected);
}

SyntheticFrame render_wall_frame(const Camera& camera, const TargetPose& pose, const SceneSettings& settings) {
  const Target t = target_of(pose);
  Injected injected;
  injected.offset = camera.phase_offset;
  injected.gradient = camera.has_gradient ? camera.gradient.data() : nullptr;
  return render(camera, settings, trace_target, &t, exposed(length(t.centre), 1200.0), nullptr, injected);
}

std::vector<TargetPose> checkerboard_poses(size_t count) {
  // The board in the middle, reaching into the corners and along the edges
  // of the image, and tilted by up to 46 degrees, at 0.55 to 0.9 m: the
  // distortion needs corners far out, the focal lengths and the principal
  // point strong tilts.
  static const double kPoses[][5] = {
      {0.00, 0.00, 0.60, 0.00, 0.00},    {0.15, 0.11, 0.55, -0.30, 0.30},   {-0.15, 0.11, 0.55, 0.30, 0.30},
      {0.15, -0.11, 0.55, -0.30, -0.30}, {-0.15, -0.11, 0.55, 0.30, -0.30}, {0.00, 0.00, 0.70, 0.80, 0.00},
      {0.00, 0.00, 0.70, -0.80, 0.00},   {0.00, 0.00, 0.70, 0.00, 0.80},    {0.00, 0.00, 0.70, 0.00, -0.80},
      {0.12, 0.00, 0.55, 0.50, 0.00},    {-0.12, 0.00, 0.55, -0.50, 0.00},  {0.00, 0.00, 0.80, 0.60, 0.60},
      {0.16, 0.135, 0.55, 0.00, 0.00},   {-0.16, 0.135, 0.55, 0.00, 0.00},  {0.16, -0.135, 0.55, 0.00, 0.00},
      {-0.16, -0.135, 0.55, 0.00, 0.00}, {0.00, 0.08, 0.55, 0.00, 0.50},    {0.00, -0.08, 0.55, 0.00, -0.50},
      {0.00, 0.00, 0.80, -0.60, 0.60},   {0.05, 0.05, 0.90, 0.20, -0.20},
  };
  std::vector<TargetPose> poses;
  for (size_t k = 0; k < count; ++k) {
    const double* p = kPoses[k % std::size(kPoses)];
    // Beyond the table: the same poses a little further and turned more.
    const double further = 1 + 0.1 * static_cast<double>(k / std::size(kPoses));
    poses.push_back({p[0] * further, p[1] * further, p[2] * further, p[3], p[4]});
  }
  return poses;
}

Camera calibration_scene_camera() {
  Camera c = demo_camera();
  c.phase_offset = 0.25f;  // 1303.8 counts
  c.has_gradient = true;
  // A bowl across the sensor, a few counts at the edges (a tilt, degree 1,
  // cannot be told from a tilted wall, and is not fitted).
  c.gradient[3] = 0.0006f;
  c.gradient[5] = 0.0004f;
  c.gradient[4] = -0.0002f;
  return c;
}

std::vector<double> default_wall_distances() {
  // From 0.6 m to just beyond the range of 7.5 m, each step a quarter further:
  // with the corners a quarter further than the centre, every phase is seen.
  return {0.6, 0.75, 0.95, 1.2, 1.5, 1.9, 2.4, 3.0, 3.8, 4.7, 5.9, 7.2};
}

}  // namespace tofkern_cli
