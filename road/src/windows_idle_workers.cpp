// Windows: idle OpenMP workers spin for a while after each parallel loop, and
// a process that exits while they spin does not exit (seen under Wine with the
// runtime linked into this DLL). A spin count of 0 puts idle workers to sleep
// at once; it costs the road nothing measurable (bands are long) and helps a
// loaded machine. It is set before the runtime reads its settings, and only
// when the host has not chosen a spin count or wait policy itself.
#include <cstdlib>

namespace {

__attribute__((constructor(101))) void sleep_idle_workers() {
  if (std::getenv("GOMP_SPINCOUNT") == nullptr && std::getenv("OMP_WAIT_POLICY") == nullptr)
    _putenv("GOMP_SPINCOUNT=0");
}

}  // namespace
