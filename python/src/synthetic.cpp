// The tool's demo scene, compiled into the module: the raw frame, camera and
// ground truth are the very ones `tofkern demo` renders.
#include "synthetic.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstring>
#include <vector>

#include "scene.h"

namespace py = pybind11;

namespace tofkern_python {

namespace {

// Copies a vector into a new numpy array that owns its memory, so the result outlives the C++
// frame. The product of shape must equal v.size(), since the copy length comes from the vector:
// quads of shape {4, h, w} need 4 * h * w elements. The dtype follows T.
template <typename T>
py::array_t<T> to_array(const std::vector<T>& v, std::vector<py::ssize_t> shape) {
  py::array_t<T> a(shape);
  std::memcpy(a.mutable_data(), v.data(), v.size() * sizeof(T));
  return a;
}

// The camera as the dictionary of the JSON description.
py::dict camera_dict(const tofkern_cli::Camera& c) {
  static const char* const names[11] = {"image_width", "image_height", "fx", "fy", "cx", "cy",
                                        "k1",          "k2",           "k3", "p1", "p2"};
  py::dict intrinsics;
  for (int k = 0; k < 11; ++k) intrinsics[names[k]] = static_cast<double>(c.intrinsics[k]);
  py::dict d;
  d["intrinsics"] = intrinsics;
  d["range"] = static_cast<double>(c.range);
  if (c.has_light) {
    d["light_position"] = py::make_tuple(static_cast<double>(c.light_position[0]),
                                         static_cast<double>(c.light_position[1]),
                                         static_cast<double>(c.light_position[2]));
    d["pixel_size"] = static_cast<double>(c.pixel_size);
  }
  if (c.has_cyclic) {
    py::list coefficients;
    for (size_t k = 0; k < (c.cyclic_four_terms ? 4 : 24); ++k) coefficients.append(static_cast<double>(c.cyclic[k]));
    py::dict cyclic;
    cyclic["model"] = c.cyclic_four_terms ? "4-terms" : c.cyclic_indirect ? "indirect" : "direct";
    cyclic["coefficients"] = coefficients;
    d["cyclic_error"] = cyclic;
  }
  if (c.has_gradient) {
    py::list coefficients;
    for (float v : c.gradient) coefficients.append(static_cast<double>(v));
    d["gradient_coefficients"] = coefficients;
  }
  if (c.phase_offset != 0) d["phase_offset"] = static_cast<double>(c.phase_offset);
  d["confidence_threshold"] = c.confidence_threshold;
  py::dict saturation;
  saturation["level_scale"] = c.level_scale;
  saturation["limit"] = c.saturation_limit;
  d["saturation"] = saturation;
  return d;
}

// Frames one after the other, as a raw file holds them: (frames, 4, H, W).
py::array_t<uint16_t> stacked(const std::vector<tofkern_cli::SyntheticFrame>& frames) {
  const auto& f = frames.front();
  py::array_t<uint16_t> a({static_cast<py::ssize_t>(frames.size()), py::ssize_t{4}, static_cast<py::ssize_t>(f.height),
                           static_cast<py::ssize_t>(f.width)});
  for (size_t k = 0; k < frames.size(); ++k)
    std::memcpy(a.mutable_data() + k * f.quads.size(), frames[k].quads.data(), f.quads.size() * sizeof(uint16_t));
  return a;
}

}  // namespace

void add_synthetic(py::module_& m) {
  m.def("calibration_scene_camera", [] { return camera_dict(tofkern_cli::calibration_scene_camera()); },
        "The camera the calibration scenes' sensor has (the truth a calibration recovers), as a dict.");
  m.def("default_wall_distances", &tofkern_cli::default_wall_distances);
  m.def(
      "render_checkerboard_frames",
      [](uint64_t poses, uint64_t seed, double noise) {
        std::vector<tofkern_cli::SyntheticFrame> frames;
        {
          py::gil_scoped_release release;
          tofkern_cli::SceneSettings s;
          s.seed = seed;
          s.noise = noise;
          for (const tofkern_cli::TargetPose& pose : tofkern_cli::checkerboard_poses(poses)) {
            frames.push_back(tofkern_cli::render_checkerboard_frame(tofkern_cli::calibration_scene_camera(),
                                                                     tofkern_cli::Checkerboard{}, pose, s));
            ++s.seed;
          }
        }
        return stacked(frames);
      },
      py::arg("poses"), py::arg("seed") = 1, py::arg("noise") = 1.5,
      "The 9x6 checkerboard (squares of 4 cm) at `poses` poses: raw frames (N, 4, H, W) uint16, generic layout, as "
      "`tofkern demo --scene checkerboard` writes them.");
  m.def(
      "render_wall_frames",
      [](const std::vector<double>& distances, double tilt_degrees, uint64_t seed, double noise) {
        std::vector<tofkern_cli::SyntheticFrame> frames;
        {
          py::gil_scoped_release release;
          tofkern_cli::SceneSettings s;
          s.seed = seed;
          s.noise = noise;
          for (size_t k = 0; k < distances.size(); ++k) {
            tofkern_cli::TargetPose pose;
            pose.z = distances[k];
            pose.yaw = (k % 2 ? 1 : -1) * tilt_degrees * 3.14159265358979323846 / 180;
            frames.push_back(tofkern_cli::render_wall_frame(tofkern_cli::calibration_scene_camera(), pose, s));
            ++s.seed;
          }
        }
        return stacked(frames);
      },
      py::arg("distances"), py::arg("tilt") = 0.0, py::arg("seed") = 1, py::arg("noise") = 1.5,
      "A flat wall at each distance (metres along the optical axis), every other frame turned by `tilt` degrees: "
      "raw frames (N, 4, H, W) uint16, as `tofkern demo --scene wall` writes them.");
  m.def(
      "render_demo_frame",
      [](uint64_t seed, double noise, double range, double back_wall) {
        tofkern_cli::SceneSettings settings;
        settings.seed = seed;
        settings.noise = noise;
        settings.range = range;
        if (back_wall > 0) settings.back_wall = back_wall;
        tofkern_cli::SyntheticFrame f;
        {
          py::gil_scoped_release release;
          f = tofkern_cli::render_demo_frame(settings);
        }
        const auto h = static_cast<py::ssize_t>(f.height), w = static_cast<py::ssize_t>(f.width);
        py::dict d;
        d["quads"] = to_array(f.quads, {4, h, w});
        d["camera"] = camera_dict(f.camera);
        d["true_z"] = to_array(f.true_z, {h, w});
        d["true_distance"] = to_array(f.true_distance, {h, w});
        d["true_ray"] = to_array(f.true_ray, {h, w, 3});
        d["saturated"] = to_array(f.saturated, {h, w});
        d["light_from_centre"] = py::make_tuple(f.light_from_centre[0], f.light_from_centre[1], f.light_from_centre[2]);
        return d;
      },
      py::arg("seed") = 1, py::arg("noise") = 1.5, py::arg("range") = 0.0, py::arg("back_wall") = 0.0,
      "The demo frame as a dict: quads (4, H, W) uint16, camera (the JSON description as a dict), true_z (H, W) "
      "metres, true_distance (H, W) metres along the ray, true_ray (H, W, 3), saturated (H, W) uint8, "
      "light_from_centre (metres). range: metres per turn of phase (0: the camera's); back_wall: metres from the "
      "lens (0: the demo's 3.6 m).");
}

}  // namespace tofkern_python
