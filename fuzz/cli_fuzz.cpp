// The readers of `tofkern process` under fuzzing. One input in two is a
// camera description: it is either accepted as a usable camera (whole image
// size, positive focal lengths and range, finite numbers) that reads back
// unchanged from its own JSON, or rejected with a ToolError that names the
// source. The others are a raw file with a frame size, a layout and options:
// the whole process command runs on them, and must either finish or stop with
// a ToolError; no other exception, crash or sanitizer report.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "camera.h"
#include "commands.h"
#include "fuzz_support.h"
#include "output.h"
#include "road.h"

using namespace tofkern_fuzz;
using tofkern_cli::Camera;
using tofkern_cli::ToolError;

namespace {

// A folder of this run's own for the raw file, the camera and the outputs,
// removed when the run ends.
class Scratch {
 public:
  Scratch() {
    char name[] = "/tmp/tofkern-cli-fuzz-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    dir_ = name;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

const std::string& scratch() {
  static const Scratch folder;
  return folder.dir();
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

void check_usable(const Camera& c) {
  for (float v : c.intrinsics) FUZZ_CHECK(std::isfinite(v));
  FUZZ_CHECK(c.width() >= 1 && c.width() <= 65536 && c.height() >= 1 && c.height() <= 65536);
  FUZZ_CHECK(c.intrinsics[0] == static_cast<float>(c.width()) && c.intrinsics[1] == static_cast<float>(c.height()));
  FUZZ_CHECK(c.intrinsics[2] > 0 && c.intrinsics[3] > 0 && c.range > 0 && std::isfinite(c.range));
  if (c.has_light) FUZZ_CHECK(c.pixel_size > 0 && std::isfinite(c.pixel_size));
}

bool same_camera(const Camera& a, const Camera& b) {
  return std::memcmp(a.intrinsics.data(), b.intrinsics.data(), sizeof a.intrinsics) == 0 && a.range == b.range &&
         a.has_light == b.has_light &&
         (!a.has_light || (a.light_position == b.light_position && a.pixel_size == b.pixel_size)) &&
         a.has_cyclic == b.has_cyclic &&
         (!a.has_cyclic || (a.cyclic == b.cyclic && a.cyclic_indirect == b.cyclic_indirect)) &&
         a.has_gradient == b.has_gradient && (!a.has_gradient || a.gradient == b.gradient) &&
         a.confidence_threshold == b.confidence_threshold && a.level_scale == b.level_scale &&
         a.saturation_limit == b.saturation_limit;
}

void camera_description(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Camera camera;
  try {
    camera = tofkern_cli::camera_from_json(text, "fuzz.json");
  } catch (const ToolError& e) {
    const std::string what = e.what();
    FUZZ_CHECK(starts_with(what, "fuzz.json: ") && what.size() > 11);
    return;
  }
  check_usable(camera);
  // An accepted integer field holds the very number the text gives.
  try {
    const nlohmann::json doc = nlohmann::json::parse(text);
    const auto same = [](const nlohmann::json& v, int16_t field) { return v.get<double>() == field; };
    if (doc.contains("confidence_threshold"))
      FUZZ_CHECK(same(doc["confidence_threshold"], camera.confidence_threshold));
    if (doc.contains("saturation")) {
      const nlohmann::json& sat = doc["saturation"];
      if (sat.contains("level_scale")) FUZZ_CHECK(same(sat["level_scale"], camera.level_scale));
      if (sat.contains("limit")) FUZZ_CHECK(same(sat["limit"], camera.saturation_limit));
    }
  } catch (const nlohmann::json::exception&) {
    FUZZ_CHECK(false);  // the reader accepted what the parser refuses
  }
  const Camera again = tofkern_cli::camera_from_json(tofkern_cli::camera_to_json(camera), "again.json");
  FUZZ_CHECK(same_camera(camera, again));
}

void write_bytes(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void process(Input& in, const uint8_t* raw, size_t raw_size) {
  const auto& layouts = tofkern_cli::layout_names();
  const size_t pick = in.u8() % (layouts.size() + 1);
  tofkern_cli::ProcessOptions options;
  options.layout = pick < layouts.size() ? layouts[pick] : "no-such-layout";
  options.width = in.upto(12);
  options.height = in.upto(12);
  options.binning = in.flag();
  options.ply = in.flag();
  const uint8_t files = in.u8();
  const uint64_t camera_width = (files & 1) ? options.width : in.upto(12);
  const uint64_t camera_height = (files & 1) ? options.height : in.upto(12);

  const std::string dir = scratch();
  options.raw = dir + ((files & 2) ? "/missing.raw" : "/frame.raw");
  options.camera = dir + ((files & 4) ? "/missing.json" : "/camera.json");
  options.output = dir + "/out";
  write_bytes(dir + "/frame.raw", raw, raw_size);
  const std::string camera =
      "{\"intrinsics\": {\"image_width\": " + std::to_string(camera_width) +
      ", \"image_height\": " + std::to_string(camera_height) +
      ", \"fx\": 9.5, \"fy\": 9.0, \"cx\": 4.5, \"cy\": 3.5, \"k1\": -0.1},"
      " \"range\": 5.0, \"light_position\": [0.02, 0.0, 0.0], \"pixel_size\": 1e-5,"
      " \"cyclic_error\": {\"model\": \"indirect\", \"coefficients\": [0.01, 0, 0, 0.02, 0, 0, 0, 0, 0, 0, 0, 0,"
      " 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]}, \"confidence_threshold\": 20}";
  write_bytes(dir + "/camera.json", reinterpret_cast<const uint8_t*>(camera.data()), camera.size());

  static std::FILE* log = std::fopen("/dev/null", "w");
  try {
    tofkern_cli::run_process(options, log);
  } catch (const ToolError& e) {
    FUZZ_CHECK(std::string(e.what()).size() > 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(options.output, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] < 128) {
    camera_description(data + 1, size - 1);
    return 0;
  }
  // The parameters take the first 8 bytes; the rest is the raw file, at most
  // a few frames of these small sizes.
  Input in(data + 1, size - 1);
  const size_t head = std::min<size_t>(size - 1, 8);
  const size_t raw_size = std::min<size_t>(size - 1 - head, 3000);
  process(in, data + 1 + head, raw_size);
  return 0;
}
