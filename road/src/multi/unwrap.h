// Unwrapping two or three phase planes into one distance, and the plan it
// runs on: the pair factors of the frequencies and the table from the
// rounded phase differences to the wrap counts, built once per frequency set.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tofkern_road_impl {

constexpr double kSpeedOfLight = 299792458.0;  // m/s

// Codes of the float and int16 distance planes.
constexpr float kUnwrapFailedFloat = -8.0f;
constexpr int16_t kUnwrapFailedInt16 = 32008;
constexpr float kFlyingFloat = -9.0f;
constexpr int16_t kFlyingInt16 = 32009;
// Largest valid int16 distance, millimetres: clear of every code.
constexpr int16_t kLargestMillimetres = 32000;

struct UnwrapPlan {
  int count = 0;        // frequencies, 2 or 3
  float range[3] = {};  // metres per turn
  float inverse_range_squared[3] = {};
  int a[3] = {}, b[3] = {};        // pair factors of frequency 0 with j = 1, 2 (index 0 unused)
  int stride[3] = {};              // key = sum over j of (k_j + b_j) * stride[j]
  float ambiguous_beyond = 0.45f;  // |residual| above this: too close to tell apart
  float max_disagreement = 0.f;    // metres
  double unambiguous = 0;          // metres
  float farthest = 0.f;            // metres: a configured maximum below the combined range, else infinity
  // Per key, per frequency: the distance of its whole turns n_k R_k (float),
  // or -1 where no distance within the range gives that key.
  std::vector<float> turns_of_key[3];
};

// Fills `plan`; returns an empty string or what is wrong, naming the field.
std::string make_unwrap_plan(const double* frequencies, const float* ranges, int count, float max_distance,
                             float ambiguity_margin, float max_disagreement, UnwrapPlan* plan);

// Planes of one frame: phase and confidence per frequency.
struct UnwrapInput {
  const int16_t* phase[3];
  const int16_t* confidence[3];
};

// Pixels [begin, end): distance in metres or a code, and the sum of the
// frequencies' weights (confidence / range)^2 where the pixel is valid, 0
// where it holds a code. Both paths give the same bits.
void unwrap_scalar(const UnwrapPlan& plan, const UnwrapInput& in, uint64_t begin, uint64_t end, float* distance,
                   float* weight);
void unwrap_vector(const UnwrapPlan& plan, const UnwrapInput& in, uint64_t begin, uint64_t end, float* distance,
                   float* weight);

// Widths of the vector path: 4 lanes on every target; 8 and 16 on x86-64
// Linux with AVX2 and AVX-512 (processor and system), capped by the core's
// TOFKERN_SIMD setting: the level the core chooses (common/simd_level.h).
// unwrap_vector runs the widest, chosen once.
enum class UnwrapLanes { four = 4, eight = 8, sixteen = 16 };
UnwrapLanes unwrap_lanes_here();
// One width, at most unwrap_lanes_here() (for the tests and benchmarks).
void unwrap_vector_lanes(UnwrapLanes lanes, const UnwrapPlan& plan, const UnwrapInput& in, uint64_t begin, uint64_t end,
                         float* distance, float* weight);
// The wide objects' entries.
void unwrap_lanes_avx2(const UnwrapPlan& plan, const UnwrapInput& in, uint64_t begin, uint64_t end, float* distance,
                       float* weight);
void unwrap_lanes_avx512(const UnwrapPlan& plan, const UnwrapInput& in, uint64_t begin, uint64_t end, float* distance,
                         float* weight);

// A code of the float distance plane: every value below zero.
inline bool is_distance_code(float d) { return d < 0.f; }

// `code_value` where the distance d is a code, else `value`: a select on the
// bits (no branch), so the loops vectorise whatever the codes' pattern.
inline float code_or(float d, float code_value, float value) {
  const uint32_t keep_code = is_distance_code(d) ? ~0u : 0u;
  uint32_t c, v;
  std::memcpy(&c, &code_value, sizeof c);
  std::memcpy(&v, &value, sizeof v);
  const uint32_t bits = (c & keep_code) | (v & ~keep_code);
  float out;
  std::memcpy(&out, &bits, sizeof out);
  return out;
}

// The depth code of a phase code, as the single-frequency road writes it.
inline float float_code_of_phase(int16_t phase) {
  return phase == -32768 ? kUnwrapFailedFloat : static_cast<float>(-32768 - static_cast<int32_t>(phase));
}

// Millimetres of a float distance: truncated, at most kLargestMillimetres;
// codes become their int16 codes.
inline int16_t millimetres_of(float d) {
  if (d == kUnwrapFailedFloat) return kUnwrapFailedInt16;
  if (d == kFlyingFloat) return kFlyingInt16;
  if (d < 0.f) {  // -1 .. -4: the phase code -32768 - d, then phase - 768 wrapped to 16 bits
    const int32_t phase = -32768 - static_cast<int32_t>(d);
    return static_cast<int16_t>(phase - 768);
  }
  const float mm = d * 1000.f;
  if (!(mm < static_cast<float>(kLargestMillimetres))) return kLargestMillimetres;
  return static_cast<int16_t>(static_cast<int32_t>(mm));
}

}  // namespace tofkern_road_impl
