// Phase corrections and the tables and records they read: scalar references,
// their SSE4.1 twins.
#pragma once

#include <cstdint>

#include "tofkern.h"

namespace tofkern::correction {

// Constant offset.
void add_phase_offset_scalar(const int16_t* phase, int16_t* corrected_phase, int16_t offset, uint64_t count);
// Under the block contract of common/blocks.h the buffers need room for whole blocks: with blocks
// of 8, a count of 20 becomes 3 blocks, or 24 pixels, and a count of 0 none.
void add_phase_offset_simd(const int16_t* phase, int16_t* corrected_phase, int16_t offset, uint64_t count);

// Cyclic error: four-term model per pixel, or one lookup in a 65536-entry table.
void cyclic_error_correction_scalar(const int16_t* phase, int16_t* corrected_phase, const float* coefficients,
                                    uint64_t count);
// The note at kHighestPassingCode in common/encodings.h makes an exception of this form: it passes
// only codes below -32762, so a phase of exactly -32762 is where it can differ from the scalar
// one.
void cyclic_error_correction_simd(const int16_t* phase, int16_t* corrected_phase, const float* coefficients,
                                  uint64_t count);
// The 65536 entries, 131072 bytes, give one per int16 bit pattern, so negative codes have entries
// too.
void cyclic_error_correction_lut(const int16_t* phase, int16_t* corrected_phase, const int16_t* lut, uint64_t count);

// Twelve-harmonic cyclic error tables.
void generate_direct_cyclic_error_12_harmonics_lut_scalar(int16_t* lut, const float* coefficients);
void generate_direct_cyclic_error_12_harmonics_lut_simd(int16_t* lut, const float* coefficients);
// Has the same signature as the direct generator, so the compiler cannot catch one being called
// for the other.
void generate_indirect_cyclic_error_12_harmonics_lut_scalar(int16_t* lut, const float* coefficients);
void generate_indirect_cyclic_error_12_harmonics_lut_simd(int16_t* lut, const float* coefficients);

// Gradient distortion: a per-pixel offset map from a degree-five polynomial.
void gradient_distortion_correction_map_scalar(const float* coefficients, int16_t* map, uint64_t width,
                                               uint64_t height);
// The map is the second argument and the output the third, unlike the other corrections here,
// which take the output second. Both are int16 buffers, so swapping two writable ones compiles. To
// cover a whole map, count is width * height.
void gradient_distortion_correction_scalar(const int16_t* phase, const int16_t* map, int16_t* corrected_phase,
                                           uint64_t count);
void gradient_distortion_correction_simd(const int16_t* phase, const int16_t* map, int16_t* corrected_phase,
                                         uint64_t count);

// Parallax between light source and lens.
void generate_parallax_data_for_float_vectors_scalar(float* parallax_data, tofkern_light_position light_position,
                                                     const float* intrinsics, float pixel_size, float range);
// Same signature as the float-vector generator. Keep its result paired with the int16-vector
// correction, since both kinds of data are plain float arrays and a mismatch compiles.
void generate_parallax_data_for_int16_vectors_scalar(float* parallax_data, tofkern_light_position light_position,
                                                     const float* intrinsics, float pixel_size, float range);
void parallax_correction_with_float_vectors_scalar(const int16_t* phase, int16_t* corrected_phase,
                                                   const float* parallax_data, const float* vectors, uint64_t count);
void parallax_correction_with_float_vectors_simd(const int16_t* phase, int16_t* corrected_phase,
                                                 const float* parallax_data, const float* vectors, uint64_t count);
void parallax_correction_with_int16_vectors_scalar(const int16_t* phase, int16_t* corrected_phase,
                                                   const float* parallax_data, const int16_t* vectors, uint64_t count);
// Only the type of vectors separates this from the float form; the parallax data has the same type
// in both.
void parallax_correction_with_int16_vectors_simd(const int16_t* phase, int16_t* corrected_phase,
                                                 const float* parallax_data, const int16_t* vectors, uint64_t count);

}  // namespace tofkern::correction
