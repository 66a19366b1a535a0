// The road's only threading: OpenMP loops over independent items (bands of
// a frame, row chunks of the projection). One thread runs the loop on the
// caller's thread and never enters the OpenMP runtime.
#pragma once

#include <cstdint>

#if defined(_OPENMP)
#  include <omp.h>
#endif

namespace tofkern_road_impl {

// Logical processors the OpenMP runtime may use.
inline uint32_t all_cores() {
#if defined(_OPENMP)
  const int n = omp_get_num_procs();
  return n > 0 ? static_cast<uint32_t>(n) : 1;
#else
  return 1;
#endif
}

// body(k, thread) for every k in [0, count), thread in [0, threads): items
// handed out one at a time, so uneven items (the projection's rows near the
// image corners) even out. `count` fits an int (the rows of a frame).
// `thread_done()` runs on each thread of the loop once its items are done,
// before the loop returns.
template <typename Body, typename ThreadDone>
void parallel_for(uint64_t count, uint32_t threads, const Body& body, const ThreadDone& thread_done) {
  if (threads > count) threads = static_cast<uint32_t>(count);
  if (threads <= 1) {
    for (uint64_t k = 0; k < count; ++k) body(k, 0u);
    thread_done();
    return;
  }
#if defined(_OPENMP)
  const int items = static_cast<int>(count);
#  pragma omp parallel num_threads(static_cast <int>(threads))
  {
#  pragma omp for schedule(dynamic, 1) nowait
    for (int k = 0; k < items; ++k) body(static_cast<uint64_t>(k), static_cast<uint32_t>(omp_get_thread_num()));
    thread_done();
  }
#else
  for (uint64_t k = 0; k < count; ++k) body(k, 0u);
  thread_done();
#endif
}

template <typename Body>
void parallel_for(uint64_t count, uint32_t threads, const Body& body) {
  parallel_for(count, threads, body, [] {});
}

// Windows: a process that exits while the calling thread still keeps idle
// OpenMP workers may never exit (its exit path waits for workers the system
// has already stopped; seen under Wine about one run in six). A road lets its
// caller's workers go when it is destroyed, outside any parallel region: a
// later loop on that thread starts them again.
inline void release_idle_workers() {
#if defined(_OPENMP) && defined(_WIN32)
  if (!omp_in_parallel()) omp_pause_resource_all(omp_pause_hard);
#endif
}

}  // namespace tofkern_road_impl
