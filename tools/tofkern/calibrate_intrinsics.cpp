// Lens intrinsics and distortion from a checkerboard in the confidence
// images, with OpenCV's corner finder and calibration.
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "calibrate.h"
#include "output.h"

namespace tofkern_cli {

namespace {

// The confidence image as 8 bits for the corner finder: scaled so that the
// brightest percent of the valid pixels saturate (a retro-reflector or a
// near edge would else darken the board).
cv::Mat confidence_image(const std::vector<int16_t>& confidence, uint64_t width, uint64_t height) {
  std::vector<int16_t> valid;
  for (int16_t c : confidence)
    if (c > 0) valid.push_back(c);
  double top = 1;
  if (!valid.empty()) {
    const size_t at = valid.size() * 99 / 100;
    std::nth_element(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(at), valid.end());
    top = std::max<double>(1, valid[at]);
  }
  cv::Mat image(static_cast<int>(height), static_cast<int>(width), CV_8U);
  for (uint64_t k = 0; k < width * height; ++k) {
    const double v = std::max<double>(0, confidence[k]) * 255.0 / top;
    image.data[k] = static_cast<uint8_t>(std::min(255.0, std::floor(v + 0.5)));
  }
  return image;
}

double frame_error(const std::vector<cv::Point3f>& object, const std::vector<cv::Point2f>& seen, const cv::Mat& rvec,
                   const cv::Mat& tvec, const cv::Mat& matrix, const cv::Mat& distortion) {
  std::vector<cv::Point2f> projected;
  cv::projectPoints(object, rvec, tvec, matrix, distortion, projected);
  double sum = 0;
  for (size_t k = 0; k < seen.size(); ++k) {
    const cv::Point2f d = projected[k] - seen[k];
    sum += d.x * d.x + d.y * d.y;
  }
  return std::sqrt(sum / static_cast<double>(seen.size()));
}

}  // namespace

BoardSpec parse_board(const std::string& text, double square) {
  BoardSpec b;
  const size_t x = text.find('x');
  auto count = [&](const std::string& s) {
    if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::stoi(s);
  };
  b.columns = x == std::string::npos ? 0 : count(text.substr(0, x));
  b.rows = x == std::string::npos ? 0 : count(text.substr(x + 1));
  if (b.columns < 3 || b.rows < 3 || b.columns > 100 || b.rows > 100)
    throw ToolError("--board must give the inner corners as COLUMNSxROWS, each 3..100 (e.g. 9x6), not '" + text + "'");
  if (!(square > 0 && square <= 1)) throw ToolError("--square must be the side of a square in metres, 0..1");
  b.square = square;
  return b;
}

IntrinsicsFit fit_intrinsics(const Recording& rec, const BoardSpec& board, bool fit_k3) {
  IntrinsicsFit fit;
  const cv::Size pattern(board.columns, board.rows);
  std::vector<cv::Point3f> object;
  for (int r = 0; r < board.rows; ++r)
    for (int c = 0; c < board.columns; ++c)
      object.emplace_back(static_cast<float>(c * board.square), static_cast<float>(r * board.square), 0.f);

  std::vector<std::vector<cv::Point2f>> seen;
  std::vector<size_t> seen_frame;  // index into fit.frames
  for (size_t f = 0; f < rec.confidence.size(); ++f) {
    FrameVerdict v;
    v.name = rec.frame_names[f];
    const cv::Mat image = confidence_image(rec.confidence[f], rec.width, rec.height);
    std::vector<cv::Point2f> corners;
    const bool found = cv::findChessboardCorners(
        image, pattern, corners, cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE | cv::CALIB_CB_FAST_CHECK);
    if (!found) {
      v.why = "the " + std::to_string(board.columns) + "x" + std::to_string(board.rows) + " board was not found";
    } else {
      cv::cornerSubPix(image, corners, cv::Size(5, 5), cv::Size(-1, -1),
                       cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 100, 1e-4));
      seen.push_back(corners);
      seen_frame.push_back(fit.frames.size());
    }
    fit.frames.push_back(v);
  }
  const size_t total = rec.confidence.size();
  if (seen.empty())
    throw ToolError("the " + std::to_string(board.columns) + "x" + std::to_string(board.rows) +
                    " board was not found in any of the " + std::to_string(total) +
                    " frames (is --board the count of inner corners, columns x rows?)");

  int flags = fit_k3 ? 0 : cv::CALIB_FIX_K3;
  cv::Mat matrix, distortion;
  std::vector<size_t> use(seen.size());
  for (size_t k = 0; k < use.size(); ++k) use[k] = k;
  for (int round = 0;; ++round) {
    if (use.size() < kMinBoardFrames)
      throw ToolError("too few frames: the board is usable in " + std::to_string(use.size()) + " of the " +
                      std::to_string(total) + " frames; at least " + std::to_string(kMinBoardFrames) +
                      " are needed, at several poses");
    std::vector<std::vector<cv::Point3f>> objects(use.size(), object);
    std::vector<std::vector<cv::Point2f>> images;
    for (size_t k : use) images.push_back(seen[k]);
    std::vector<cv::Mat> rvecs, tvecs;
    matrix = cv::Mat();
    distortion = cv::Mat();
    fit.rms = cv::calibrateCamera(objects, images, cv::Size(static_cast<int>(rec.width), static_cast<int>(rec.height)),
                                  matrix, distortion, rvecs, tvecs, flags,
                                  cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-12));
    std::vector<double> errors;
    for (size_t j = 0; j < use.size(); ++j)
      errors.push_back(frame_error(object, seen[use[j]], rvecs[j], tvecs[j], matrix, distortion));
    std::vector<double> sorted = errors;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    // A frame far off the others (a misread corner, motion blur): out, and
    // the fit again without it, at most a few rounds.
    std::vector<size_t> keep;
    for (size_t j = 0; j < use.size(); ++j) {
      FrameVerdict& v = fit.frames[seen_frame[use[j]]];
      v.error = errors[j];
      if (round < 3 && errors[j] > std::max(0.5, 3 * median)) {
        char why[120];
        std::snprintf(why, sizeof why, "reprojection error %.3f px, over 3 times the median %.3f px", errors[j],
                      median);
        v.why = why;
        v.used = false;
      } else {
        v.used = true;
        v.why.clear();
        keep.push_back(use[j]);
      }
    }
    if (keep.size() == use.size()) break;
    use = keep;
  }
  const auto m = [&](int r, int c) { return matrix.at<double>(r, c); };
  const double* d = distortion.ptr<double>();
  for (int k = 0; k < 4; ++k)
    if (!std::isfinite(m(k / 2, k % 2 == 0 ? 0 : 2)) || !std::isfinite(d[k]))
      throw ToolError("the calibration did not converge");
  // OpenCV orders the coefficients k1, k2, p1, p2, k3; the camera record k1,
  // k2, k3, p1, p2.
  fit.intrinsics = {static_cast<float>(rec.width), static_cast<float>(rec.height), static_cast<float>(m(0, 0)),
                    static_cast<float>(m(1, 1)),   static_cast<float>(m(0, 2)),    static_cast<float>(m(1, 2)),
                    static_cast<float>(d[0]),      static_cast<float>(d[1]),       static_cast<float>(d[4]),
                    static_cast<float>(d[2]),      static_cast<float>(d[3])};
  return fit;
}

}  // namespace tofkern_cli
