// The road of one frame over the road library's C API. The configuration
// comes as keyword arguments from tofkern.Road (road.py); process() fills
// numpy arrays the caller owns, without the GIL, one frame at a time per
// road (a mutex, so that Python threads sharing a road wait instead of
// failing as busy).
#include "road.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tofkern_road.h"

namespace py = pybind11;

namespace tofkern_python {

namespace {

// One row ties the keyword that Python sees to the library's output bit. elements sets the length
// of the extra array axis when it exceeds 1, and floats picks float over int16_t as the element
// type.
struct OutputInfo {
  const char* name;
  uint32_t bit;
  int elements;  // per pixel
  bool floats;
};
// The rows stand in the same order as the slots array in process(), which is indexed by the same
// k, so a new output needs a row here and a slot at the same position there. i and q share one bit
// and are therefore requested together.
const OutputInfo kOutputs[] = {
    {"i", TOFKERN_ROAD_OUT_IQ, 1, false},
    {"q", TOFKERN_ROAD_OUT_IQ, 1, false},
    {"measured_phase", TOFKERN_ROAD_OUT_MEASURED_PHASE, 1, false},
    {"phase", TOFKERN_ROAD_OUT_PHASE, 1, false},
    {"confidence", TOFKERN_ROAD_OUT_CONFIDENCE, 1, false},
    {"depth_float", TOFKERN_ROAD_OUT_DEPTH_FLOAT, 1, true},
    {"depth_int16", TOFKERN_ROAD_OUT_DEPTH_INT16, 1, false},
    {"vertices_float", TOFKERN_ROAD_OUT_VERTICES_FLOAT, 3, true},
    {"vertices_int16", TOFKERN_ROAD_OUT_VERTICES_INT16, 3, false},
    {"planar_vertices_float", TOFKERN_ROAD_OUT_PLANAR_VERTICES_FLOAT, 3, true},
    {"planar_vertices_int16", TOFKERN_ROAD_OUT_PLANAR_VERTICES_INT16, 3, false},
    {"uv", TOFKERN_ROAD_OUT_UV, 2, true},
};

// Copies the numbers under key into out. A missing key leaves out as it was, so whatever the
// caller put there beforehand stands. The count must match n exactly, whatever the shape: a 2 by 3
// array passes for n = 6, five numbers raise ValueError.
void copy_floats(const py::dict& d, const char* key, float* out, size_t n) {
  if (!d.contains(key)) return;
  // Converts other element types and strided input to packed floats first, because the memcpy
  // below reads n consecutive floats.
  py::array_t<float, py::array::c_style | py::array::forcecast> a = py::cast<py::array>(d[key]);
  if (static_cast<size_t>(a.size()) != n)
    throw py::value_error(std::string(key) + ": expected " + std::to_string(n) + " numbers");
  std::memcpy(out, a.data(), n * sizeof(float));
}

}  // namespace

// Turns the keyword dictionary into the C struct. A key read with c["..."] must be present, or the
// lookup raises KeyError. The keys that go through copy_floats may be absent.
tofkern_road_config road_config_from_dict(const py::dict& c) {
  tofkern_road_config config;
  // Has to come before the assignments: fields that the dictionary doesn't set, such as band_rows
  // and projection, keep the values given here.
  tofkern_road_config_init(&config);
  config.layout = py::cast<uint32_t>(c["layout"]);
  config.width = py::cast<uint64_t>(c["width"]);
  config.height = py::cast<uint64_t>(c["height"]);
  config.variant = py::cast<uint32_t>(c["variant"]);
  config.outputs = py::cast<uint32_t>(c["outputs"]);
  config.threads = py::cast<uint32_t>(c["threads"]);
  float intrinsics[11];
  copy_floats(c, "intrinsics", intrinsics, 11);
  // Copies 44 bytes over the struct member, so the eleven numbers must arrive in the order in
  // which the library declares its intrinsics fields.
  std::memcpy(&config.intrinsics, intrinsics, sizeof intrinsics);
  config.range = py::cast<float>(c["range"]);
  config.confidence_threshold = py::cast<int16_t>(c["confidence_threshold"]);
  config.level_scale = py::cast<int16_t>(c["level_scale"]);
  config.saturation_limit = py::cast<int16_t>(c["saturation_limit"]);
  config.phase_offset = py::cast<int16_t>(c["phase_offset"]);
  config.binning = py::cast<uint32_t>(c["binning"]);
  config.cyclic_model = py::cast<uint32_t>(c["cyclic_model"]);
  copy_floats(c, "cyclic_coefficients", config.cyclic_coefficients, TOFKERN_CYCLIC_ERROR_12_HARMONICS_COEFFICIENTS);
  config.gradient = py::cast<uint32_t>(c["gradient"]);
  copy_floats(c, "gradient_coefficients", config.gradient_coefficients, TOFKERN_GRADIENT_COEFFICIENTS);
  config.parallax = py::cast<uint32_t>(c["parallax"]);
  // Zeros stand in when the dictionary has no light_position.
  float light[3] = {0, 0, 0};
  copy_floats(c, "light_position", light, 3);
  config.light_position = {light[0], light[1], light[2]};
  config.pixel_size = py::cast<float>(c["pixel_size"]);
  return config;
}

namespace {

// Owns one library road from construction to destruction. Copying is deleted because two objects
// holding the same handle would both destroy it.
class PyRoad {
 public:
  explicit PyRoad(const py::dict& c) {
    const tofkern_road_config config = road_config_from_dict(c);
    char message[512] = "";
    int code;
    {
      // Creating a road can take long, as it may estimate the projection, so other Python threads
      // run meanwhile. The inner scope ends before the error code is turned into an exception, and
      // by then the GIL is held again.
      py::gil_scoped_release release;
      code = tofkern_road_create(&config, &road_, message, sizeof message);
    }
    if (code == TOFKERN_ROAD_OUT_OF_MEMORY) throw std::bad_alloc();
    if (code != TOFKERN_ROAD_OK) throw py::value_error(message);
    width_ = config.width;
    height_ = config.height;
    outputs_ = config.outputs;
    frame_bytes_ = tofkern_road_frame_bytes(config.layout, config.width, config.height);
  }
  PyRoad(const PyRoad&) = delete;
  PyRoad& operator=(const PyRoad&) = delete;
  ~PyRoad() { tofkern_road_destroy(road_); }

  uint64_t frame_bytes() const { return frame_bytes_; }

  // For the benchmark: `repeats` calls of tofkern_road_process straight from
  // C into the road's own output buffers; seconds per call.
  double time_c_process(const py::buffer& raw, int repeats) {
    const py::buffer_info info = raw.request();
    const uint64_t bytes = static_cast<uint64_t>(info.size) * static_cast<uint64_t>(info.itemsize);
    if (bytes != frame_bytes_) throw py::value_error("raw: wrong frame size");
    // Releases the GIL before waiting for the mutex. A thread that waited with the GIL held could
    // block the mutex's owner, which needs the GIL to get back to Python.
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(mutex_);
    tofkern_road_outputs out;
    tofkern_road_outputs_init(&out);
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < repeats; ++k) {
      // Resets the pointers for every call, so that each one starts from the same empty request
      // and the library uses its own buffers.
      tofkern_road_outputs_init(&out);
      if (tofkern_road_process(road_, info.ptr, bytes, &out, nullptr, 0) != TOFKERN_ROAD_OK)
        throw std::runtime_error("tofkern_road_process failed");
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeats;
  }
  uint32_t threads() const { return tofkern_road_threads(road_); }

  // `reuse`: the arrays of an earlier result to write into (checked), or None.
  py::dict process(const py::buffer& raw, const py::object& reuse) {
    const py::buffer_info info = raw.request();
    // The library gets a bare pointer and a byte count, so a sliced or transposed array, whose
    // elements aren't adjacent, has to be refused here.
    if (!PyBuffer_IsContiguous(reinterpret_cast<Py_buffer*>(info.view()), 'C'))
      throw py::value_error("raw: the frame must be C-contiguous");
    const uint64_t bytes = static_cast<uint64_t>(info.size) * static_cast<uint64_t>(info.itemsize);
    if (bytes != frame_bytes_)
      throw py::value_error("raw: a frame of this road holds " + std::to_string(frame_bytes_) + " bytes, got " +
                            std::to_string(bytes));
    const auto h = static_cast<py::ssize_t>(height_), w = static_cast<py::ssize_t>(width_);
    tofkern_road_outputs out;
    tofkern_road_outputs_init(&out);
    py::dict result;
    // Addresses of the pointer fields of out, in the order of kOutputs. The loop stores each
    // array's data pointer through them, and fields of outputs that weren't requested stay as
    // initialised.
    void* slots[] = {&out.i,
                     &out.q,
                     &out.measured_phase,
                     &out.phase,
                     &out.confidence,
                     &out.depth_float,
                     &out.depth_int16,
                     &out.vertices_float,
                     &out.vertices_int16,
                     &out.planar_vertices_float,
                     &out.planar_vertices_int16,
                     &out.uv};
    for (size_t k = 0; k < std::size(kOutputs); ++k) {
      const OutputInfo& o = kOutputs[k];
      if (!(outputs_ & o.bit)) continue;
      std::vector<py::ssize_t> shape = {h, w};
      if (o.elements > 1) {
        // Planar outputs put the component axis first, the others last: for 640x480,
        // planar_vertices_float is (3, 480, 640) and vertices_float is (480, 640, 3).
        // Single-element outputs stay (480, 640).
        if (std::strncmp(o.name, "planar", 6) == 0)
          shape.insert(shape.begin(), o.elements);
        else
          shape.push_back(o.elements);
      }
      py::array a;
      // Reuse works per output: a requested name missing from the given dictionary gets a fresh
      // array below, and names that weren't requested are ignored.
      if (!reuse.is_none() && py::cast<py::dict>(reuse).contains(o.name)) {
        py::object given = py::cast<py::dict>(reuse)[o.name];
        if (!py::isinstance<py::array>(given))
          throw py::type_error(std::string("out: '") + o.name + "' must be a numpy array");
        a = py::reinterpret_borrow<py::array>(given);
        // Compares dtype objects by identity, which works because numpy keeps one object for each
        // built-in native type. A byte-swapped float32 has another object and is refused.
        const bool dtype_ok = o.floats ? a.dtype().is(py::dtype::of<float>()) : a.dtype().is(py::dtype::of<int16_t>());
        if (!dtype_ok) throw py::type_error(std::string("out: '") + o.name + "' has the wrong dtype");
        if (!(a.flags() & py::array::c_style) || !a.writeable())
          throw py::value_error(std::string("out: '") + o.name + "' must be writable and C-contiguous");
        // Compares element counts, not shapes. For 640x480 float vertices that is 3 * 640 * 480 =
        // 921600, so a flat array of that length is accepted as well.
        if (static_cast<uint64_t>(a.size()) != static_cast<uint64_t>(o.elements) * width_ * height_)
          throw py::value_error(std::string("out: '") + o.name + "' has the wrong size");
      } else {
        a = o.floats ? py::array(py::array_t<float>(shape)) : py::array(py::array_t<int16_t>(shape));
      }
      *static_cast<void**>(slots[k]) = a.mutable_data();
      // The dictionary also keeps the array alive while the library writes to its memory without
      // the GIL.
      result[o.name] = a;
    }
    char message[512] = "";
    int code;
    {
      py::gil_scoped_release release;
      // Declared after the GIL release, so it is destroyed first: the mutex is free again before
      // this thread waits for the GIL. The reverse order could deadlock two threads that share a
      // road.
      std::lock_guard<std::mutex> lock(mutex_);
      code = tofkern_road_process(road_, info.ptr, bytes, &out, message, sizeof message);
    }
    if (code == TOFKERN_ROAD_OUT_OF_MEMORY) throw std::bad_alloc();
    if (code != TOFKERN_ROAD_OK) throw py::value_error(message);
    return result;
  }

 private:
  tofkern_road* road_ = nullptr;
  uint64_t width_ = 0, height_ = 0, frame_bytes_ = 0;
  uint32_t outputs_ = 0;
  // Held around each processing call on road_. Creation and destruction need no lock, as no other
  // call can be using the object then.
  std::mutex mutex_;
};

// The code of every pixel of a Road result and NaN in its float depth and
// points wherever a pixel is invalid, in one pass without the GIL (the numpy
// form of the same rule took four times the C road call at 640x480). Codes:
// 0 where the phase is a phase and the depth along the axis a positive finite
// number, 1 to 4 for the library's phase codes -32767 to -32764, 5 for any
// other pixel. The depth is the float depth's, else the points' z, else the
// planar points' (the first given); NaN is the quiet NaN numpy writes.
py::array_t<uint8_t> mark_pixels(const py::array_t<int16_t, py::array::c_style>& phase, const py::object& depth,
                                 const py::object& points, const py::object& planar) {
  const uint64_t n = static_cast<uint64_t>(phase.size());
  auto plane = [n](const py::object& o, uint64_t elements, const char* name) -> float* {
    if (o.is_none()) return nullptr;
    py::array a = py::reinterpret_borrow<py::array>(o);
    if (!a.dtype().is(py::dtype::of<float>()) || !(a.flags() & py::array::c_style) || !a.writeable() ||
        static_cast<uint64_t>(a.size()) != elements * n)
      throw py::value_error(std::string(name) + ": expected a writable C-contiguous float32 array of the frame");
    return static_cast<float*>(a.mutable_data());
  };
  float* d = plane(depth, 1, "depth");
  float* p = plane(points, 3, "points");
  float* pl = plane(planar, 3, "planar_points");
  const float* z = d ? d : p ? p + 2 : pl ? pl + 2 * n : nullptr;
  const uint64_t z_stride = d ? 1 : p ? 3 : 1;
  py::array_t<uint8_t> codes(std::vector<py::ssize_t>(phase.shape(), phase.shape() + phase.ndim()));
  uint8_t* c = codes.mutable_data();
  const int16_t* ph = phase.data();
  {
    py::gil_scoped_release release;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (uint64_t k = 0; k < n; ++k) {
      uint8_t code = ph[k] >= 0 ? 0 : ph[k] >= -32767 && ph[k] <= -32764 ? static_cast<uint8_t>(ph[k] + 32768) : 5;
      if (code == 0 && z) {
        const float v = z[k * z_stride];
        if (!(v > 0.f && v <= std::numeric_limits<float>::max())) code = 5;
      }
      c[k] = code;
      if (code == 0) continue;
      if (d) d[k] = nan;
      if (p) p[3 * k] = p[3 * k + 1] = p[3 * k + 2] = nan;
      if (pl) pl[k] = pl[n + k] = pl[2 * n + k] = nan;
    }
  }
  return codes;
}

}  // namespace

void add_road(py::module_& m) {
  m.def("mark_pixels", &mark_pixels, py::arg("phase"), py::arg("depth") = py::none(), py::arg("points") = py::none(),
        py::arg("planar_points") = py::none());
  py::class_<PyRoad>(m, "Road")
      .def(py::init<const py::dict&>())
      .def("process", &PyRoad::process, py::arg("raw"), py::arg("reuse") = py::none())
      .def_property_readonly("frame_bytes", &PyRoad::frame_bytes)
      .def("_time_c_process", &PyRoad::time_c_process)
      .def_property_readonly("threads", &PyRoad::threads);
  py::dict bits;
  for (const OutputInfo& o : kOutputs) bits[o.name] = o.bit;
  m.attr("OUTPUT_BITS") = bits;
  m.attr("VARIANT_SIMD") = TOFKERN_ROAD_SIMD;
  m.attr("VARIANT_SCALAR") = TOFKERN_ROAD_SCALAR;
  m.attr("CYCLIC_NONE") = TOFKERN_ROAD_CYCLIC_NONE;
  m.attr("CYCLIC_4_TERMS") = TOFKERN_ROAD_CYCLIC_4_TERMS;
  m.attr("CYCLIC_DIRECT_12") = TOFKERN_ROAD_CYCLIC_DIRECT_12;
  m.attr("CYCLIC_INDIRECT_12") = TOFKERN_ROAD_CYCLIC_INDIRECT_12;
}

}  // namespace tofkern_python
