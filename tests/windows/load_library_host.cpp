// A Windows host as a camera pipeline would be one: it loads tofkern.dll by
// name at run time, looks up every exported function with GetProcAddress and
// runs one synthetic frame down the road, raw quads to a corrected point
// cloud and to the colour camera's coordinates, on several threads at once.
//
//   load_library_host [path of tofkern.dll]
//
// It links nothing of the library: the header gives the function types only,
// and the list of names is generated from the header at configure time. The
// scene is known exactly (a tilted wall seen by a pinhole camera whose light
// source sits beside the lens, with a cyclic error on the measured phase), so
// the point cloud at the end of the road is checked against the true points.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "synthetic_quads.h"
#include "tofkern.h"
#include "tofkern_export_names.h"

namespace {

int g_failures = 0;

void fail(const char* format, const std::string& what) {
  std::printf("FAIL: ");
  std::printf(format, what.c_str());
  std::printf("\n");
  ++g_failures;
}

// ---------------------------------------------------------------- the names

struct ExportedName {
  const char* name;
  FARPROC address;
};

#define TOFKERN_NAME_ENTRY(name) {#name, nullptr},
ExportedName g_names[] = {TOFKERN_FOR_EACH_EXPORT(TOFKERN_NAME_ENTRY)};
#undef TOFKERN_NAME_ENTRY

struct SecondName {
  const char* second;
  const char* first;
};
#define TOFKERN_PAIR_ENTRY(second, first) {#second, #first},
const SecondName g_second_names[] = {TOFKERN_FOR_EACH_SECOND_NAME(TOFKERN_PAIR_ENTRY){nullptr, nullptr}};
#undef TOFKERN_PAIR_ENTRY

FARPROC address_of(const char* name) {
  for (const ExportedName& e : g_names)
    if (std::strcmp(e.name, name) == 0) return e.address;
  return nullptr;
}

// Every declared name resolves, and each second name to its first name's address.
void find_every_name(HMODULE dll) {
  size_t found = 0;
  for (ExportedName& e : g_names) {
    e.address = GetProcAddress(dll, e.name);
    if (e.address == nullptr)
      fail("GetProcAddress finds no %s", e.name);
    else
      ++found;
  }
  size_t pairs = 0;
  for (const SecondName* p = g_second_names; p->second != nullptr; ++p) {
    const FARPROC second = address_of(p->second), first = address_of(p->first);
    if (second == nullptr || second != first)
      fail("%s is not the entry point of its first name", p->second);
    else
      ++pairs;
  }
  std::printf("GetProcAddress: %zu of %zu names found, %zu second names at their first name's address\n", found,
              sizeof g_names / sizeof g_names[0], pairs);
}

// The export directory of the loaded image holds exactly the declared names:
// no decorated, internal or runtime-library names beside them.
void read_export_directory(HMODULE dll) {
  const unsigned char* base = reinterpret_cast<const unsigned char*>(dll);
  const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE || nt->Signature != IMAGE_NT_SIGNATURE) {
    fail("%s: not a PE image in memory", "tofkern.dll");
    return;
  }
  if (nt->FileHeader.Machine != IMAGE_FILE_MACHINE_AMD64) fail("%s is not an x86-64 image", "tofkern.dll");
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  const IMAGE_EXPORT_DIRECTORY* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  const char* dll_name = reinterpret_cast<const char*>(base + exports->Name);
  if (_stricmp(dll_name, "tofkern.dll") != 0) fail("the export directory names the DLL %s", dll_name);

  const DWORD* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  std::vector<bool> seen(sizeof g_names / sizeof g_names[0], false);
  for (DWORD k = 0; k < exports->NumberOfNames; ++k) {
    const char* name = reinterpret_cast<const char*>(base + names[k]);
    size_t j = 0;
    while (j < seen.size() && std::strcmp(g_names[j].name, name) != 0) ++j;
    if (j == seen.size())
      fail("exported but not declared: %s", name);
    else
      seen[j] = true;
  }
  for (size_t j = 0; j < seen.size(); ++j)
    if (!seen[j]) fail("declared but missing from the export directory: %s", g_names[j].name);
  std::printf("export directory of %s: %lu names\n", dll_name, static_cast<unsigned long>(exports->NumberOfNames));
}

// Typed entry point of a name, from the address GetProcAddress found.
#define TOFKERN_ENTRY(name) reinterpret_cast<decltype(&name)>(reinterpret_cast<void (*)()>(address_of(#name)))

// Groups of stages the road runs when the header declares their names.
#if defined(TOFKERN_DECLARED_tofkern_radial_to_cartesian_projection_estimate_scalar) && \
    defined(TOFKERN_DECLARED_tofkern_radial_to_cartesian_vector_field_float_scalar) &&  \
    defined(TOFKERN_DECLARED_tofkern_phase_to_vertices_float_simd)
#  define TOFKERN_ROAD_GEOMETRY 1
#endif
#if defined(TOFKERN_DECLARED_tofkern_generate_indirect_cyclic_error_12_harmonics_lut_scalar) && \
    defined(TOFKERN_DECLARED_tofkern_cyclic_error_correction_lut)
#  define TOFKERN_ROAD_CYCLIC_ERROR 1
#endif
#if defined(TOFKERN_ROAD_GEOMETRY) &&                                                    \
    defined(TOFKERN_DECLARED_tofkern_generate_parallax_data_for_float_vectors_scalar) && \
    defined(TOFKERN_DECLARED_tofkern_parallax_correction_with_float_vectors_simd)
#  define TOFKERN_ROAD_PARALLAX 1
#endif
#if defined(TOFKERN_ROAD_GEOMETRY) && defined(TOFKERN_DECLARED_tofkern_rotation_mapping_scalar) && \
    defined(TOFKERN_DECLARED_tofkern_depth_float_to_uv_float_simd)
#  define TOFKERN_ROAD_REGISTRATION 1
#endif
#if defined(TOFKERN_DECLARED_tofkern_i_and_q_binning_simd) && defined(TOFKERN_DECLARED_tofkern_i_and_q_binning_scalar)
#  define TOFKERN_ROAD_BINNING 1
#endif

// ---------------------------------------------------------------- the scene

constexpr double kPi = 3.14159265358979323846;
constexpr size_t kWidth = 320, kHeight = 240, kCount = kWidth * kHeight;
constexpr float kRange = 10.0f;                     // metres of distance one full turn of phase stands for
constexpr float kFocal = 250.0f;                    // pixels
constexpr float kCx = 159.5f, kCy = 119.5f;         // the centre of the pixel grid
constexpr float kPixelSize = 1.0e-5f;               // metres
constexpr double kLight[3] = {0.03, -0.01, 0.005};  // light source from the optical centre, metres
constexpr int16_t kThreshold = 60;
// Cyclic error of the sensor, radians: a2 cos 2phi and b3 sin 3phi.
constexpr float kCyclicA2 = 0.03f, kCyclicB3 = -0.02f;

bool is_dark(size_t c, size_t r) { return c < 32 && r < 24; }
bool is_broken(size_t c, size_t r) { return c >= 200 && c < 210 && r >= 100 && r < 110; }

// The true point of the pixel: the wall's depth along the axis grows from
// 1.2 m at the left edge to 3.2 m at the right.
void true_point(size_t c, size_t r, double point[3]) {
  const double z = 1.2 + 2.0 * static_cast<double>(c) / (kWidth - 1);
  point[0] = z * (static_cast<double>(c) - kCx) / kFocal;
  point[1] = z * (static_cast<double>(r) - kCy) / kFocal;
  point[2] = z;
}

// The quads the sensor delivers: the phase measures the light's whole path,
// lens to point to light source, and carries the sensor's cyclic error.
std::vector<uint16_t> make_quads() {
  std::vector<uint16_t> quads(4 * kCount + 8);
  for (size_t r = 0; r < kHeight; ++r) {
    for (size_t c = 0; c < kWidth; ++c) {
      double p[3];
      true_point(c, r, p);
      double path = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
#if defined(TOFKERN_ROAD_PARALLAX)
      const double dx = p[0] - kLight[0], dy = p[1] - kLight[1], dz = p[2] - kLight[2];
      path += std::sqrt(dx * dx + dy * dy + dz * dz);
#else
      path *= 2.0;
#endif
      double phi = 2.0 * kPi * (path * 16384.0 / kRange) / 32768.0;
#if defined(TOFKERN_ROAD_CYCLIC_ERROR)
      phi += kCyclicA2 * std::cos(2.0 * phi) + kCyclicB3 * std::sin(3.0 * phi);
#endif
      const double amplitude = is_dark(c, r) ? 4.0 : 900.0;
      const size_t k = r * kWidth + c;
      tofkern_encode_quad_pixel(quads.data(), kCount, k, amplitude, phi);
      if (is_broken(c, r)) tofkern_invalidate_quad_pixel(quads.data(), kCount, k);
    }
  }
  return quads;
}

// 16-byte aligned storage, padded to whole blocks of eight pixels.
template <typename T>
class Aligned {
 public:
  explicit Aligned(size_t n) : storage_(n + 64 / sizeof(T) + 16) {
    data_ = reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(storage_.data()) + 15) & ~uintptr_t{15});
  }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t k) { return data_[k]; }
  const T& operator[](size_t k) const { return data_[k]; }

 private:
  std::vector<T> storage_;
  T* data_;
};

// ---------------------------------------------------------------- the road

struct Road {
  Aligned<int16_t> i{kCount}, q{kCount}, phase{kCount}, confidence{kCount}, corrected{kCount};
#if defined(TOFKERN_ROAD_BINNING)
  Aligned<int16_t> binned_i_simd{kCount}, binned_q_simd{kCount}, binned_i_scalar{kCount}, binned_q_scalar{kCount};
#endif
#if defined(TOFKERN_ROAD_GEOMETRY)
  Aligned<float> projection{2 * kCount}, vectors{3 * kCount}, vertices{3 * kCount + 24};
#endif
#if defined(TOFKERN_ROAD_REGISTRATION)
  Aligned<float> directions{3 * kCount}, depth{kCount}, uv{2 * kCount};
#endif
  Aligned<float> radial_depth{kCount}, radial_scale{kCount};
};

// One frame, every stage through the entry points GetProcAddress found.
void run_road(const std::vector<uint16_t>& quads, Road& road) {
  // Once per camera: projection, vector field, cyclic error table, parallax record.
#if defined(TOFKERN_ROAD_GEOMETRY)
  const tofkern_intrinsics camera = {
      static_cast<float>(kWidth), static_cast<float>(kHeight), kFocal, kFocal, kCx, kCy, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  TOFKERN_ENTRY(tofkern_radial_to_cartesian_projection_estimate_scalar)
  (road.projection.data(), &camera, kWidth, kHeight);
  TOFKERN_ENTRY(tofkern_radial_to_cartesian_vector_field_float_scalar)
  (road.projection.data(), road.vectors.data(), kRange, kCount);
#endif
#if defined(TOFKERN_ROAD_CYCLIC_ERROR)
  std::vector<int16_t> cyclic_lut(65536);
  float harmonics[24] = {};
  harmonics[2] = kCyclicA2;  // a2
  harmonics[5] = kCyclicB3;  // b3
  TOFKERN_ENTRY(tofkern_generate_indirect_cyclic_error_12_harmonics_lut_scalar)(cyclic_lut.data(), harmonics);
#endif
#if defined(TOFKERN_ROAD_PARALLAX)
  float parallax[16];
  // The generator takes the light from the centre of the sensor chip; the
  // optical centre lies the focal length (in pixel pitches) in front of it.
  const tofkern_light_position light = {static_cast<float>(kLight[0]), static_cast<float>(kLight[1]),
                                        static_cast<float>(kLight[2]) + kFocal * kPixelSize};
  TOFKERN_ENTRY(tofkern_generate_parallax_data_for_float_vectors_scalar)
  (parallax, light, reinterpret_cast<const float*>(&camera), kPixelSize, kRange);
#endif

  // Per frame.
  TOFKERN_ENTRY(tofkern_quads_to_i_and_q_simd)(quads.data(), road.i.data(), road.q.data(), kCount);
#if defined(TOFKERN_ROAD_BINNING)
  TOFKERN_ENTRY(tofkern_i_and_q_binning_simd)
  (road.i.data(), road.q.data(), road.binned_i_simd.data(), road.binned_q_simd.data(), 2, kWidth, kHeight);
  TOFKERN_ENTRY(tofkern_i_and_q_binning_scalar)
  (road.i.data(), road.q.data(), road.binned_i_scalar.data(), road.binned_q_scalar.data(), 2, kWidth, kHeight);
#endif
  TOFKERN_ENTRY(tofkern_i_and_q_to_phase_and_confidence_simd)
  (road.i.data(), road.q.data(), road.phase.data(), road.confidence.data(), kThreshold, kCount);
  std::memcpy(road.corrected.data(), road.phase.data(), kCount * sizeof(int16_t));
#if defined(TOFKERN_ROAD_CYCLIC_ERROR)
  TOFKERN_ENTRY(tofkern_cyclic_error_correction_lut)
  (road.corrected.data(), road.corrected.data(), cyclic_lut.data(), kCount);
#endif
#if defined(TOFKERN_ROAD_PARALLAX)
  TOFKERN_ENTRY(tofkern_parallax_correction_with_float_vectors_simd)
  (road.corrected.data(), road.corrected.data(), parallax, road.vectors.data(), kCount);
#endif
#if defined(TOFKERN_ROAD_GEOMETRY)
  TOFKERN_ENTRY(tofkern_phase_to_vertices_float_simd)
  (road.corrected.data(), road.vectors.data(), road.vertices.data(), kCount);
#endif
#if defined(TOFKERN_ROAD_REGISTRATION)
  // Registration: depth along the optical axis (the Z plane as scale), the
  // directions of an unrotated colour camera, and its image coordinates.
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  TOFKERN_ENTRY(tofkern_rotation_mapping_scalar)(road.projection.data(), road.directions.data(), identity, kCount);
  TOFKERN_ENTRY(tofkern_phase_to_depth_float_simd)
  (road.corrected.data(), road.vectors.data() + 2 * kCount, road.depth.data(), kCount);
  const tofkern_extrinsics colour_pose = {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0.0f, 0.0f, 0.0f}};
  TOFKERN_ENTRY(tofkern_depth_float_to_uv_float_simd)
  (road.depth.data(), road.directions.data(), road.uv.data(), &colour_pose, &camera, kWidth, kHeight);
#endif
  // Distance along the ray with one scale for every pixel.
  for (size_t k = 0; k < kCount; ++k) road.radial_scale[k] = kRange / 32768.0f;
  TOFKERN_ENTRY(tofkern_phase_to_depth_float_simd)
  (road.corrected.data(), road.radial_scale.data(), road.radial_depth.data(), kCount);
}

// ---------------------------------------------------------------- the checks

std::string pixel_name(size_t c, size_t r) {
  char text[64];
  std::snprintf(text, sizeof text, "pixel (%zu, %zu)", c, r);
  return text;
}

void check_road(const Road& road) {
  size_t valid = 0, weak = 0, saturated = 0;
  double worst_radial = 0, worst_vertex = 0, worst_uv = 0;
  for (size_t r = 0; r < kHeight; ++r) {
    for (size_t c = 0; c < kWidth; ++c) {
      const size_t k = r * kWidth + c;
      const float expected_code = is_broken(c, r) ? -2.0f : is_dark(c, r) ? -1.0f : 0.0f;
      if (expected_code != 0.0f) {
        (expected_code == -1.0f ? weak : saturated) += road.radial_depth[k] == expected_code;
        if (road.radial_depth[k] != expected_code) fail("%s does not carry its depth code", pixel_name(c, r));
#if defined(TOFKERN_ROAD_GEOMETRY)
        if (road.vertices[3 * k] != 0.0f || road.vertices[3 * k + 1] != 0.0f ||
            road.vertices[3 * k + 2] != expected_code)
          fail("%s: the vertex is not (0, 0, depth code)", pixel_name(c, r));
#endif
#if defined(TOFKERN_ROAD_REGISTRATION)
        if (road.uv[2 * k] != -FLT_MAX || road.uv[2 * k + 1] != -FLT_MAX)
          fail("%s: an invalid depth gives a valid UV", pixel_name(c, r));
#endif
        continue;
      }
      ++valid;
      double p[3];
      true_point(c, r, p);
      const double distance = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
      worst_radial = std::fmax(worst_radial, std::fabs(road.radial_depth[k] - distance));
#if defined(TOFKERN_ROAD_GEOMETRY)
      for (int a = 0; a < 3; ++a) worst_vertex = std::fmax(worst_vertex, std::fabs(road.vertices[3 * k + a] - p[a]));
#endif
#if defined(TOFKERN_ROAD_REGISTRATION)
      // Column 0 and row 0 map onto the image's edge, where rounding decides
      // whether u or v comes out as -0.0000001 (outside) or 0.
      if (c > 0 && r > 0) {
        const double du = std::fabs(road.uv[2 * k] - static_cast<double>(c) / kWidth);
        const double dv = std::fabs(road.uv[2 * k + 1] - static_cast<double>(r) / kHeight);
        if (!(du < 1e-4 && dv < 1e-4) && worst_uv < 1e-4)
          std::printf("  first pixel off in UV: (%zu, %zu) gives (%g, %g)\n", c, r, road.uv[2 * k], road.uv[2 * k + 1]);
        worst_uv = std::fmax(worst_uv, std::fmax(du, dv));
      }
#endif
    }
  }
  std::printf("road: %zu valid pixels, %zu weak (-1.0), %zu saturated (-2.0)\n", valid, weak, saturated);
  // One phase count is 0.3 mm of distance here. The 12-bit quads, the
  // arctangent and the table inversion stay within a few counts; the cyclic
  // error left uncorrected would be off by about 45 mm, the parallax by 10 mm.
  const double tolerance = 0.003;
  std::printf("  distance along the ray   worst error %.2f mm\n", 1000 * worst_radial);
  if (!(worst_radial < tolerance)) fail("%s", "distances along the rays are off by more than 3 mm");
#if defined(TOFKERN_ROAD_GEOMETRY)
  std::printf("  point cloud              worst error %.2f mm\n", 1000 * worst_vertex);
  if (!(worst_vertex < tolerance)) fail("%s", "vertices are off by more than 3 mm");
#endif
#if defined(TOFKERN_ROAD_REGISTRATION)
  std::printf("  colour camera UV         worst error %.2e\n", worst_uv);
  if (!(worst_uv < 1e-4)) fail("%s", "UV of the colour camera are off by more than 1e-4");
#endif
#if defined(TOFKERN_ROAD_BINNING)
  if (std::memcmp(road.binned_i_simd.data(), road.binned_i_scalar.data(), kCount * 2) != 0 ||
      std::memcmp(road.binned_q_simd.data(), road.binned_q_scalar.data(), kCount * 2) != 0)
    fail("%s", "2 x 2 binning: simd and scalar differ");
  // The broken patch (columns 200..209, rows 100..109, even-aligned) bins to saturation.
  if (road.binned_i_simd[100 * kWidth + 200] != 32767 || road.binned_q_simd[109 * kWidth + 209] != 32767)
    fail("%s", "2 x 2 binning: a saturated block is not marked");
#endif
}

bool same_results(const Road& a, const Road& b) {
  bool same = std::memcmp(a.phase.data(), b.phase.data(), kCount * 2) == 0 &&
              std::memcmp(a.corrected.data(), b.corrected.data(), kCount * 2) == 0 &&
              std::memcmp(a.radial_depth.data(), b.radial_depth.data(), kCount * 4) == 0;
#if defined(TOFKERN_ROAD_GEOMETRY)
  same = same && std::memcmp(a.vertices.data(), b.vertices.data(), 3 * kCount * 4) == 0;
#endif
#if defined(TOFKERN_ROAD_REGISTRATION)
  same = same && std::memcmp(a.uv.data(), b.uv.data(), 2 * kCount * 4) == 0;
#endif
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "tofkern.dll";
  HMODULE dll = LoadLibraryA(path);
  if (dll == nullptr) {
    std::printf("FAIL: LoadLibrary(%s) failed, error %lu\n", path, static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  find_every_name(dll);
  read_export_directory(dll);
  if (g_failures == 0) {
    const std::vector<uint16_t> quads = make_quads();
    // The first calls into the DLL come from threads the host starts after
    // loading it, all at once; each must get what a lone call gets.
    const int threads = 4;
    std::vector<Road> roads(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back([&, t] { run_road(quads, roads[t]); });
    for (std::thread& th : pool) th.join();
    Road lone;
    run_road(quads, lone);
    for (int t = 0; t < threads; ++t)
      if (!same_results(roads[t], lone)) fail("%s", "a frame run on its own thread differs from the lone run");
    check_road(lone);
  }
  if (!FreeLibrary(dll)) fail("%s", "FreeLibrary failed");
  // Unloading did nothing that keeps the DLL from loading again.
  dll = LoadLibraryA(path);
  if (dll == nullptr || GetProcAddress(dll, g_names[0].name) == nullptr)
    fail("%s", "tofkern.dll does not load a second time");
  if (dll != nullptr) FreeLibrary(dll);

  std::printf(g_failures == 0 ? "load_library_host: passed\n" : "load_library_host: %d failures\n", g_failures);
  return g_failures == 0 ? 0 : 1;
}
