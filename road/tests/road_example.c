/* The README's example of the road library as a complete C program: a
 * 640 x 480 camera in the generic layout, cyclic error table and parallax
 * correction, float vertices into the caller's buffer and the phase into the
 * road's own, on every core. Exits 0 when every call succeeds and the
 * vertices hold points; it also compiles the header as C99. */
#include <stdio.h>
#include <stdlib.h>

#include <tofkern_road.h>

int main(void) {
  enum { W = 640, H = 480, N = W * H };
  char error[256];
  tofkern_road_config config;
  tofkern_road_config_init(&config); /* size and every default */
  config.width = W;
  config.height = H;
  config.intrinsics = (tofkern_intrinsics){W, H, 520.0f, 520.0f, 319.5f, 239.5f, -0.18f, 0.05f, 0.0f, 0.0f, 0.0f};
  config.range = 7.5f;
  config.confidence_threshold = 60;
  config.cyclic_model = TOFKERN_ROAD_CYCLIC_INDIRECT_12;
  config.cyclic_coefficients[0] = 0.004f;
  config.cyclic_coefficients[1] = -0.002f;
  config.parallax = 1;
  config.light_position = (tofkern_light_position){0.035f, 0.0f, 0.0f};
  config.pixel_size = 10e-6f;
  config.outputs = TOFKERN_ROAD_OUT_PHASE | TOFKERN_ROAD_OUT_VERTICES_FLOAT;
  config.threads = 0; /* one per core; 1 keeps the road on this thread */

  tofkern_road* road = NULL;
  if (tofkern_road_create(&config, &road, error, sizeof error) != TOFKERN_ROAD_OK) {
    fprintf(stderr, "road: %s\n", error);
    return 1;
  }

  const uint64_t raw_bytes = tofkern_road_frame_bytes(config.layout, W, H);
  uint16_t* quads = malloc(raw_bytes);
  float* vertices = malloc(3 * sizeof(float) * N);
  if (!quads || !vertices) return 1;
  static const uint16_t level[4] = {300, 250, 100, 150}; /* the four quads of every pixel */
  for (uint64_t k = 0; k < 4 * (uint64_t)N; ++k) quads[k] = (uint16_t)(0x1000 | level[k / N]); /* valid */

  tofkern_road_outputs out;
  tofkern_road_outputs_init(&out);
  out.vertices_float = vertices; /* ours; out.phase stays NULL: the road's */
  if (tofkern_road_process(road, quads, raw_bytes, &out, error, sizeof error) != TOFKERN_ROAD_OK) {
    fprintf(stderr, "road: %s\n", error);
    return 1;
  }
  printf("centre: phase %d, z %.3f m, on %u threads\n", out.phase[N / 2 + W / 2], vertices[3 * (N / 2 + W / 2) + 2],
         tofkern_road_threads(road));
  const int ok = out.phase != NULL && vertices[3 * (N / 2 + W / 2) + 2] > 0.0f;
  tofkern_road_destroy(road);
  free(quads);
  free(vertices);
  return ok ? 0 : 1;
}
