// The tool's readers of camera descriptions and OpenCV calibration files for
// Python: the very code `tofkern process` reads them with.
#pragma once

#include <pybind11/pybind11.h>

namespace tofkern_python {

void add_readers(pybind11::module_& module);

}  // namespace tofkern_python
