// `tofkern calibrate` on synthetic recordings whose truth is known: the lens
// from a checkerboard, the phase model from a wall, the room processed with
// the fitted camera against the true one, and the inputs a fit must refuse.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "calibrate.h"
#include "output.h"
#include "road.h"
#include "scene.h"
#include "tool_process.h"

namespace {

using namespace tofkern_cli;

// Frames written to one raw file in a scratch folder, read back as a
// calibration reads them.
class Scratch {
 public:
  Scratch() {
    char name[] = "/tmp/tofkern-calibrate-XXXXXX";
    folder_ = ::mkdtemp(name);
  }
  ~Scratch() {
    for (const std::string& f : files_) std::remove(f.c_str());
    ::rmdir(folder_.c_str());
  }
  std::string write(const std::string& name, const std::vector<SyntheticFrame>& frames) {
    const std::string path = folder_ + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    for (const SyntheticFrame& frame : frames)
      std::fwrite(frame.quads.data(), sizeof(uint16_t), frame.quads.size(), f);
    std::fclose(f);
    files_.push_back(path);
    return path;
  }
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  std::vector<std::string> files_;
};

Camera without_phase_model(Camera c) {
  c.has_cyclic = false;
  c.has_gradient = false;
  c.phase_offset = 0;
  return c;
}

// The demo camera at half the size: the refusals need no full frames.
// The light stays where it is beside the lens: its position from the sensor
// centre moves with the optical centre.
Camera half_size(Camera c) {
  const auto centre = [](const Camera& k, int axis) {
    const auto& f = k.intrinsics;
    return static_cast<double>(k.pixel_size) *
           (axis == 2 ? (f[2] + f[3]) * 0.5 : f[4 + axis] - (f[axis] * 0.5 - 0.5));
  };
  double light[3];
  for (int axis = 0; axis < 3; ++axis) light[axis] = c.light_position[axis] - centre(c, axis);
  c.intrinsics[0] = 320, c.intrinsics[1] = 240;
  for (int k = 2; k < 6; ++k) c.intrinsics[k] *= 0.5f;
  for (int axis = 0; axis < 3; ++axis) c.light_position[axis] = static_cast<float>(light[axis] + centre(c, axis));
  return c;
}

std::vector<SyntheticFrame> boards(const Camera& camera, size_t count) {
  std::vector<SyntheticFrame> frames;
  SceneSettings s;
  for (const TargetPose& pose : checkerboard_poses(count)) {
    frames.push_back(render_checkerboard_frame(camera, Checkerboard{}, pose, s));
    ++s.seed;
  }
  return frames;
}

// Every other frame turned by `yaw` radians one way, the others the other way.
std::vector<SyntheticFrame> walls(const Camera& camera, const std::vector<double>& distances, double yaw = 0) {
  std::vector<SyntheticFrame> frames;
  SceneSettings s;
  for (double d : distances) {
    TargetPose pose;
    pose.z = d;
    pose.yaw = frames.size() % 2 ? yaw : -yaw;
    frames.push_back(render_wall_frame(camera, pose, s));
    ++s.seed;
  }
  return frames;
}

// Renders shared by the tests: the recordings of the calibration scenes.
struct Recordings {
  Scratch scratch;
  Camera truth = calibration_scene_camera();
  Recording board, wall;
  Recordings() {
    board = read_recording({scratch.write("board.raw", boards(truth, 16))}, without_phase_model(truth), Layout::generic);
    wall = read_recording({scratch.write("wall.raw", walls(truth, default_wall_distances()))},
                          without_phase_model(truth), Layout::generic);
  }
};

const Recordings& recordings() {
  static const Recordings r;
  return r;
}

// |z| of the room seen through `fitted` against through `truth`, the same
// raw frame: median and 99th percentile, millimetres.
std::pair<double, double> room_depth_difference(const Camera& truth, const Camera& fitted) {
  const SyntheticFrame room = render_room_frame(truth, SceneSettings{});
  const Road a(truth, room.width, room.height, false), b(fitted, room.width, room.height, false);
  FramePlanes pa = a.make_planes(), pb = b.make_planes();
  std::vector<StageTime> times;
  a.run(reinterpret_cast<const uint8_t*>(room.quads.data()), Layout::generic, pa, &times);
  b.run(reinterpret_cast<const uint8_t*>(room.quads.data()), Layout::generic, pb, &times);
  std::vector<double> d;
  for (uint64_t k = 0; k < a.pixels(); ++k) {
    const float za = pa.vertices[3 * k + 2], zb = pb.vertices[3 * k + 2];
    if (za > 0 && zb > 0) d.push_back(std::fabs(static_cast<double>(za) - zb) * 1000);
  }
  EXPECT_GT(d.size(), a.pixels() / 2);
  std::sort(d.begin(), d.end());
  return {d[d.size() / 2], d[d.size() * 99 / 100]};
}

TEST(CalibrateIntrinsics, RecoversTheLensFromTheCheckerboard) {
  const Recordings& r = recordings();
  const IntrinsicsFit fit = fit_intrinsics(r.board, BoardSpec{}, false);
  const auto& t = r.truth.intrinsics;
  const auto& f = fit.intrinsics;
  std::printf("intrinsics   true      fitted   (RMS reprojection %.3f px)\n", fit.rms);
  const char* names[] = {"fx", "fy", "cx", "cy", "k1", "k2", "k3", "p1", "p2"};
  for (int k = 2; k < 11; ++k) std::printf("  %-4s %10.5f %10.5f\n", names[k - 2], t[k], f[k]);
  for (int k = 2; k < 6; ++k) EXPECT_NEAR(f[k], t[k], 0.5) << names[k - 2];
  for (const FrameVerdict& v : fit.frames) EXPECT_TRUE(v.used) << v.name << ": " << v.why;

  // The undistortion over the whole image: where each camera moves each
  // pixel (its undistorted position in its own pixel coordinates), fitted
  // against true. The ray of a pixel differs besides by the principal
  // point's error, bounded above.
  Camera fitted = r.truth;
  fitted.intrinsics = f;
  double worst = 0, worst_ray = 0;
  for (double row = 0; row <= 479; row += 479.0 / 24)
    for (double column = 0; column <= 639; column += 639.0 / 32) {
      double xt, yt, xf, yf;
      undistort_pixel(r.truth, column, row, &xt, &yt);
      undistort_pixel(fitted, column, row, &xf, &yf);
      worst = std::max(worst, std::hypot((xf * f[2] + f[4]) - (xt * t[2] + t[4]), (yf * f[3] + f[5]) - (yt * t[3] + t[5])));
      worst_ray = std::max(worst_ray, std::hypot((xf - xt) * t[2], (yf - yt) * t[3]));
    }
  std::printf("  largest undistortion difference over the image: %.4f px (rays: %.4f px)\n", worst, worst_ray);
  EXPECT_LT(worst, 0.1);
}

// One row per cyclic error model: the bound on the recovered coefficients
// where the model is the scene's own, and the room through the fitted camera.
TEST(CalibratePhase, RecoversThePhaseModelFromTheWall) {
  const Recordings& r = recordings();
  struct Case {
    CyclicModel model;
    const char* name;
    double median_mm;  // of the room's depth against the true camera
  };
  // The direct table is another model than the sensor's (whose error is
  // indirect): its entries round apart from the true table's by a count
  // (0.23 mm) here and there, so its median is bounded by one count.
  const double count_mm = 7.5 / 32768 * 1000;
  for (const Case& c : {Case{CyclicModel::indirect, "indirect", 0.2}, Case{CyclicModel::direct, "direct", count_mm}}) {
    SCOPED_TRACE(c.name);
    PhaseFitOptions options;
    options.model = c.model;
    options.distances = default_wall_distances();
    const PhaseFit fit = fit_phase(r.wall, without_phase_model(r.truth), options);
    std::printf("%s model: residual RMS %.2f counts before, %.2f after\n", c.name, fit.rms_before, fit.rms_after);
    std::printf("  phase offset     true %+.6f fitted %+.6f rad\n", r.truth.phase_offset, fit.camera.phase_offset);
    EXPECT_NEAR(fit.camera.phase_offset, r.truth.phase_offset, 2e-4);
    if (c.model == CyclicModel::indirect) {
      // Noise of 1.5 counts a sample over some 100000 points: 2e-4 rad
      // (one count) for every harmonic and gradient term.
      for (size_t k = 0; k < 24; ++k) {
        std::printf("  harmonic [%2zu]   true %+.6f fitted %+.6f\n", k, r.truth.cyclic[k], fit.camera.cyclic[k]);
        EXPECT_NEAR(fit.camera.cyclic[k], r.truth.cyclic[k], 2e-4) << "harmonic " << k;
      }
      for (size_t k = 0; k < 21; ++k) {
        std::printf("  gradient [%2zu]   true %+.6f fitted %+.6f\n", k, r.truth.gradient[k], fit.camera.gradient[k]);
        EXPECT_NEAR(fit.camera.gradient[k], r.truth.gradient[k], 1e-4) << "gradient " << k;
      }
    }
    const auto [median, p99] = room_depth_difference(r.truth, fit.camera);
    std::printf("  room through the fitted camera: median %.3f mm, 99th percentile %.3f mm from the true camera\n",
                median, p99);
    EXPECT_LE(median, c.median_mm);
    EXPECT_LE(p99, 1.0);
  }
}

TEST(CalibratePhase, FourTermModelOfASecondAndFourthHarmonicSensor) {
  // A sensor whose cyclic error has the second and fourth harmonics only.
  Camera truth = half_size(calibration_scene_camera());
  truth.cyclic.fill(0);
  truth.cyclic[2] = 0.006f, truth.cyclic[3] = -0.004f, truth.cyclic[6] = 0.002f, truth.cyclic[7] = 0.001f;
  Scratch scratch;
  const Recording wall = read_recording({scratch.write("wall.raw", walls(truth, default_wall_distances()))},
                                        without_phase_model(truth), Layout::generic);
  PhaseFitOptions options;
  options.model = CyclicModel::four_terms;
  options.distances = default_wall_distances();
  const PhaseFit fit = fit_phase(wall, without_phase_model(truth), options);
  // The correction to add is minus the error, to first order in its size
  // (0.007 rad: the second order stays below 1e-4 rad).
  const float expected[4] = {-0.006f, 0.004f, -0.002f, -0.001f};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(fit.camera.cyclic[k], expected[k], 2e-4) << k;
  EXPECT_NEAR(fit.camera.phase_offset, truth.phase_offset, 2e-4);
  EXPECT_TRUE(fit.camera.cyclic_four_terms);
}

TEST(CalibratePhase, WallsTurnedBy8Degrees) {
  const Camera truth = calibration_scene_camera();
  Scratch scratch;
  const Recording wall =
      read_recording({scratch.write("turned.raw", walls(truth, default_wall_distances(), 8 * 3.14159265358979 / 180))},
                     without_phase_model(truth), Layout::generic);
  PhaseFitOptions options;
  options.distances = default_wall_distances();
  const PhaseFit fit = fit_phase(wall, without_phase_model(truth), options);
  EXPECT_NEAR(fit.camera.phase_offset, truth.phase_offset, 2e-4);
  for (size_t k = 0; k < 24; ++k) EXPECT_NEAR(fit.camera.cyclic[k], truth.cyclic[k], 3e-4) << "harmonic " << k;
  for (const PhaseFrameReport& f : fit.frames) EXPECT_LT(f.rms_after, 11) << f.name;
}

// Inputs a fit must refuse, each with the words the user needs.
TEST(Calibrate, RefusesWhatItCannotMeasure) {
  const Camera truth = half_size(calibration_scene_camera());
  const Camera start = without_phase_model(truth);
  Scratch scratch;
  struct Case {
    const char* what;
    std::function<void()> run;
    const char* says;
  };
  const std::vector<double> near = {1.0, 1.1, 1.2, 1.3};
  const Case cases[] = {
      {"two wall frames",
       [&] {
         PhaseFitOptions o;
         o.distances = {1.0, 2.0};
         fit_phase(read_recording({scratch.write("two.raw", walls(truth, o.distances))}, start, Layout::generic),
                   start, o);
       },
       "too few frames"},
      {"a wall without its distances",
       [&] {
         fit_phase(read_recording({scratch.write("nod.raw", walls(truth, default_wall_distances()))}, start,
                                  Layout::generic),
                   start, PhaseFitOptions{});
       },
       "--distances"},
      {"three boards",
       [&] {
         fit_intrinsics(read_recording({scratch.write("b3.raw", boards(truth, 3))}, start, Layout::generic),
                        BoardSpec{}, false);
       },
       "too few frames"},
      {"no board in the frames",
       [&] {
         fit_intrinsics(read_recording({scratch.write("nob.raw", walls(truth, near))}, start, Layout::generic),
                        BoardSpec{}, false);
       },
       "was not found in any"},
      {"another board than given",
       [&] {
         BoardSpec b;
         b.columns = 7;
         b.rows = 7;
         fit_intrinsics(read_recording({scratch.write("b4.raw", boards(truth, 4))}, start, Layout::generic), b, false);
       },
       "was not found in any"},
      {"distances within a fraction of a turn",
       [&] {
         PhaseFitOptions o;
         o.distances = near;
         fit_phase(read_recording({scratch.write("near.raw", walls(truth, near))}, start, Layout::generic), start, o);
       },
       "of a turn"},
      {"a room among the walls",
       [&] {
         PhaseFitOptions o;
         o.distances = default_wall_distances();
         std::vector<SyntheticFrame> frames = walls(truth, o.distances);
         frames[5] = render_room_frame(truth, SceneSettings{});
         fit_phase(read_recording({scratch.write("room.raw", frames)}, start, Layout::generic), start, o);
       },
       "not flat"},
      {"frames of another size",
       [&] {
         read_recording({scratch.write("small.raw", walls(truth, {1.0, 2.0, 3.0}))}, calibration_scene_camera(),
                        Layout::generic);
       },
       "another size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.run();
      ADD_FAILURE() << "no error";
    } catch (const ToolError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

// The command line: the files a phase calibration writes, and a refused
// calibration that leaves the user's files as they were and adds none.
TEST(CalibrateCommand, WritesTheCameraAndItsReportOrNothing) {
  const tool_test::ScratchFolder scratch;
  std::string distances;
  for (double d : default_wall_distances()) distances += (distances.empty() ? "" : ",") + std::to_string(d);
  const tool_test::Outcome demo = tool_test::run_tool({"demo", "--scene", "wall", "-o", scratch / "wall"}, scratch);
  ASSERT_EQ(demo.exit_code, 0) << demo.err;
  EXPECT_NE(demo.out.find("calibrate phase"), std::string::npos) << demo.out;

  const tool_test::Outcome fit =
      tool_test::run_tool({"calibrate", "phase", scratch / "wall/wall.raw", "-c", scratch / "wall/camera.json",
                           "--distances", distances, "-o", scratch / "fitted.json"},
                          scratch);
  ASSERT_EQ(fit.exit_code, 0) << fit.err;
  const Camera fitted = read_camera(scratch / "fitted.json");
  EXPECT_TRUE(fitted.has_cyclic && fitted.cyclic_indirect && fitted.has_gradient);
  EXPECT_NEAR(fitted.phase_offset, calibration_scene_camera().phase_offset, 2e-4);
  EXPECT_NE(tool_test::read_text(scratch / "fitted-phase-report.txt").find("phase offset"), std::string::npos);
  EXPECT_EQ(tool_test::read_text(scratch / "fitted-phase-residuals.png").substr(1, 3), "PNG");

  const std::string before = tool_test::read_text(scratch / "fitted.json");
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case refused[] = {
      {{"calibrate", "phase", scratch / "wall/wall.raw", "-c", scratch / "wall/camera.json", "--distances", "1,2,3",
        "-o", scratch / "fitted.json"},
       "3 distances for 12 frames"},
      {{"calibrate", "intrinsics", scratch / "wall/wall.raw", "-c", scratch / "wall/camera.json", "-o",
        scratch / "fitted.json"},
       "was not found"},
  };
  for (const Case& c : refused) {
    const tool_test::Outcome o = tool_test::run_tool(c.args, scratch);
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_EQ(tool_test::read_text(scratch / "fitted.json"), before);
  }
  for (const std::string& name : scratch.entries())
    EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
}

}  // namespace
