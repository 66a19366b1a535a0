// tofkern._tofkern.Road: the road library's C API for Python.
#pragma once

#include <pybind11/pybind11.h>

#include "tofkern_road.h"

namespace tofkern_python {

void add_road(pybind11::module_& module);
void add_multi_road(pybind11::module_& module);
// The configuration of one road from the keyword dictionary tofkern.Road builds.
tofkern_road_config road_config_from_dict(const pybind11::dict& c);

}  // namespace tofkern_python
