// What `calibrate phase` writes beside the camera: the text report and the
// plot of the residual against the measured phase, before the fit (grey) and
// after it (blue), in counts of the phase scale.
#include <algorithm>
#include <cmath>

#include "calibrate.h"
#include "images.h"
#include "output.h"

namespace tofkern_cli {

std::string phase_report_text(const PhaseFit& fit) {
  const Camera& c = fit.camera;
  const double mm_per_count = c.range / 32768 * 1000;
  std::string s = "tofkern calibrate phase\n\n";
  char line[400];
  std::snprintf(line, sizeof line,
                "phase residual, RMS over every point: %.2f counts (%.2f mm) before, %.2f counts (%.2f mm) after\n"
                "measured phases cover %.0f %% of a turn\n\n",
                fit.rms_before, fit.rms_before * mm_per_count, fit.rms_after, fit.rms_after * mm_per_count,
                fit.coverage * 100);
  s += line;
  s += "frame                                      plane (m)   points   before (counts)   after (counts)\n";
  for (const PhaseFrameReport& f : fit.frames) {
    std::snprintf(line, sizeof line, "%-42s %9.4f %8llu %17.2f %16.2f\n", f.name.c_str(), f.distance,
                  static_cast<unsigned long long>(f.points), f.rms_before, f.rms_after);
    s += line;
  }
  const char* model = c.cyclic_four_terms ? "4-terms" : c.cyclic_indirect ? "indirect" : "direct";
  std::snprintf(line, sizeof line, "\ncyclic error model: %s (radians)\n", model);
  s += line;
  const size_t terms = c.cyclic_four_terms ? 4 : 24;
  for (size_t k = 0; k < terms; ++k) {
    std::snprintf(line, sizeof line, "  [%2zu] %+.6f\n", k, static_cast<double>(c.cyclic[k]));
    s += line;
  }
  std::snprintf(line, sizeof line, "phase offset: %+.6f rad (%+ld counts)\n", static_cast<double>(c.phase_offset),
                std::lround(static_cast<double>(c.phase_offset) * (32768 / 6.283185307179586)));
  s += line;
  if (c.has_gradient) {
    s += "gradient coefficients (radians):\n";
    for (size_t k = 0; k < 21; ++k) {
      std::snprintf(line, sizeof line, "  [%2zu] %+.6f\n", k, static_cast<double>(c.gradient[k]));
      s += line;
    }
  }
  return s;
}

std::string phase_plot_png(const PhaseFit& fit) {
  Picture p;
  p.width = 800;
  p.height = 400;
  p.rgb.assign(p.width * p.height * 3, 255);
  // The vertical scale: the 99.5th percentile of |residual| before the fit.
  std::vector<float> magnitude;
  for (float v : fit.before) magnitude.push_back(std::fabs(v));
  double top = 10;
  if (!magnitude.empty()) {
    const size_t at = magnitude.size() * 995 / 1000;
    std::nth_element(magnitude.begin(), magnitude.begin() + static_cast<std::ptrdiff_t>(at), magnitude.end());
    top = std::max<double>(top, magnitude[at] * 1.1);
  }
  auto put = [&](double phase, double residual, Rgb colour) {
    const double column = phase / 32768 * static_cast<double>(p.width - 1);
    const double row = (0.5 - residual / (2 * top)) * static_cast<double>(p.height - 1);
    if (!(column >= 0 && row >= 0 && column < static_cast<double>(p.width) && row < static_cast<double>(p.height)))
      return;
    const size_t k = (static_cast<size_t>(row) * p.width + static_cast<size_t>(column)) * 3;
    p.rgb[k] = colour.r, p.rgb[k + 1] = colour.g, p.rgb[k + 2] = colour.b;
  };
  for (uint64_t c = 0; c < p.width; ++c) put(static_cast<double>(c) * 32768 / static_cast<double>(p.width), 0, {0, 0, 0});
  for (size_t k = 0; k < fit.phase.size(); ++k) put(fit.phase[k], fit.before[k], {150, 150, 150});
  for (size_t k = 0; k < fit.phase.size(); ++k) put(fit.phase[k], fit.after[k], {20, 60, 220});
  return in_memory("the residual plot", [&](std::FILE* out) { return write_png_rgb(out, p); });
}

}  // namespace tofkern_cli
