// The extension module tofkern._tofkern: the per-function submodule
// `kernels`, the synthetic demo frame, the tool's readers of camera and
// calibration files and where the library was loaded from.
#include <dlfcn.h>
#include <pybind11/pybind11.h>

#include <string>

#ifdef TOFKERN_PYTHON_CALIBRATE
#  include "calibrate_bindings.h"
#endif
#include "kernels.h"
#include "readers.h"
#ifdef TOFKERN_PYTHON_ROAD
#  include "road.h"
#endif
#include "synthetic.h"
#include "tofkern.h"

namespace py = pybind11;

PYBIND11_MODULE(_tofkern, m) {
  m.doc() = "Bindings of the tofkern library (use the tofkern package).";
  py::module_ kernels = m.def_submodule("kernels", "Every export of the library as a function on numpy arrays.");
  tofkern_python::add_kernels(kernels);
  py::module_ synthetic = m.def_submodule("synthetic", "The demo's synthetic camera and scene.");
  tofkern_python::add_synthetic(synthetic);
  tofkern_python::add_readers(m);
#ifdef TOFKERN_PYTHON_ROAD
  tofkern_python::add_road(m);
  tofkern_python::add_multi_road(m);
#endif
#ifdef TOFKERN_PYTHON_CALIBRATE
  py::module_ calibrate = m.def_submodule("calibrate", "The tool's calibration fits.");
  tofkern_python::add_calibrate(calibrate);
#endif
  m.def(
      "library_path",
      [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&tofkern_quads_to_i_and_q_scalar), &info) == 0 || !info.dli_fname)
          return std::string();
        return std::string(info.dli_fname);
      },
      "The path of the shared library libtofkern the module is linked to.");
}
