// The camera description: everything the road of one frame needs to know
// about a camera and its calibration, read from and written to JSON.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tofkern_cli {

struct Camera {
  // The library's camera record: image_width, image_height, fx, fy, cx, cy,
  // k1, k2, k3, p1, p2 (pixels, and the pinhole distortion coefficients).
  std::array<float, 11> intrinsics{};
  float range = 0;  // distance that one full turn of phase stands for, metres
  // Modulation frequencies in Hz of a camera that captures several, in the
  // order of its raw frames (empty: one frequency of `range`). With them,
  // `range` is that of the first.
  std::vector<double> frequencies;
  // Light source relative to the centre of the sensor chip, metres, on the
  // camera axes (x with the columns, y with the rows, z toward the scene).
  bool has_light = false;
  std::array<float, 3> light_position{};
  float pixel_size = 0;  // sensor pixel pitch, metres

  // Twelve-harmonic cyclic error, radians: a_k, b_k for k = 1..12. The
  // indirect model is the error the sensor adds to the true phase; the direct
  // model is the correction to add to the measured phase.
  bool has_cyclic = false;
  bool cyclic_indirect = true;
  // The four-term model instead: cyclic[0..3] multiply cos 2phi, sin 2phi,
  // cos 4phi, sin 4phi of the measured phase, the correction to add.
  bool cyclic_four_terms = false;
  std::array<float, 24> cyclic{};

  // Added to every valid phase after the cyclic error correction, radians;
  // applied in whole counts of the phase scale (32768 a turn), rounded to
  // the nearest, halves away from zero.
  float phase_offset = 0;

  // Phase offsets across the sensor: degree-5 polynomial in normalised pixel
  // coordinates, radians.
  bool has_gradient = false;
  std::array<float, 21> gradient{};

  int16_t confidence_threshold = 0;
  // Saturation test of the tarn 1.1 24-bit and 2.0 layouts.
  int16_t level_scale = 0;
  int16_t saturation_limit = 32767;

  uint64_t width() const { return static_cast<uint64_t>(intrinsics[0]); }
  uint64_t height() const { return static_cast<uint64_t>(intrinsics[1]); }
};

// Parses a camera description; `origin` names the source in error messages.
// Throws ToolError naming the field that is missing, mistyped or impossible.
// With `intrinsics`, those replace the description's own (which may then be
// left out): a lens calibration merged with the ToF settings.
// Text nested deeper than kMaxCameraDepth is refused before it is parsed,
// and a key given twice in one object is an error.
constexpr size_t kMaxCameraDepth = 64;
Camera camera_from_json(const std::string& text, const std::string& origin,
                        const std::array<float, 11>* intrinsics = nullptr);
// The same checks on a document parsed already (the Python package's
// dictionaries, converted with the same bound on depth).
Camera camera_from_document(nlohmann::json document, const std::string& origin,
                            const std::array<float, 11>* intrinsics = nullptr);
// Reads a camera description file ("-": standard input), at most
// kMaxCameraBytes; a FIFO, folder or device is refused by name.
constexpr size_t kMaxCameraBytes = size_t{1} << 20;
Camera read_camera(const std::string& path, const std::array<float, 11>* intrinsics = nullptr);
// Reads a whole small file, refusing anything but a regular file (or "-")
// and more than `limit` bytes; `what` names it in errors.
std::string read_bounded_file(const std::string& path, const char* what, size_t limit);
// "a folder", "a FIFO", "a character device", ... for a stat mode.
const char* file_kind(unsigned mode);
std::string camera_to_json(const Camera& camera);

}  // namespace tofkern_cli
