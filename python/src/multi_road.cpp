// tofkern._tofkern.MultiRoad: the multi-frequency road for Python. One road
// configuration per frequency (the dictionaries tofkern.Road builds), the
// unwrapping and filter settings; process() fills new numpy arrays without
// the GIL, one frame at a time per road.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "road.h"
#include "tofkern_multi_road.h"

namespace py = pybind11;

namespace tofkern_python {

namespace {

// Wraps a multi-frequency road handle as a Python class, driven by one table of possible outputs.
// The constructor turns a dictionary into the C configuration and creates the handle; process()
// checks the raw buffer, allocates a numpy array for each table row whose bit is enabled, and lets
// the library write into them. The same table supplies the name-to-bit dictionary that Python
// sees, so names, bits and array shapes stay in step. Processing and resetting share a mutex,
// because the GIL is dropped while a frame is computed.
struct MultiOutput {
  const char* name;
  uint32_t bit;
  int planes;  // per pixel (vertices: 3; confidence: one per frequency, set below)
  bool floats, planar;
};
// Row order is part of the contract: process() pairs row k with entry k of its slots array, so a
// new or moved row needs the same change there.
const MultiOutput kMultiOutputs[] = {
    {"distance_float", TOFKERN_MULTI_OUT_DISTANCE_FLOAT, 1, true, false},
    {"distance_int16", TOFKERN_MULTI_OUT_DISTANCE_INT16, 1, false, false},
    {"depth_float", TOFKERN_MULTI_OUT_DEPTH_FLOAT, 1, true, false},
    {"depth_int16", TOFKERN_MULTI_OUT_DEPTH_INT16, 1, false, false},
    {"vertices_float", TOFKERN_MULTI_OUT_VERTICES_FLOAT, 3, true, false},
    {"planar_vertices_float", TOFKERN_MULTI_OUT_PLANAR_VERTICES_FLOAT, 3, true, true},
    {"confidence", TOFKERN_MULTI_OUT_CONFIDENCE, 0, false, true},
};

// Owns the handle from creation to destruction. The configuration is fixed once constructed; a
// missing dictionary key surfaces as a Python KeyError.
class PyMultiRoad {
 public:
  explicit PyMultiRoad(const py::dict& c) {
    tofkern_multi_road_config config;
    tofkern_multi_road_config_init(&config);
    const py::list roads = c["roads"];
    const std::vector<double> hz = py::cast<std::vector<double>>(c["frequencies"]);
    if (hz.size() != roads.size()) throw py::value_error("frequencies: one per road configuration");
    // Has to come before the loop below, which uses k to index the configuration's per-frequency
    // arrays.
    if (hz.size() < 2 || hz.size() > TOFKERN_MULTI_MAX_FREQUENCIES)
      throw py::value_error("frequencies: 2 or 3 modulation frequencies");
    config.frequency_count = static_cast<uint32_t>(hz.size());
    for (size_t k = 0; k < hz.size(); ++k) {
      config.frequencies[k] = hz[k];
      config.roads[k] = road_config_from_dict(py::cast<py::dict>(roads[k]));
    }
    config.outputs = py::cast<uint32_t>(c["outputs"]);
    config.threads = py::cast<uint32_t>(c["threads"]);
    config.max_distance = py::cast<float>(c["max_distance"]);
    config.ambiguity_margin = py::cast<float>(c["ambiguity_margin"]);
    config.max_disagreement = py::cast<float>(c["max_disagreement"]);
    config.flying_filter = py::cast<uint32_t>(c["flying_filter"]);
    config.flying_a = py::cast<float>(c["flying_a"]);
    config.flying_b = py::cast<float>(c["flying_b"]);
    config.flying_m = py::cast<uint32_t>(c["flying_m"]);
    config.temporal_filter = py::cast<uint32_t>(c["temporal_filter"]);
    config.temporal_alpha = py::cast<float>(c["temporal_alpha"]);
    config.temporal_k = py::cast<float>(c["temporal_k"]);
    config.phase_noise = py::cast<float>(c["phase_noise"]);
    char message[512] = "";
    int code;
    {
      // Creation touches only C++ locals and the new handle, so other Python threads can run
      // meanwhile. The code is examined after this scope, when the GIL is held again for raising.
      py::gil_scoped_release release;
      code = tofkern_multi_road_create(&config, &road_, message, sizeof message);
    }
    if (code == TOFKERN_ROAD_OUT_OF_MEMORY) throw std::bad_alloc();
    if (code != TOFKERN_ROAD_OK) throw py::value_error(message);
    // The first road's size shapes the output arrays for all frequencies.
    width_ = config.roads[0].width;
    height_ = config.roads[0].height;
    frequencies_ = config.frequency_count;
    outputs_ = config.outputs;
  }
  // A copy would hold the same raw handle and destroy it a second time.
  PyMultiRoad(const PyMultiRoad&) = delete;
  PyMultiRoad& operator=(const PyMultiRoad&) = delete;
  ~PyMultiRoad() { tofkern_multi_road_destroy(road_); }

  uint64_t frame_bytes() const { return tofkern_multi_road_frame_bytes(road_); }
  double unambiguous_range() const { return tofkern_multi_road_unambiguous_range(road_); }
  void reset() {
    // Waits for a running frame while still holding the GIL. This cannot deadlock, since process()
    // gives up the mutex before it asks for the GIL back.
    std::lock_guard<std::mutex> lock(mutex_);
    tofkern_multi_road_reset(road_);
  }

  py::dict process(const py::buffer& raw) {
    const py::buffer_info info = raw.request();
    if (!PyBuffer_IsContiguous(reinterpret_cast<Py_buffer*>(info.view()), 'C'))
      throw py::value_error("raw: the frames must be C-contiguous");
    // Only the total byte count is compared, not dtype or shape: a 4 x 480 x 640 uint16 array
    // counts 1228800 x 2 = 2457600 bytes.
    const uint64_t bytes = static_cast<uint64_t>(info.size) * static_cast<uint64_t>(info.itemsize);
    if (bytes != frame_bytes())
      throw py::value_error("raw: one frame per frequency holds " + std::to_string(frame_bytes()) + " bytes, got " +
                            std::to_string(bytes));
    const auto h = static_cast<py::ssize_t>(height_), w = static_cast<py::ssize_t>(width_);
    tofkern_multi_road_outputs out;
    tofkern_multi_road_outputs_init(&out);
    // Addresses of the pointer fields, in table order. Fields of disabled outputs keep what the
    // init call gave them.
    void* slots[] = {&out.distance_float, &out.distance_int16,        &out.depth_float, &out.depth_int16,
                     &out.vertices_float, &out.planar_vertices_float, &out.confidence};
    py::dict result;
    for (size_t k = 0; k < std::size(kMultiOutputs); ++k) {
      const MultiOutput& o = kMultiOutputs[k];
      if (!(outputs_ & o.bit)) continue;
      const py::ssize_t planes = o.planes ? o.planes : static_cast<py::ssize_t>(frequencies_);
      std::vector<py::ssize_t> shape = {h, w};
      // With h = 480 and w = 640, distance stays (480, 640), vertices_float becomes (480, 640, 3),
      // planar_vertices_float (3, 480, 640), and confidence for two frequencies (2, 480, 640).
      if (planes > 1 || !o.planes) {
        if (o.planar) shape.insert(shape.begin(), planes);
        else shape.push_back(planes);
      }
      py::array a = o.floats ? py::array(py::array_t<float>(shape)) : py::array(py::array_t<int16_t>(shape));
      *static_cast<void**>(slots[k]) = a.mutable_data();
      // The dictionary's reference keeps the array memory alive while the library writes through
      // the bare pointer.
      result[o.name] = a;
    }
    char message[512] = "";
    int code;
    {
      py::gil_scoped_release release;
      // Declared after the GIL release so that it is unlocked first on leaving the scope. In the
      // opposite order, a thread could hold the mutex while waiting for the GIL, and reset() could
      // hold the GIL while waiting for the mutex.
      std::lock_guard<std::mutex> lock(mutex_);
      code = tofkern_multi_road_process(road_, info.ptr, bytes, &out, message, sizeof message);
    }
    // On either error the result dictionary is dropped, so the caller never receives partly
    // written arrays.
    if (code == TOFKERN_ROAD_OUT_OF_MEMORY) throw std::bad_alloc();
    if (code != TOFKERN_ROAD_OK) throw py::value_error(message);
    return result;
  }

 private:
  tofkern_multi_road* road_ = nullptr;
  uint64_t width_ = 0, height_ = 0;
  uint32_t frequencies_ = 0, outputs_ = 0;
  std::mutex mutex_;
};

}  // namespace

void add_multi_road(py::module_& m) {
  py::class_<PyMultiRoad>(m, "MultiRoad")
      .def(py::init<const py::dict&>())
      .def("process", &PyMultiRoad::process, py::arg("raw"))
      .def("reset", &PyMultiRoad::reset)
      .def_property_readonly("frame_bytes", &PyMultiRoad::frame_bytes)
      .def_property_readonly("unambiguous_range", &PyMultiRoad::unambiguous_range);
  // Python combines these values into the "outputs" entry, which process() tests against the same
  // bits.
  py::dict bits;
  for (const MultiOutput& o : kMultiOutputs) bits[o.name] = o.bit;
  m.attr("MULTI_OUTPUT_BITS") = bits;
  m.attr("MULTI_UNWRAP_FAILED") = TOFKERN_MULTI_UNWRAP_FAILED_FLOAT;
  m.attr("MULTI_FLYING") = TOFKERN_MULTI_FLYING_FLOAT;
}

}  // namespace tofkern_python
