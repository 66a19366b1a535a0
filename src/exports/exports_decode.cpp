// Exported names of the raw frame decoders: forwarding only.
#include "decode/decode.h"
#include "tofkern.h"

namespace dec = tofkern::decode;

extern "C" {

// `quads` is one pointer for the whole frame. The revision 1.1, 2.0 and quill exports below take
// an array of plane pointers instead, so the two styles of caller can't share a function pointer
// type.
TOFKERN_API void tofkern_quads_to_i_and_q_scalar(const uint16_t* quads, int16_t* i, int16_t* q, uint64_t count) {
  dec::quads_to_i_and_q_scalar(quads, i, q, count);
}
TOFKERN_API void tofkern_quads_to_i_and_q_simd(const uint16_t* quads, int16_t* i, int16_t* q, uint64_t count) {
  dec::quads_to_i_and_q_simd(quads, i, q, count);
}

// tarn quad frame and proto1 frame.
TOFKERN_API void tofkern_tarn_quads_to_i_and_q_scalar(const uint8_t* quads, int16_t* i, int16_t* q, uint64_t count) {
  dec::tarn_quads_to_i_and_q_scalar(quads, i, q, count);
}
// Needs SSE4.1. Each plane takes 3 * count bytes, so the frame is 12 * count bytes: for count 32
// the planes start at bytes 0, 96, 192 and 288, and two blocks of sixteen pixels are decoded. No
// buffer needs 16-byte alignment. A zero validity byte in one plane is enough to put the saturated
// value in both `i` and `q` of that pixel.
TOFKERN_API void tofkern_tarn_quads_to_i_and_q_simd(const uint8_t* quads, int16_t* i, int16_t* q, uint64_t count) {
  dec::tarn_quads_to_i_and_q_simd(quads, i, q, count);
}
// The frame is 4 * count words, with the planes back to back. A word of 0x00A4 has raw magnitude
// 164 and gives 100; with bit 12 set, 0x10A4 gives -100. Raw values 1 to 63 fall below the offset,
// so raw 10 gives -54, or 54 with the sign bit set. Raw 0 is handled apart and stays 0.
TOFKERN_API void tofkern_fjord_tarn_proto1_quads_to_i_and_q_scalar(const uint16_t* quads, int16_t* i, int16_t* q,
                                                                   uint64_t count) {
  dec::fjord_tarn_proto1_quads_to_i_and_q_scalar(quads, i, q, count);
}

// tarn revisions 1.1 and 2.0.
TOFKERN_API void tofkern_tarn_1_1_16bits_quads_to_i_and_q_scalar(const uint16_t* const* quad_planes, int16_t* i,
                                                                 int16_t* q, uint64_t count) {
  dec::tarn_1_1_16bits_quads_to_i_and_q_scalar(quad_planes, i, q, count);
}
// The 16-bit revision 1.1 pair takes neither `level_scale` nor `saturation_limit`, unlike the
// other 1.1 and 2.0 exports, so it needs a pointer type of its own. A C++ caller can pass a
// uint16_t** for `quad_planes` directly; a C caller needs a cast for the added const.
TOFKERN_API void tofkern_tarn_1_1_16bits_quads_to_i_and_q_simd(const uint16_t* const* quad_planes, int16_t* i,
                                                               int16_t* q, uint64_t count) {
  dec::tarn_1_1_16bits_quads_to_i_and_q_simd(quad_planes, i, q, count);
}
// The 24-bit planes are addressed as bytes because C has no three-byte integer type. `level_scale`
// and `saturation_limit` are neighbouring int16_t arguments, and exchanging them compiles.
TOFKERN_API void tofkern_tarn_1_1_24bits_quads_to_i_and_q_scalar(const uint8_t* const* quad_planes, int16_t* i,
                                                                 int16_t* q, int16_t level_scale,
                                                                 int16_t saturation_limit, uint64_t count) {
  dec::tarn_1_1_24bits_quads_to_i_and_q_scalar(quad_planes, i, q, level_scale, saturation_limit, count);
}
TOFKERN_API void tofkern_tarn_1_1_24bits_quads_to_i_and_q_simd(const uint8_t* const* quad_planes, int16_t* i,
                                                               int16_t* q, int16_t level_scale,
                                                               int16_t saturation_limit, uint64_t count) {
  dec::tarn_1_1_24bits_quads_to_i_and_q_simd(quad_planes, i, q, level_scale, saturation_limit, count);
}
// Differs from the 24-bit form in the element type of the planes, so handing over the wrong frame
// kind is a type mismatch unless the caller casts.
TOFKERN_API void tofkern_tarn_2_0_16bits_quads_to_i_and_q_scalar(const uint16_t* const* quad_planes, int16_t* i,
                                                                 int16_t* q, int16_t level_scale,
                                                                 int16_t saturation_limit, uint64_t count) {
  dec::tarn_2_0_16bits_quads_to_i_and_q_scalar(quad_planes, i, q, level_scale, saturation_limit, count);
}
TOFKERN_API void tofkern_tarn_2_0_16bits_quads_to_i_and_q_simd(const uint16_t* const* quad_planes, int16_t* i,
                                                               int16_t* q, int16_t level_scale,
                                                               int16_t saturation_limit, uint64_t count) {
  dec::tarn_2_0_16bits_quads_to_i_and_q_simd(quad_planes, i, q, level_scale, saturation_limit, count);
}
TOFKERN_API void tofkern_tarn_2_0_24bits_quads_to_i_and_q_scalar(const uint8_t* const* quad_planes, int16_t* i,
                                                                 int16_t* q, int16_t level_scale,
                                                                 int16_t saturation_limit, uint64_t count) {
  dec::tarn_2_0_24bits_quads_to_i_and_q_scalar(quad_planes, i, q, level_scale, saturation_limit, count);
}
TOFKERN_API void tofkern_tarn_2_0_24bits_quads_to_i_and_q_simd(const uint8_t* const* quad_planes, int16_t* i,
                                                               int16_t* q, int16_t level_scale,
                                                               int16_t saturation_limit, uint64_t count) {
  dec::tarn_2_0_24bits_quads_to_i_and_q_simd(quad_planes, i, q, level_scale, saturation_limit, count);
}

// quill formats; the sedge names are second names of the same entry points.
TOFKERN_API void tofkern_quill_16bits_quads_to_i_and_q_scalar(const uint16_t* const* quad_planes, int16_t* i,
                                                              int16_t* q, uint64_t count) {
  dec::quill_16bits_quads_to_i_and_q_scalar(quad_planes, i, q, count);
}
// Despite the 32 in the name, the planes are passed as uint16_t pointers, exactly as in the 16-bit
// export. The types therefore don't guard against calling the wrong one of the two. This
// definition is also the target of an alias below.
TOFKERN_API void tofkern_quill_32bits_quads_to_i_and_q_scalar(const uint16_t* const* quad_planes, int16_t* i,
                                                              int16_t* q, uint64_t count) {
  dec::quill_32bits_quads_to_i_and_q_scalar(quad_planes, i, q, count);
}
#if !defined(_WIN32)
// On Windows the module-definition file gives these second names.
TOFKERN_API void tofkern_sedge_16bits_quads_to_i_and_q_scalar(const uint16_t* const* quad_planes, int16_t* i,
                                                              int16_t* q, uint64_t count)
    __attribute__((alias("tofkern_quill_16bits_quads_to_i_and_q_scalar")));
// An alias gives one function a second symbol, so both names have the same address and no extra
// call. The target must be defined in this same translation unit under its unmangled C name:
// moving or renaming the quill definition breaks the build here. The parameter lists must be kept
// equal by hand.
TOFKERN_API void tofkern_sedge_32bits_quads_to_i_and_q_scalar(const uint16_t* const* quad_planes, int16_t* i,
                                                              int16_t* q, uint64_t count)
    __attribute__((alias("tofkern_quill_32bits_quads_to_i_and_q_scalar")));
#endif

// i8iq stream.
TOFKERN_API void tofkern_i8iq_to_i_and_q_scalar(const int16_t* iq, int16_t* i, int16_t* q, uint64_t count) {
  dec::i8iq_to_i_and_q_scalar(iq, i, q, count);
}
TOFKERN_API void tofkern_i8iq_to_i_and_q_simd(const int16_t* iq, int16_t* i, int16_t* q, uint64_t count) {
  dec::i8iq_to_i_and_q_simd(iq, i, q, count);
}

}  // extern "C"
