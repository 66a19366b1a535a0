// The per-function part of the Python package: every export of the library as
// a function on numpy arrays, described by one table row each.
#pragma once

#include <pybind11/pybind11.h>

namespace tofkern_python {

// Adds the functions to `module` (the `tofkern._tofkern.kernels` submodule).
void add_kernels(pybind11::module_& module);

}  // namespace tofkern_python
