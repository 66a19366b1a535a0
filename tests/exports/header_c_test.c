/* The public header as a C program sees it: every declaration compiles in C99
 * and the library links. Runs one conversion so the call is real. */
#include <stdio.h>

#include "tofkern.h"

int main(void) {
  const int16_t phase[3] = {16384, -32766, 0};
  const float scale[3] = {0.5f, 9.0f, 2.0f};
  float depth[3] = {0};
  tofkern_phase_to_depth_float_scalar(phase, scale, depth, 3);
  if (depth[0] != 8192.0f || depth[1] != -2.0f || depth[2] != 0.0f) {
    printf("unexpected depths %g %g %g\n", depth[0], depth[1], depth[2]);
    return 1;
  }
  return 0;
}
