/*
 * tofkern_multi_road: two or three modulation frequencies as one depth.
 *
 * One frequency folds every distance beyond its range per turn (c / 2f) back
 * into that turn. A multi-frequency road runs one tofkern_road per frequency
 * up to the corrected phase and confidence, then per pixel chooses the wrap
 * counts that make the per-frequency distances agree best within the combined
 * unambiguous range (that of the frequencies' greatest common divisor, or
 * `max_distance` if shorter) and writes their weighted mean. Optionally it
 * marks flying pixels and smooths distance over the frames it processes.
 *
 * Wrap counts without a search: with f_k = m_k g, frequency 0 and frequency j
 * satisfy b_j n_0 - a_j n_j = a_j phi_j - b_j phi_0 (a_j, b_j: m_0 and m_j over
 * their common divisor; phi in turns), so the integer nearest the weighted
 * phase difference on the right selects the wrap counts from a small table
 * built once per frequency set. The distance from the residual's rounding
 * boundary tells a clear choice from an ambiguous one.
 *
 * Per pixel, in this order:
 *   - any frequency's phase is a code: the first such code in frequency
 *     order passes through as the depth code of the single-frequency road
 *     (float -32768 - phase: -1, -2, -3, -4; int16 phase - 768 wrapped:
 *     32001 .. 32004);
 *   - a residual within `ambiguity_margin` of a rounding boundary, a
 *     difference with no wrap counts inside the range, or per-frequency
 *     distances that disagree with their mean by more than
 *     `max_disagreement`: TOFKERN_MULTI_UNWRAP_FAILED;
 *   - else the mean of the per-frequency distances weighted by
 *     (confidence / range per turn)^2: a frequency's distance noise grows with
 *     its range per turn and falls with its confidence.
 * Flying pixels (optional): a valid pixel whose distance d differs by more
 * than max(flying_a, flying_b * d) from at least ceil(flying_m * k / 8) of its
 * k neighbours inside the image (k = 8 away from the border) becomes
 * TOFKERN_MULTI_FLYING. Neighbours that hold a code never count as differing.
 * Temporal smoothing (optional), after the flying-pixel filter: per pixel
 * s <- s + alpha (d - s), restarted at s = d when the pixel was invalid in the
 * previous frame, after a reset, or when |d - s| exceeds temporal_k standard
 * deviations; the standard deviation of a pixel's distance is
 * phase_noise / sqrt(sum_k (confidence_k / range_k)^2) (phase_noise: the
 * phase noise in turns at confidence 1). Codes pass and restart the pixel.
 *
 * Errors and threads as in tofkern_road.h.
 */
#ifndef TOFKERN_MULTI_ROAD_H
#define TOFKERN_MULTI_ROAD_H

#include "tofkern_road.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TOFKERN_MULTI_MAX_FREQUENCIES 3

/* Codes of the distance outputs beside the passed-through phase codes. */
#define TOFKERN_MULTI_UNWRAP_FAILED_FLOAT (-8.0f)
#define TOFKERN_MULTI_UNWRAP_FAILED_INT16 32008
#define TOFKERN_MULTI_FLYING_FLOAT (-9.0f)
#define TOFKERN_MULTI_FLYING_INT16 32009

/* Outputs, bits of `outputs`. Elements per frame of n pixels in brackets. */
#define TOFKERN_MULTI_OUT_DISTANCE_FLOAT 0x01        /* float [n], metres along the ray, or a code */
#define TOFKERN_MULTI_OUT_DISTANCE_INT16 0x02        /* int16 [n], millimetres (0 .. 32000), or a code */
#define TOFKERN_MULTI_OUT_DEPTH_FLOAT 0x04           /* float [n], metres along the optical axis, or a code */
#define TOFKERN_MULTI_OUT_DEPTH_INT16 0x08           /* int16 [n], millimetres along the axis, or a code */
#define TOFKERN_MULTI_OUT_VERTICES_FLOAT 0x10        /* float [3n], x, y, z per pixel; a code: (0, 0, code) */
#define TOFKERN_MULTI_OUT_PLANAR_VERTICES_FLOAT 0x20 /* float [3n], planes X, Y, Z */
#define TOFKERN_MULTI_OUT_CONFIDENCE 0x40            /* int16 [n per frequency], frequency after frequency */

typedef struct tofkern_multi_road_config {
  uint32_t size;                                     /* sizeof(tofkern_multi_road_config) of the caller's header */
  uint32_t frequency_count;                          /* 2 or 3 */
  double frequencies[TOFKERN_MULTI_MAX_FREQUENCIES]; /* Hz, whole numbers, in the order of the raw frames */
  /* One road per frequency: layout, size, lens and corrections. Their `outputs`
   * and `threads` are set by the multi-frequency road; `range` 0 means
   * c / (2 f) for that frequency, else the calibrated distance of one turn. */
  tofkern_road_config roads[TOFKERN_MULTI_MAX_FREQUENCIES];
  uint32_t outputs;         /* TOFKERN_MULTI_OUT_*; default distance float */
  uint32_t threads;         /* 0: one per core; 1: the caller's thread */
  float max_distance;       /* metres; 0 (default): the combined unambiguous range */
  float ambiguity_margin;   /* turns, 0 .. 0.25; default 0.05 */
  float max_disagreement;   /* metres; default 0.1 x the shortest range per turn */
  uint32_t flying_filter;   /* 1: mark flying pixels; default 0 */
  float flying_a;           /* metres; default 0.05 */
  float flying_b;           /* share of the distance; default 0.05 */
  uint32_t flying_m;        /* 1 .. 8; default 5 */
  uint32_t temporal_filter; /* 1: smooth over frames; default 0 */
  float temporal_alpha;     /* 0 < alpha <= 1; default 0.2 */
  float temporal_k;         /* standard deviations that restart a pixel; default 4 */
  float phase_noise;        /* turns at confidence 1; default 1 */
} tofkern_multi_road_config;

typedef struct tofkern_multi_road_outputs {
  uint32_t size;
  float* distance_float;
  int16_t* distance_int16;
  float* depth_float;
  int16_t* depth_int16;
  float* vertices_float;
  float* planar_vertices_float;
  int16_t* confidence;
} tofkern_multi_road_outputs;

/* Defaults (see the fields) and `size`, as tofkern_road_config_init and
 * tofkern_road_outputs_init do for one frequency. */
TOFKERN_ROAD_API void tofkern_multi_road_config_init(tofkern_multi_road_config* config);
TOFKERN_ROAD_API void tofkern_multi_road_outputs_init(tofkern_multi_road_outputs* outputs);

typedef struct tofkern_multi_road tofkern_multi_road;

/* Checks the configuration and makes one road per frequency and the table of
 * wrap counts. On success *road holds the new road. */
TOFKERN_ROAD_API int tofkern_multi_road_create(const tofkern_multi_road_config* config, tofkern_multi_road** road,
                                               char* error, size_t error_size);
/* Bytes of one multi-frequency frame: the raw frames of every frequency, one
 * after another in the order of `frequencies`. */
TOFKERN_ROAD_API uint64_t tofkern_multi_road_frame_bytes(const tofkern_multi_road* road);
/* The combined unambiguous range in metres (after `max_distance`). */
TOFKERN_ROAD_API double tofkern_multi_road_unambiguous_range(const tofkern_multi_road* road);
/* One multi-frequency frame of exactly tofkern_multi_road_frame_bytes bytes
 * into the outputs. */
TOFKERN_ROAD_API int tofkern_multi_road_process(tofkern_multi_road* road, const void* raw, uint64_t raw_bytes,
                                                tofkern_multi_road_outputs* outputs, char* error, size_t error_size);
/* Forgets the temporal filter's history: the next frame starts afresh. */
TOFKERN_ROAD_API void tofkern_multi_road_reset(tofkern_multi_road* road);
/* Frees the road and the buffers it owns; NULL does nothing. */
TOFKERN_ROAD_API void tofkern_multi_road_destroy(tofkern_multi_road* road);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TOFKERN_MULTI_ROAD_H */
