// The tool's calibration fits on recordings given as raw files, the camera
// passed and returned as its JSON description: the Python package reads it
// with its own reader, so both sides check the same fields.
#include "calibrate_bindings.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../tools/tofkern/calibrate.h"
#include "output.h"

namespace py = pybind11;

namespace tofkern_python {

namespace {

using namespace tofkern_cli;

py::array_t<float> floats(const std::vector<float>& v) {
  py::array_t<float> a(static_cast<py::ssize_t>(v.size()));
  std::memcpy(a.mutable_data(), v.data(), v.size() * sizeof(float));
  return a;
}

// ToolError as ValueError, with the tool's message.
template <typename F>
auto checked(F f) -> decltype(f()) {
  try {
    return f();
  } catch (const ToolError& e) {
    throw py::value_error(e.what());
  }
}

}  // namespace

void add_calibrate(py::module_& m) {
  m.def(
      "intrinsics",
      [](const std::vector<std::string>& raw, const std::string& camera_json, const std::string& layout, int columns,
         int rows, double square, bool fit_k3) {
        IntrinsicsFit fit;
        Camera camera;
        checked([&] {
          camera = camera_from_json(camera_json, "camera");
          BoardSpec board = parse_board(std::to_string(columns) + "x" + std::to_string(rows), square);
          py::gil_scoped_release release;
          const Recording rec = read_recording(raw, camera, parse_layout(layout));
          fit = fit_intrinsics(rec, board, fit_k3);
          return 0;
        });
        camera.intrinsics = fit.intrinsics;
        py::list frames;
        for (const FrameVerdict& v : fit.frames) {
          py::dict d;
          d["name"] = v.name;
          d["used"] = v.used;
          d["why"] = v.why;
          d["error"] = v.error;
          frames.append(d);
        }
        py::dict out;
        out["camera"] = camera_to_json(camera);
        out["rms"] = fit.rms;
        out["frames"] = frames;
        return out;
      },
      py::arg("raw"), py::arg("camera"), py::arg("layout"), py::arg("columns"), py::arg("rows"), py::arg("square"),
      py::arg("fit_k3"));
  m.def(
      "phase",
      [](const std::vector<std::string>& raw, const std::string& camera_json, const std::string& layout,
         const std::string& model, bool gradient, const std::vector<double>& distances) {
        PhaseFit fit;
        checked([&] {
          const Camera camera = camera_from_json(camera_json, "camera");
          if (!camera.has_light) throw ToolError("calibrate phase needs the camera's light_position and pixel_size");
          PhaseFitOptions options;
          options.model = model == "direct"    ? CyclicModel::direct
                          : model == "4-terms" ? CyclicModel::four_terms
                                               : CyclicModel::indirect;
          if (model != "direct" && model != "4-terms" && model != "indirect")
            throw ToolError("model must be indirect, direct or 4-terms, not '" + model + "'");
          options.gradient = gradient;
          options.distances = distances;
          py::gil_scoped_release release;
          const Recording rec = read_recording(raw, camera, parse_layout(layout));
          fit = fit_phase(rec, camera, options);
          return 0;
        });
        py::list frames;
        for (const PhaseFrameReport& f : fit.frames) {
          py::dict d;
          d["name"] = f.name;
          d["distance"] = f.distance;
          d["points"] = f.points;
          d["rms_before"] = f.rms_before;
          d["rms_after"] = f.rms_after;
          frames.append(d);
        }
        py::dict out;
        out["camera"] = camera_to_json(fit.camera);
        out["rms_before"] = fit.rms_before;
        out["rms_after"] = fit.rms_after;
        out["coverage"] = fit.coverage;
        out["frames"] = frames;
        out["phase"] = floats(fit.phase);
        out["before"] = floats(fit.before);
        out["after"] = floats(fit.after);
        out["report"] = phase_report_text(fit);
        return out;
      },
      py::arg("raw"), py::arg("camera"), py::arg("layout"), py::arg("model"), py::arg("gradient"),
      py::arg("distances"));
}

}  // namespace tofkern_python
