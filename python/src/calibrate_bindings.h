// `tofkern calibrate` for Python: the tool's own fits, compiled in.
#pragma once

#include <pybind11/pybind11.h>

namespace tofkern_python {

void add_calibrate(pybind11::module_& module);

}  // namespace tofkern_python
