/*
 * tofkern_road: the road of one frame as one object.
 *
 * A road is made once per camera from a configuration: it checks every
 * field, builds the per-camera tables (projection, vector fields, cyclic
 * error table, gradient map, parallax record, direction factors) and keeps
 * them. Each call of tofkern_road_process then takes one raw frame through
 * every stage the configuration asks for, in bands of rows small enough for
 * the intermediate planes to stay in the processor's cache, the bands spread
 * over the road's threads. Every output is bit for bit what the tofkern
 * exports give when called one after another over whole planes:
 *
 *   decode (the layout's decoder)        raw frame -> I, Q
 *   binning (factor 2, 4, 8 or 16)       I, Q -> binned I, Q
 *   phase and confidence                 I, Q -> measured phase, confidence
 *   (i8cp streams decode straight to measured phase and confidence)
 *   cyclic error (4-term model or table), then phase offset, then gradient
 *   distortion, then parallax            measured phase -> phase
 *   depth, vertices, UV                  phase -> outputs
 *
 * The tables are built with the _scalar generators; the per-frame stages use
 * the configured variant wherever the library has both (the proto1 and quill
 * decoders are scalar only, the i8cp decoder simd only).
 *
 * Threads: OpenMP. `threads` = 1 keeps every call on the caller's thread.
 * One road runs one tofkern_road_process at a time (a second concurrent call
 * on the same road fails with TOFKERN_ROAD_BUSY); different roads run
 * concurrently without limit.
 *
 * Errors: every function that can fail returns a TOFKERN_ROAD_* code and,
 * when `error` is not NULL, writes a message naming the offending field into
 * error[0 .. error_size - 1], always terminated. A failed call leaves the
 * road, its outputs and *road untouched.
 */
#ifndef TOFKERN_ROAD_H
#define TOFKERN_ROAD_H

#include <stddef.h>
#include <stdint.h>

#include <tofkern.h>

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(TOFKERN_ROAD_BUILDING)
#    define TOFKERN_ROAD_API __declspec(dllexport)
#  else
#    define TOFKERN_ROAD_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define TOFKERN_ROAD_API __attribute__((visibility("default")))
#else
#  define TOFKERN_ROAD_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Return codes. */
#define TOFKERN_ROAD_OK 0
#define TOFKERN_ROAD_INVALID_CONFIG 1   /* a configuration field is impossible */
#define TOFKERN_ROAD_INVALID_ARGUMENT 2 /* a null pointer, a raw frame of the wrong size, an output not configured */
#define TOFKERN_ROAD_OUT_OF_MEMORY 3
#define TOFKERN_ROAD_BUSY 4 /* another thread is inside tofkern_road_process on this road */

/* Raw frame layouts, and the bytes of one frame of n pixels. */
#define TOFKERN_ROAD_LAYOUT_GENERIC 0     /* 4 planes of uint16 quads, 8n bytes */
#define TOFKERN_ROAD_LAYOUT_TARN 1        /* 4 planes of 3-byte samples, 12n */
#define TOFKERN_ROAD_LAYOUT_PROTO1 2      /* 4 planes of uint16, 8n */
#define TOFKERN_ROAD_LAYOUT_TARN_1_1_16 3 /* 4 planes of uint16, 8n */
#define TOFKERN_ROAD_LAYOUT_TARN_1_1_24 4 /* 4 planes of 3-byte samples, 12n */
#define TOFKERN_ROAD_LAYOUT_TARN_2_0_16 5 /* 4 planes of uint16, 8n */
#define TOFKERN_ROAD_LAYOUT_TARN_2_0_24 6 /* 4 planes of 3-byte samples, 12n */
#define TOFKERN_ROAD_LAYOUT_QUILL_16 7    /* 4 planes of uint16, 8n */
#define TOFKERN_ROAD_LAYOUT_QUILL_32 8    /* 4 planes of 2 uint16 tap words a pixel, 16n */
#define TOFKERN_ROAD_LAYOUT_I8IQ 9        /* blocks of 8 pixels, 32 bytes each: 32 ceil(n / 8) */
#define TOFKERN_ROAD_LAYOUT_I8CP 10       /* blocks of 8 pixels, 32 bytes each: 32 ceil(n / 8) */
#define TOFKERN_ROAD_LAYOUTS 11

/* Variants of the per-frame stages. */
#define TOFKERN_ROAD_SIMD 0
#define TOFKERN_ROAD_SCALAR 1

/* Lens models of the projection. */
#define TOFKERN_ROAD_LENS_PINHOLE 0         /* projection estimate, pinhole model */
#define TOFKERN_ROAD_LENS_FISHEYE 1         /* projection estimate, fisheye model */
#define TOFKERN_ROAD_LENS_FISHEYE_FORWARD 2 /* the fisheye model applied once, no inversion */

/* Cyclic error models. */
#define TOFKERN_ROAD_CYCLIC_NONE 0
#define TOFKERN_ROAD_CYCLIC_4_TERMS 1     /* cyclic_coefficients[0..3], evaluated per pixel */
#define TOFKERN_ROAD_CYCLIC_DIRECT_12 2   /* 24 coefficients, the direct table */
#define TOFKERN_ROAD_CYCLIC_INDIRECT_12 3 /* 24 coefficients, the inverted (indirect) table */

/* Outputs, bits of `outputs`. Elements per frame of n pixels in brackets. */
#define TOFKERN_ROAD_OUT_IQ 0x001                    /* i, q: int16 [n each], after binning */
#define TOFKERN_ROAD_OUT_MEASURED_PHASE 0x002        /* int16 [n], the phase before any correction */
#define TOFKERN_ROAD_OUT_PHASE 0x004                 /* int16 [n], corrected */
#define TOFKERN_ROAD_OUT_CONFIDENCE 0x008            /* int16 [n] */
#define TOFKERN_ROAD_OUT_DEPTH_FLOAT 0x010           /* float [n], along the optical axis, unit of `range` */
#define TOFKERN_ROAD_OUT_DEPTH_INT16 0x020           /* int16 [n], millimetres when `range` is in metres */
#define TOFKERN_ROAD_OUT_VERTICES_FLOAT 0x040        /* float [3n], x, y, z per pixel */
#define TOFKERN_ROAD_OUT_VERTICES_INT16 0x080        /* int16 [3n], x, y, z per pixel, millimetres */
#define TOFKERN_ROAD_OUT_PLANAR_VERTICES_FLOAT 0x100 /* float [3n], planes X, Y, Z */
#define TOFKERN_ROAD_OUT_PLANAR_VERTICES_INT16 0x200 /* int16 [3n], planes X, Y, Z, millimetres */
#define TOFKERN_ROAD_OUT_UV 0x400                    /* float [2n], (u, v) in the second camera */

/* The configuration, made once per camera. Always fill it with
 * tofkern_road_config_init first: it sets `size` and every default, so a
 * caller compiled against this header keeps working when later versions
 * append fields (the library reads only the first `size` bytes and gives
 * later fields their defaults). */
typedef struct tofkern_road_config {
  uint32_t size;          /* sizeof(tofkern_road_config) of the caller's header */
  uint32_t layout;        /* TOFKERN_ROAD_LAYOUT_*; default generic */
  uint64_t width, height; /* pixels of the raw frame; both must equal the intrinsics' image size */
  uint32_t variant;       /* TOFKERN_ROAD_SIMD (default) or TOFKERN_ROAD_SCALAR */
  uint32_t outputs;       /* TOFKERN_ROAD_OUT_* bits; default phase, confidence and float vertices */
  uint32_t threads;       /* 0 (default): one per core; 1: the caller's thread only */
  uint32_t band_rows;     /* rows of a band; 0 (default): sized for the cache */

  /* Lens: camera record and model; range of one full turn of phase. */
  tofkern_intrinsics intrinsics;
  uint32_t lens;           /* TOFKERN_ROAD_LENS_*; default pinhole */
  float range;             /* metres (the unit of every float output) */
  const float* projection; /* NULL (default): estimated at creation; else the
                              2 x width x height floats of a projection made
                              before (tofkern_road_projection), copied */

  /* Decoding and phase. */
  int16_t confidence_threshold; /* pixels below it become weak (-32767); default 0 */
  int16_t level_scale;          /* saturation test of tarn 1.1 24-bit and 2.0; default 0 */
  int16_t saturation_limit;     /* default 32767 */
  int16_t phase_offset;         /* counts added to every valid phase; default 0 */
  uint32_t binning;             /* 1 (default): none; 2, 4, 8 or 16: plain binning */

  /* Corrections. */
  uint32_t cyclic_model;                                                     /* TOFKERN_ROAD_CYCLIC_*; default none */
  float cyclic_coefficients[TOFKERN_CYCLIC_ERROR_12_HARMONICS_COEFFICIENTS]; /* radians */
  uint32_t gradient;                                          /* 1: gradient distortion correction; default 0 */
  float gradient_coefficients[TOFKERN_GRADIENT_COEFFICIENTS]; /* radians */
  uint32_t parallax;                                          /* 1: parallax correction; default 0 */
  tofkern_light_position light_position;                      /* metres, from the sensor centre, camera axes */
  float pixel_size;                                           /* sensor pixel pitch, metres */

  /* The second camera of the UV output. */
  tofkern_intrinsics uv_intrinsics;
  tofkern_extrinsics uv_extrinsics; /* its rotation enters through the direction factors */
} tofkern_road_config;

/* Output planes of one frame. For every configured output: a caller buffer
 * of the size given above (aligned to its element type, nothing more), or NULL, in which case
 * tofkern_road_process sets the pointer to a buffer the road owns, valid
 * until the next process call or destroy. Outputs not configured must be
 * NULL. Fill with tofkern_road_outputs_init. */
typedef struct tofkern_road_outputs {
  uint32_t size; /* sizeof(tofkern_road_outputs) */
  int16_t* i;
  int16_t* q;
  int16_t* measured_phase;
  int16_t* phase;
  int16_t* confidence;
  float* depth_float;
  int16_t* depth_int16;
  float* vertices_float;
  int16_t* vertices_int16;
  float* planar_vertices_float;
  int16_t* planar_vertices_int16;
  float* uv;
} tofkern_road_outputs;

/* Defaults (see the fields) and `size`. */
TOFKERN_ROAD_API void tofkern_road_config_init(tofkern_road_config* config);
TOFKERN_ROAD_API void tofkern_road_outputs_init(tofkern_road_outputs* outputs);

/* Bytes of one raw frame of width x height pixels; 0 for an unknown layout
 * or a size that overflows. */
TOFKERN_ROAD_API uint64_t tofkern_road_frame_bytes(uint32_t layout, uint64_t width, uint64_t height);

typedef struct tofkern_road tofkern_road;

/* Checks the configuration and builds the tables (the projection estimate
 * on all of the road's threads). On success *road holds the new road. */
TOFKERN_ROAD_API int tofkern_road_create(const tofkern_road_config* config, tofkern_road** road, char* error,
                                         size_t error_size);

/* One raw frame of exactly tofkern_road_frame_bytes(layout, width, height)
 * bytes (any alignment; nothing is read past its end) into the outputs. */
TOFKERN_ROAD_API int tofkern_road_process(tofkern_road* road, const void* raw, uint64_t raw_bytes,
                                          tofkern_road_outputs* outputs, char* error, size_t error_size);

/* Frees the road and the buffers it owns; NULL does nothing. */
TOFKERN_ROAD_API void tofkern_road_destroy(tofkern_road* road);

/* The road's configuration as made (`projection` NULL), written into the
 * first config->size bytes (fill `config` with tofkern_road_config_init
 * first); its thread count (threads 0 resolved); its projection: 2 x width x
 * height floats, owned by the road. */
TOFKERN_ROAD_API void tofkern_road_get_config(const tofkern_road* road, tofkern_road_config* config);
TOFKERN_ROAD_API uint32_t tofkern_road_threads(const tofkern_road* road);
TOFKERN_ROAD_API const float* tofkern_road_projection(const tofkern_road* road);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TOFKERN_ROAD_H */
