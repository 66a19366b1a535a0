// Camera descriptions and calibration files through the tool's readers: the
// same bounds on size and depth, the same refusal of a key given twice or
// unknown (with its did-you-mean), the same one-line messages, raised as
// ValueError. A reader returns the fields of the camera record as a dict,
// which tofkern.Camera takes over.
#include "readers.h"

#include <pybind11/stl.h>

#include <nlohmann/json.hpp>
#include <string>

#include "calibration.h"
#include "camera.h"
#include "output.h"

namespace py = pybind11;

namespace tofkern_python {

namespace {

using tofkern_cli::Camera;
using tofkern_cli::ToolError;

py::list floats(const float* values, size_t count) {
  py::list out;
  for (size_t k = 0; k < count; ++k) out.append(static_cast<double>(values[k]));
  return out;
}

py::dict camera_fields(const Camera& c) {
  py::dict d;
  d["intrinsics"] = floats(c.intrinsics.data(), c.intrinsics.size());
  d["range"] = static_cast<double>(c.range);
  d["frequencies"] = c.frequencies.empty() ? py::object(py::none()) : py::object(py::cast(c.frequencies));
  d["light_position"] = c.has_light ? py::object(py::tuple(floats(c.light_position.data(), 3))) : py::none();
  d["pixel_size"] = static_cast<double>(c.pixel_size);
  const char* model = c.cyclic_four_terms ? "4-terms" : c.cyclic_indirect ? "indirect" : "direct";
  d["cyclic_model"] = c.has_cyclic ? py::object(py::str(model)) : py::none();
  d["cyclic_coefficients"] =
      c.has_cyclic ? py::object(floats(c.cyclic.data(), c.cyclic_four_terms ? 4 : c.cyclic.size())) : py::none();
  d["phase_offset"] = static_cast<double>(c.phase_offset);
  d["gradient_coefficients"] = c.has_gradient ? py::object(floats(c.gradient.data(), c.gradient.size())) : py::none();
  d["confidence_threshold"] = c.confidence_threshold;
  d["level_scale"] = c.level_scale;
  d["saturation_limit"] = c.saturation_limit;
  return d;
}

// A dictionary of the JSON form as the document the reader checks. Numbers
// keep their kind (bool, integer, float; numpy scalars and arrays as their
// Python values), NaN and infinities included, so the reader names them;
// other objects become their type's name, which no field accepts. Nesting is
// bounded as it is for text (a dictionary may even hold itself).
nlohmann::json document_of(const py::handle& value, const std::string& origin, size_t depth) {
  if (depth > tofkern_cli::kMaxCameraDepth)
    throw ToolError(origin + ": nested more than " + std::to_string(tofkern_cli::kMaxCameraDepth) +
                    " levels deep; not a camera description");
  static const py::object numpy_generic = py::module_::import("numpy").attr("generic");
  static const py::object numpy_array = py::module_::import("numpy").attr("ndarray");
  static const py::object mapping = py::module_::import("collections.abc").attr("Mapping");
  if (py::isinstance(value, numpy_generic) || py::isinstance(value, numpy_array))
    return document_of(value.attr("tolist")(), origin, depth);
  if (value.is_none()) return nullptr;
  if (py::isinstance<py::bool_>(value)) return value.cast<bool>();
  if (py::isinstance<py::int_>(value)) {
    // Beyond 64 bits an integer is kept as the float it is near: out of
    // every integer field's range all the same.
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow == 0) return static_cast<int64_t>(v);
    if (overflow > 0) {
      const unsigned long long u = PyLong_AsUnsignedLongLong(value.ptr());
      if (!PyErr_Occurred()) return static_cast<uint64_t>(u);
      PyErr_Clear();
    }
    return value.cast<double>();
  }
  if (py::isinstance<py::float_>(value)) return value.cast<double>();
  if (py::isinstance<py::str>(value)) return value.cast<std::string>();
  if (py::isinstance(value, mapping)) {
    nlohmann::json object = nlohmann::json::object();
    for (const py::handle item : value.attr("items")()) {
      const py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
      if (!py::isinstance<py::str>(pair[0]))
        throw ToolError(origin + ": key " + py::repr(pair[0]).cast<std::string>() + " is not a string");
      object[pair[0].cast<std::string>()] = document_of(pair[1], origin, depth + 1);
    }
    return object;
  }
  if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
    nlohmann::json array = nlohmann::json::array();
    for (const py::handle item : value) array.push_back(document_of(item, origin, depth + 1));
    return array;
  }
  return std::string("<") + py::str(value.get_type().attr("__name__")).cast<std::string>() + ">";
}

}  // namespace

void add_readers(py::module_& m) {
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const ToolError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    }
  });
  m.def(
      "read_camera",
      [](const std::string& path) {
        Camera c;
        {
          py::gil_scoped_release release;
          c = tofkern_cli::read_camera(path);
        }
        return camera_fields(c);
      },
      py::arg("path"),
      "The fields of the camera description in the file at `path` (at most 1 MiB), read as `tofkern process "
      "--camera` reads it; ValueError with the tool's message otherwise.");
  m.def(
      "camera_from_json",
      [](const std::string& text, const std::string& origin) {
        Camera c;
        {
          py::gil_scoped_release release;
          c = tofkern_cli::camera_from_json(text, origin);
        }
        return camera_fields(c);
      },
      py::arg("text"), py::arg("origin") = "camera", "The fields of a camera description given as JSON text.");
  m.def(
      "camera_from_dict",
      [](const py::handle& description, const std::string& origin) {
        return camera_fields(tofkern_cli::camera_from_document(document_of(description, origin, 0), origin));
      },
      py::arg("description"), py::arg("origin") = "camera",
      "The fields of a camera description given as the dictionary of its JSON form.");
  m.def(
      "read_opencv_calibration",
      [](const std::string& path) {
        std::array<float, 11> intrinsics;
        {
          py::gil_scoped_release release;
          intrinsics = tofkern_cli::read_opencv_calibration(path);
        }
        return floats(intrinsics.data(), intrinsics.size());
      },
      py::arg("path"),
      "image_width, image_height, fx, fy, cx, cy, k1, k2, k3, p1, p2 from an OpenCV calibration file, read as "
      "`tofkern process --calibration` reads it.");
}

}  // namespace tofkern_python
