/* A program outside the project, built against the installed library. */
#include <stdio.h>
#include <tofkern.h>

int main(void) {
  const int16_t phase[2] = {16384, -32767};
  const int16_t scale[2] = {2000, 2000};
  int16_t depth[2];
  tofkern_phase_to_depth_int16_scalar(phase, scale, depth, 2);
  if (depth[0] != 1000 || depth[1] != 32001) {
    printf("unexpected depths %d %d\n", depth[0], depth[1]);
    return 1;
  }
  return 0;
}
