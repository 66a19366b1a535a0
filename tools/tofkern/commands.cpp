#include "commands.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "command_steps.h"
#include "depth_rules.h"
#include "manifest_path.h"
#include "output.h"
#include "sha256.h"
#include "stop_signals.h"
#include "tofkern.h"

namespace tofkern_cli {

namespace {

// Picks the element of rank floor(fraction * size) without sorting everything. For 5 values and
// 0.5 that is index 2, the middle; for 4 values also index 2, the upper of the middle two. The
// index is clamped so that a fraction of 1 stays inside. The vector is reordered but keeps its
// elements, so it can be used for another percentile. An empty one gives 0.
double percentile(std::vector<double>& values, double fraction) {
  if (values.empty()) return 0;
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

}  // namespace

std::string tool_version() {
  return std::to_string(TOFKERN_VERSION_MAJOR) + "." + std::to_string(TOFKERN_VERSION_MINOR) + "." +
         std::to_string(TOFKERN_VERSION_PATCH);
}

// Compares z, the third of each pixel's three floats, with the truth and reports millimetres:
// 1.502 against 1.500 counts as 2. A pixel enters only if both vertex sets have a valid depth
// there. run_demo calls this twice with the sets swapped, so both results cover the same pixels
// and can be compared. percentile reorders `errors`, which does not affect the second call.
ErrorStats depth_error(const float* vertices, const double* true_z, const float* reference_vertices, uint64_t pixels) {
  std::vector<double> errors;
  for (uint64_t k = 0; k < pixels; ++k) {
    if (!valid_depth(vertices[3 * k + 2]) || !valid_depth(reference_vertices[3 * k + 2])) continue;
    errors.push_back(std::fabs(static_cast<double>(vertices[3 * k + 2]) - true_z[k]) * 1000.0);
  }
  ErrorStats s;
  s.pixels = errors.size();
  s.median = percentile(errors, 0.5);
  s.p99 = percentile(errors, 0.99);
  return s;
}

void print_times(std::FILE* log, const char* title, const std::vector<StageTime>& times) {
  std::fprintf(log, "%s\n", title);
  for (const StageTime& t : times) {
    std::fprintf(log, "  %-32s %9.3f ms", t.stage.c_str(), t.milliseconds);
    if (!t.note.empty()) std::fprintf(log, "  (%s)", t.note.c_str());
    std::fprintf(log, "\n");
  }
}

void print_codes(std::FILE* log, const CodeCounts& c) {
  std::fprintf(log,
               "pixels by phase code:\n  valid %llu, weak -32767: %llu, saturated -32766: %llu, "
               "stream invalid -32765: %llu, sentinel -32764: %llu, other negative: %llu\n",
               static_cast<unsigned long long>(c.valid), static_cast<unsigned long long>(c.weak),
               static_cast<unsigned long long>(c.saturated), static_cast<unsigned long long>(c.stream_invalid),
               static_cast<unsigned long long>(c.sentinel), static_cast<unsigned long long>(c.other));
}

void add_counts(CodeCounts& total, const CodeCounts& c) {
  total.valid += c.valid;
  total.weak += c.weak;
  total.saturated += c.saturated;
  total.stream_invalid += c.stream_invalid;
  total.sentinel += c.sentinel;
  total.other += c.other;
}

nlohmann::ordered_json camera_json(const Camera& camera) {
  return nlohmann::ordered_json::parse(camera_to_json(camera));
}

nlohmann::ordered_json input_record(const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) throw ToolError("cannot open '" + path + "': " + std::strerror(errno));
  Sha256 sha;
  std::vector<char> chunk(size_t{1} << 20);
  uint64_t bytes = 0;
  size_t got;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) {
    sha.update(chunk.data(), got);
    bytes += got;
    if (const int signal = stop_requested()) {  // a long input: SIGINT or SIGTERM need not wait for its digest
      std::fclose(in);
      throw Stopped{signal, 0, 0};
    }
  }
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) throw ToolError("cannot read '" + path + "': " + std::strerror(errno));
  char* absolute = ::realpath(path.c_str(), nullptr);
  const std::string shown = absolute ? absolute : path;
  std::free(absolute);
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  put_path(record, shown);
  record["bytes"] = bytes;
  record["sha256"] = sha.hex();
  return record;
}

}  // namespace tofkern_cli
