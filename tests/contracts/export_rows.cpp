// The rows of every exported name: the call, how its buffers are filled and
// the sizes it runs at. Every buffer's extent and alignment come from the
// export's row in support/export_contracts.h, so the touch test checks that
// table against the kernels themselves.
#include "export_rows.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>

#include "export_contracts.h"
#include "planes.h"
#include "tofkern.h"

namespace contracts {

// Shapes of per-pixel rows carry a count only and print as "count 5"; the others print their
// sides, so wh(24, 6, 2) gives "24x6 factor 2". One non-zero field is enough for the second form:
// wh(0, 5) prints "0x5". A factor of 0 is left out, so wh(8, 8, 0) reads "8x8".
std::string Shape::describe() const {
  if (width == 0 && height == 0 && factor == 0) return "count " + std::to_string(count);
  return std::to_string(width) + "x" + std::to_string(height) + (factor ? " factor " + std::to_string(factor) : "");
}

// Fills inputs and also outputs, whose contents serve as a prefill. `data` must have room for
// buffer.bytes bytes. The seed selects the values, except for the camera record, which is the same
// for every seed.
void fill_buffer(const Buffer& buffer, void* data, uint64_t seed) {
  switch (buffer.fill) {
    case Fill::Int16:
      tofkern_test::fill_int16(static_cast<int16_t*>(data), buffer.bytes / 2, seed);
      // An odd size leaves one byte that no int16_t covers. With 7 bytes, three values fill bytes
      // 0 to 5 and byte 6 gets this fixed value, so no byte is left undefined.
      if (buffer.bytes % 2) static_cast<unsigned char*>(data)[buffer.bytes - 1] = 0x5A;
      break;
    case Fill::Bytes: {
      std::mt19937_64 rng(seed);
      // The distribution is over int because the standard does not allow character types for it;
      // the draws are narrowed to a byte below.
      std::uniform_int_distribution<int> byte(0, 255), pick(0, 7);
      auto* b = static_cast<unsigned char*>(data);
      // One draw in eight forces a zero, on top of the zeros that byte(rng) yields itself. A
      // forced zero skips the second draw, so later bytes depend on the earlier picks, but the
      // sequence still repeats for the same seed.
      for (size_t k = 0; k < buffer.bytes; ++k) b[k] = static_cast<unsigned char>(pick(rng) == 0 ? 0 : byte(rng));
      break;
    }
    case Fill::Float:
      // The rows size float buffers as a whole number of floats, so the division by 4 drops
      // nothing. lo and hi come from floats_in; buffers made by in<float> and out<float> keep the
      // defaults of Buffer.
      tofkern_test::fill_float(static_cast<float*>(data), buffer.bytes / 4, seed, buffer.lo, buffer.hi);
      break;
    case Fill::Camera: {
      // 64 x 48 pixels, centre near the middle, moderate distortion.
      const float camera[11] = {64.0f, 48.0f, 50.0f, 52.0f, 31.5f, 23.5f, -0.1f, 0.01f, 0.0f, 0.001f, -0.001f};
      // The smaller size wins: a buffer cut down to six floats gets 24 of the 44 bytes, and
      // copying the whole record there would write past its end.
      std::memcpy(data, camera, std::min(buffer.bytes, sizeof camera));
      break;
    }
  }
}

namespace {

using tofkern_contract::Element;
using tofkern_contract::Extent;

// A buffer's fill other than its element's default (random int16 with the
// special values, random bytes, floats in [-4, 4]).
struct FillAt {
  size_t buffer;  // index in the table's row
  Fill fill;
  float lo = -4.0f;
  float hi = 4.0f;
};
FillAt floats_at(size_t buffer, float lo, float hi) { return {buffer, Fill::Float, lo, hi}; }
FillAt camera_at(size_t buffer) { return {buffer, Fill::Camera}; }

const tofkern_contract::Export& contract_of(const std::string& name) {
  const tofkern_contract::Export* e = tofkern_contract::find_export(name.c_str());
  if (!e) throw std::logic_error(name + " has no row in support/export_contracts.h");
  return *e;
}

// The buffers of a call of `name` at `count` pixels, each exactly as long as
// the table's row lets the call touch and aligned as it asks; plane pointers
// become one buffer a plane.
std::vector<Buffer> contract_buffers(const std::string& name, uint64_t count,
                                     std::initializer_list<FillAt> fills = {}) {
  const tofkern_contract::Export& e = contract_of(name);
  std::vector<Buffer> buffers;
  for (size_t k = 0; k < e.buffer_count; ++k) {
    const tofkern_contract::Buffer& c = e.buffers[k];
    Buffer b{tofkern_contract::touched_elements(e, c, count) * tofkern_contract::element_bytes(c.element), c.output,
             c.element == Element::u8    ? Fill::Bytes
             : c.element == Element::f32 ? Fill::Float
                                         : Fill::Int16};
    for (const FillAt& f : fills)
      if (f.buffer == k) {
        b.fill = f.fill;
        b.lo = f.lo;
        b.hi = f.hi;
      }
    const size_t planes = c.extent == Extent::plane_pointers ? c.planes : 1;
    for (size_t j = 0; j < planes; ++j) {
      b.align = tofkern_contract::start_alignment(c, j);
      buffers.push_back(b);
    }
  }
  return buffers;
}

// k is the position in the buffer list of the same Invocation, so the list and the P calls have to
// change together. The cast is unchecked: a wrong T compiles and reads the buffer as another type.
template <typename T>
T* P(void* const* p, int k) {
  return static_cast<T*>(p[k]);
}

// Sizes for per-pixel exports: none is a multiple of 4, 8 or 16.
const std::vector<uint64_t> kAwkwardCounts = {1, 3, 5, 7, 9, 15, 17, 33, 1001};
// 38405 elements: enough work for calls on several threads to overlap, and 5 past a multiple of 8
// and of 16, so the simd forms also meet a partial last block.
constexpr uint64_t kConcurrentCount = 640 * 60 + 5;

using Rows = std::vector<ExportRow>;
using PixelMaker = std::function<Invocation(const std::string& name, uint64_t count, bool simd)>;

// A per-pixel export.
ExportRow per_pixel(std::string name, bool simd, PixelMaker make) {
  ExportRow row;
  row.name = std::move(name);
  row.make = [make, name = row.name, simd](const Shape& s) { return make(name, s.count, simd); };
  for (uint64_t c : kAwkwardCounts) row.touching.push_back(Shape{c});
  row.writing_nothing.push_back(Shape{0});
  row.concurrent = Shape{kConcurrentCount};
  return row;
}
ExportRow per_pixel(std::string name, PixelMaker make) { return per_pixel(std::move(name), false, std::move(make)); }

// The scalar and simd rows of one per-pixel operation.
void twins(Rows& rows, const std::string& stem, const PixelMaker& make) {
  rows.push_back(per_pixel(stem + "_scalar", false, make));
  rows.push_back(per_pixel(stem + "_simd", true, make));
}

// A table or record generator: fixed lengths, one call writes it all.
ExportRow generator(std::string name, std::function<Invocation(const std::string& name)> make) {
  ExportRow row;
  row.name = std::move(name);
  row.make = [make, name = row.name](const Shape&) { return make(name); };
  row.touching.push_back(Shape{});
  row.concurrent = Shape{};
  return row;
}

using ImageMaker = std::function<Invocation(const std::string& name, const Shape&)>;
ExportRow image(std::string name, std::vector<Shape> touching, std::vector<Shape> nothing, Shape concurrent,
                ImageMaker make) {
  ExportRow row;
  row.name = std::move(name);
  row.make = [make = std::move(make), name = row.name](const Shape& s) { return make(name, s); };
  row.touching = std::move(touching);
  row.writing_nothing = std::move(nothing);
  row.concurrent = concurrent;
  return row;
}
Shape wh(uint64_t w, uint64_t h, uint64_t factor = 0) { return Shape{w * h, w, h, factor}; }

// --- raw frame decoding ------------------------------------------------------

using PlanesFn16 = void (*)(const uint16_t* const*, int16_t*, int16_t*, uint64_t);
using PlanesFn24 = void (*)(const uint8_t* const*, int16_t*, int16_t*, int16_t, int16_t, uint64_t);
using PlanesFn20 = void (*)(const uint16_t* const*, int16_t*, int16_t*, int16_t, int16_t, uint64_t);
// Both constants go to the decoders that take two int16_t arguments after the output pointers. The
// types are equal, so swapping them would compile; the order is scale first, then limit.
constexpr int16_t kLevelScale = 16;
constexpr int16_t kSaturationLimit = 4095;

// The four quad planes (buffers 0-3) as the array of pointers the call takes.
template <typename T>
struct QuadPlanes {
  const T* planes[4];
  explicit QuadPlanes(void* const* p) : planes{P<T>(p, 0), P<T>(p, 1), P<T>(p, 2), P<T>(p, 3)} {}
};

void add_decode_rows(Rows& rows) {
  twins(rows, "tofkern_quads_to_i_and_q", [](const std::string& name, uint64_t n, bool simd) {
    return Invocation{contract_buffers(name, n), [n, simd](void* const* p) {
                        (simd ? tofkern_quads_to_i_and_q_simd : tofkern_quads_to_i_and_q_scalar)(P<uint16_t>(p, 0),
                                                                                                 P<int16_t>(p, 1),
                                                                                                 P<int16_t>(p, 2), n);
                      }};
  });
  twins(rows, "tofkern_tarn_quads_to_i_and_q", [](const std::string& name, uint64_t n, bool simd) {
    return Invocation{contract_buffers(name, n), [n, simd](void* const* p) {
                        (simd ? tofkern_tarn_quads_to_i_and_q_simd
                              : tofkern_tarn_quads_to_i_and_q_scalar)(P<uint8_t>(p, 0), P<int16_t>(p, 1),
                                                                      P<int16_t>(p, 2), n);
                      }};
  });
  rows.push_back(
      per_pixel("tofkern_fjord_tarn_proto1_quads_to_i_and_q_scalar", [](const std::string& name, uint64_t n, bool) {
        return Invocation{contract_buffers(name, n), [n](void* const* p) {
                            tofkern_fjord_tarn_proto1_quads_to_i_and_q_scalar(P<uint16_t>(p, 0), P<int16_t>(p, 1),
                                                                              P<int16_t>(p, 2), n);
                          }};
      }));

  twins(rows, "tofkern_tarn_1_1_16bits_quads_to_i_and_q", [](const std::string& name, uint64_t n, bool simd) {
    return Invocation{contract_buffers(name, n), [n, simd](void* const* p) {
                        PlanesFn16 fn = simd ? tofkern_tarn_1_1_16bits_quads_to_i_and_q_simd
                                             : tofkern_tarn_1_1_16bits_quads_to_i_and_q_scalar;
                        fn(QuadPlanes<uint16_t>(p).planes, P<int16_t>(p, 4), P<int16_t>(p, 5), n);
                      }};
  });
  struct Revision24 {
    const char* stem;
    PlanesFn24 scalar, simd;
  };
  for (const Revision24& r :
       {Revision24{"tofkern_tarn_1_1_24bits_quads_to_i_and_q", tofkern_tarn_1_1_24bits_quads_to_i_and_q_scalar,
                   tofkern_tarn_1_1_24bits_quads_to_i_and_q_simd},
        Revision24{"tofkern_tarn_2_0_24bits_quads_to_i_and_q", tofkern_tarn_2_0_24bits_quads_to_i_and_q_scalar,
                   tofkern_tarn_2_0_24bits_quads_to_i_and_q_simd}}) {
    twins(rows, r.stem, [r](const std::string& name, uint64_t n, bool simd) {
      return Invocation{contract_buffers(name, n), [r, n, simd](void* const* p) {
                          (simd ? r.simd : r.scalar)(QuadPlanes<uint8_t>(p).planes, P<int16_t>(p, 4), P<int16_t>(p, 5),
                                                     kLevelScale, kSaturationLimit, n);
                        }};
    });
  }
  twins(rows, "tofkern_tarn_2_0_16bits_quads_to_i_and_q", [](const std::string& name, uint64_t n, bool simd) {
    return Invocation{contract_buffers(name, n), [n, simd](void* const* p) {
                        PlanesFn20 fn = simd ? tofkern_tarn_2_0_16bits_quads_to_i_and_q_simd
                                             : tofkern_tarn_2_0_16bits_quads_to_i_and_q_scalar;
                        fn(QuadPlanes<uint16_t>(p).planes, P<int16_t>(p, 4), P<int16_t>(p, 5), kLevelScale,
                           kSaturationLimit, n);
                      }};
  });

  struct Quill {
    const char* name;
    PlanesFn16 fn;
  };
  for (const Quill& d :
       {Quill{"tofkern_quill_16bits_quads_to_i_and_q_scalar", tofkern_quill_16bits_quads_to_i_and_q_scalar},
        Quill{"tofkern_sedge_16bits_quads_to_i_and_q_scalar", tofkern_sedge_16bits_quads_to_i_and_q_scalar},
        Quill{"tofkern_quill_32bits_quads_to_i_and_q_scalar", tofkern_quill_32bits_quads_to_i_and_q_scalar},
        Quill{"tofkern_sedge_32bits_quads_to_i_and_q_scalar", tofkern_sedge_32bits_quads_to_i_and_q_scalar}}) {
    rows.push_back(per_pixel(d.name, [d](const std::string& name, uint64_t n, bool) {
      return Invocation{contract_buffers(name, n), [d, n](void* const* p) {
                          d.fn(QuadPlanes<uint16_t>(p).planes, P<int16_t>(p, 4), P<int16_t>(p, 5), n);
                        }};
    }));
  }

  twins(rows, "tofkern_i8iq_to_i_and_q", [](const std::string& name, uint64_t n, bool simd) {
    return Invocation{contract_buffers(name, n), [n, simd](void* const* p) {
                        (simd ? tofkern_i8iq_to_i_and_q_simd : tofkern_i8iq_to_i_and_q_scalar)(P<int16_t>(p, 0),
                                                                                               P<int16_t>(p, 1),
                                                                                               P<int16_t>(p, 2), n);
                      }};
  });
}

// --- I/Q binning -------------------------------------------------------------

using BinningFn = void (*)(const int16_t*, const int16_t*, int16_t*, int16_t*, uint64_t, uint64_t, uint64_t);

ImageMaker binning_call(BinningFn fn) {
  return [fn](const std::string& name, const Shape& s) {
    return Invocation{contract_buffers(name, s.count), [fn, s](void* const* p) {
                        fn(P<int16_t>(p, 0), P<int16_t>(p, 1), P<int16_t>(p, 2), P<int16_t>(p, 3), s.factor, s.width,
                           s.height);
                      }};
  };
}

void add_binning_rows(Rows& rows) {
  // Widths that are whole 8-column steps but not whole 16- or 32-column ones,
  // and one that is no whole step at all.
  const std::vector<Shape> touching = {wh(24, 6, 2), wh(10, 2, 2), wh(40, 4, 4), wh(40, 16, 8), wh(48, 16, 16)};
  const std::vector<Shape> rejected = {wh(0, 0, 2), wh(6, 4, 4), wh(8, 8, 0), wh(12, 12, 3), wh(12, 8, 8)};
  std::vector<Shape> scalar_touching = touching;
  scalar_touching.push_back(wh(7, 3, 1));
  scalar_touching.push_back(wh(64, 32, 32));
  std::vector<Shape> simd_rejected = rejected;
  simd_rejected.push_back(wh(8, 8, 1));
  simd_rejected.push_back(wh(64, 64, 32));

  rows.push_back(image("tofkern_i_and_q_binning_scalar", scalar_touching, rejected, wh(320, 240, 4),
                       binning_call(tofkern_i_and_q_binning_scalar)));
  rows.push_back(image("tofkern_i_and_q_binning_simd", touching, simd_rejected, wh(320, 240, 4),
                       binning_call(tofkern_i_and_q_binning_simd)));
  rows.push_back(image("tofkern_i_and_q_binning_avoiding_saturation_simd", touching, simd_rejected, wh(320, 240, 16),
                       binning_call(tofkern_i_and_q_binning_avoiding_saturation_simd)));
  rows.push_back(image("tofkern_i_and_q_adaptive_binning_scalar",
                       {wh(8, 8, 2), wh(12, 6, 2), wh(16, 16, 16), wh(24, 8, 8), wh(7, 3, 1)},
                       {wh(0, 0, 2), wh(6, 4, 4), wh(12, 8, 8), wh(12, 12, 3)}, wh(320, 240, 8),
                       [](const std::string& name, const Shape& s) {
                         return Invocation{contract_buffers(name, s.count), [s](void* const* p) {
                                             tofkern_i_and_q_adaptive_binning_scalar(P<int16_t>(p, 0), P<int16_t>(p, 1),
                                                                                     P<uint8_t>(p, 2), P<int16_t>(p, 3),
                                                                                     P<int16_t>(p, 4), s.factor, 20000,
                                                                                     s.width, s.height);
                                           }};
                       }));
}

// --- phase and confidence ----------------------------------------------------

void add_phase_rows(Rows& rows) {
  twins(rows, "tofkern_i_and_q_to_phase_and_confidence", [](const std::string& name, uint64_t n, bool simd) {
    return Invocation{contract_buffers(name, n), [n, simd](void* const* p) {
                        (simd ? tofkern_i_and_q_to_phase_and_confidence_simd
                              : tofkern_i_and_q_to_phase_and_confidence_scalar)(P<int16_t>(p, 0), P<int16_t>(p, 1),
                                                                                P<int16_t>(p, 2), P<int16_t>(p, 3), 40,
                                                                                n);
                      }};
  });
  rows.push_back(
      per_pixel("tofkern_phase_and_confidence_to_i_and_q_scalar", [](const std::string& name, uint64_t n, bool) {
        return Invocation{contract_buffers(name, n), [n](void* const* p) {
                            tofkern_phase_and_confidence_to_i_and_q_scalar(P<int16_t>(p, 0), P<int16_t>(p, 1),
                                                                           P<int16_t>(p, 2), P<int16_t>(p, 3), n);
                          }};
      }));
  rows.push_back(generator("tofkern_generate_phase_and_confidence_to_i_and_q_lut_scalar", [](const std::string& name) {
    return Invocation{contract_buffers(name, 0), [](void* const* p) {
                        tofkern_generate_phase_and_confidence_to_i_and_q_lut_scalar(P<float>(p, 0));
                      }};
  }));
  // The table holds normalised cosines, within [-1, 1] like a generated one.
  rows.push_back(per_pixel("tofkern_phase_and_confidence_to_i_and_q_lut", [](const std::string& name, uint64_t n,
                                                                             bool) {
    return Invocation{contract_buffers(name, n, {floats_at(2, -1.0f, 1.0f)}), [n](void* const* p) {
                        tofkern_phase_and_confidence_to_i_and_q_lut(P<int16_t>(p, 0), P<int16_t>(p, 1), P<float>(p, 2),
                                                                    P<int16_t>(p, 3), P<int16_t>(p, 4), n);
                      }};
  }));
  rows.push_back(
      per_pixel("tofkern_i8cp_to_phase_and_confidence_simd", true, [](const std::string& name, uint64_t n, bool) {
        return Invocation{contract_buffers(name, n), [n](void* const* p) {
                            tofkern_i8cp_to_phase_and_confidence_simd(P<uint16_t>(p, 0), P<int16_t>(p, 1),
                                                                      P<int16_t>(p, 2), 100, n);
                          }};
      }));
}

// --- phase corrections -------------------------------------------------------

using CyclicGenerator = void (*)(int16_t*, const float*);
using ParallaxFloatFn = void (*)(const int16_t*, int16_t*, const float*, const float*, uint64_t);
using ParallaxInt16Fn = void (*)(const int16_t*, int16_t*, const float*, const int16_t*, uint64_t);

void add_correction_rows(Rows& rows) {
  twins(rows, "tofkern_add_phase_offset", [](const std::string& name, uint64_t n, bool simd) {
    return Invocation{contract_buffers(name, n), [n, simd](void* const* p) {
                        (simd ? tofkern_add_phase_offset_simd
                              : tofkern_add_phase_offset_scalar)(P<int16_t>(p, 0), P<int16_t>(p, 1), -1234, n);
                      }};
  });
  twins(rows, "tofkern_cyclic_error_correction", [](const std::string& name, uint64_t n, bool simd) {
    return Invocation{contract_buffers(name, n, {floats_at(2, -0.05f, 0.05f)}), [n, simd](void* const* p) {
                        (simd ? tofkern_cyclic_error_correction_simd
                              : tofkern_cyclic_error_correction_scalar)(P<int16_t>(p, 0), P<int16_t>(p, 1),
                                                                        P<float>(p, 2), n);
                      }};
  });
  rows.push_back(per_pixel("tofkern_cyclic_error_correction_lut", [](const std::string& name, uint64_t n, bool) {
    return Invocation{contract_buffers(name, n), [n](void* const* p) {
                        tofkern_cyclic_error_correction_lut(P<int16_t>(p, 0), P<int16_t>(p, 1), P<int16_t>(p, 2), n);
                      }};
  }));
  struct Cyclic {
    const char* name;
    CyclicGenerator fn;
  };
  for (const Cyclic& g : {Cyclic{"tofkern_generate_direct_cyclic_error_12_harmonics_lut_scalar",
                                 tofkern_generate_direct_cyclic_error_12_harmonics_lut_scalar},
                          Cyclic{"tofkern_generate_direct_cyclic_error_12_harmonics_lut_simd",
                                 tofkern_generate_direct_cyclic_error_12_harmonics_lut_simd},
                          Cyclic{"tofkern_generate_indirect_cyclic_error_12_harmonics_lut_scalar",
                                 tofkern_generate_indirect_cyclic_error_12_harmonics_lut_scalar},
                          Cyclic{"tofkern_generate_indirect_cyclic_error_12_harmonics_lut_simd",
                                 tofkern_generate_indirect_cyclic_error_12_harmonics_lut_simd}}) {
    // The indirect generators leave the entries no step reaches as they were:
    // the table is prefilled alike for every call.
    rows.push_back(generator(g.name, [g](const std::string& name) {
      return Invocation{contract_buffers(name, 0, {floats_at(1, -0.02f, 0.02f)}),
                        [g](void* const* p) { g.fn(P<int16_t>(p, 0), P<float>(p, 1)); }};
    }));
  }

  rows.push_back(
      image("tofkern_gradient_distortion_correction_map_scalar", {wh(7, 5), wh(1, 1), wh(1, 9), wh(33, 3)},
            {wh(0, 5), wh(5, 0)}, wh(320, 240), [](const std::string& name, const Shape& s) {
              return Invocation{contract_buffers(name, s.count, {floats_at(0, -0.01f, 0.01f)}), [s](void* const* p) {
                                  tofkern_gradient_distortion_correction_map_scalar(P<float>(p, 0), P<int16_t>(p, 1),
                                                                                    s.width, s.height);
                                }};
            }));
  twins(rows, "tofkern_gradient_distortion_correction", [](const std::string& name, uint64_t n, bool simd) {
    return Invocation{contract_buffers(name, n), [n, simd](void* const* p) {
                        (simd ? tofkern_gradient_distortion_correction_simd
                              : tofkern_gradient_distortion_correction_scalar)(P<int16_t>(p, 0), P<int16_t>(p, 1),
                                                                               P<int16_t>(p, 2), n);
                      }};
  });

  for (bool float_vectors : {true, false}) {
    rows.push_back(
        generator(float_vectors ? "tofkern_generate_parallax_data_for_float_vectors_scalar"
                                : "tofkern_generate_parallax_data_for_int16_vectors_scalar",
                  [float_vectors](const std::string& name) {
                    return Invocation{contract_buffers(name, 0, {camera_at(1)}), [float_vectors](void* const* p) {
                                        const tofkern_light_position light = {0.02f, -0.01f, 0.005f};
                                        (float_vectors ? tofkern_generate_parallax_data_for_float_vectors_scalar
                                                       : tofkern_generate_parallax_data_for_int16_vectors_scalar)(
                                            P<float>(p, 0), light, P<float>(p, 1), 0.00002f, 5.0f);
                                      }};
                  }));
  }
  twins(rows, "tofkern_parallax_correction_with_float_vectors", [](const std::string& name, uint64_t n, bool simd) {
    return Invocation{contract_buffers(name, n, {floats_at(2, -2.0f, 2.0f), floats_at(3, -0.001f, 0.001f)}),
                      [n, simd](void* const* p) {
                        ParallaxFloatFn fn = simd ? tofkern_parallax_correction_with_float_vectors_simd
                                                  : tofkern_parallax_correction_with_float_vectors_scalar;
                        fn(P<int16_t>(p, 0), P<int16_t>(p, 1), P<float>(p, 2), P<float>(p, 3), n);
                      }};
  });
  twins(rows, "tofkern_parallax_correction_with_int16_vectors", [](const std::string& name, uint64_t n, bool simd) {
    return Invocation{contract_buffers(name, n, {floats_at(2, -2.0f, 2.0f)}), [n, simd](void* const* p) {
                        ParallaxInt16Fn fn = simd ? tofkern_parallax_correction_with_int16_vectors_simd
                                                  : tofkern_parallax_correction_with_int16_vectors_scalar;
                        fn(P<int16_t>(p, 0), P<int16_t>(p, 1), P<float>(p, 2), P<int16_t>(p, 3), n);
                      }};
  });
}

// --- phase to depth and point clouds -----------------------------------------

void add_pointcloud_rows(Rows& rows) {
  twins(rows, "tofkern_phase_to_depth_float", [](const std::string& name, uint64_t n, bool simd) {
    return Invocation{contract_buffers(name, n), [n, simd](void* const* p) {
                        (simd ? tofkern_phase_to_depth_float_simd
                              : tofkern_phase_to_depth_float_scalar)(P<int16_t>(p, 0), P<float>(p, 1), P<float>(p, 2),
                                                                     n);
                      }};
  });
  twins(rows, "tofkern_phase_to_depth_int16", [](const std::string& name, uint64_t n, bool simd) {
    return Invocation{contract_buffers(name, n), [n, simd](void* const* p) {
                        (simd ? tofkern_phase_to_depth_int16_simd
                              : tofkern_phase_to_depth_int16_scalar)(P<int16_t>(p, 0), P<int16_t>(p, 1),
                                                                     P<int16_t>(p, 2), n);
                      }};
  });
  twins(rows, "tofkern_phase_to_vertices_float", [](const std::string& name, uint64_t n, bool simd) {
    return Invocation{contract_buffers(name, n, {floats_at(1, -0.001f, 0.001f)}), [n, simd](void* const* p) {
                        (simd ? tofkern_phase_to_vertices_float_simd
                              : tofkern_phase_to_vertices_float_scalar)(P<int16_t>(p, 0), P<float>(p, 1),
                                                                        P<float>(p, 2), n);
                      }};
  });
  twins(rows, "tofkern_phase_to_vertices_int16", [](const std::string& name, uint64_t n, bool simd) {
    return Invocation{contract_buffers(name, n), [n, simd](void* const* p) {
                        (simd ? tofkern_phase_to_vertices_int16_simd
                              : tofkern_phase_to_vertices_int16_scalar)(P<int16_t>(p, 0), P<int16_t>(p, 1),
                                                                        P<int16_t>(p, 2), n);
                      }};
  });
  twins(rows, "tofkern_phase_to_planar_vertices_float", [](const std::string& name, uint64_t n, bool simd) {
    return Invocation{contract_buffers(name, n, {floats_at(1, -0.001f, 0.001f)}), [n, simd](void* const* p) {
                        (simd ? tofkern_phase_to_planar_vertices_float_simd
                              : tofkern_phase_to_planar_vertices_float_scalar)(P<int16_t>(p, 0), P<float>(p, 1),
                                                                               P<float>(p, 2), n);
                      }};
  });
  twins(rows, "tofkern_phase_to_planar_vertices_int16", [](const std::string& name, uint64_t n, bool simd) {
    return Invocation{contract_buffers(name, n), [n, simd](void* const* p) {
                        (simd ? tofkern_phase_to_planar_vertices_int16_simd
                              : tofkern_phase_to_planar_vertices_int16_scalar)(P<int16_t>(p, 0), P<int16_t>(p, 1),
                                                                               P<int16_t>(p, 2), n);
                      }};
  });
  rows.push_back(per_pixel("tofkern_phase_to_planar_vertices_int16_with_offset_scalar", [](const std::string& name,
                                                                                           uint64_t n, bool) {
    return Invocation{contract_buffers(name, n), [n](void* const* p) {
                        tofkern_phase_to_planar_vertices_int16_with_offset_scalar(P<int16_t>(p, 0), P<int16_t>(p, 1),
                                                                                  P<int16_t>(p, 2), n, 10000);
                      }};
  }));
}

// --- lens geometry -----------------------------------------------------------

using ProjectionFn = void (*)(float*, const tofkern_intrinsics*, uint64_t, uint64_t);

void add_geometry_rows(Rows& rows) {
  struct Projection {
    const char* name;
    ProjectionFn fn;
  };
  for (const Projection& e : {Projection{"tofkern_radial_to_cartesian_projection_estimate_scalar",
                                         tofkern_radial_to_cartesian_projection_estimate_scalar},
                              Projection{"tofkern_radial_to_cartesian_projection_estimate_fisheye_scalar",
                                         tofkern_radial_to_cartesian_projection_estimate_fisheye_scalar},
                              Projection{"tofkern_radial_to_cartesian_projection_fisheye_scalar",
                                         tofkern_radial_to_cartesian_projection_fisheye_scalar}}) {
    rows.push_back(image(e.name, {wh(7, 5), wh(1, 1), wh(13, 3)}, {wh(0, 5), wh(5, 0)}, wh(64, 48),
                         [e](const std::string& name, const Shape& s) {
                           return Invocation{contract_buffers(name, s.count, {camera_at(1)}), [e, s](void* const* p) {
                                               e.fn(P<float>(p, 0), static_cast<const tofkern_intrinsics*>(p[1]),
                                                    s.width, s.height);
                                             }};
                         }));
  }
  // The projections' (x, y) within [-1.5, 1.5].
  rows.push_back(per_pixel("tofkern_radial_to_cartesian_vector_field_float_scalar", [](const std::string& name,
                                                                                       uint64_t n, bool) {
    return Invocation{contract_buffers(name, n, {floats_at(0, -1.5f, 1.5f)}), [n](void* const* p) {
                        tofkern_radial_to_cartesian_vector_field_float_scalar(P<float>(p, 0), P<float>(p, 1), 5.0f, n);
                      }};
  }));
  rows.push_back(
      per_pixel("tofkern_radial_to_cartesian_vector_field_int16_scalar", [](const std::string& name, uint64_t n, bool) {
        return Invocation{contract_buffers(name, n, {floats_at(0, -1.5f, 1.5f)}), [n](void* const* p) {
                            tofkern_radial_to_cartesian_vector_field_int16_scalar(P<float>(p, 0), P<int16_t>(p, 1),
                                                                                  5.0f, n);
                          }};
      }));
  rows.push_back(
      per_pixel("tofkern_radial_to_cartesian_vector_field_int16_with_offset_scalar", [](const std::string& name,
                                                                                        uint64_t n, bool) {
        return Invocation{contract_buffers(name, n, {floats_at(0, -1.5f, 1.5f)}), [n](void* const* p) {
                            tofkern_radial_to_cartesian_vector_field_int16_with_offset_scalar(P<float>(p, 0),
                                                                                              P<int16_t>(p, 1), 40.0f,
                                                                                              n, 10000);
                          }};
      }));
  rows.push_back(per_pixel("tofkern_rotation_mapping_scalar", [](const std::string& name, uint64_t n, bool) {
    return Invocation{contract_buffers(name, n, {floats_at(0, -1.5f, 1.5f), floats_at(2, -1.0f, 1.0f)}),
                      [n](void* const* p) {
                        tofkern_rotation_mapping_scalar(P<float>(p, 0), P<float>(p, 1), P<float>(p, 2), n);
                      }};
  }));
}

// --- depth to UV ---------------------------------------------------------------

using UvFloatFn = void (*)(const float*, const float*, float*, const tofkern_extrinsics*, const tofkern_intrinsics*,
                           uint64_t, uint64_t);
using UvInt16Fn = void (*)(const int16_t*, const float*, float*, const tofkern_extrinsics*, const tofkern_intrinsics*,
                           uint64_t, uint64_t);

void add_registration_rows(Rows& rows) {
  // Only width x height matters; the simd forms work in blocks of 4 (float
  // depth) or 8 (int16 depth) pixels.
  const std::vector<Shape> touching = {wh(1, 1), wh(3, 1), wh(5, 3), wh(7, 1), wh(9, 1), wh(17, 1), wh(13, 77)};
  const std::vector<Shape> empty = {wh(0, 5), wh(5, 0)};
  for (bool simd : {false, true}) {
    rows.push_back(image(simd ? "tofkern_depth_float_to_uv_float_simd" : "tofkern_depth_float_to_uv_float_scalar",
                         touching, empty, wh(320, 120), [simd](const std::string& name, const Shape& s) {
                           return Invocation{contract_buffers(name, s.count,
                                                              {floats_at(0, -0.5f, 6.0f), floats_at(1, -1.0f, 1.0f),
                                                               floats_at(3, -0.05f, 0.05f), camera_at(4)}),
                                             [simd, s](void* const* p) {
                                               UvFloatFn fn = simd ? tofkern_depth_float_to_uv_float_simd
                                                                   : tofkern_depth_float_to_uv_float_scalar;
                                               fn(P<float>(p, 0), P<float>(p, 1), P<float>(p, 2),
                                                  static_cast<const tofkern_extrinsics*>(p[3]),
                                                  static_cast<const tofkern_intrinsics*>(p[4]), s.width, s.height);
                                             }};
                         }));
    rows.push_back(image(simd ? "tofkern_depth_int16_to_uv_float_simd" : "tofkern_depth_int16_to_uv_float_scalar",
                         touching, empty, wh(320, 120), [simd](const std::string& name, const Shape& s) {
                           return Invocation{contract_buffers(name, s.count,
                                                              {floats_at(1, -1.0f, 1.0f), floats_at(3, -0.05f, 0.05f),
                                                               camera_at(4)}),
                                             [simd, s](void* const* p) {
                                               UvInt16Fn fn = simd ? tofkern_depth_int16_to_uv_float_simd
                                                                   : tofkern_depth_int16_to_uv_float_scalar;
                                               fn(P<int16_t>(p, 0), P<float>(p, 1), P<float>(p, 2),
                                                  static_cast<const tofkern_extrinsics*>(p[3]),
                                                  static_cast<const tofkern_intrinsics*>(p[4]), s.width, s.height);
                                             }};
                         }));
  }
}

// --- image utilities -----------------------------------------------------------

void add_image_rows(Rows& rows) {
  const std::vector<Shape> touching = {wh(1, 1), wh(3, 2), wh(7, 3), wh(16, 2), wh(17, 3), wh(33, 5), wh(640, 4)};
  for (bool simd : {false, true}) {
    rows.push_back(image(simd ? "tofkern_mirror_16bpp_simd" : "tofkern_mirror_16bpp_scalar", touching,
                         {wh(0, 3), wh(3, 0)}, wh(640, 120), [simd](const std::string& name, const Shape& s) {
                           return Invocation{contract_buffers(name, s.count), [simd, s](void* const* p) {
                                               (simd ? tofkern_mirror_16bpp_simd
                                                     : tofkern_mirror_16bpp_scalar)(P<uint16_t>(p, 0),
                                                                                    P<uint16_t>(p, 1), s.width,
                                                                                    s.height);
                                             }};
                         }));
  }
}

}  // namespace

const std::vector<ExportRow>& export_rows() {
  // Built once, on the first call, and shared from then on; the language makes this initialisation
  // thread-safe. per_pixel reads kAwkwardCounts, a namespace-scope vector, so the first call must
  // come after the static objects of this file are initialised.
  static const Rows rows = [] {
    Rows r;
    // The order of these calls fixes the index of every row. Tests that take an index as their
    // parameter get their row by it, so the list has to be the same on each call, which the static
    // object ensures.
    add_decode_rows(r);
    add_binning_rows(r);
    add_phase_rows(r);
    add_correction_rows(r);
    add_pointcloud_rows(r);
    add_geometry_rows(r);
    add_registration_rows(r);
    add_image_rows(r);
    return r;
  }();
  return rows;
}

}  // namespace contracts
