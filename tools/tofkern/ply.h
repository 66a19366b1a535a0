// Point clouds as binary little-endian PLY: the valid points only, in
// metres, coloured by depth.
#pragma once

#include <cstdint>
#include <cstdio>

namespace tofkern_cli {

// Writes every vertex whose z is positive; returns false when the stream
// refused a write. `count_out` receives the number of points written.
bool write_ply(std::FILE* out, const float* vertices, uint64_t pixels, float near, float far, uint64_t* count_out);

}  // namespace tofkern_cli
