// tofkern._tofkern.Road: the road library's C API for Python.
#pragma once

#include <pybind11/pybind11.h>

namespace tofkern_python {

void add_road(pybind11::module_& module);

}  // namespace tofkern_python
