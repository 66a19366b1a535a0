// The frames a calibration reads: confidence and the phase as measured, with
// the camera's phase corrections off (parallax stays: it follows from the
// light position, which no recording here measures), and the files a
// calibration writes, whole or not at all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "calibrate.h"
#include "output.h"

namespace tofkern_cli {

Recording read_recording(const std::vector<std::string>& raw_files, const Camera& camera, Layout layout) {
  if (!camera.frequencies.empty()) throw ToolError("calibration reads recordings of one modulation frequency");
  Camera bare = camera;
  bare.has_cyclic = false;
  bare.cyclic_four_terms = false;
  bare.has_gradient = false;
  bare.phase_offset = 0;
  Recording rec;
  rec.width = camera.width();
  rec.height = camera.height();
  const Road road(bare, rec.width, rec.height, false, 0, layout, true, false);
  const uint64_t bytes = road.raw_bytes(layout), n = road.pixels();
  FramePlanes planes = road.make_planes();
  std::vector<StageTime> times;
  for (const std::string& path : raw_files) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
      throw ToolError("cannot open recording '" + path + "': " + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) throw ToolError("recording '" + path + "' is " + file_kind(info.st_mode));
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size == 0 || size % bytes != 0)
      throw ToolError("recording '" + path + "' holds " + std::to_string(size) + " bytes, not a whole number of " +
                      std::to_string(rec.width) + "x" + std::to_string(rec.height) + " " + layout_name(layout) +
                      " frames of " + std::to_string(bytes) + " bytes: frames of another size or layout");
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> raw(bytes);
    for (uint64_t frame = 0; frame < size / bytes; ++frame) {
      if (!in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(bytes)))
        throw ToolError("cannot read recording '" + path + "'");
      road.run(raw.data(), layout, planes, &times);
      rec.frame_names.push_back(path + " frame " + std::to_string(frame));
      rec.confidence.emplace_back(planes.confidence.data(), planes.confidence.data() + n);
      rec.phase.emplace_back(planes.measured_phase.data(), planes.measured_phase.data() + n);
    }
  }
  return rec;
}

void write_file_atomically(const std::string& path, const std::string& bytes) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temporary = folder + "/." + base + ".partial-XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) throw ToolError("cannot write '" + path + "': " + std::strerror(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      const std::string why = std::strerror(errno);
      ::close(fd);
      ::unlink(temporary.c_str());
      throw ToolError("cannot write '" + path + "': " + why);
    }
    done += static_cast<size_t>(wrote);
  }
  // Readable like any file the user makes (mkstemp creates it 0600).
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const bool ok = ::fchmod(fd, 0666 & ~mask) == 0 && ::fsync(fd) == 0;
  const int saved = errno;
  if (::close(fd) != 0 || !ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(ok ? errno : saved);
    ::unlink(temporary.c_str());
    throw ToolError("cannot write '" + path + "': " + why);
  }
}

}  // namespace tofkern_cli
