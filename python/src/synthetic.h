// The demo's synthetic frame (the tool's scene code) for Python.
#pragma once

#include <pybind11/pybind11.h>

namespace tofkern_python {

void add_synthetic(pybind11::module_& module);

}  // namespace tofkern_python
