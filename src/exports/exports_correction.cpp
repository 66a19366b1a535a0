// Exported names of phase corrections and their tables: forwarding only.
#include "correction/correction.h"
#include "tofkern.h"

namespace cr = tofkern::correction;

extern "C" {

// `offset` is a 16-bit value placed before the 64-bit `count`. C and C++ both convert silently
// between the two, so a swapped call compiles: a count of 76800 in the offset's place keeps its
// low 16 bits and becomes 11264.
TOFKERN_API void tofkern_add_phase_offset_scalar(const int16_t* phase, int16_t* corrected_phase, int16_t offset,
                                                 uint64_t count) {
  cr::add_phase_offset_scalar(phase, corrected_phase, offset, count);
}
// Must keep the scalar export's parameter order, because callers that pick a variant at run time
// use one pointer type for both.
TOFKERN_API void tofkern_add_phase_offset_simd(const int16_t* phase, int16_t* corrected_phase, int16_t offset,
                                               uint64_t count) {
  cr::add_phase_offset_simd(phase, corrected_phase, offset, count);
}

// `coefficients` comes without a length. The caller must supply as many floats as the correction
// reads, since nothing at this boundary can detect a short array.
TOFKERN_API void tofkern_cyclic_error_correction_scalar(const int16_t* phase, int16_t* corrected_phase,
                                                        const float* coefficients, uint64_t count) {
  cr::cyclic_error_correction_scalar(phase, corrected_phase, coefficients, count);
}
TOFKERN_API void tofkern_cyclic_error_correction_simd(const int16_t* phase, int16_t* corrected_phase,
                                                      const float* coefficients, uint64_t count) {
  cr::cyclic_error_correction_simd(phase, corrected_phase, coefficients, count);
}
// Takes a ready int16_t table where the two exports above take float coefficients. The
// coefficients never reach this call, so a change to them takes effect only after the table has
// been generated again.
TOFKERN_API void tofkern_cyclic_error_correction_lut(const int16_t* phase, int16_t* corrected_phase, const int16_t* lut,
                                                     uint64_t count) {
  cr::cyclic_error_correction_lut(phase, corrected_phase, lut, count);
}

// The output comes first here, the reverse of the correction calls, and no capacity is passed: the
// caller must allocate as many int16_t entries as the generator writes. The table has to be filled
// before the lookup correction reads it.
TOFKERN_API void tofkern_generate_direct_cyclic_error_12_harmonics_lut_scalar(int16_t* lut, const float* coefficients) {
  cr::generate_direct_cyclic_error_12_harmonics_lut_scalar(lut, coefficients);
}
TOFKERN_API void tofkern_generate_direct_cyclic_error_12_harmonics_lut_simd(int16_t* lut, const float* coefficients) {
  cr::generate_direct_cyclic_error_12_harmonics_lut_simd(lut, coefficients);
}
// Direct and indirect generators have identical signatures and fill the same kind of int16_t
// buffer. The compiler can't tell their tables apart, so the choice rests on the name called and
// on the caller remembering which table it holds.
TOFKERN_API void tofkern_generate_indirect_cyclic_error_12_harmonics_lut_scalar(int16_t* lut,
                                                                                const float* coefficients) {
  cr::generate_indirect_cyclic_error_12_harmonics_lut_scalar(lut, coefficients);
}
TOFKERN_API void tofkern_generate_indirect_cyclic_error_12_harmonics_lut_simd(int16_t* lut, const float* coefficients) {
  cr::generate_indirect_cyclic_error_12_harmonics_lut_simd(lut, coefficients);
}

// Here the input comes first and the output second, unlike the table generators above. This step
// needs `width` and `height` separately, while applying the map takes a single `count`, so the
// image shape matters when the map is built and is not passed again afterwards.
TOFKERN_API void tofkern_gradient_distortion_correction_map_scalar(const float* coefficients, int16_t* map,
                                                                   uint64_t width, uint64_t height) {
  cr::gradient_distortion_correction_map_scalar(coefficients, map, width, height);
}
// `map` is read-only here and must already be filled. It has the same type as `phase`, so
// exchanging the two inputs compiles without a warning.
TOFKERN_API void tofkern_gradient_distortion_correction_scalar(const int16_t* phase, const int16_t* map,
                                                               int16_t* corrected_phase, uint64_t count) {
  cr::gradient_distortion_correction_scalar(phase, map, corrected_phase, count);
}
TOFKERN_API void tofkern_gradient_distortion_correction_simd(const int16_t* phase, const int16_t* map,
                                                             int16_t* corrected_phase, uint64_t count) {
  cr::gradient_distortion_correction_simd(phase, map, corrected_phase, count);
}

// `light_position` crosses the C boundary by value in a type from the public header, so changing
// that type alters the binary interface for hosts already built. `intrinsics` is a bare float
// array here, not the tofkern_intrinsics structure that the projection exports take.
TOFKERN_API void tofkern_generate_parallax_data_for_float_vectors_scalar(float* parallax_data,
                                                                         tofkern_light_position light_position,
                                                                         const float* intrinsics, float pixel_size,
                                                                         float range) {
  cr::generate_parallax_data_for_float_vectors_scalar(parallax_data, light_position, intrinsics, pixel_size, range);
}
// The int16 in the name refers to the vectors used later: the data written here is still float.
// Both generators therefore have the same signature, and the caller must match the generated data
// to the vector type.
TOFKERN_API void tofkern_generate_parallax_data_for_int16_vectors_scalar(float* parallax_data,
                                                                         tofkern_light_position light_position,
                                                                         const float* intrinsics, float pixel_size,
                                                                         float range) {
  cr::generate_parallax_data_for_int16_vectors_scalar(parallax_data, light_position, intrinsics, pixel_size, range);
}
// `parallax_data` and `vectors` are both const float*, so swapping them goes unnoticed by the
// compiler.
TOFKERN_API void tofkern_parallax_correction_with_float_vectors_scalar(const int16_t* phase, int16_t* corrected_phase,
                                                                       const float* parallax_data, const float* vectors,
                                                                       uint64_t count) {
  cr::parallax_correction_with_float_vectors_scalar(phase, corrected_phase, parallax_data, vectors, count);
}
TOFKERN_API void tofkern_parallax_correction_with_float_vectors_simd(const int16_t* phase, int16_t* corrected_phase,
                                                                     const float* parallax_data, const float* vectors,
                                                                     uint64_t count) {
  cr::parallax_correction_with_float_vectors_simd(phase, corrected_phase, parallax_data, vectors, count);
}
// With int16_t vectors the last two inputs differ in type, so the swap that the float variant
// accepts is an error in C++ here.
TOFKERN_API void tofkern_parallax_correction_with_int16_vectors_scalar(const int16_t* phase, int16_t* corrected_phase,
                                                                       const float* parallax_data,
                                                                       const int16_t* vectors, uint64_t count) {
  cr::parallax_correction_with_int16_vectors_scalar(phase, corrected_phase, parallax_data, vectors, count);
}
TOFKERN_API void tofkern_parallax_correction_with_int16_vectors_simd(const int16_t* phase, int16_t* corrected_phase,
                                                                     const float* parallax_data, const int16_t* vectors,
                                                                     uint64_t count) {
  cr::parallax_correction_with_int16_vectors_simd(phase, corrected_phase, parallax_data, vectors, count);
}

}  // extern "C"
