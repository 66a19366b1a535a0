// The phase model from a flat wall: per frame a robust plane through the
// points, the true phase of every pixel from its ray and that plane, and the
// cyclic error, offset and gradient that turn the measured phase into it,
// by linear least squares; planes and model refined in turns.
//
// Phases here are radians of the phase scale (32768 counts a turn) and
// lengths metres. A light path of length l has the phase l / (2 range) turns.
#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

#include "calibrate.h"
#include "calibrate_fit.h"
#include "output.h"
#include "scene.h"

namespace tofkern_cli {

namespace {

constexpr double kTurn = 6.283185307179586;
constexpr double kRadiansPerCount = kTurn / 32768;

double wrap_half_turn(double a) { return a - kTurn * std::floor(a / kTurn + 0.5); }

struct Pixel {
  uint32_t index;  // in the frame
  double ray[3];   // unit
  double x, y;     // the gradient's normalised coordinates
};

// The pixels a fit uses: a grid of at most about `most` of them.
std::vector<Pixel> pixel_grid(const Camera& camera, uint64_t width, uint64_t height, size_t most) {
  uint64_t stride = 1;
  while ((width / stride) * (height / stride) > most) ++stride;
  std::vector<Pixel> pixels;
  const double w = static_cast<double>(width), h = static_cast<double>(height);
  for (uint64_t r = stride / 2; r < height; r += stride)
    for (uint64_t c = stride / 2; c < width; c += stride) {
      Pixel p;
      p.index = static_cast<uint32_t>(r * width + c);
      double x, y;
      undistort_pixel(camera, static_cast<double>(c), static_cast<double>(r), &x, &y);
      const double norm = std::sqrt(x * x + y * y + 1);
      p.ray[0] = x / norm;
      p.ray[1] = y / norm;
      p.ray[2] = 1 / norm;
      p.x = (static_cast<double>(c) - (w - 1) * 0.5) * std::sqrt(12 / (w * w - 1));
      p.y = (static_cast<double>(r) - (h - 1) * 0.5) * std::sqrt(12 / (h * h - 1));
      pixels.push_back(p);
    }
  return pixels;
}

}  // namespace

PhaseFit fit_phase(const Recording& rec, const Camera& camera, const PhaseFitOptions& options) {
  const size_t frames = rec.phase.size();
  if (frames < kMinWallFrames)
    throw ToolError("too few frames: " + std::to_string(frames) + " of the wall; at least " +
                    std::to_string(kMinWallFrames) + " are needed, at distances covering a turn of phase");
  if (options.distances.empty())
    throw ToolError("the wall's distance in each frame is needed (--distances): without them the phase offset, "
                    "which moves every plane alike, cannot be told from the planes' distances");
  if (options.distances.size() != frames)
    throw ToolError("--distances gives " + std::to_string(options.distances.size()) + " distances for " +
                    std::to_string(frames) + " frames");
  const double range = camera.range;
  const std::vector<Pixel> grid = pixel_grid(camera, rec.width, rec.height, std::max<size_t>(5000, 120000 / frames));
  const double light_centre[3] = {
      camera.light_position[0] - camera.pixel_size * (camera.intrinsics[4] - (camera.intrinsics[0] * 0.5 - 0.5)),
      camera.light_position[1] - camera.pixel_size * (camera.intrinsics[5] - (camera.intrinsics[1] * 0.5 - 0.5)),
      camera.light_position[2] - camera.pixel_size * (camera.intrinsics[2] + camera.intrinsics[3]) * 0.5};
  const double light[3] = {camera.has_light ? light_centre[0] : 0, camera.has_light ? light_centre[1] : 0,
                           camera.has_light ? light_centre[2] : 0};

  // A first offset from the middle of the image, where a tilt of the wall
  // moves the phase least: the planes are then fitted to points near their
  // place, not to points a whole offset away (which a tilted wall would
  // see tilted further).
  std::vector<double> middle;
  for (size_t f = 0; f < frames; ++f) {
    const double axis[3] = {0, 0, 1};
    const double expected = path_phase(options.distances[f], axis, light, range);
    std::vector<double> seen;
    for (const Pixel& p : grid)
      if (std::fabs(p.x) < 0.15 && std::fabs(p.y) < 0.15 && rec.phase[f][p.index] >= 0)
        seen.push_back(wrap_half_turn(expected - rec.phase[f][p.index] * kRadiansPerCount));
    if (seen.empty()) continue;
    std::nth_element(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(seen.size() / 2), seen.end());
    middle.push_back(seen[seen.size() / 2]);
  }
  double first_offset = 0;
  if (!middle.empty()) {
    // A circular median would be exact; the offsets agree to the cyclic
    // error, far inside half a turn, so unwrap them about the first.
    for (double& m : middle) m = middle[0] + wrap_half_turn(m - middle[0]);
    std::nth_element(middle.begin(), middle.begin() + static_cast<std::ptrdiff_t>(middle.size() / 2), middle.end());
    first_offset = middle[middle.size() / 2];
  }
  PhaseModel model(options.model, options.gradient, true, first_offset);
  std::vector<Observation> observations;
  std::vector<size_t> frame_of;
  std::vector<Plane> planes(frames);
  // The planes from the points as the model so far corrects them, robustly,
  // and with them the points each frame keeps.
  const auto planes_from_points = [&] {
    observations.clear();
    frame_of.clear();
    for (size_t f = 0; f < frames; ++f) {
      std::vector<Observation> seen;
      std::vector<Point> points;
      const double axis[3] = {0, 0, 1};
      const double reference = path_phase(options.distances[f], axis, light, range);
      for (const Pixel& p : grid) {
        const int16_t m = rec.phase[f][p.index];
        if (m < 0) continue;
        Observation o;
        o.measured = m * kRadiansPerCount;
        o.x = p.x;
        o.y = p.y;
        o.frame = static_cast<uint32_t>(f);
        std::copy(p.ray, p.ray + 3, o.ray);
        seen.push_back(o);
      }
      if (seen.size() < 1000)
        throw ToolError(rec.frame_names[f] + ": only " + std::to_string(seen.size()) +
                        " pixels with a phase; the wall must fill the view, lit well enough");
      for (const Observation& o : seen) {
        // The turn nearest the frame's distance: the wall spans less than
        // half a turn.
        const double corrected = model.correct(o.measured, o.x, o.y);
        points.push_back(point_of(reference + wrap_half_turn(corrected - reference), o.ray, light, range));
      }
      Plane plane = robust_plane(points);
      const size_t on_plane = static_cast<size_t>(std::count(plane.inlier.begin(), plane.inlier.end(), 1));
      if (on_plane < points.size() * 8 / 10)
        throw ToolError(rec.frame_names[f] + ": only " + std::to_string(on_plane * 100 / points.size()) +
                        " % of the pixels lie on one plane: the target is not flat, or does not fill the view");
      plane.axis_distance = options.distances[f];
      plane.d = plane.normal[2] * plane.axis_distance;
      for (size_t k = 0; k < seen.size(); ++k)
        if (plane.inlier[k]) observations.push_back(seen[k]), frame_of.push_back(f);
      planes[f] = plane;
    }
  };
  // Model and planes together, by Gauss-Newton steps; twice, the second
  // time from the planes of the points the first one corrected (a tilted
  // wall seen through an uncorrected offset looks tilted otherwise).
  for (int round = 0; round < 2; ++round) {
    planes_from_points();
    if (round == 0) {
      const double coverage = turn_coverage(observations);
      if (coverage < 1)
        throw ToolError("the measured phases cover " + std::to_string(static_cast<int>(coverage * 100)) +
                        " % of a turn; record the wall at more distances, spread over at least " +
                        std::to_string(range).substr(0, 5) + " m (one turn of phase)");
    }
    for (int step = 0; step < 4; ++step) {
      for (Observation& o : observations) o.truth = plane_phase(planes[o.frame], o.ray, light, range, o.slope);
      const std::vector<double> changes = model.fit(observations, frames, true);
      for (size_t f = 0; f < frames; ++f) move_plane(planes[f], &changes[3 * f]);
    }
  }
  for (Observation& o : observations) o.truth = plane_phase(planes[o.frame], o.ray, light, range);

  PhaseFit fit;
  fit.camera = model.camera(camera);
  fit.coverage = turn_coverage(observations);
  std::vector<double> sum_before(frames), sum_after(frames);
  std::vector<uint64_t> count(frames);
  double all_before = 0, all_after = 0;
  const size_t plot_step = std::max<size_t>(1, observations.size() / 20000);
  for (size_t k = 0; k < observations.size(); ++k) {
    const Observation& o = observations[k];
    const double before = wrap_half_turn(o.measured - o.truth) / kRadiansPerCount;
    const double after = wrap_half_turn(model.correct(o.measured, o.x, o.y) - o.truth) / kRadiansPerCount;
    sum_before[frame_of[k]] += before * before;
    sum_after[frame_of[k]] += after * after;
    ++count[frame_of[k]];
    all_before += before * before;
    all_after += after * after;
    if (k % plot_step == 0) {
      fit.phase.push_back(static_cast<float>(o.measured / kRadiansPerCount));
      fit.before.push_back(static_cast<float>(before));
      fit.after.push_back(static_cast<float>(after));
    }
  }
  fit.rms_before = std::sqrt(all_before / static_cast<double>(observations.size()));
  fit.rms_after = std::sqrt(all_after / static_cast<double>(observations.size()));
  const double mm_per_count = range / 32768 * 1000;
  for (size_t f = 0; f < frames; ++f) {
    PhaseFrameReport r;
    r.name = rec.frame_names[f];
    r.distance = planes[f].d;
    r.points = count[f];
    r.rms_before = count[f] ? std::sqrt(sum_before[f] / static_cast<double>(count[f])) : 0;
    r.rms_after = count[f] ? std::sqrt(sum_after[f] / static_cast<double>(count[f])) : 0;
    fit.frames.push_back(r);
    const double flat = planes[f].rms * 1000;
    if (r.rms_after * mm_per_count > options.flatness_mm || flat > 50 * options.flatness_mm) {
      char text[300];
      std::snprintf(text, sizeof text,
                    "%s: the points stand %.1f mm RMS from the wall's plane after the fit (at most %.1f mm): the "
                    "target is not flat, or the cyclic error model cannot describe this camera",
                    r.name.c_str(), r.rms_after * mm_per_count, options.flatness_mm);
      throw ToolError(text);
    }
  }
  return fit;
}

}  // namespace tofkern_cli
