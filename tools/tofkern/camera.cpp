#include "camera.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "output.h"

namespace tofkern_cli {

namespace {

using nlohmann::json;

const char* const kIntrinsicNames[11] = {"image_width", "image_height", "fx", "fy", "cx", "cy",
                                         "k1",          "k2",           "k3", "p1", "p2"};

class Reader {
 public:
  explicit Reader(const std::string& origin) : origin_(origin) {}

  [[noreturn]] void fail(const std::string& what) const { throw ToolError(origin_ + ": " + what); }

  const json& member(const json& object, const std::string& key, const std::string& path) const {
    const auto it = object.find(key);
    if (it == object.end()) fail("missing '" + path + "'");
    return *it;
  }

  float number(const json& value, const std::string& path) const {
    if (!value.is_number()) fail("'" + path + "' must be a number");
    const double v = value.get<double>();
    if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max()) fail("'" + path + "' is not a finite number");
    return static_cast<float>(v);
  }

  int16_t int16(const json& value, const std::string& path) const {
    if (!value.is_number_integer()) fail("'" + path + "' must be an integer");
    // Unsigned values above the signed 64-bit range would wrap in get<int64_t>.
    const bool too_large = value.is_number_unsigned() && value.get<uint64_t>() > 32767;
    const int64_t v = too_large ? 32768 : value.get<int64_t>();
    if (v < -32768 || v > 32767) fail("'" + path + "' must lie in -32768..32767");
    return static_cast<int16_t>(v);
  }

  template <size_t N>
  std::array<float, N> numbers(const json& value, const std::string& path) const {
    if (!value.is_array() || value.size() != N) fail("'" + path + "' must be an array of " + std::to_string(N) + " numbers");
    std::array<float, N> out{};
    for (size_t k = 0; k < N; ++k) out[k] = number(value[k], path + "[" + std::to_string(k) + "]");
    return out;
  }

 private:
  std::string origin_;
};

}  // namespace

Camera camera_from_json(const std::string& text, const std::string& origin) {
  const Reader r(origin);
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {  // syntax errors, and numbers beyond a double
    r.fail(std::string("malformed JSON: ") + e.what());
  }
  if (!doc.is_object()) r.fail("the camera description must be a JSON object");

  Camera c;
  const json& intrinsics = r.member(doc, "intrinsics", "intrinsics");
  if (!intrinsics.is_object()) r.fail("'intrinsics' must be an object");
  for (size_t k = 0; k < 11; ++k) {
    const std::string path = std::string("intrinsics.") + kIntrinsicNames[k];
    // Distortion coefficients default to 0; the size, focal lengths and
    // principal point are required.
    if (k >= 6 && !intrinsics.contains(kIntrinsicNames[k])) continue;
    c.intrinsics[k] = r.number(r.member(intrinsics, kIntrinsicNames[k], path), path);
  }
  for (size_t k = 0; k < 2; ++k) {
    const float v = c.intrinsics[k];
    if (v < 1 || v > 65536 || v != std::floor(v))
      r.fail(std::string("'intrinsics.") + kIntrinsicNames[k] + "' must be a whole number of pixels, 1..65536");
  }
  if (!(c.intrinsics[2] > 0) || !(c.intrinsics[3] > 0)) r.fail("'intrinsics.fx' and 'intrinsics.fy' must be positive");

  c.range = r.number(r.member(doc, "range", "range"), "range");
  if (!(c.range > 0)) r.fail("'range' must be positive");

  if (doc.contains("light_position")) {
    c.has_light = true;
    c.light_position = r.numbers<3>(doc["light_position"], "light_position");
    c.pixel_size = r.number(r.member(doc, "pixel_size", "pixel_size"), "pixel_size");
    if (!(c.pixel_size > 0)) r.fail("'pixel_size' must be positive");
  } else if (doc.contains("pixel_size")) {
    c.pixel_size = r.number(doc["pixel_size"], "pixel_size");
  }

  if (doc.contains("cyclic_error")) {
    const json& cyclic = doc["cyclic_error"];
    if (!cyclic.is_object()) r.fail("'cyclic_error' must be an object");
    c.has_cyclic = true;
    c.cyclic = r.numbers<24>(r.member(cyclic, "coefficients", "cyclic_error.coefficients"), "cyclic_error.coefficients");
    if (cyclic.contains("model")) {
      const json& model = cyclic["model"];
      if (model == "indirect") {
        c.cyclic_indirect = true;
      } else if (model == "direct") {
        c.cyclic_indirect = false;
      } else {
        r.fail("'cyclic_error.model' must be \"indirect\" or \"direct\"");
      }
    }
  }
  if (doc.contains("gradient_coefficients")) {
    c.has_gradient = true;
    c.gradient = r.numbers<21>(doc["gradient_coefficients"], "gradient_coefficients");
  }
  if (doc.contains("confidence_threshold"))
    c.confidence_threshold = r.int16(doc["confidence_threshold"], "confidence_threshold");
  if (doc.contains("saturation")) {
    const json& sat = doc["saturation"];
    if (!sat.is_object()) r.fail("'saturation' must be an object");
    if (sat.contains("level_scale")) c.level_scale = r.int16(sat["level_scale"], "saturation.level_scale");
    if (sat.contains("limit")) c.saturation_limit = r.int16(sat["limit"], "saturation.limit");
  }
  return c;
}

Camera read_camera(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError("cannot open camera description '" + path + "'");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw ToolError("cannot read camera description '" + path + "'");
  return camera_from_json(text.str(), path);
}

std::string camera_to_json(const Camera& c) {
  // Floats are written as doubles with enough digits to read back exactly.
  json doc;
  json intrinsics = json::object();
  for (size_t k = 0; k < 11; ++k) intrinsics[kIntrinsicNames[k]] = static_cast<double>(c.intrinsics[k]);
  doc["intrinsics"] = intrinsics;
  doc["range"] = static_cast<double>(c.range);
  if (c.has_light) {
    doc["light_position"] = {static_cast<double>(c.light_position[0]), static_cast<double>(c.light_position[1]),
                             static_cast<double>(c.light_position[2])};
    doc["pixel_size"] = static_cast<double>(c.pixel_size);
  }
  if (c.has_cyclic) {
    json coefficients = json::array();
    for (float v : c.cyclic) coefficients.push_back(static_cast<double>(v));
    doc["cyclic_error"] = {{"model", c.cyclic_indirect ? "indirect" : "direct"}, {"coefficients", coefficients}};
  }
  if (c.has_gradient) {
    json coefficients = json::array();
    for (float v : c.gradient) coefficients.push_back(static_cast<double>(v));
    doc["gradient_coefficients"] = coefficients;
  }
  doc["confidence_threshold"] = c.confidence_threshold;
  doc["saturation"] = {{"level_scale", c.level_scale}, {"limit", c.saturation_limit}};
  return doc.dump(2) + "\n";
}

}  // namespace tofkern_cli
