// The per-frame products of a run, encoded in memory: 16-bit depth and
// confidence planes, the per-pixel codes, point clouds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tofkern_cli {

// Per pixel of a phase plane: 0 valid, 1 weak, 2 saturated, 3 invalid in a
// stream, 4 I/Q sentinel, 5 any other invalid code.
void phase_codes(const int16_t* phase, uint64_t pixels, uint8_t* codes);

// Confidence as unsigned 16-bit samples, negative values as 0.
void confidence_samples(const int16_t* confidence, uint64_t pixels, uint16_t* out);

// The per-frame file name "<stem>_NNNN.<extension>".
std::string frame_name(const char* stem, uint64_t frame, const char* extension);

// Depth per pixel in metres from the vertices (x, y, z per pixel): along the
// optical axis (z) or the radial distance from the optical centre; NaN where
// the vertex is invalid (z not positive).
enum class DepthKind { axial, radial };
void depth_metres(const float* vertices, uint64_t pixels, DepthKind kind, float* depth);
// The axial depth of depth_metres from the vertices' z plane alone.
void axial_metres_of_z(const float* z, uint64_t pixels, float* depth);
// Millimetres from metres, rounded to nearest, 0 where invalid, 65535 at most.
void millimetres_of(const float* depth, uint64_t pixels, uint16_t* mm);

// numpy's .npy format (version 1.0): a little-endian float32 array of shape
// (height, width).
std::string encode_npy(const float* values, uint64_t width, uint64_t height);
// A 32-bit floating-point single-channel TIFF (libtiff), uncompressed.
// Throws ToolError when libtiff fails.
std::string encode_float_tiff(const float* values, uint64_t width, uint64_t height);

// Organised point clouds: width x height points in pixel order, invalid ones
// as NaN coordinates, each with its confidence. Binary little-endian PLY and
// PCD.
std::string encode_organised_ply(const float* vertices, const uint16_t* confidence, uint64_t width, uint64_t height);
std::string encode_organised_pcd(const float* vertices, const uint16_t* confidence, uint64_t width, uint64_t height);

}  // namespace tofkern_cli
