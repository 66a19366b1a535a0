#include "frame_encoder.h"

#include "images.h"
#include "output.h"
#include "outputs.h"
#include "rectify.h"

namespace tofkern_cli {

FrameEncoder::FrameEncoder(const ProcessOptions& o, uint64_t width, uint64_t height,
                           const std::array<float, 11>& intrinsics)
    : o_(o),
      width_(width),
      height_(height),
      intrinsics_(intrinsics),
      metres_(o.npy || o.tiff || o.depth == "radial"),
      depth_(metres_ ? width * height : 0),
      rectified_(o.rectify ? width * height : 0),
      confidence_(o.ply || o.pcd ? width * height : 0) {}

void FrameEncoder::encode(const FramePlanes& planes, uint64_t f, const Emit& emit) {
  const uint64_t n = width_ * height_, w = width_;
  const int level = o_.png_compression;
  if (metres_) {
    if (planes.vertices.data())
      depth_metres(planes.vertices.data(), n, o_.depth == "radial" ? DepthKind::radial : DepthKind::axial,
                   depth_.data());
    else  // z alone: only axial depth is asked for
      axial_metres_of_z(planes.z.data(), n, depth_.data());
  }
  if (!confidence_.empty()) confidence_samples(planes.confidence.data(), n, confidence_.data());
  auto png = [&](const char* role, const char* stem, auto writer) {
    const std::string name = frame_name(stem, f, "png");
    emit(role, name, in_memory(name, writer));
  };
  // The PNGs' samples are made row by row, from the frame's planes.
  const auto depth_mm_row = [&](uint64_t r, uint16_t* mm) {
    if (metres_)
      millimetres_of(depth_.data() + r * w, w, mm);
    else if (planes.vertices.data())
      depth_millimetres(planes.vertices.data() + 3 * r * w, w, mm);
    else
      millimetres_of(planes.z.data() + r * w, w, mm);
  };
  const auto confidence_row = [&](uint64_t r, uint16_t* c) {
    confidence_samples(planes.confidence.data() + r * w, w, c);
  };
  const auto codes_row = [&](uint64_t r, uint8_t* c) { phase_codes(planes.phase.data() + r * w, w, c); };
  png("depth_mm", "depth_mm",
      [&](std::FILE* s) { return write_png_gray_rows<uint16_t>(s, width_, height_, depth_mm_row, level); });
  png("confidence", "confidence",
      [&](std::FILE* s) { return write_png_gray_rows<uint16_t>(s, width_, height_, confidence_row, level); });
  png("codes", "codes",
      [&](std::FILE* s) { return write_png_gray_rows<uint8_t>(s, width_, height_, codes_row, level); });
  if (o_.npy) emit("depth_npy", frame_name("depth", f, "npy"), encode_npy(depth_.data(), width_, height_));
  if (o_.rectify) {
    rectify_depth(planes.vertices.data(), width_, height_, intrinsics_, rectified_.data());
    const auto rect_row = [&](uint64_t r, uint16_t* mm) { millimetres_of(rectified_.data() + r * w, w, mm); };
    png("depth_rect_mm", "depth_rect_mm",
        [&](std::FILE* s) { return write_png_gray_rows<uint16_t>(s, width_, height_, rect_row, level); });
    if (o_.npy)
      emit("depth_rect_npy", frame_name("depth_rect", f, "npy"), encode_npy(rectified_.data(), width_, height_));
  }
  if (o_.tiff) emit("depth_tiff", frame_name("depth", f, "tiff"), encode_float_tiff(depth_.data(), width_, height_));
  if (o_.ply)
    emit("points_ply", frame_name("points", f, "ply"),
         encode_organised_ply(planes.vertices.data(), confidence_.data(), width_, height_));
  if (o_.pcd)
    emit("points_pcd", frame_name("points", f, "pcd"),
         encode_organised_pcd(planes.vertices.data(), confidence_.data(), width_, height_));
  if (o_.preview) {
    float near, far;
    depth_span(planes.vertices.data(), n, &near, &far);
    png("preview_depth", "preview_depth", [&](std::FILE* s) {
      return write_png_rgb(s, depth_picture(planes.vertices.data(), width_, height_, near, far), level);
    });
    const std::vector<uint8_t> grey = confidence_picture(planes.confidence.data(), n);
    png("preview_confidence", "preview_confidence",
        [&](std::FILE* s) { return write_png_gray8(s, grey.data(), width_, height_, level); });
  }
}

}  // namespace tofkern_cli
