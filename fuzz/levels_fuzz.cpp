// The x86-64 simd levels under fuzzing: every AVX2 and AVX-512 body against
// the SSE4.1 body of its export, byte for byte, padding lanes included, on
// fuzzed planes, counts and output offsets (the wide bodies' heads). Levels
// the processor lacks are left out; scalar against simd is the subsystem
// targets' job.
#include <cstdint>
#include <cstring>
#include <vector>

#include "binning/binning_levels.h"
#include "common/simd_level.h"
#include "correction/correction_levels.h"
#include "decode/decode_levels.h"
#include "fuzz_support.h"
#include "image/image_levels.h"
#include "phase/phase_levels.h"
#include "pointcloud/pointcloud_levels.h"
#include "registration/registration_levels.h"
#include "tofkern.h"

using namespace tofkern_fuzz;
using tofkern::x86::Level;

namespace {

// The list is in rising order and leaves out SSE4.1, since that level is the reference. Callers
// rely on the position: the body for levels[k] writes output plane k + 1, and plane 0 belongs to
// SSE4.1. Each test uses >=, so a processor with AVX-512 gets both entries, and one without AVX2
// gets an empty list.
std::vector<Level> wide_levels() {
  std::vector<Level> levels;
  if (tofkern::x86::supported_level() >= Level::avx2) levels.push_back(Level::avx2);
  if (tofkern::x86::supported_level() >= Level::avx512) levels.push_back(Level::avx512);
  return levels;
}

// Picks the body that runs at a level, falling back to the next narrower one where an export has
// none: with avx512 null, Level::avx512 fails the first test, passes the second and gets the AVX2
// body. Level::sse41 passes neither test, so loops can fetch the reference through the same call.
// All three arguments must deduce the same Body, hence a missing body has to be a null pointer
// cast to the function type; a bare nullptr would not compile.
template <typename Body>
Body body_of(Level level, Body sse41, Body avx2, Body avx512) {
  if (level == Level::avx512 && avx512 != nullptr) return avx512;
  if (level >= Level::avx2 && avx2 != nullptr) return avx2;
  return sse41;
}

// Output planes of a padded count at a 16-byte offset, one per level, filled
// alike; same() compares every level's bytes with the SSE4.1 ones.
template <typename T>
struct Outputs {
  // Size in bytes of one plane, padding lanes included, so check() also sees what a body writes
  // behind the last counted element.
  size_t bytes;
  // Owning raw pointers: Exact can be neither copied nor moved, so a vector could not hold the
  // buffers themselves and grow.
  std::vector<Exact<T>*> planes;
  // Exact fills each new plane with 0xA5. A lane that no level writes therefore compares equal,
  // while a lane that one level writes and another leaves alone shows up as a difference, unless
  // the value written happens to be that same pattern.
  Outputs(size_t padded, size_t offset, size_t count) : bytes(padded * sizeof(T)) {
    for (size_t k = 0; k < count; ++k) planes.push_back(new Exact<T>(padded, offset));
  }
  // Frees the planes. A copy of an Outputs would share the pointers and free them twice, so
  // objects of this type must stay uncopied locals, as they are in the functions below.
  ~Outputs() {
    for (auto* p : planes) delete p;
  }
  T* at(size_t k) { return planes[k]->data(); }
  // Plane 0 is the reference, so the comparison starts at 1. With a padded count of 0 the planes
  // point into the page without access; bytes is then 0 and same_bytes() returns true before
  // reading anything.
  void check() {
    for (size_t k = 1; k < planes.size(); ++k) FUZZ_CHECK(same_bytes(at(0), at(k), bytes));
  }
};

using Levels = std::vector<Level>;

void phase_and_confidence(Input& in, const Levels& levels, size_t n, size_t offset) {
  namespace ph = tofkern::phase;
  // Bodies work in blocks of 8 elements, so buffers are sized to whole blocks while the call still
  // gets the true n: 13 gives (12 / 8 + 1) * 8 = 16, 16 stays 16, and 0 stays 0.
  const size_t padded = whole(n, 8);
  // The inputs start 0 to 14 bytes past a 64-byte boundary in steps of one element, each plane
  // with its own draw, so loads have to cope with addresses that are aligned for int16 only.
  Exact<int16_t> i(padded, 2 * in.upto(7)), q(padded, 2 * in.upto(7));
  in.fill(i.data(), padded);
  in.fill(q.data(), padded);
  const int16_t threshold = in.i16();
  // The confidence plane sits 16 bytes further round the 64-byte boundary than the phase plane:
  // offsets 0, 16, 32 and 48 become 16, 32, 48 and 0. The two outputs thus never share an
  // alignment, and a head that aligns one of them leaves the other unaligned for 64-byte stores.
  Outputs<int16_t> phase(padded, offset, levels.size() + 1), conf(padded, (offset + 16) % 64, levels.size() + 1);
  ph::i_and_q_to_phase_and_confidence_sse41(i.data(), q.data(), phase.at(0), conf.at(0), threshold, n);
  for (size_t k = 0; k < levels.size(); ++k)
    body_of(levels[k], &ph::i_and_q_to_phase_and_confidence_sse41, &ph::i_and_q_to_phase_and_confidence_avx2,
            &ph::i_and_q_to_phase_and_confidence_avx512)(i.data(), q.data(), phase.at(k + 1), conf.at(k + 1), threshold,
                                                         n);
  phase.check();
  conf.check();
}

void cyclic(Input& in, const Levels& levels, size_t n, size_t offset) {
  namespace co = tofkern::correction;
  const size_t padded = whole(n, 8);
  Exact<int16_t> p(padded, 2 * in.upto(7));
  in.fill(p.data(), padded);
  float c[4];
  // Each coefficient spends one byte on the choice, then either four bytes for any bit pattern,
  // NaN and infinities included, or two bytes for a value in [-4, 4]. Ordinary and extreme
  // coefficients can therefore meet in one call.
  for (float& v : c) v = in.flag() ? in.any_float() : in.float_in(-4.0f, 4.0f);
  Outputs<int16_t> out(padded, offset, levels.size() + 1);
  co::cyclic_error_correction_sse41(p.data(), out.at(0), c, n);
  for (size_t k = 0; k < levels.size(); ++k)
    body_of(levels[k], &co::cyclic_error_correction_sse41, &co::cyclic_error_correction_avx2,
            &co::cyclic_error_correction_avx512)(p.data(), out.at(k + 1), c, n);
  out.check();
}

void streaming(Input& in, const Levels& levels, size_t n, size_t offset) {
  namespace co = tofkern::correction;
  namespace pc = tofkern::pointcloud;
  const size_t padded = whole(n, 8);
  Exact<int16_t> p(padded, 2 * in.upto(7)), other(padded, 2 * in.upto(7));
  Exact<float> scale(padded, 4 * in.upto(3));
  in.fill(p.data(), padded);
  in.fill(other.data(), padded);
  // Raw bytes rather than fill_floats(), so the scale plane can hold NaN, infinities and
  // denormals.
  in.fill(scale.data(), padded);
  const int16_t offset_value = in.i16();
  const size_t count = levels.size() + 1;
  Outputs<int16_t> shifted(padded, offset, count), gradient(padded, offset, count), depth16(padded, offset, count);
  Outputs<float> depth(padded, offset, count);
  // Round 0 runs the SSE4.1 bodies into plane 0, and round k the bodies of levels[k - 1] into
  // plane k. The exports here pass no AVX-512 body, so at that level the AVX2 body runs once more
  // into a plane of its own.
  for (size_t k = 0; k < count; ++k) {
    const Level level = k == 0 ? Level::sse41 : levels[k - 1];
    body_of(level, &co::add_phase_offset_sse41, &co::add_phase_offset_avx2,
            static_cast<decltype(&co::add_phase_offset_sse41)>(nullptr))(p.data(), shifted.at(k), offset_value, n);
    body_of(level, &co::gradient_distortion_correction_sse41, &co::gradient_distortion_correction_avx2,
            static_cast<decltype(&co::gradient_distortion_correction_sse41)>(nullptr))(p.data(), other.data(),
                                                                                       gradient.at(k), n);
    body_of(level, &pc::phase_to_depth_int16_sse41, &pc::phase_to_depth_int16_avx2,
            static_cast<decltype(&pc::phase_to_depth_int16_sse41)>(nullptr))(p.data(), other.data(), depth16.at(k), n);
    body_of(level, &pc::phase_to_depth_float_sse41, &pc::phase_to_depth_float_avx2,
            static_cast<decltype(&pc::phase_to_depth_float_sse41)>(nullptr))(p.data(), scale.data(), depth.at(k), n);
  }
  shifted.check();
  gradient.check();
  depth16.check();
  // Float planes are compared as bytes too, so a NaN must carry the same bits at every level and
  // -0 does not match 0.
  depth.check();
}

// Kernels that read `count`-apart vector planes: parallax with a fuzzed
// record, vertices, planar vertices, depth to UV with a fuzzed lens.
void planes_apart(Input& in, const Levels& levels, size_t n, size_t offset) {
  namespace co = tofkern::correction;
  namespace pc = tofkern::pointcloud;
  namespace re = tofkern::registration;
  const size_t padded = whole(n, 8);
  // The three vector planes lie n apart, not padded apart, so only the last one needs room for a
  // whole block. With n = 13 they start at 0, 13 and 26, and the buffer ends at 26 + 16 = 42; a
  // block that runs over the end of the first or second plane reads into the next one.
  Exact<int16_t> p(padded, 2 * in.upto(7)), vectors16(2 * n + padded, 2 * in.upto(7));
  Exact<float> vectors(2 * n + padded, 4 * in.upto(3)), depth(padded, 4 * in.upto(3));
  in.fill(p.data(), padded);
  in.fill(vectors16.data(), 2 * n + padded);
  in.fill_floats(vectors.data(), 2 * n + padded, -1e-3f, 1e-3f);
  in.fill_floats(depth.data(), padded, -1.0f, 8.0f);
  float record[TOFKERN_PARALLAX_DATA_FLOATS];
  for (float& v : record) v = in.flag() ? in.any_float() : in.float_in(-2.0f, 2.0f);
  // Braced initialisers are evaluated left to right, so the fields take their input bytes in a
  // fixed order. Drawing them as arguments of an ordinary function call would leave that order to
  // the compiler.
  tofkern_intrinsics lens{640,
                          480,
                          in.float_in(100, 900),
                          in.float_in(100, 900),
                          320,
                          240,
                          in.float_in(-1, 1),
                          in.float_in(-1, 1),
                          in.float_in(-1, 1),
                          in.float_in(-0.1f, 0.1f),
                          in.float_in(-0.1f, 0.1f)};
  // The nine leading values are an identity matrix; just the three after it come from the input.
  tofkern_extrinsics pose{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {in.float_in(-1, 1), in.float_in(-1, 1), in.float_in(-1, 1)}};
  const size_t count = levels.size() + 1;
  Outputs<int16_t> fp(padded, offset, count), ip(padded, offset, count), planar16(3 * padded, offset, count);
  Outputs<float> vertices(3 * padded, offset, count), planar(3 * padded, offset, count), uv(2 * padded, offset, count),
      uv16(2 * padded, offset, count);
  for (size_t k = 0; k < count; ++k) {
    const Level level = k == 0 ? Level::sse41 : levels[k - 1];
    body_of(level, &co::parallax_correction_with_float_vectors_sse41, &co::parallax_correction_with_float_vectors_avx2,
            &co::parallax_correction_with_float_vectors_avx512)(p.data(), fp.at(k), record, vectors.data(), n);
    body_of(level, &co::parallax_correction_with_int16_vectors_sse41, &co::parallax_correction_with_int16_vectors_avx2,
            &co::parallax_correction_with_int16_vectors_avx512)(p.data(), ip.at(k), record, vectors16.data(), n);
    body_of(level, &pc::phase_to_vertices_float_sse41, &pc::phase_to_vertices_float_avx2,
            static_cast<decltype(&pc::phase_to_vertices_float_sse41)>(nullptr))(p.data(), vectors.data(),
                                                                                vertices.at(k), n);
    body_of(level, &pc::phase_to_planar_vertices_float_sse41, &pc::phase_to_planar_vertices_float_avx2,
            static_cast<decltype(&pc::phase_to_planar_vertices_float_sse41)>(nullptr))(p.data(), vectors.data(),
                                                                                       planar.at(k), n);
    body_of(level, &pc::phase_to_planar_vertices_int16_sse41, &pc::phase_to_planar_vertices_int16_avx2,
            static_cast<decltype(&pc::phase_to_planar_vertices_int16_sse41)>(nullptr))(p.data(), vectors16.data(),
                                                                                       planar16.at(k), n);
    body_of(level, &re::depth_float_to_uv_float_sse41, &re::depth_float_to_uv_float_avx2,
            &re::depth_float_to_uv_float_avx512)(depth.data(), vectors.data(), uv.at(k), &pose, &lens, n, 1);
    body_of(level, &re::depth_int16_to_uv_float_sse41, &re::depth_int16_to_uv_float_avx2,
            &re::depth_int16_to_uv_float_avx512)(p.data(), vectors.data(), uv16.at(k), &pose, &lens, n, 1);
  }
  fp.check();
  ip.check();
  vertices.check();
  planar.check();
  planar16.check();
  uv.check();
  uv16.check();
}

// The tarn revision decoders on four fuzzed quad planes.
void tarn(Input& in, const Levels& levels, size_t n, size_t offset) {
  namespace de = tofkern::decode;
  const size_t padded = whole(n, 8);
  // Three bytes per element, at any byte offset from 0 to 15, because packed 24-bit data has no
  // alignment of its own. The array elements are built in place from the temporaries, which needs
  // the guaranteed elision of C++17 since Exact has no copy constructor.
  Exact<uint8_t> planes[4] = {Exact<uint8_t>(3 * padded, in.upto(15)), Exact<uint8_t>(3 * padded, in.upto(15)),
                              Exact<uint8_t>(3 * padded, in.upto(15)), Exact<uint8_t>(3 * padded, in.upto(15))};
  for (auto& plane : planes) in.fill(plane.data(), 3 * padded);
  const uint8_t* quads24[4];
  const uint16_t* quads16[4];
  Exact<uint16_t> words[4] = {Exact<uint16_t>(padded, 2 * in.upto(7)), Exact<uint16_t>(padded, 2 * in.upto(7)),
                              Exact<uint16_t>(padded, 2 * in.upto(7)), Exact<uint16_t>(padded, 2 * in.upto(7))};
  for (int j = 0; j < 4; ++j) {
    in.fill(words[j].data(), padded);
    quads24[j] = planes[j].data();
    quads16[j] = words[j].data();
  }
  const int16_t scale = in.i16(), limit = in.i16();
  const size_t count = levels.size() + 1;
  // The first plane of each pair takes the fuzzed offset while the second stays at 0, 16 or 32, so
  // the alignment of the two outputs relative to each other changes with the input.
  Outputs<int16_t> i11(padded, offset, count), q11(padded, 0, count), i20(padded, offset, count),
      q20(padded, 16, count), i16(padded, offset, count), q16(padded, 32, count);
  for (size_t k = 0; k < count; ++k) {
    const Level level = k == 0 ? Level::sse41 : levels[k - 1];
    body_of(level, &de::tarn_1_1_24bits_quads_to_i_and_q_sse41, &de::tarn_1_1_24bits_quads_to_i_and_q_avx2,
            static_cast<decltype(&de::tarn_1_1_24bits_quads_to_i_and_q_sse41)>(nullptr))(quads24, i11.at(k), q11.at(k),
                                                                                         scale, limit, n);
    body_of(level, &de::tarn_2_0_24bits_quads_to_i_and_q_sse41, &de::tarn_2_0_24bits_quads_to_i_and_q_avx2,
            static_cast<decltype(&de::tarn_2_0_24bits_quads_to_i_and_q_sse41)>(nullptr))(quads24, i20.at(k), q20.at(k),
                                                                                         scale, limit, n);
    body_of(level, &de::tarn_2_0_16bits_quads_to_i_and_q_sse41, &de::tarn_2_0_16bits_quads_to_i_and_q_avx2,
            static_cast<decltype(&de::tarn_2_0_16bits_quads_to_i_and_q_sse41)>(nullptr))(quads16, i16.at(k), q16.at(k),
                                                                                         scale, limit, n);
  }
  i11.check();
  q11.check();
  i20.check();
  q20.check();
  i16.check();
  q16.check();
}

// Whole frames: mirroring any size, binning at a fuzzed factor (frames it
// rejects must stay untouched at every level), both also in place.
void frames(Input& in, const Levels& levels) {
  namespace bi = tofkern::binning;
  namespace im = tofkern::image;
  const uint64_t width = in.upto(300), height = in.upto(40);
  // A power of two from 1 to 32. Width and height are drawn independently of it, so they need not
  // be multiples of the factor.
  const uint64_t factor = uint64_t{1} << in.upto(5);
  const size_t n = width * height;
  const bool in_place = in.flag();
  // Frames get exactly n elements with no rounding up to blocks, so neither mirroring nor binning
  // may touch anything past width * height.
  Exact<uint16_t> src(n, 2 * in.upto(7));
  Exact<int16_t> q(n, 2 * in.upto(7));
  in.fill(src.data(), n);
  in.fill(q.data(), n);
  const size_t count = levels.size() + 1;
  Outputs<uint16_t> mirrored(n, 2 * in.upto(7), count);
  // The trailing underscore is needed: bi already names the namespace alias in this scope.
  Outputs<int16_t> bi_(n, 0, count), bq(n, 32, count);
  for (size_t k = 0; k < count; ++k) {
    const Level level = k == 0 ? Level::sse41 : levels[k - 1];
    auto mirror = body_of(level, &im::mirror_16bpp_sse41, &im::mirror_16bpp_avx2, &im::mirror_16bpp_avx512);
    auto binning = body_of(level, &bi::i_and_q_binning_sse41, &bi::i_and_q_binning_avx2,
                           static_cast<decltype(&bi::i_and_q_binning_sse41)>(nullptr));
    const auto* i = reinterpret_cast<const int16_t*>(src.data());
    if (in_place) {
      // An in-place call overwrites its input, so every level first gets its own copy of the
      // source. An empty frame has nothing to copy, and its planes point into the page without
      // access.
      if (n != 0) {
        std::memcpy(mirrored.at(k), src.data(), 2 * n);
        std::memcpy(bi_.at(k), i, 2 * n);
        std::memcpy(bq.at(k), q.data(), 2 * n);
      }
      mirror(mirrored.at(k), mirrored.at(k), width, height);
      binning(bi_.at(k), bq.at(k), bi_.at(k), bq.at(k), factor, width, height);
    } else {
      mirror(src.data(), mirrored.at(k), width, height);
      // The outputs still hold the 0xA5 fill here, so a factor rejected at one level but accepted
      // at another leaves planes that differ.
      binning(i, q.data(), bi_.at(k), bq.at(k), factor, width, height);
    }
  }
  mirrored.check();
  bi_.check();
  bq.check();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Static, so the processor is asked once per process and not for each input.
  static const Levels levels = wide_levels();
  if (levels.empty()) return 0;
  Input in(data, size);
  const unsigned what = in.u8() % 6;
  // The count and offset are drawn before the switch even though frames() uses neither, so the
  // bytes after them start at the same position for every kernel group. Changing the order or
  // number of draws changes what a saved input means.
  const size_t n = in.upto(700);
  // 0, 16, 32 or 48: each output start is 16-byte aligned, as streaming stores in the SSE4.1
  // bodies need, but not necessarily aligned to 32 or 64 bytes.
  const size_t offset = 16 * in.upto(3);
  switch (what) {
    case 0:
      phase_and_confidence(in, levels, n, offset);
      break;
    case 1:
      cyclic(in, levels, n, offset);
      break;
    case 2:
      streaming(in, levels, n, offset);
      break;
    case 3:
      planes_apart(in, levels, n, offset);
      break;
    case 4:
      tarn(in, levels, n, offset);
      break;
    default:
      frames(in, levels);
      break;
  }
  return 0;
}
