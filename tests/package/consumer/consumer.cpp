// A C++ program outside the project, built against the installed libraries:
// the core through its C header, the road library through its own package.
#include <cstdio>

#include <tofkern.h>
#include <tofkern_road.h>

int main() {
  const int16_t phase[2] = {16384, -32767};
  const int16_t scale[2] = {2000, 2000};
  int16_t depth[2];
  tofkern_phase_to_depth_int16_scalar(phase, scale, depth, 2);
  // The generic layout: four planes of 16-bit quads, 8 bytes a pixel.
  const uint64_t bytes = tofkern_road_frame_bytes(TOFKERN_ROAD_LAYOUT_GENERIC, 640, 480);
  if (depth[0] != 1000 || depth[1] != 32001 || bytes != 8ull * 640 * 480) {
    std::printf("unexpected depths %d %d or frame bytes %llu\n", depth[0], depth[1],
                static_cast<unsigned long long>(bytes));
    return 1;
  }
  return 0;
}
