// The buffer contract of every exported name, one row each and stated once:
// the pixel block the call works in and, for every buffer argument in the
// order of the C parameters, its element type, its layout per pixel, how far
// past `count` pixels the call may read or write it and the start alignment it
// needs. The contract tests (tests/contracts/) give each buffer exactly this
// extent before a guard page, so a row that says less than its kernel touches
// kills them; the Python extension (python/src/kernels.cpp) sizes, pads and
// aligns the arrays it hands to a call from the same row.
//
// A _scalar form (block 1) touches exactly `count` pixels at any alignment. A
// _simd form works in whole blocks of `block` pixels: it may read and write up
// to the end of the last block, and in a buffer of several planes one after
// the other only the last plane's blocks reach past the buffer's end. An
// output written with non-temporal 16-byte stores must start on 16 bytes.
// Header-only, standard headers only: the library itself never reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace tofkern_contract {

enum class Element : uint8_t { i16, u16, u8, f32 };

constexpr size_t element_bytes(Element e) { return e == Element::u8 ? 1 : e == Element::f32 ? 4 : 2; }

// How a buffer's extent follows from the pixel count of the call.
enum class Extent : uint8_t {
  blocks,          // `planes` planes of `units` elements a pixel, one after the other: whole blocks in the last
  exact,           // the same layout, exactly `count` pixels whatever the block (images, planar vertices)
  plane_pointers,  // `planes` separate planes (an array of pointers), whole blocks in each
  stream,          // 16 elements for every 8 pixels: whole blocks at a block above 1, else up to `count`'s last
  fixed,           // a table or record of `length` elements
};

enum class Store : uint8_t {
  ordinary,
  streaming,  // non-temporal 16-byte stores: the start on 16 bytes, whole blocks of room
};

struct Buffer {
  bool output = false;
  Element element = Element::i16;
  Extent extent = Extent::blocks;
  uint32_t planes = 1;
  uint32_t units = 1;   // elements a pixel in each plane
  uint32_t length = 0;  // fixed: the elements touched
  uint32_t align = 1;   // start alignment in bytes (of the planes in aligned_planes, for plane pointers)
  uint32_t aligned_planes = 0xF;
  Store store = Store::ordinary;
};

constexpr size_t kMostBuffers = 5;

struct Export {
  const char* name = "";
  uint32_t block = 1;  // pixels a block; 1 for the _scalar forms
  size_t buffer_count = 0;
  Buffer buffers[kMostBuffers] = {};

  constexpr Export(const char* export_name, uint32_t pixel_block, std::initializer_list<Buffer> list)
      : name(export_name), block(pixel_block) {
    for (const Buffer& b : list) buffers[buffer_count++] = b;
  }
  constexpr bool streams() const {
    for (size_t k = 0; k < buffer_count; ++k)
      if (buffers[k].store == Store::streaming) return true;
    return false;
  }
};

// --- the buffers of a row -----------------------------------------------------

constexpr Buffer in(Element e, uint32_t planes = 1, uint32_t units = 1) {
  Buffer b;
  b.element = e;
  b.planes = planes;
  b.units = units;
  return b;
}
constexpr Buffer out(Element e, uint32_t planes = 1, uint32_t units = 1) {
  Buffer b = in(e, planes, units);
  b.output = true;
  return b;
}
// An output of non-temporal 16-byte stores.
constexpr Buffer streamed(Element e, uint32_t planes = 1, uint32_t units = 1) {
  Buffer b = out(e, planes, units);
  b.store = Store::streaming;
  b.align = 16;
  return b;
}
constexpr Buffer exact(Buffer b) {
  b.extent = Extent::exact;
  return b;
}
constexpr Buffer aligned_input(Buffer b) {
  b.align = 16;
  return b;
}
constexpr Buffer fixed_in(Element e, uint32_t length) {
  Buffer b = in(e);
  b.extent = Extent::fixed;
  b.length = length;
  return b;
}
constexpr Buffer fixed_out(Element e, uint32_t length) {
  Buffer b = fixed_in(e, length);
  b.output = true;
  return b;
}
// Four quad planes behind an array of pointers; `aligned_planes` (bit k for
// plane k) are the planes read with aligned loads.
constexpr Buffer plane_pointers(Element e, uint32_t units, uint32_t align = 1, uint32_t aligned_planes = 0xF) {
  Buffer b = in(e, 4, units);
  b.extent = Extent::plane_pointers;
  b.align = align;
  b.aligned_planes = aligned_planes;
  return b;
}
constexpr Buffer stream_in(Element e, uint32_t align = 1) {
  Buffer b = in(e);
  b.extent = Extent::stream;
  b.align = align;
  return b;
}

// --- extents ------------------------------------------------------------------

constexpr uint64_t whole_blocks_of(uint64_t count, uint64_t block) {
  return count == 0 ? 0 : ((count - 1) / block + 1) * block;
}

// Pixels a block of a stream holds: their 8 elements of one kind, then their
// 8 of the other.
constexpr uint64_t kStreamPixels = 8;

// The elements of a stream that hold `count` pixels: up to the last pixel's
// element of the second half of its block.
constexpr uint64_t stream_elements(uint64_t count) {
  return count == 0
             ? 0
             : 2 * kStreamPixels * ((count - 1) / kStreamPixels) + (count - 1) % kStreamPixels + kStreamPixels + 1;
}

// Elements of `b` that a call of `e` at `count` pixels holds in its data
// (for plane pointers: in each plane).
constexpr uint64_t data_elements(const Buffer& b, uint64_t count) {
  switch (b.extent) {
    case Extent::blocks:
    case Extent::exact:
      return uint64_t{b.planes} * b.units * count;
    case Extent::plane_pointers:
      return uint64_t{b.units} * count;
    case Extent::stream:
      return stream_elements(count);
    case Extent::fixed:
      return b.length;
  }
  return 0;
}

// Elements of `b` that a call of `e` at `count` pixels may read or write
// (for plane pointers: in each plane).
constexpr uint64_t touched_elements(const Export& e, const Buffer& b, uint64_t count) {
  if (count == 0 && b.extent != Extent::fixed) return 0;
  switch (b.extent) {
    case Extent::blocks:
      return (uint64_t{b.planes} - 1) * b.units * count + uint64_t{b.units} * whole_blocks_of(count, e.block);
    case Extent::exact:
      return uint64_t{b.planes} * b.units * count;
    case Extent::plane_pointers:
      return uint64_t{b.units} * whole_blocks_of(count, e.block);
    case Extent::stream:
      return e.block > 1 ? 2 * whole_blocks_of(count, e.block) : stream_elements(count);
    case Extent::fixed:
      return b.length;
  }
  return 0;
}

// The start alignment in bytes the call needs of `b` (of its plane `plane`
// for plane pointers).
constexpr size_t start_alignment(const Buffer& b, size_t plane = 0) {
  if (b.extent == Extent::plane_pointers && !((b.aligned_planes >> plane) & 1u)) return 1;
  return b.align;
}

// --- the rows -----------------------------------------------------------------

namespace rows {
constexpr Element i16 = Element::i16, u16 = Element::u16, u8 = Element::u8, f32 = Element::f32;

inline constexpr Export kExports[] = {
    // Raw frame decoding: quads in, I and Q planes out.
    {"tofkern_quads_to_i_and_q_scalar", 1, {in(u16, 4), out(i16), out(i16)}},
    {"tofkern_quads_to_i_and_q_simd", 8, {in(u16, 4), streamed(i16), streamed(i16)}},
    // Three bytes a sample; the simd form reads 16-sample blocks of each plane.
    {"tofkern_tarn_quads_to_i_and_q_scalar", 1, {in(u8, 4, 3), out(i16), out(i16)}},
    {"tofkern_tarn_quads_to_i_and_q_simd", 16, {in(u8, 4, 3), out(i16), out(i16)}},
    {"tofkern_fjord_tarn_proto1_quads_to_i_and_q_scalar", 1, {in(u16, 4), out(i16), out(i16)}},
    {"tofkern_tarn_1_1_16bits_quads_to_i_and_q_scalar", 1, {plane_pointers(u16, 1), out(i16), out(i16)}},
    // Planes 0 and 2 go through aligned loads.
    {"tofkern_tarn_1_1_16bits_quads_to_i_and_q_simd",
     8,
     {plane_pointers(u16, 1, 16, 0b0101), streamed(i16), streamed(i16)}},
    {"tofkern_tarn_1_1_24bits_quads_to_i_and_q_scalar", 1, {plane_pointers(u8, 3), out(i16), out(i16)}},
    {"tofkern_tarn_1_1_24bits_quads_to_i_and_q_simd", 8, {plane_pointers(u8, 3), out(i16), out(i16)}},
    {"tofkern_tarn_2_0_16bits_quads_to_i_and_q_scalar", 1, {plane_pointers(u16, 1), out(i16), out(i16)}},
    {"tofkern_tarn_2_0_16bits_quads_to_i_and_q_simd", 8, {plane_pointers(u16, 1), out(i16), out(i16)}},
    {"tofkern_tarn_2_0_24bits_quads_to_i_and_q_scalar", 1, {plane_pointers(u8, 3), out(i16), out(i16)}},
    {"tofkern_tarn_2_0_24bits_quads_to_i_and_q_simd", 8, {plane_pointers(u8, 3), out(i16), out(i16)}},
    // One word a sample in the 16-bit formats, two tap words in the 32-bit ones.
    {"tofkern_quill_16bits_quads_to_i_and_q_scalar", 1, {plane_pointers(u16, 1), out(i16), out(i16)}},
    {"tofkern_quill_32bits_quads_to_i_and_q_scalar", 1, {plane_pointers(u16, 2), out(i16), out(i16)}},
    {"tofkern_sedge_16bits_quads_to_i_and_q_scalar", 1, {plane_pointers(u16, 1), out(i16), out(i16)}},
    {"tofkern_sedge_32bits_quads_to_i_and_q_scalar", 1, {plane_pointers(u16, 2), out(i16), out(i16)}},
    {"tofkern_i8iq_to_i_and_q_scalar", 1, {stream_in(i16), out(i16), out(i16)}},
    {"tofkern_i8iq_to_i_and_q_simd", 8, {stream_in(i16), out(i16), out(i16)}},

    // I/Q binning: whole images, exactly their pixels.
    {"tofkern_i_and_q_binning_scalar", 1, {in(i16), in(i16), out(i16), out(i16)}},
    {"tofkern_i_and_q_binning_simd", 8, {exact(in(i16)), exact(in(i16)), exact(out(i16)), exact(out(i16))}},
    {"tofkern_i_and_q_binning_avoiding_saturation_simd",
     8,
     {exact(in(i16)), exact(in(i16)), exact(out(i16)), exact(out(i16))}},
    {"tofkern_i_and_q_adaptive_binning_scalar", 1, {in(i16), in(i16), out(u8), out(i16), out(i16)}},

    // Phase and confidence.
    {"tofkern_i_and_q_to_phase_and_confidence_scalar", 1, {in(i16), in(i16), out(i16), out(i16)}},
    {"tofkern_i_and_q_to_phase_and_confidence_simd", 8, {in(i16), in(i16), streamed(i16), streamed(i16)}},
    {"tofkern_phase_and_confidence_to_i_and_q_scalar", 1, {in(i16), in(i16), out(i16), out(i16)}},
    {"tofkern_generate_phase_and_confidence_to_i_and_q_lut_scalar", 1, {fixed_out(f32, 32768)}},
    {"tofkern_phase_and_confidence_to_i_and_q_lut", 1, {in(i16), in(i16), fixed_in(f32, 32768), out(i16), out(i16)}},
    {"tofkern_i8cp_to_phase_and_confidence_simd", 8, {stream_in(u16, 16), streamed(i16), streamed(i16)}},

    // Phase corrections.
    {"tofkern_add_phase_offset_scalar", 1, {in(i16), out(i16)}},
    {"tofkern_add_phase_offset_simd", 8, {in(i16), streamed(i16)}},
    {"tofkern_cyclic_error_correction_scalar", 1, {in(i16), out(i16), fixed_in(f32, 4)}},
    {"tofkern_cyclic_error_correction_simd", 8, {in(i16), streamed(i16), fixed_in(f32, 4)}},
    {"tofkern_cyclic_error_correction_lut", 1, {in(i16), out(i16), fixed_in(i16, 65536)}},
    {"tofkern_generate_direct_cyclic_error_12_harmonics_lut_scalar", 1, {fixed_out(i16, 65536), fixed_in(f32, 24)}},
    {"tofkern_generate_direct_cyclic_error_12_harmonics_lut_simd", 1, {fixed_out(i16, 65536), fixed_in(f32, 24)}},
    {"tofkern_generate_indirect_cyclic_error_12_harmonics_lut_scalar", 1, {fixed_out(i16, 65536), fixed_in(f32, 24)}},
    {"tofkern_generate_indirect_cyclic_error_12_harmonics_lut_simd", 1, {fixed_out(i16, 65536), fixed_in(f32, 24)}},
    {"tofkern_gradient_distortion_correction_map_scalar", 1, {fixed_in(f32, 21), out(i16)}},
    {"tofkern_gradient_distortion_correction_scalar", 1, {in(i16), in(i16), out(i16)}},
    {"tofkern_gradient_distortion_correction_simd", 8, {in(i16), in(i16), streamed(i16)}},
    // The generators read the first six fields of the camera record only.
    {"tofkern_generate_parallax_data_for_float_vectors_scalar", 1, {fixed_out(f32, 16), fixed_in(f32, 6)}},
    {"tofkern_generate_parallax_data_for_int16_vectors_scalar", 1, {fixed_out(f32, 16), fixed_in(f32, 6)}},
    {"tofkern_parallax_correction_with_float_vectors_scalar", 1, {in(i16), out(i16), fixed_in(f32, 16), in(f32, 3)}},
    {"tofkern_parallax_correction_with_float_vectors_simd", 8, {in(i16), streamed(i16), fixed_in(f32, 16), in(f32, 3)}},
    {"tofkern_parallax_correction_with_int16_vectors_scalar", 1, {in(i16), out(i16), fixed_in(f32, 16), in(i16, 3)}},
    {"tofkern_parallax_correction_with_int16_vectors_simd", 8, {in(i16), streamed(i16), fixed_in(f32, 16), in(i16, 3)}},

    // Phase to depth and point clouds.
    {"tofkern_phase_to_depth_float_scalar", 1, {in(i16), in(f32), out(f32)}},
    {"tofkern_phase_to_depth_float_simd", 8, {in(i16), in(f32), streamed(f32)}},
    {"tofkern_phase_to_depth_int16_scalar", 1, {in(i16), in(i16), out(i16)}},
    {"tofkern_phase_to_depth_int16_simd", 8, {in(i16), in(i16), streamed(i16)}},
    // Interleaved vertices: whole blocks of phases, of the last vector plane
    // and of vertices.
    {"tofkern_phase_to_vertices_float_scalar", 1, {in(i16), in(f32, 3), out(f32, 1, 3)}},
    {"tofkern_phase_to_vertices_float_simd", 8, {in(i16), in(f32, 3), out(f32, 1, 3)}},
    {"tofkern_phase_to_vertices_int16_scalar", 1, {in(i16), in(i16, 3), out(i16, 1, 3)}},
    {"tofkern_phase_to_vertices_int16_simd", 8, {in(i16), in(i16, 3), streamed(i16, 1, 3)}},
    // Planar vertices: every form touches exactly its planes.
    {"tofkern_phase_to_planar_vertices_float_scalar", 1, {in(i16), in(f32, 3), out(f32, 3)}},
    {"tofkern_phase_to_planar_vertices_float_simd", 8, {exact(in(i16)), exact(in(f32, 3)), exact(streamed(f32, 3))}},
    {"tofkern_phase_to_planar_vertices_int16_scalar", 1, {in(i16), in(i16, 3), out(i16, 3)}},
    {"tofkern_phase_to_planar_vertices_int16_simd", 8, {exact(in(i16)), exact(in(i16, 3)), exact(streamed(i16, 3))}},
    {"tofkern_phase_to_planar_vertices_int16_with_offset_scalar", 1, {in(i16), in(i16, 3), out(i16, 3)}},

    // Lens geometry; the camera record is 11 floats.
    {"tofkern_radial_to_cartesian_projection_estimate_scalar", 1, {out(f32, 1, 2), fixed_in(f32, 11)}},
    {"tofkern_radial_to_cartesian_projection_estimate_fisheye_scalar", 1, {out(f32, 1, 2), fixed_in(f32, 11)}},
    {"tofkern_radial_to_cartesian_projection_fisheye_scalar", 1, {out(f32, 1, 2), fixed_in(f32, 11)}},
    {"tofkern_radial_to_cartesian_vector_field_float_scalar", 1, {in(f32, 1, 2), out(f32, 3)}},
    {"tofkern_radial_to_cartesian_vector_field_int16_scalar", 1, {in(f32, 1, 2), out(i16, 3)}},
    {"tofkern_radial_to_cartesian_vector_field_int16_with_offset_scalar", 1, {in(f32, 1, 2), out(i16, 3)}},
    {"tofkern_rotation_mapping_scalar", 1, {in(f32, 1, 2), out(f32, 3), fixed_in(f32, 9)}},

    // Depth to UV: blocks of 4 pixels from float depth, 8 from int16 depth;
    // extrinsics 12 floats, the camera record 11.
    {"tofkern_depth_float_to_uv_float_scalar",
     1,
     {in(f32), in(f32, 3), out(f32, 1, 2), fixed_in(f32, 12), fixed_in(f32, 11)}},
    {"tofkern_depth_float_to_uv_float_simd",
     4,
     {in(f32), in(f32, 3), streamed(f32, 1, 2), fixed_in(f32, 12), fixed_in(f32, 11)}},
    {"tofkern_depth_int16_to_uv_float_scalar",
     1,
     {in(i16), in(f32, 3), out(f32, 1, 2), fixed_in(f32, 12), fixed_in(f32, 11)}},
    {"tofkern_depth_int16_to_uv_float_simd",
     8,
     {in(i16), in(f32, 3), streamed(f32, 1, 2), fixed_in(f32, 12), fixed_in(f32, 11)}},

    // Image utilities: exactly the image, in place or not.
    {"tofkern_mirror_16bpp_scalar", 1, {in(u16), out(u16)}},
    {"tofkern_mirror_16bpp_simd", 8, {exact(in(u16)), exact(out(u16))}},
};
}  // namespace rows

using rows::kExports;
constexpr size_t kExportCount = sizeof kExports / sizeof kExports[0];

// The row of an exported name, or nullptr.
inline const Export* find_export(const char* name) {
  for (const Export& e : kExports)
    if (std::strcmp(e.name, name) == 0) return &e;
  return nullptr;
}

}  // namespace tofkern_contract
