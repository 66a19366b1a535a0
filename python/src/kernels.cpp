// Every export as a Python function on numpy arrays. One row per export
// names its arguments and states how many elements the caller's arrays hold
// and how an allocated output is shaped; each buffer's element type, how many
// elements the call may touch (whole blocks for the simd forms) and the start
// alignment it needs come from the export's row in the contract table
// (support/export_contracts.h). One generic caller checks the arguments
// against the row, passes the caller's arrays straight through where they
// already meet the contract and a padded, aligned copy where they do not, and
// releases the GIL around the call.
#include "kernels.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "export_contracts.h"
#include "tofkern.h"

namespace py = pybind11;

namespace tofkern_python {

namespace {

// Element types a buffer may have. dtype_name, numpy_dtype and item_size each map these values on
// their own, so a new one has to be added to all three.
enum class DType { i16, u16, u8, f32 };

const char* dtype_name(DType t) {
  switch (t) {
    case DType::i16:
      return "int16";
    case DType::u16:
      return "uint16";
    case DType::u8:
      return "uint8";
    case DType::f32:
      return "float32";
  }
  return "?";
}
// Bytes per element. The last branch covers both 16-bit types, so an enumerator added without its
// own case would be counted as two bytes wide, and the staging copies in invoke would get the
// wrong length.
size_t item_size(DType t) { return t == DType::u8 ? 1 : t == DType::f32 ? 4 : 2; }
py::dtype numpy_dtype(DType t) {
  switch (t) {
    case DType::i16:
      return py::dtype::of<int16_t>();
    case DType::u16:
      return py::dtype::of<uint16_t>();
    case DType::u8:
      return py::dtype::of<uint8_t>();
    case DType::f32:
      return py::dtype::of<float>();
  }
  // Reached by none of the four enumerators; it gives the function a value on every path.
  return py::dtype::of<uint8_t>();
}

// The size of one call, from which the extents compute element counts. n is the pixel count; w and
// h are filled in just for rows sized by an image (image_of, image_params) and stay 0 for the
// rest, so a call that passes z.w or z.h needs one of those two sources.
struct Size {
  uint64_t n = 0, w = 0, h = 0;
};
using Extent = std::function<uint64_t(const Size&)>;

// How invoke turns the call's pixel grid into the shape of an output it allocates: the grid
// itself, the grid behind an axis of 3, the grid before an axis of `trailing`, or a flat array of
// `fixed` elements. An array passed through out= is checked by its element count and may have
// another shape.
enum class OutShape { pixels, planes3, trailing, fixed };

// One buffer argument of an export: its contract is the export's row in
// support/export_contracts.h; what the caller's array may hold and how an
// allocated output is shaped are the binding's own.
struct Array {
  std::string name;
  const tofkern_contract::Export* row = nullptr;
  const tofkern_contract::Buffer* contract = nullptr;
  DType dt = DType::i16;
  bool out = false;
  Extent user_min, user_max;  // elements of the caller's array
  // Several plane pointers (the four-pointer decoders): `planes` planes in
  // the caller's array one after the other, each passed as its own pointer.
  bool separate = false;
  size_t planes = 1;
  size_t per_pixel = 1;  // elements per pixel, for a count taken from this array
  OutShape shape = OutShape::pixels;
  size_t trailing = 0;
  uint64_t fixed = 0;
  std::vector<int> may_alias;  // arrays (indices) this output may be the very buffer of
  std::string what;            // a few words for the docstring

  // Elements the call may read or write (of each plane, for plane pointers).
  uint64_t touch(const Size& z) const { return tofkern_contract::touched_elements(*row, *contract, z.n); }
  // Elements of each plane in the caller's array, for plane pointers.
  uint64_t plane_user(const Size& z) const { return tofkern_contract::data_elements(*contract, z.n); }
  size_t align(size_t plane = 0) const { return tofkern_contract::start_alignment(*contract, plane); }
};

// Selects which member of Value holds the argument: i16 uses i, u64 uses u, f32 uses f and light
// uses the three floats.
enum class SType { i16, u64, f32, light };
struct Scalar {
  std::string name;
  SType type = SType::i16;
  bool optional = false;  // a stream's count: defaults to what the stream holds
  std::string what;
};
// An untagged argument slot. The Scalar at the same index in the row tells which member
// scalar_value wrote, so a row's call must read that same member.
union Value {
  int64_t i;
  uint64_t u;
  float f;
  float light[3];
};

// Where the pixel count comes from: an input's element count divided by its elements per pixel, an
// optional count scalar with a default taken from the stream, the shape of a 2-D input, or the
// width and height scalars. With none, the size stays zero and just fixed extents make sense.
enum class SizeFrom { count_of, stream_count, image_of, image_params, none };

using Call = std::function<void(void* const* p, const Value* s, const Size& z)>;
using Check = std::function<void(const Value* s, const Size& z)>;

// One complete row of the table. invoke, doc_of, signature_of and add_kernels all work from it, so
// a change in a row changes the argument checks, the docstring and the stub data together.
struct Export {
  std::string name;  // without the tofkern_ prefix
  std::string summary;
  std::vector<Array> arrays;                 // in the order of the C parameters
  std::vector<Scalar> scalars;               // likewise
  // The index counts within its own list. For a row of three arrays followed by two scalars the
  // entries are (true, 0), (true, 1), (true, 2), (false, 0), (false, 1).
  std::vector<std::pair<bool, int>> params;  // C order: (is array, index)
  SizeFrom size_from = SizeFrom::none;
  int size_arg = 0;  // the array (count_of, image_of) or scalar (stream_count) that gives the size
  // Receives one pointer per entry of `arrays`, in that order. It runs with the GIL released, so
  // it must not touch Python objects.
  Call call;
  // Optional extra test of the scalars against the size. It runs with the GIL held and before
  // outputs are allocated, so it may throw Python exceptions.
  Check check;
};

// ---------------------------------------------------------------------------
// Row builders.

Extent constant(uint64_t k) {
  // Captures k by value, because the extent lives on in the row long after this call has returned.
  return [k](const Size&) { return k; };
}

DType dtype_of(tofkern_contract::Element e) {
  switch (e) {
    case tofkern_contract::Element::i16:
      return DType::i16;
    case tofkern_contract::Element::u16:
      return DType::u16;
    case tofkern_contract::Element::u8:
      return DType::u8;
    case tofkern_contract::Element::f32:
      return DType::f32;
  }
  return DType::u8;
}

const tofkern_contract::Export& contract_row(const std::string& name) {
  const tofkern_contract::Export* row = tofkern_contract::find_export(("tofkern_" + name).c_str());
  if (!row) throw std::logic_error("tofkern_" + name + " has no row in the contract table");
  return *row;
}

// Buffer `k` of the export's contract row as the argument `name`. The caller's
// array holds what the pixels need (a stream: from the last pixel's element to
// whole blocks); the call is handed a padded, aligned copy where it does not
// reach as far as the call may touch.
Array from_contract(const tofkern_contract::Export& row, size_t k, std::string name, OutShape shape, size_t trailing) {
  using tofkern_contract::Extent;
  if (k >= row.buffer_count) throw std::logic_error(std::string(row.name) + ": more arguments than contract buffers");
  const tofkern_contract::Buffer& c = row.buffers[k];
  Array a;
  a.name = std::move(name);
  a.row = &row;
  a.contract = &c;
  a.dt = dtype_of(c.element);
  a.out = c.output;
  const tofkern_contract::Buffer* buffer = &c;
  a.user_min = a.user_max = [buffer](const Size& z) {
    const uint64_t per_plane = tofkern_contract::data_elements(*buffer, z.n);
    return buffer->extent == Extent::plane_pointers ? buffer->planes * per_plane : per_plane;
  };
  if (c.extent == Extent::stream)
    a.user_max = [](const Size& z) {
      return 2 * tofkern_contract::whole_blocks_of(z.n, tofkern_contract::kStreamPixels);
    };
  a.separate = c.extent == Extent::plane_pointers;
  a.planes = c.planes;
  a.per_pixel = c.extent == Extent::fixed || c.extent == Extent::stream ? 1 : size_t{c.planes} * c.units;
  a.shape = c.extent == Extent::fixed ? OutShape::fixed : shape;
  a.trailing = trailing;
  a.fixed = c.extent == Extent::fixed ? c.length : 0;
  return a;
}

struct Row {
  Export e;
  const tofkern_contract::Export& contract;
  explicit Row(std::string name, std::string summary) : contract(contract_row(name)) {
    e.name = std::move(name);
    e.summary = std::move(summary);
  }
  // The next buffer argument: the contract row's buffer of the same position.
  Row& a(std::string name, OutShape shape = OutShape::pixels, size_t trailing = 0) {
    e.params.push_back({true, static_cast<int>(e.arrays.size())});
    e.arrays.push_back(from_contract(contract, e.arrays.size(), std::move(name), shape, trailing));
    return *this;
  }
  // The last output may be the very buffer of these inputs.
  Row& may_alias(std::vector<int> inputs) {
    e.arrays.back().may_alias = std::move(inputs);
    return *this;
  }
  // The last input may hold up to `elements` though the call reads fewer.
  Row& holding_up_to(uint64_t elements) {
    e.arrays.back().user_max = constant(elements);
    return *this;
  }
  Row& s(std::string name, SType type, bool optional = false) {
    e.params.push_back({false, static_cast<int>(e.scalars.size())});
    Scalar sc;
    sc.name = std::move(name);
    sc.type = type;
    sc.optional = optional;
    e.scalars.push_back(std::move(sc));
    return *this;
  }
  Row& count_of(int array) {
    e.size_from = SizeFrom::count_of;
    e.size_arg = array;
    return *this;
  }
  Row& image_of(int array) {
    e.size_from = SizeFrom::image_of;
    e.size_arg = array;
    return *this;
  }
  Row& stream_count(int scalar) {
    e.size_from = SizeFrom::stream_count;
    e.size_arg = scalar;
    return *this;
  }
  Row& image_params() {
    e.size_from = SizeFrom::image_params;
    return *this;
  }
  Row& check(Check c) {
    e.check = std::move(c);
    return *this;
  }
  Export call(Call c) {
    e.call = std::move(c);
    return std::move(e);
  }
};

template <typename T>
T* P(void* const* p, int k) {
  // The cast is unchecked: T has to agree with the DType the row declares at this index, because
  // checked_array compares the numpy dtype with the row and not with the call.
  return static_cast<T*>(p[k]);
}
template <typename T>
const T* const* Planes(void* const* p, int k) {
  // For arrays built with planes4. The slot then holds the address of a list of plane pointers,
  // not of the samples, so reading it with P would treat pointers as data.
  return static_cast<const T* const*>(p[k]);
}
// The narrowing keeps the value, since scalar_value has already refused anything outside
// -32768..32767 for this type.
int16_t I16(const Value* s, int k) { return static_cast<int16_t>(s[k].i); }

// ---------------------------------------------------------------------------
// The rows.

using Rows = std::vector<Export>;

void add_twin(Rows& rows, const std::string& stem, const std::string& summary,
              const std::function<Export(const std::string&, bool simd)>& make) {
  rows.push_back(make(stem + "_scalar", false));
  rows.back().summary = summary;
  rows.push_back(make(stem + "_simd", true));
  rows.back().summary = summary;
}

void decode_rows(Rows& rows) {
  add_twin(rows, "quads_to_i_and_q",
           "Generic planar quads to I and Q: 4 planes of 12-bit two's-complement samples, bits 12-15 validity "
           "(all clear: invalid). I = 2(q0 - q2), Q = 2(q1 - q3); an invalid quad gives I = Q = 32767.",
           [](const std::string& name, bool simd) {
             return Row(name, "").a("quads").a("i").a("q").count_of(0).call(
                 [simd](void* const* p, const Value*, const Size& z) {
                   (simd ? tofkern_quads_to_i_and_q_simd
                         : tofkern_quads_to_i_and_q_scalar)(P<uint16_t>(p, 0), P<int16_t>(p, 1), P<int16_t>(p, 2), z.n);
                 });
           });
  add_twin(rows, "tarn_quads_to_i_and_q",
           "tarn quad frame to I and Q: 4 planes of three-byte samples (sign-magnitude value word, validity "
           "byte; 0 invalid), uint8 of 12 bytes a pixel. I = 2(s0 - s2), Q = 2(s1 - s3).",
           [](const std::string& name, bool simd) {
             return Row(name, "").a("quads").a("i").a("q").count_of(0).call([simd](void* const* p, const Value*,
                                                                                   const Size& z) {
               (simd ? tofkern_tarn_quads_to_i_and_q_simd
                     : tofkern_tarn_quads_to_i_and_q_scalar)(P<uint8_t>(p, 0), P<int16_t>(p, 1), P<int16_t>(p, 2), z.n);
             });
           });
  rows.push_back(Row("fjord_tarn_proto1_quads_to_i_and_q_scalar",
                     "proto1 frame to I and Q: 4 planes of uint16 words, value = bits 0-9 minus 64 (0 stays 0), "
                     "negated by bit 12. I = s0 - s2, Q = s1 - s3; no invalid samples.")
                     .a("quads")
                     .a("i")
                     .a("q")
                     .count_of(0)
                     .call([](void* const* p, const Value*, const Size& z) {
                       tofkern_fjord_tarn_proto1_quads_to_i_and_q_scalar(P<uint16_t>(p, 0), P<int16_t>(p, 1),
                                                                         P<int16_t>(p, 2), z.n);
                     }));
  add_twin(rows, "tarn_1_1_16bits_quads_to_i_and_q",
           "tarn 1.1 16-bit frame to I and Q: 4 planes of uint16 sign-magnitude words (bits 0-11, 4095 counts "
           "as 0, sign bit 12). I = s0 - s2, Q = s1 - s3.",
           [](const std::string& name, bool simd) {
             return Row(name, "").a("quads").a("i").a("q").count_of(0).call(
                 [simd](void* const* p, const Value*, const Size& z) {
                   (simd ? tofkern_tarn_1_1_16bits_quads_to_i_and_q_simd
                         : tofkern_tarn_1_1_16bits_quads_to_i_and_q_scalar)(Planes<uint16_t>(p, 0), P<int16_t>(p, 1),
                                                                            P<int16_t>(p, 2), z.n);
                 });
           });
  using Fn24 = void (*)(const uint8_t* const*, int16_t*, int16_t*, int16_t, int16_t, uint64_t);
  using Fn20 = void (*)(const uint16_t* const*, int16_t*, int16_t*, int16_t, int16_t, uint64_t);
  struct Revision {
    const char* stem;
    const char* summary;
    bool bytes;
    Fn24 scalar24, simd24;
    Fn20 scalar16, simd16;
  };
  const Revision revisions[] = {
      {"tarn_1_1_24bits_quads_to_i_and_q",
       "tarn 1.1 24-bit frame to I and Q: 4 planes of three-byte samples (sign-magnitude value word, level byte), "
       "uint8 of 3 bytes a sample. A pixel is 32767 in I and Q when a sample has |value| + (int16)(level x "
       "level_scale) > saturation_limit.",
       true, tofkern_tarn_1_1_24bits_quads_to_i_and_q_scalar, tofkern_tarn_1_1_24bits_quads_to_i_and_q_simd, nullptr,
       nullptr},
      {"tarn_2_0_24bits_quads_to_i_and_q",
       "tarn 2.0 24-bit frame to I and Q: 4 planes of three-byte samples (13-bit two's-complement value word, "
       "level byte), with the saturation test of level_scale and saturation_limit.",
       true, tofkern_tarn_2_0_24bits_quads_to_i_and_q_scalar, tofkern_tarn_2_0_24bits_quads_to_i_and_q_simd, nullptr,
       nullptr},
      {"tarn_2_0_16bits_quads_to_i_and_q",
       "tarn 2.0 16-bit frame to I and Q: 4 planes of uint16 words, bits 0-12 two's complement, level = 32 x "
       "bits 13-15, with the saturation test of level_scale and saturation_limit.",
       false, nullptr, nullptr, tofkern_tarn_2_0_16bits_quads_to_i_and_q_scalar,
       tofkern_tarn_2_0_16bits_quads_to_i_and_q_simd},
  };
  for (const Revision& r : revisions) {
    add_twin(rows, r.stem, r.summary, [r](const std::string& name, bool simd) {
      return Row(name, "")
          .a("quads")
          .a("i")
          .a("q")
          .s("level_scale", SType::i16)
          .s("saturation_limit", SType::i16)
          .count_of(0)
          .call([r, simd](void* const* p, const Value* s, const Size& z) {
            if (r.bytes)
              (simd ? r.simd24 : r.scalar24)(Planes<uint8_t>(p, 0), P<int16_t>(p, 1), P<int16_t>(p, 2), I16(s, 0),
                                             I16(s, 1), z.n);
            else
              (simd ? r.simd16 : r.scalar16)(Planes<uint16_t>(p, 0), P<int16_t>(p, 1), P<int16_t>(p, 2), I16(s, 0),
                                             I16(s, 1), z.n);
          });
    });
  }
  using Fn16 = void (*)(const uint16_t* const*, int16_t*, int16_t*, uint64_t);
  struct Quill {
    const char* name;
    Fn16 fn;
    size_t words;
  };
  const Quill quills[] = {
      {"quill_16bits_quads_to_i_and_q_scalar", tofkern_quill_16bits_quads_to_i_and_q_scalar, 1},
      {"quill_32bits_quads_to_i_and_q_scalar", tofkern_quill_32bits_quads_to_i_and_q_scalar, 2},
      {"sedge_16bits_quads_to_i_and_q_scalar", tofkern_sedge_16bits_quads_to_i_and_q_scalar, 1},
      {"sedge_32bits_quads_to_i_and_q_scalar", tofkern_sedge_32bits_quads_to_i_and_q_scalar, 2},
  };
  for (const Quill& d : quills) {
    rows.push_back(Row(d.name, d.words == 1 ? "quill/sedge 16-bit frame to I and Q: 4 planes of uint16, bits 0-11 "
                                              "two's complement, -2048 invalid. I = s0 - s2, Q = s1 - s3."
                                            : "quill/sedge 32-bit frame to I and Q: 4 planes of 2 uint16 tap words "
                                              "a pixel (11-bit value, saturation flag in bit 11); sample = A - B.")
                       .a("quads")
                       .a("i")
                       .a("q")
                       .count_of(0)
                       .call([d](void* const* p, const Value*, const Size& z) {
                         d.fn(Planes<uint16_t>(p, 0), P<int16_t>(p, 1), P<int16_t>(p, 2), z.n);
                       }));
  }
}

void stream_rows(Rows& rows) {
  add_twin(rows, "i8iq_to_i_and_q",
           "i8iq stream to I and Q planes: blocks of 16 int16, 8 I samples then their 8 Q samples, copied "
           "unchanged. `count` defaults to half the stream's length.",
           [](const std::string& name, bool simd) {
             return Row(name, "")
                 .a("iq")
                 .a("i")
                 .a("q")
                 .s("count", SType::u64, true)
                 .stream_count(0)
                 .call([simd](void* const* p, const Value*, const Size& z) {
                   (simd ? tofkern_i8iq_to_i_and_q_simd
                         : tofkern_i8iq_to_i_and_q_scalar)(P<int16_t>(p, 0), P<int16_t>(p, 1), P<int16_t>(p, 2), z.n);
                 });
           });
  rows.push_back(Row("i8cp_to_phase_and_confidence_simd",
                     "i8cp stream to phase and confidence: per 8 pixels 8 confidence words (bits 0-12, bit 13 "
                     "saturated) then 8 phase words (bits 0-13 in units of 2 counts, 0x8003 invalid). Codes: "
                     "-32765 invalid, -32767 below `threshold`, -32766 saturated (flagged pixels confidence 0). "
                     "`count` defaults to half the stream's length.")
                     .a("cp")
                     .a("phase")
                     .a("confidence")
                     .s("threshold", SType::i16)
                     .s("count", SType::u64, true)
                     .stream_count(1)
                     .call([](void* const* p, const Value* s, const Size& z) {
                       tofkern_i8cp_to_phase_and_confidence_simd(P<uint16_t>(p, 0), P<int16_t>(p, 1), P<int16_t>(p, 2),
                                                                 I16(s, 0), z.n);
                     }));
}

// --- binning -----------------------------------------------------------------

bool power_of_two(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Builds the check for rows whose first scalar is the binning factor; the position is assumed, not
// looked up.
Check factor_check(bool simd) {
  return [simd](const Value* s, const Size& z) {
    const uint64_t f = s[0].u;
    // The power-of-two test stands first because it rejects 0, which keeps the remainders from
    // dividing by zero. For 640 x 480 a factor of 4 passes, 6 fails at the first test, and 64
    // fails because 480 % 64 is 32.
    if (!power_of_two(f) || z.w % f != 0 || z.h % f != 0)
      throw py::value_error("factor: must be a power of two dividing the width and the height, got " +
                            std::to_string(f));
    // Narrows the range for the simd forms: 1 and 32 can pass the test above but are refused here.
    if (simd && (f < 2 || f > 16))
      throw py::value_error("factor: the simd form bins by 2, 4, 8 or 16, got " + std::to_string(f));
  };
}

using BinningFn = void (*)(const int16_t*, const int16_t*, int16_t*, int16_t*, uint64_t, uint64_t, uint64_t);

void binning_rows(Rows& rows) {
  struct B {
    const char* name;
    BinningFn fn;
    bool simd, in_place;
    const char* summary;
  };
  const B rows_b[] = {
      {"i_and_q_binning_scalar", tofkern_i_and_q_binning_scalar, false, true,
       "Plain binning of (H, W) I and Q planes: every pixel of each factor x factor block gets the block's sum "
       ">> log2(factor) (toward minus infinity); a block holding 32767 or leaving int16 becomes 32767. "
       "`factor` a power of two dividing H and W."},
      {"i_and_q_binning_simd", tofkern_i_and_q_binning_simd, true, true,
       "Plain binning, factors 2, 4, 8, 16; identical to the scalar form."},
      {"i_and_q_binning_avoiding_saturation_simd", tofkern_i_and_q_binning_avoiding_saturation_simd, true, false,
       "Binning avoiding saturation, factors 2, 4, 8, 16: a rejected block takes the value of its top-left block "
       "at the next smaller factor. Outputs must not overlap the inputs."},
  };
  for (const B& b : rows_b) {
    const std::vector<int> own_i = b.in_place ? std::vector<int>{0} : std::vector<int>{};
    const std::vector<int> own_q = b.in_place ? std::vector<int>{1} : std::vector<int>{};
    rows.push_back(Row(b.name, b.summary)
                       .a("i")
                       .a("q")
                       .a("binned_i")
                       .may_alias(own_i)
                       .a("binned_q")
                       .may_alias(own_q)
                       .s("factor", SType::u64)
                       .image_of(0)
                       .check(factor_check(b.simd))
                       .call([b](void* const* p, const Value* s, const Size& z) {
                         b.fn(P<int16_t>(p, 0), P<int16_t>(p, 1), P<int16_t>(p, 2), P<int16_t>(p, 3), s[0].u, z.w, z.h);
                       }));
  }
  rows.push_back(Row("i_and_q_adaptive_binning_scalar",
                     "Adaptive binning: pixels with |I| + |Q| >= threshold keep their values; the weak pixels of "
                     "each 2x2, 4x4, ... block up to max_factor are binned as sum / sqrt(count). settled (uint8) is "
                     "1 where a pixel holds a final value.")
                     .a("i")
                     .a("q")
                     .a("settled")
                     .a("binned_i")
                     .may_alias({0})
                     .a("binned_q")
                     .may_alias({1})
                     .s("max_factor", SType::u64)
                     .s("threshold", SType::i16)
                     .image_of(0)
                     .check(factor_check(false))
                     .call([](void* const* p, const Value* s, const Size& z) {
                       tofkern_i_and_q_adaptive_binning_scalar(P<int16_t>(p, 0), P<int16_t>(p, 1), P<uint8_t>(p, 2),
                                                               P<int16_t>(p, 3), P<int16_t>(p, 4), s[0].u, I16(s, 1),
                                                               z.w, z.h);
                     }));
}

// --- phase -------------------------------------------------------------------

void phase_rows(Rows& rows) {
  add_twin(rows, "i_and_q_to_phase_and_confidence",
           "Phase (0..32767 counts a turn) of the vector (I, -Q) and confidence min(|I| + |Q|, 32767). Below "
           "`threshold`: -32767 (confidence kept); 32765 in I or Q: -32764, else 32767: -32766 (confidence 0). "
           "The simd phases may differ from the scalar ones by one count.",
           [](const std::string& name, bool simd) {
             return Row(name, "")
                 .a("i")
                 .a("q")
                 .a("phase")
                 .may_alias({0, 1})
                 .a("confidence")
                 .s("threshold", SType::i16)
                 .count_of(0)
                 .call([simd](void* const* p, const Value* s, const Size& z) {
                   (simd ? tofkern_i_and_q_to_phase_and_confidence_simd
                         : tofkern_i_and_q_to_phase_and_confidence_scalar)(P<int16_t>(p, 0), P<int16_t>(p, 1),
                                                                           P<int16_t>(p, 2), P<int16_t>(p, 3),
                                                                           I16(s, 0), z.n);
                 });
           });
  rows.push_back(Row("phase_and_confidence_to_i_and_q_scalar",
                     "Phase and confidence back to I and Q: (cos, -sin) / (|cos| + |sin|) x confidence, rounded "
                     "half away from zero; phase -32766 gives 32767, other negative phases 0.")
                     .a("phase")
                     .a("confidence")
                     .a("i")
                     .may_alias({0, 1})
                     .a("q")
                     .may_alias({0, 1})
                     .count_of(0)
                     .call([](void* const* p, const Value*, const Size& z) {
                       tofkern_phase_and_confidence_to_i_and_q_scalar(P<int16_t>(p, 0), P<int16_t>(p, 1),
                                                                      P<int16_t>(p, 2), P<int16_t>(p, 3), z.n);
                     }));
  rows.push_back(Row("generate_phase_and_confidence_to_i_and_q_lut_scalar",
                     "The table (32768 float32) of the normalised cosine of every phase, for "
                     "phase_and_confidence_to_i_and_q_lut.")
                     .a("lut")
                     .call([](void* const* p, const Value*, const Size&) {
                       tofkern_generate_phase_and_confidence_to_i_and_q_lut_scalar(P<float>(p, 0));
                     }));
  rows.push_back(Row("phase_and_confidence_to_i_and_q_lut",
                     "Phase and confidence to I and Q through the generated table (32768 float32); may differ from "
                     "the scalar form by one for about one pixel in a thousand.")
                     .a("phase")
                     .a("confidence")
                     .a("lut")
                     .a("i")
                     .may_alias({0, 1})
                     .a("q")
                     .may_alias({0, 1})
                     .count_of(0)
                     .call([](void* const* p, const Value*, const Size& z) {
                       tofkern_phase_and_confidence_to_i_and_q_lut(P<int16_t>(p, 0), P<int16_t>(p, 1), P<float>(p, 2),
                                                                   P<int16_t>(p, 3), P<int16_t>(p, 4), z.n);
                     }));
}

// --- corrections ---------------------------------------------------------------

void correction_rows(Rows& rows) {
  add_twin(rows, "add_phase_offset",
           "Adds `offset` counts to every valid phase (p >= 0 becomes (p + offset) & 0x7FFF); negative values pass.",
           [](const std::string& name, bool simd) {
             return Row(name, "")
                 .a("phase")
                 .a("corrected_phase")
                 .may_alias({0})
                 .s("offset", SType::i16)
                 .count_of(0)
                 .call([simd](void* const* p, const Value* s, const Size& z) {
                   (simd ? tofkern_add_phase_offset_simd
                         : tofkern_add_phase_offset_scalar)(P<int16_t>(p, 0), P<int16_t>(p, 1), I16(s, 0), z.n);
                 });
           });
  add_twin(rows, "cyclic_error_correction",
           "Four-term cyclic error correction, `coefficients` (4 float32, radians) of cos 2phi, sin 2phi, cos 4phi, "
           "sin 4phi. scalar: values <= -32762 pass; simd: values <= -32763 pass, may differ by one count.",
           [](const std::string& name, bool simd) {
             return Row(name, "")
                 .a("phase")
                 .a("corrected_phase")
                 .may_alias({0})
                 .a("coefficients")
                 .count_of(0)
                 .call([simd](void* const* p, const Value*, const Size& z) {
                   (simd ? tofkern_cyclic_error_correction_simd
                         : tofkern_cyclic_error_correction_scalar)(P<int16_t>(p, 0), P<int16_t>(p, 1), P<float>(p, 2),
                                                                   z.n);
                 });
           });
  rows.push_back(Row("cyclic_error_correction_lut",
                     "Cyclic error correction through a table: corrected = lut[p + 32768], `lut` 65536 int16.")
                     .a("phase")
                     .a("corrected_phase")
                     .may_alias({0})
                     .a("lut")
                     .count_of(0)
                     .call([](void* const* p, const Value*, const Size& z) {
                       tofkern_cyclic_error_correction_lut(P<int16_t>(p, 0), P<int16_t>(p, 1), P<int16_t>(p, 2), z.n);
                     }));
  using Gen = void (*)(int16_t*, const float*);
  struct G {
    const char* name;
    Gen fn;
    const char* summary;
  };
  const G gens[] = {
      {"generate_direct_cyclic_error_12_harmonics_lut_scalar",
       tofkern_generate_direct_cyclic_error_12_harmonics_lut_scalar,
       "Direct cyclic error table (65536 int16): entry = p + series(p), from 24 coefficients (a_k, b_k of cos and "
       "sin k.phi, k = 1..12, radians)."},
      {"generate_direct_cyclic_error_12_harmonics_lut_simd", tofkern_generate_direct_cyclic_error_12_harmonics_lut_simd,
       "Direct cyclic error table by phasor recurrences."},
      {"generate_indirect_cyclic_error_12_harmonics_lut_scalar",
       tofkern_generate_indirect_cyclic_error_12_harmonics_lut_scalar,
       "Indirect cyclic error table (65536 int16): inverts measured = true + series(true). Entries no step "
       "reaches keep what `out` held (zero in an allocated table). MemoryError if its scratch table cannot be "
       "allocated."},
      {"generate_indirect_cyclic_error_12_harmonics_lut_simd",
       tofkern_generate_indirect_cyclic_error_12_harmonics_lut_simd,
       "Indirect cyclic error table by phasor recurrences."},
  };
  for (const G& g : gens) {
    rows.push_back(
        Row(g.name, g.summary).a("lut").a("coefficients").call([g](void* const* p, const Value*, const Size&) {
          g.fn(P<int16_t>(p, 0), P<float>(p, 1));
        }));
  }
  rows.push_back(Row("gradient_distortion_correction_map_scalar",
                     "Gradient distortion map (height, width) of per-pixel offsets in counts from 21 coefficients "
                     "(radians) of the monomials x^i y^j, i + j <= 5, over normalised pixel coordinates.")
                     .a("coefficients")
                     .a("map")
                     .s("width", SType::u64)
                     .s("height", SType::u64)
                     .image_params()
                     .call([](void* const* p, const Value*, const Size& z) {
                       tofkern_gradient_distortion_correction_map_scalar(P<float>(p, 0), P<int16_t>(p, 1), z.w, z.h);
                     }));
  add_twin(rows, "gradient_distortion_correction",
           "Gradient distortion correction: corrected = (p + map) & 0x7FFF for p > -32762; values <= -32762 pass.",
           [](const std::string& name, bool simd) {
             return Row(name, "")
                 .a("phase")
                 .a("map")
                 .a("corrected_phase")
                 .may_alias({0})
                 .count_of(0)
                 .call([simd](void* const* p, const Value*, const Size& z) {
                   (simd ? tofkern_gradient_distortion_correction_simd
                         : tofkern_gradient_distortion_correction_scalar)(P<int16_t>(p, 0), P<int16_t>(p, 1),
                                                                          P<int16_t>(p, 2), z.n);
                 });
           });
  for (bool float_vectors : {true, false}) {
    rows.push_back(
        Row(float_vectors ? "generate_parallax_data_for_float_vectors_scalar"
                          : "generate_parallax_data_for_int16_vectors_scalar",
            "The parallax record (16 float32) from the light position (x, y, z relative to the sensor "
            "centre, in the unit of `range`), the camera record (its first six fields: width, height, "
            "fx, fy, cx, cy), the pixel pitch and the range of one turn.")
            .a("parallax_data")
            .s("light_position", SType::light)
            .a("intrinsics")
            .holding_up_to(sizeof(tofkern_intrinsics) / sizeof(float))  // the whole record; six fields are read
            .s("pixel_size", SType::f32)
            .s("range", SType::f32)
            .call([float_vectors](void* const* p, const Value* s, const Size&) {
              const tofkern_light_position light = {s[0].light[0], s[0].light[1], s[0].light[2]};
              (float_vectors ? tofkern_generate_parallax_data_for_float_vectors_scalar
                             : tofkern_generate_parallax_data_for_int16_vectors_scalar)(P<float>(p, 0), light,
                                                                                        P<float>(p, 1), s[1].f, s[2].f);
            }));
  }
  for (bool float_vectors : {true, false}) {
    add_twin(rows, float_vectors ? "parallax_correction_with_float_vectors" : "parallax_correction_with_int16_vectors",
             "Parallax correction of valid phases with the record of the generator and the vector field (3 planes); "
             "negative values pass. simd: may differ by one count.",
             [float_vectors](const std::string& name, bool simd) {
               return Row(name, "")
                   .a("phase")
                   .a("corrected_phase")
                   .may_alias({0})
                   .a("parallax_data")
                   .a("vectors")
                   .count_of(0)
                   .call([simd, float_vectors](void* const* p, const Value*, const Size& z) {
                     if (float_vectors)
                       (simd ? tofkern_parallax_correction_with_float_vectors_simd
                             : tofkern_parallax_correction_with_float_vectors_scalar)(P<int16_t>(p, 0),
                                                                                      P<int16_t>(p, 1), P<float>(p, 2),
                                                                                      P<float>(p, 3), z.n);
                     else
                       (simd ? tofkern_parallax_correction_with_int16_vectors_simd
                             : tofkern_parallax_correction_with_int16_vectors_scalar)(P<int16_t>(p, 0),
                                                                                      P<int16_t>(p, 1), P<float>(p, 2),
                                                                                      P<int16_t>(p, 3), z.n);
                   });
             });
  }
}

// --- point clouds ---------------------------------------------------------------

void pointcloud_rows(Rows& rows) {
  for (bool floats : {true, false}) {
    add_twin(rows, floats ? "phase_to_depth_float" : "phase_to_depth_int16",
             floats ? "depth = phase x scale (float32 depth units per count); phases -32767..-32765 become -1, -2, -3."
                    : "depth = (phase x scale) >> 15 (int16 scale in depth units per turn); phases -32767..-32765 "
                      "become 32001..32003.",
             [floats](const std::string& name, bool simd) {
               std::vector<int> alias = floats ? std::vector<int>{1} : std::vector<int>{0, 1};
               return Row(name, "").a("phase").a("scale").a("depth").may_alias(alias).count_of(0).call(
                   [floats, simd](void* const* p, const Value*, const Size& z) {
                     if (floats)
                       (simd ? tofkern_phase_to_depth_float_simd
                             : tofkern_phase_to_depth_float_scalar)(P<int16_t>(p, 0), P<float>(p, 1), P<float>(p, 2),
                                                                    z.n);
                     else
                       (simd ? tofkern_phase_to_depth_int16_simd
                             : tofkern_phase_to_depth_int16_scalar)(P<int16_t>(p, 0), P<int16_t>(p, 1),
                                                                    P<int16_t>(p, 2), z.n);
                   });
             });
  }
  for (bool floats : {true, false}) {
    add_twin(rows, floats ? "phase_to_vertices_float" : "phase_to_vertices_int16",
             floats ? "Vertices (..., 3) float32 x, y, z = phase x the vector field's factors (3 planes); phases "
                      "-32767..-32765 give (0, 0, -1/-2/-3)."
                    : "Vertices (..., 3) int16 = (factor x phase) >> 15; codes give (0, 0, 32001..32003).",
             [floats](const std::string& name, bool simd) {
               return Row(name, "")
                   .a("phase")
                   .a("vectors")
                   .a("vertices", OutShape::trailing, 3)
                   .count_of(0)
                   .call([floats, simd](void* const* p, const Value*, const Size& z) {
                     if (floats)
                       (simd ? tofkern_phase_to_vertices_float_simd
                             : tofkern_phase_to_vertices_float_scalar)(P<int16_t>(p, 0), P<float>(p, 1), P<float>(p, 2),
                                                                       z.n);
                     else
                       (simd ? tofkern_phase_to_vertices_int16_simd
                             : tofkern_phase_to_vertices_int16_scalar)(P<int16_t>(p, 0), P<int16_t>(p, 1),
                                                                       P<int16_t>(p, 2), z.n);
                   });
             });
  }
  for (bool floats : {true, false}) {
    add_twin(rows, floats ? "phase_to_planar_vertices_float" : "phase_to_planar_vertices_int16",
             "The same vertices as three planes X, Y, Z (3, ...).", [floats](const std::string& name, bool simd) {
               return Row(name, "")
                   .a("phase")
                   .a("vectors")
                   .a("vertices", OutShape::planes3)
                   .count_of(0)
                   .call([floats, simd](void* const* p, const Value*, const Size& z) {
                     if (floats)
                       (simd ? tofkern_phase_to_planar_vertices_float_simd
                             : tofkern_phase_to_planar_vertices_float_scalar)(P<int16_t>(p, 0), P<float>(p, 1),
                                                                              P<float>(p, 2), z.n);
                     else
                       (simd ? tofkern_phase_to_planar_vertices_int16_simd
                             : tofkern_phase_to_planar_vertices_int16_scalar)(P<int16_t>(p, 0), P<int16_t>(p, 1),
                                                                              P<int16_t>(p, 2), z.n);
                   });
             });
  }
  rows.push_back(Row("phase_to_planar_vertices_int16_with_offset_scalar",
                     "Planar int16 vertices for a vector field built with `z_offset`: the Z plane minus z_offset "
                     "(codes unchanged).")
                     .a("phase")
                     .a("vectors")
                     .a("vertices", OutShape::planes3)
                     .s("z_offset", SType::i16)
                     .count_of(0)
                     .call([](void* const* p, const Value* s, const Size& z) {
                       tofkern_phase_to_planar_vertices_int16_with_offset_scalar(P<int16_t>(p, 0), P<int16_t>(p, 1),
                                                                                 P<int16_t>(p, 2), z.n, I16(s, 0));
                     }));
}

// --- geometry -------------------------------------------------------------------

void geometry_rows(Rows& rows) {
  using ProjectionFn = void (*)(float*, const tofkern_intrinsics*, uint64_t, uint64_t);
  struct Pr {
    const char* name;
    ProjectionFn fn;
    const char* summary;
  };
  const Pr projections[] = {
      {"radial_to_cartesian_projection_estimate_scalar", tofkern_radial_to_cartesian_projection_estimate_scalar,
       "Projection (height, width, 2) float32: the undistorted (x, y) on the plane z = 1 of every pixel's ray, "
       "inverting the pinhole model of `intrinsics` (11 float32: width, height, fx, fy, cx, cy, k1, k2, k3, p1, "
       "p2) in double precision."},
      {"radial_to_cartesian_projection_estimate_fisheye_scalar",
       tofkern_radial_to_cartesian_projection_estimate_fisheye_scalar,
       "Projection (height, width, 2) float32 inverting the fisheye model (k1 k2 k3)."},
      {"radial_to_cartesian_projection_fisheye_scalar", tofkern_radial_to_cartesian_projection_fisheye_scalar,
       "Projection (height, width, 2) float32 applying the fisheye model forward once."},
  };
  for (const Pr& e : projections) {
    rows.push_back(Row(e.name, e.summary)
                       .a("projection", OutShape::trailing, 2)
                       .a("intrinsics")
                       .s("width", SType::u64)
                       .s("height", SType::u64)
                       .image_params()
                       .call([e](void* const* p, const Value*, const Size& z) {
                         e.fn(P<float>(p, 0), static_cast<const tofkern_intrinsics*>(p[1]), z.w, z.h);
                       }));
  }
  rows.push_back(Row("radial_to_cartesian_vector_field_float_scalar",
                     "Vector field (3, ...) float32 from a projection (..., 2) and the range R of one turn: "
                     "(x, y, 1) R / (32768 n), n = |(x, y, 1)|.")
                     .a("projection")
                     .a("vectors", OutShape::planes3)
                     .s("range", SType::f32)
                     .count_of(0)
                     .call([](void* const* p, const Value* s, const Size& z) {
                       tofkern_radial_to_cartesian_vector_field_float_scalar(P<float>(p, 0), P<float>(p, 1), s[0].f,
                                                                             z.n);
                     }));
  rows.push_back(Row("radial_to_cartesian_vector_field_int16_scalar",
                     "Vector field (3, ...) int16: (x, y, 1) 1000 R / n, truncated and wrapped to 16 bits.")
                     .a("projection")
                     .a("vectors", OutShape::planes3)
                     .s("range", SType::f32)
                     .count_of(0)
                     .call([](void* const* p, const Value* s, const Size& z) {
                       tofkern_radial_to_cartesian_vector_field_int16_scalar(P<float>(p, 0), P<int16_t>(p, 1), s[0].f,
                                                                             z.n);
                     }));
  rows.push_back(Row("radial_to_cartesian_vector_field_int16_with_offset_scalar",
                     "Int16 vector field whose Z plane holds Z minus `z_offset`.")
                     .a("projection")
                     .a("vectors", OutShape::planes3)
                     .s("range", SType::f32)
                     .s("z_offset", SType::i16)
                     .count_of(0)
                     .call([](void* const* p, const Value* s, const Size& z) {
                       tofkern_radial_to_cartesian_vector_field_int16_with_offset_scalar(P<float>(p, 0),
                                                                                         P<int16_t>(p, 1), s[0].f, z.n,
                                                                                         I16(s, 1));
                     }));
  rows.push_back(Row("rotation_mapping_scalar",
                     "Direction factors (3, ...) float32: the 3x3 row-major `rotation` (9 float32) times (x, y, 1) of "
                     "every pixel of the projection (..., 2).")
                     .a("projection")
                     .a("directions", OutShape::planes3)
                     .a("rotation")
                     .count_of(0)
                     .call([](void* const* p, const Value*, const Size& z) {
                       tofkern_rotation_mapping_scalar(P<float>(p, 0), P<float>(p, 1), P<float>(p, 2), z.n);
                     }));
}

// --- registration -----------------------------------------------------------------

void registration_rows(Rows& rows) {
  for (bool simd : {false, true}) {
    for (bool floats : {true, false}) {
      const std::string name = std::string(floats ? "depth_float_to_uv_float" : "depth_int16_to_uv_float") +
                               (simd ? "_simd" : "_scalar");
      rows.push_back(Row(name, floats ? "Normalised (u, v) (height, width, 2) float32 in a second camera for every "
                                        "pixel of a float32 depth image (height, width): point = depth x direction "
                                        "(3 planes) + translation, projected with `intrinsics` (11 float32) and "
                                        "divided by its image size; `extrinsics` 12 float32 (rotation, unused here, "
                                        "and translation). Invalid depth (below 0) or outside [0, 1): -3.4028235e38."
                                      : "The same from an int16 depth image in millimetres (above 32000 as "
                                        "unsigned: invalid).")
                         .a("depth")
                         .a("directions")
                         .a("uv", OutShape::trailing, 2)
                         .a("extrinsics")
                         .a("intrinsics")
                         .image_of(0)
                         .call([simd, floats](void* const* p, const Value*, const Size& z) {
                           const auto* ex = static_cast<const tofkern_extrinsics*>(p[3]);
                           const auto* in = static_cast<const tofkern_intrinsics*>(p[4]);
                           if (floats)
                             (simd ? tofkern_depth_float_to_uv_float_simd
                                   : tofkern_depth_float_to_uv_float_scalar)(P<float>(p, 0), P<float>(p, 1),
                                                                             P<float>(p, 2), ex, in, z.w, z.h);
                           else
                             (simd ? tofkern_depth_int16_to_uv_float_simd
                                   : tofkern_depth_int16_to_uv_float_scalar)(P<int16_t>(p, 0), P<float>(p, 1),
                                                                             P<float>(p, 2), ex, in, z.w, z.h);
                         }));
    }
  }
}

void image_rows(Rows& rows) {
  for (bool simd : {false, true}) {
    rows.push_back(Row(simd ? "mirror_16bpp_simd" : "mirror_16bpp_scalar",
                       "Left-to-right mirror of a (height, width) uint16 image: dst[r, j] = src[r, width - 1 - j]; "
                       "`out` may be `src`.")
                       .a("src")
                       .a("dst")
                       .may_alias({0})
                       .image_of(0)
                       .call([simd](void* const* p, const Value*, const Size& z) {
                         (simd ? tofkern_mirror_16bpp_simd : tofkern_mirror_16bpp_scalar)(P<uint16_t>(p, 0),
                                                                                          P<uint16_t>(p, 1), z.w, z.h);
                       }));
  }
}

const Rows& all_rows() {
  // Built on the first call and kept for the life of the process. The bound functions hold
  // pointers to the elements, so the list must not be changed or moved afterwards.
  static const Rows rows = [] {
    Rows r;
    decode_rows(r);
    stream_rows(r);
    binning_rows(r);
    phase_rows(r);
    correction_rows(r);
    pointcloud_rows(r);
    geometry_rows(r);
    registration_rows(r);
    image_rows(r);
    return r;
  }();
  return rows;
}

// ---------------------------------------------------------------------------
// The generic caller.

struct FreeDeleter {
  // The blocks come from std::aligned_alloc, which must be paired with std::free and not with
  // delete.
  void operator()(void* p) const { std::free(p); }
};
using Memory = std::unique_ptr<uint8_t, FreeDeleter>;

// Rounds up to a multiple of `to`: 100 to the next 64 is (100 + 63) / 64 * 64 = 128. `to` must not
// be 0.
size_t round_up(size_t v, size_t to) { return (v + to - 1) / to * to; }

Memory allocate(size_t bytes) {
  // Keeps the total a multiple of the 64-byte alignment, as aligned_alloc expects, and adds 64
  // spare bytes: 100 bytes become 192. A request for 0 bytes still yields a real block of 64.
  const size_t total = round_up(bytes, 64) + 64;
  void* p = std::aligned_alloc(64, total);
  if (!p) throw std::bad_alloc();
  // The zeros make whatever lies behind the copied samples defined, so blocks that run over the
  // end of a plane read 0 and results do not depend on old memory.
  std::memset(p, 0, total);
  return Memory(static_cast<uint8_t*>(p));
}

// A numpy array over its own 64-byte aligned, zero-filled allocation with room
// for whole blocks past its end, so that a simd call can write it in place.
py::array allocate_array(DType dt, const std::vector<py::ssize_t>& shape, size_t touch_elements) {
  size_t elements = 1;
  for (py::ssize_t d : shape) elements *= static_cast<size_t>(d);
  // `touch_elements` may exceed the product of the shape. The surplus stays invisible to Python,
  // because the shape alone decides what the array shows.
  const size_t bytes = std::max(elements, touch_elements) * item_size(dt);
  Memory memory = allocate(bytes);
  uint8_t* data = memory.release();
  // Ownership passes from the unique pointer to the capsule, which frees the block once the last
  // array that refers to it is gone.
  py::capsule owner(data, [](void* p) { std::free(p); });
  // Giving numpy an owner makes it use `data` without a copy. The empty strides stand for a plain
  // C-contiguous layout.
  return py::array(numpy_dtype(dt), shape, {}, data, owner);
}

std::string shape_text(const py::array& a) {
  std::string s = "(";
  // Writes the shape as Python prints a tuple, so a 1-D shape gets the trailing comma: (5,).
  for (py::ssize_t k = 0; k < a.ndim(); ++k)
    s += (k ? ", " : "") + std::to_string(a.shape(k)) + (a.ndim() == 1 ? "," : "");
  return s + ")";
}

py::array checked_array(const py::handle& value, const Array& wanted) {
  // Lists and other sequences are refused instead of converted: the conversion would be a hidden
  // copy, and for an output the results would end up in that copy.
  if (!py::isinstance<py::array>(value))
    throw py::type_error(wanted.name + ": expected a numpy array of " + dtype_name(wanted.dt) + ", got " +
                         std::string(py::str(py::type::handle_of(value).attr("__name__"))));
  py::array a = py::reinterpret_borrow<py::array>(value);
  // Compares by identity, which works because numpy keeps one object for each built-in native
  // dtype. A byte-swapped int16 array has a different one and is refused.
  if (!a.dtype().is(numpy_dtype(wanted.dt)))
    throw py::type_error(wanted.name + ": expected dtype " + dtype_name(wanted.dt) + ", got " +
                         std::string(py::str(a.dtype())));
  // invoke treats an array as one run of size() elements, which holds for C-contiguous data alone;
  // a slice such as a[::2] would be read with the wrong spacing.
  if (!(a.flags() & py::array::c_style))
    throw py::value_error(wanted.name + ": the array must be C-contiguous (np.ascontiguousarray)");
  if (wanted.out && !a.writeable()) throw py::value_error(wanted.name + ": the output array is read-only");
  // Together with the whole-pixel test in invoke, this means that a size taken from an array is at
  // least one pixel.
  if (a.size() == 0) throw py::value_error(wanted.name + ": the array is empty");
  return a;
}

// Converts a Python integer or anything with __index__, such as a numpy integer, to int64. Floats
// are refused because they have no __index__, and bool is refused although it is a subclass of
// int.
int64_t int_value(const py::handle& v, const std::string& name) {
  if (py::isinstance<py::bool_>(v) || !py::isinstance<py::int_>(v)) {
    // numpy integers convert through __index__.
    if (!py::hasattr(v, "__index__") || py::isinstance<py::bool_>(v))
      throw py::type_error(name + ": expected an integer, got " +
                           std::string(py::str(py::type::handle_of(v).attr("__name__"))));
  }
  // PyNumber_Index returns a new reference, or null with a Python error set. Stealing takes over
  // that reference, and the next line passes the error on.
  py::int_ i = py::reinterpret_steal<py::int_>(PyNumber_Index(v.ptr()));
  if (!i) throw py::error_already_set();
  int overflow = 0;
  // Reports a value outside int64 through the flag without raising a Python error, so the message
  // below can name the argument.
  const long long r = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
  if (overflow) throw py::value_error(name + ": the integer is out of range");
  return r;
}

// Converts one argument and stores it in the union member that belongs to its type. Failures are
// reported under the argument's own name.
Value scalar_value(const py::handle& v, const Scalar& wanted) {
  Value out{};
  switch (wanted.type) {
    case SType::i16: {
      const int64_t x = int_value(v, wanted.name);
      if (x < -32768 || x > 32767)
        throw py::value_error(wanted.name + ": must lie in -32768..32767, got " + std::to_string(x));
      // Stored at full width in i; the call narrows it with I16.
      out.i = x;
      break;
    }
    case SType::u64: {
      // The value travels through int64, so the largest accepted number is 2^63 - 1, although the
      // slot is unsigned.
      const int64_t x = int_value(v, wanted.name);
      if (x < 0) throw py::value_error(wanted.name + ": must not be negative, got " + std::to_string(x));
      out.u = static_cast<uint64_t>(x);
      break;
    }
    case SType::f32: {
      if (!PyFloat_Check(v.ptr()) && !PyLong_Check(v.ptr()) && !py::hasattr(v, "__float__"))
        throw py::type_error(wanted.name + ": expected a number");
      // A bool passes the test above because it is a Python int, so it needs a refusal of its own.
      if (py::isinstance<py::bool_>(v)) throw py::type_error(wanted.name + ": expected a number, got bool");
      out.f = static_cast<float>(py::cast<double>(v));
      break;
    }
    case SType::light: {
      if (!py::isinstance<py::sequence>(v) && !py::isinstance<py::array>(v))
        throw py::type_error(wanted.name + ": expected three numbers (x, y, z)");
      py::sequence s = py::reinterpret_borrow<py::sequence>(v);
      if (py::len(s) != 3) throw py::value_error(wanted.name + ": expected three numbers (x, y, z)");
      // Each entry is checked separately, so a list such as [0.1, True, 0] fails at its second
      // entry. The order x, y, z is kept.
      for (int k = 0; k < 3; ++k) {
        py::object e = s[k];
        if (py::isinstance<py::bool_>(e) || !py::hasattr(e, "__float__"))
          throw py::type_error(wanted.name + ": expected three numbers (x, y, z)");
        out.light[k] = static_cast<float>(py::cast<double>(e));
      }
      break;
    }
  }
  return out;
}

// The pixel grid of an array: its shape without the plane axis in front
// ((4, H, W) quads) and the elements of a pixel behind ((H, W, 2)); a flat
// grid when the shape says nothing more.
std::vector<py::ssize_t> pixel_shape_of(const py::array& a, const Array& wanted, uint64_t n) {
  std::vector<py::ssize_t> s(a.shape(), a.shape() + a.ndim());
  const size_t leading = wanted.planes;
  // Elements a pixel within one plane: 12 / 4 = 3 for three-byte quads. With a (4, 480, 640, 3)
  // array the front axis and then the back axis are dropped, which leaves (480, 640).
  const size_t trailing = wanted.per_pixel / leading;
  // An axis is removed just when it has the expected length and another one remains, so a flat
  // array keeps its single axis and falls to the product test below.
  if (leading > 1 && s.size() > 1 && static_cast<size_t>(s.front()) == leading) s.erase(s.begin());
  if (trailing > 1 && s.size() > 1 && static_cast<size_t>(s.back()) == trailing) s.pop_back();
  uint64_t product = 1;
  for (py::ssize_t d : s) product *= static_cast<uint64_t>(d);
  // The fallback for layouts that do not show the pixels. Three-byte quads of shape (12, 100)
  // match neither axis, their product 1200 is not the 100 pixels, and the grid becomes (100,).
  if (product != n) s = {static_cast<py::ssize_t>(n)};
  return s;
}

// How one array reaches the call: through the caller's memory, or through a block owned here that
// is released when invoke returns.
struct Staged {
  void* pointer = nullptr;
  // pointers[k] may point at this very member, so the Staged object must stay where it is until
  // the call is done.
  const void* planes[4] = {nullptr, nullptr, nullptr, nullptr};
  Memory memory;
  // Set when the call works on owned memory. For an output it means that the results still have to
  // be copied back.
  bool copy = false;
  size_t plane_stride = 0;  // bytes, for staged separate planes
};

bool ranges_overlap(const py::array& a, const py::array& b) {
  const auto* a0 = static_cast<const uint8_t*>(a.data());
  const auto* b0 = static_cast<const uint8_t*>(b.data());
  // Half-open byte ranges: two arrays that merely touch, one ending where the other begins, do not
  // overlap. Comparing ranges is enough because the arrays are C-contiguous.
  return a0 < b0 + b.nbytes() && b0 < a0 + a.nbytes();
}
bool same_range(const py::array& a, const py::array& b) { return a.data() == b.data() && a.nbytes() == b.nbytes(); }

py::object invoke(const Export& e, py::args args, py::kwargs kwargs) {
  // Positional parameters: the inputs and the scalars, in the C order.
  std::vector<std::pair<bool, int>> positional;
  std::vector<std::string> names;
  for (const auto& p : e.params) {
    if (p.first && e.arrays[p.second].out) continue;
    positional.push_back(p);
    names.push_back(p.first ? e.arrays[p.second].name : e.scalars[p.second].name);
  }
  std::vector<py::object> given(positional.size());
  if (args.size() > positional.size())
    throw py::type_error(e.name + "() takes " + std::to_string(positional.size()) + " positional arguments, got " +
                         std::to_string(args.size()));
  for (size_t k = 0; k < args.size(); ++k) given[k] = args[k];
  py::object out_arg = py::none();
  for (auto item : kwargs) {
    const std::string key = py::cast<std::string>(item.first);
    if (key == "out") {
      out_arg = py::reinterpret_borrow<py::object>(item.second);
      continue;
    }
    size_t k = 0;
    while (k < names.size() && names[k] != key) ++k;
    if (k == names.size()) throw py::type_error(e.name + "() got an unexpected keyword argument '" + key + "'");
    if (given[k]) throw py::type_error(e.name + "() got multiple values for argument '" + key + "'");
    given[k] = py::reinterpret_borrow<py::object>(item.second);
  }

  std::vector<py::array> arrays(e.arrays.size());
  std::vector<Value> scalars(e.scalars.size());
  std::vector<bool> scalar_given(e.scalars.size(), false);
  for (size_t k = 0; k < positional.size(); ++k) {
    const auto [is_array, index] = positional[k];
    if (!given[k] || given[k].is_none()) {
      if (!is_array && e.scalars[index].optional) continue;
      throw py::type_error(e.name + "() missing argument '" + names[k] + "'");
    }
    if (is_array)
      arrays[index] = checked_array(given[k], e.arrays[index]);
    else {
      scalars[index] = scalar_value(given[k], e.scalars[index]);
      scalar_given[index] = true;
    }
  }

  // The size of the call.
  Size z;
  std::vector<py::ssize_t> pixels;
  switch (e.size_from) {
    case SizeFrom::count_of: {
      const Array& wanted = e.arrays[e.size_arg];
      const py::array& a = arrays[e.size_arg];
      if (static_cast<size_t>(a.size()) % wanted.per_pixel != 0)
        throw py::value_error(wanted.name + ": " + std::to_string(a.size()) +
                              " elements are no whole number of pixels of " + std::to_string(wanted.per_pixel) +
                              " elements");
      z.n = static_cast<uint64_t>(a.size()) / wanted.per_pixel;
      pixels = pixel_shape_of(a, wanted, z.n);
      break;
    }
    case SizeFrom::stream_count: {
      const py::array& a = arrays[0];
      if (!scalar_given[e.size_arg]) scalars[e.size_arg].u = static_cast<uint64_t>(a.size()) / 2;
      z.n = scalars[e.size_arg].u;
      if (z.n == 0) throw py::value_error("count: must be positive");
      pixels = {static_cast<py::ssize_t>(z.n)};
      break;
    }
    case SizeFrom::image_of: {
      const py::array& a = arrays[e.size_arg];
      if (a.ndim() != 2)
        throw py::value_error(e.arrays[e.size_arg].name + ": expected a 2-D (height, width) image, got shape " +
                              shape_text(a));
      z.h = static_cast<uint64_t>(a.shape(0));
      z.w = static_cast<uint64_t>(a.shape(1));
      z.n = z.w * z.h;
      pixels = {a.shape(0), a.shape(1)};
      break;
    }
    case SizeFrom::image_params: {
      int w = -1, h = -1;
      for (size_t k = 0; k < e.scalars.size(); ++k) {
        if (e.scalars[k].name == "width") w = static_cast<int>(k);
        if (e.scalars[k].name == "height") h = static_cast<int>(k);
      }
      z.w = scalars[w].u;
      z.h = scalars[h].u;
      if (z.w == 0) throw py::value_error("width: must be positive");
      if (z.h == 0) throw py::value_error("height: must be positive");
      if (z.w > (uint64_t{1} << 24) || z.h > (uint64_t{1} << 24) || z.w * z.h > (uint64_t{1} << 32))
        throw py::value_error("width, height: the image is too large");
      z.n = z.w * z.h;
      pixels = {static_cast<py::ssize_t>(z.h), static_cast<py::ssize_t>(z.w)};
      break;
    }
    case SizeFrom::none:
      break;
  }

  for (size_t k = 0; k < e.arrays.size(); ++k) {
    const Array& wanted = e.arrays[k];
    if (wanted.out) continue;
    const uint64_t size = static_cast<uint64_t>(arrays[k].size()), lo = wanted.user_min(z), hi = wanted.user_max(z);
    if (size < lo || size > hi)
      throw py::value_error(wanted.name + ": expected " +
                            (lo == hi ? std::to_string(lo) : std::to_string(lo) + ".." + std::to_string(hi)) +
                            " elements, got " + std::to_string(size) + " (shape " + shape_text(arrays[k]) + ")");
  }
  if (e.check) e.check(scalars.data(), z);

  // Outputs: given through out= (checked) or allocated.
  std::vector<int> outputs;
  for (size_t k = 0; k < e.arrays.size(); ++k)
    if (e.arrays[k].out) outputs.push_back(static_cast<int>(k));
  std::vector<py::object> out_given(outputs.size());
  if (!out_arg.is_none()) {
    if (outputs.size() == 1 && !py::isinstance<py::tuple>(out_arg) && !py::isinstance<py::list>(out_arg)) {
      out_given[0] = out_arg;
    } else {
      if (!py::isinstance<py::tuple>(out_arg) && !py::isinstance<py::list>(out_arg))
        throw py::type_error("out: expected a tuple of " + std::to_string(outputs.size()) + " arrays or None");
      py::sequence s = py::reinterpret_borrow<py::sequence>(out_arg);
      if (py::len(s) != outputs.size())
        throw py::value_error("out: expected " + std::to_string(outputs.size()) + " entries, got " +
                              std::to_string(py::len(s)));
      for (size_t k = 0; k < outputs.size(); ++k) out_given[k] = s[k];
    }
  }
  for (size_t j = 0; j < outputs.size(); ++j) {
    const int k = outputs[j];
    const Array& wanted = e.arrays[k];
    const uint64_t expected = wanted.user_min(z);
    if (out_given[j] && !out_given[j].is_none()) {
      arrays[k] = checked_array(out_given[j], wanted);
      if (static_cast<uint64_t>(arrays[k].size()) != expected)
        throw py::value_error(wanted.name + ": the output needs " + std::to_string(expected) + " elements, got " +
                              std::to_string(arrays[k].size()) + " (shape " + shape_text(arrays[k]) + ")");
    } else {
      std::vector<py::ssize_t> shape;
      switch (wanted.shape) {
        case OutShape::pixels:
          shape = pixels;
          break;
        case OutShape::planes3:
          shape = pixels;
          shape.insert(shape.begin(), 3);
          break;
        case OutShape::trailing:
          shape = pixels;
          shape.push_back(static_cast<py::ssize_t>(wanted.trailing));
          break;
        case OutShape::fixed:
          shape = {static_cast<py::ssize_t>(wanted.fixed)};
          break;
      }
      arrays[k] = allocate_array(wanted.dt, shape, wanted.touch(z));
    }
  }
  // An output may be the very buffer of an input where the export allows it;
  // any other overlap is refused.
  for (size_t j = 0; j < outputs.size(); ++j) {
    const int k = outputs[j];
    const Array& wanted = e.arrays[k];
    for (size_t m = 0; m < e.arrays.size(); ++m) {
      if (static_cast<int>(m) == k || !ranges_overlap(arrays[k], arrays[m])) continue;
      const bool allowed = !e.arrays[m].out && same_range(arrays[k], arrays[m]) &&
                           std::find(wanted.may_alias.begin(), wanted.may_alias.end(), static_cast<int>(m)) !=
                               wanted.may_alias.end();
      if (!allowed)
        throw py::value_error(wanted.name + ": the output overlaps '" + e.arrays[m].name + "'" +
                              (e.arrays[m].out ? "" : "; use a separate array"));
    }
  }

  // Every buffer as the call needs it: the caller's memory where it is aligned
  // and long enough for whole blocks, else a padded, aligned copy.
  std::vector<Staged> staged(e.arrays.size());
  std::vector<void*> pointers(e.arrays.size());
  {
    py::gil_scoped_release release;
    for (size_t k = 0; k < e.arrays.size(); ++k) {
      const Array& wanted = e.arrays[k];
      const py::array& a = arrays[k];
      Staged& s = staged[k];
      auto* base = static_cast<uint8_t*>(const_cast<void*>(a.data()));
      const size_t isz = item_size(wanted.dt), size = static_cast<size_t>(a.size());
      // numpy arrays need not be aligned to their own element size; the C code does.
      const size_t align = std::max(wanted.align(), isz);
      if (wanted.separate) {
        const size_t pu = wanted.plane_user(z), pt = wanted.touch(z);
        bool fits = (wanted.planes - 1) * pu + pt <= size;
        for (size_t j = 0; j < wanted.planes; ++j)
          fits = fits && reinterpret_cast<uintptr_t>(base + j * pu * isz) % std::max(wanted.align(j), isz) == 0;
        if (fits) {
          for (size_t j = 0; j < wanted.planes; ++j) s.planes[j] = base + j * pu * isz;
        } else {
          s.plane_stride = round_up(pt * isz, 64);
          s.memory = allocate(s.plane_stride * wanted.planes);
          for (size_t j = 0; j < wanted.planes; ++j) {
            std::memcpy(s.memory.get() + j * s.plane_stride, base + j * pu * isz, pu * isz);
            s.planes[j] = s.memory.get() + j * s.plane_stride;
          }
          s.copy = true;
        }
        pointers[k] = s.planes;
        continue;
      }
      const size_t touch = wanted.touch(z);
      if (reinterpret_cast<uintptr_t>(base) % align == 0 && touch <= size) {
        s.pointer = base;
      } else {
        // Outputs too: entries the call leaves alone keep what the array held.
        s.memory = allocate(std::max(touch, size) * isz);
        std::memcpy(s.memory.get(), base, size * isz);
        s.pointer = s.memory.get();
        s.copy = true;
      }
      pointers[k] = s.pointer;
    }
    // An input staged apart from the output that is its very buffer: the
    // output's copy starts as the input's, and both point at it.
    for (int k : outputs) {
      for (size_t m = 0; m < e.arrays.size(); ++m) {
        if (e.arrays[m].out || !same_range(arrays[k], arrays[m])) continue;
        if (staged[k].copy || staged[m].copy) {
          // Give the call one buffer for both, as the caller did.
          if (!staged[k].copy) {
            const size_t isz = item_size(e.arrays[k].dt);
            staged[k].memory = allocate(std::max(e.arrays[k].touch(z), static_cast<size_t>(arrays[k].size())) * isz);
            std::memcpy(staged[k].memory.get(), arrays[k].data(), static_cast<size_t>(arrays[k].nbytes()));
            staged[k].pointer = staged[k].memory.get();
            staged[k].copy = true;
          }
          pointers[m] = staged[k].pointer;
          pointers[k] = staged[k].pointer;
        }
      }
    }
    e.call(pointers.data(), scalars.data(), z);
    for (int k : outputs) {
      if (!staged[k].copy) continue;
      std::memcpy(const_cast<void*>(arrays[k].data()), staged[k].pointer, static_cast<size_t>(arrays[k].nbytes()));
    }
  }

  if (outputs.size() == 1) return arrays[outputs[0]];
  py::tuple result(outputs.size());
  for (size_t j = 0; j < outputs.size(); ++j) result[j] = arrays[outputs[j]];
  return result;
}

// Builds the Python signature, for example "i_and_q_binning_scalar(i, q, factor, *, out=None)". It
// skips outputs just as invoke does, so the text shows the order in which arguments are really
// bound.
std::string signature_of(const Export& e) {
  std::string s = e.name + "(";
  bool first = true;
  for (const auto& p : e.params) {
    if (p.first && e.arrays[p.second].out) continue;
    s += first ? "" : ", ";
    first = false;
    if (p.first)
      s += e.arrays[p.second].name;
    else
      s += e.scalars[p.second].name + (e.scalars[p.second].optional ? "=None" : "");
  }
  // A row without inputs gets no leading comma: "(*, out=None)".
  s += std::string(first ? "" : ", ") + "*, out=None)";
  return s;
}

std::string extent_text(const Array& a) {
  // Covers a fixed input whose bounds differ, such as the parallax intrinsics, which reads "6..11
  // elements". An empty Size will do because fixed extents ignore it.
  if (a.shape == OutShape::fixed && !a.out && a.user_min(Size{}) != a.user_max(Size{}))
    return std::to_string(a.user_min(Size{})) + ".." + std::to_string(a.user_max(Size{})) + " elements";
  if (a.shape == OutShape::fixed) return std::to_string(a.fixed) + " elements";
  // An empty text tells doc_of to describe the shape from the planes and the elements a pixel
  // instead.
  return "";
}

// Puts the docstring together from the row alone: signature, summary, inputs and scalars in C
// order, the out argument, and then the outputs.
std::string doc_of(const Export& e) {
  std::string d = signature_of(e) + "\n\n" + e.summary + "\n\nParameters\n----------\n";
  for (const auto& p : e.params) {
    if (p.first) {
      const Array& a = e.arrays[p.second];
      if (a.out) continue;
      d += a.name + " : numpy.ndarray of " + dtype_name(a.dt);
      const std::string ext = extent_text(a);
      if (!ext.empty())
        d += ", " + ext;
      else if (a.per_pixel > 1) {
        // Three-byte quads have 12 elements a pixel in 4 planes, so units is 3 and the text reads
        // "4 planes, shape (4, H, W, 3)". A projection has one plane and two units and reads
        // "shape (H, W, 2)".
        const size_t units = a.per_pixel / a.planes;
        const std::string trail = units > 1 ? ", " + std::to_string(units) : "";
        if (a.planes > 1)
          d += ", " + std::to_string(a.planes) + " planes, shape (" + std::to_string(a.planes) + ", H, W" + trail + ")";
        else
          d += ", shape (H, W" + trail + ")";
      } else if (e.size_from == SizeFrom::image_of)
        d += ", (height, width)";
      else if (e.size_from == SizeFrom::stream_count)
        d += ", a stream of blocks of 16 elements";
      d += "\n";
    } else {
      const Scalar& s = e.scalars[p.second];
      // The type text mirrors what scalar_value accepts, so a change of the limits there needs the
      // same change here.
      d += s.name + " : " +
           (s.type == SType::i16   ? "int, -32768..32767"
            : s.type == SType::u64 ? "int, >= 0"
            : s.type == SType::f32 ? "float (float32)"
                                   : "three floats (x, y, z)") +
           (s.optional ? ", optional" : "") + "\n";
    }
  }
  d += "out : numpy.ndarray or tuple of them, optional\n    Writable C-contiguous arrays of the dtype and size below; "
       "allocated when not given.\n\nReturns\n-------\n";
  for (const Array& a : e.arrays) {
    if (!a.out) continue;
    d += a.name + " : numpy.ndarray of " + dtype_name(a.dt);
    switch (a.shape) {
      case OutShape::pixels:
        d += ", one element a pixel";
        break;
      case OutShape::planes3:
        d += ", shape (3, ...): planes X, Y, Z";
        break;
      case OutShape::trailing:
        d += ", shape (..., " + std::to_string(a.trailing) + ")";
        break;
      case OutShape::fixed:
        d += ", " + std::to_string(a.fixed) + " elements";
        break;
    }
    d += "\n";
  }
  d += "\nArrays that do not meet the call's alignment or block padding are copied into aligned, padded buffers; "
       "the call runs without the GIL.";
  return d;
}

}  // namespace

// Binds a function for each row, all through the same invoke, and publishes the data for the stubs
// beside them.
void add_kernels(py::module_& m) {
  // The docstrings start with the real signature.
  py::options options;
  // Otherwise pybind11 would put its own generic (*args, **kwargs) signature at the top of each
  // docstring. The setting ends when `options` goes out of scope.
  options.disable_function_signatures();
  py::dict signatures;
  py::list names;
  for (const Export& e : all_rows()) {
    // The bound function keeps this pointer instead of a copy of the row, which works because
    // all_rows returns a static list.
    const Export* row = &e;
    m.def(
        e.name.c_str(),
        [row](py::args args, py::kwargs kwargs) { return invoke(*row, std::move(args), std::move(kwargs)); },
        doc_of(e).c_str());
    // What the stub generator writes for this function.
    py::list inputs, outs;
    // Each parameter becomes a tuple of name, kind and whether it is optional; arrays are entered
    // as not optional. Inputs and scalars share one list in positional order, and outputs go into
    // the other.
    for (const auto& p : e.params) {
      if (p.first) {
        const Array& a = e.arrays[p.second];
        (a.out ? outs : inputs).append(py::make_tuple(a.name, a.out ? "array" : "array", false));
      } else {
        const Scalar& s = e.scalars[p.second];
        inputs.append(py::make_tuple(s.name,
                                     s.type == SType::f32     ? "float"
                                     : s.type == SType::light ? "light"
                                                              : "int",
                                     s.optional));
      }
    }
    // Keyed by the export's name without the tofkern_ prefix, the same name under which the
    // function is bound.
    signatures[py::str(e.name)] = py::make_tuple(inputs, outs, e.summary);
    names.append(e.name);
  }
  m.attr("_signatures") = signatures;
  // Limits a star import of the module to the bound exports.
  m.attr("__all__") = names;
}

}  // namespace tofkern_python
