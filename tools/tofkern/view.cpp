// `tofkern view`: what the server answers (the page, the run's manifest and
// the files it lists, to a Host of this machine) and how it starts (the
// page found, the port taken, the browser opened). The HTTP itself is
// view_http.cpp, the names of this machine view_hosts.cpp.
#include "view.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

#include "output.h"
#include "view_hosts.h"
#include "view_http.h"

extern char** environ;

namespace tofkern_cli {

namespace {

using http::Fd;
using http::Reply;

constexpr const char* kManifest = "tofkern-run.json";
// What is read into memory to list a run's files; the files themselves,
// the manifest included, are streamed whatever their size.
constexpr uint64_t kMaxManifestBytes = uint64_t{64} << 20;

// A name that can only mean a file directly inside the folder.
bool plain_name(const std::string& name) {
  // Refusing a leading dot rules out "." and ".." as well as hidden files.
  if (name.empty() || name.size() > 255 || name[0] == '.') return false;
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there,
  // compare below 0x20 and get the name refused.
  for (char c : name)
    if (c == '/' || c == '\\' || c == '\0' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

// Resolves links and ".." parts to an absolute path; an empty result means the path could not be
// resolved.
std::string real_path(const std::string& path) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return {};
  return buffer;
}

// Follows the /proc link to the running binary and cuts at the last slash, so "/usr/bin/tofkern"
// gives "/usr/bin". An unresolved link gives an empty string without a slash, hence ".".
std::string folder_of_program() {
  const std::string self = real_path("/proc/self/exe");
  const size_t slash = self.rfind('/');
  return slash == std::string::npos ? std::string(".") : self.substr(0, slash);
}

// The page's files, found next to the tool (build tree) or under the install
// prefix's share folder.
std::string find_page_folder(std::string* looked) {
  const std::string bin = folder_of_program();
  const std::string candidates[] = {bin + "/viewer", bin + "/../share/tofkern/viewer"};
  for (const std::string& c : candidates) {
    if (looked) *looked += (looked->empty() ? "" : ", ") + c;
    struct stat s;
    // A candidate counts when it holds a regular index.html; the folder returned is resolved, so
    // the ".." of the second candidate is gone.
    if (::stat((c + "/index.html").c_str(), &s) == 0 && S_ISREG(s.st_mode)) return real_path(c);
  }
  return {};
}

// The match is case-sensitive: "a.png" is an image, while "a.PNG" or a name without a dot falls
// through to octet-stream. Since set_headers forbids sniffing, a script type missing here would
// keep the browser from running the file.
const char* content_type(const std::string& name) {
  const size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json") return "application/json";
  if (ext == "png") return "image/png";
  if (ext == "txt" || ext == "md") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

// serve maps these to 200, 404 and 403.
enum class Read { ok, missing, refused };

// Opens the regular file `name` of the folder `dirfd` (whose real path is
// `root`). A symbolic link is followed only when its target lies inside the
// folder; directories, devices and pipes are refused.
Read open_inside(int dirfd, const std::string& root, const std::string& name, Fd* file) {
  if (!plain_name(name)) return Read::refused;
  Fd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd && errno == ELOOP) {
    const std::string target = real_path(root + "/" + name);
    if (target.empty()) return Read::missing;
    if (target.compare(0, root.size() + 1, root + "/") != 0) return Read::refused;
    fd = Fd(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  }
  if (!fd) return errno == ENOENT ? Read::missing : Read::refused;
  struct stat s;
  if (::fstat(fd.get(), &s) != 0 || !S_ISREG(s.st_mode)) return Read::refused;
  *file = std::move(fd);
  return Read::ok;
}

class Folder {
 public:
  explicit Folder(const std::string& path) : root_(real_path(path)) {
    if (!root_.empty()) fd_ = Fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  bool valid() const { return static_cast<bool>(fd_); }
  const std::string& root() const { return root_; }
  Read open(const std::string& name, Fd* file) const { return open_inside(fd_.get(), root_, name, file); }

 private:
  std::string root_;
  Fd fd_;
};

// The whole of an open file of at most `limit` bytes; false when it is larger
// or cannot be read.
bool read_whole(const Fd& file, uint64_t limit, std::string* content) {
  struct stat s;
  if (::fstat(file.get(), &s) != 0 || static_cast<uint64_t>(s.st_size) > limit) return false;
  content->resize(static_cast<size_t>(s.st_size));
  size_t done = 0;
  while (done < content->size()) {
    const ssize_t got = ::pread(file.get(), &(*content)[done], content->size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  content->resize(done);  // a file that shrank while read
  return true;
}

// The names a run's manifest lists now. `process` replaces the manifest
// after each frame, so it is looked at on every request, and read again
// when it is another file or has changed.
class Listing {
 public:
  const std::set<std::string>& names(const Folder& run) {
    Fd file;
    struct stat s {};
    if (run.open(kManifest, &file) != Read::ok || ::fstat(file.get(), &s) != 0) {
      names_.clear();
      seen_ = false;
      return names_;
    }
    if (seen_ && s.st_dev == stat_.st_dev && s.st_ino == stat_.st_ino && s.st_size == stat_.st_size &&
        s.st_mtim.tv_sec == stat_.st_mtim.tv_sec && s.st_mtim.tv_nsec == stat_.st_mtim.tv_nsec &&
        s.st_ctim.tv_sec == stat_.st_ctim.tv_sec && s.st_ctim.tv_nsec == stat_.st_ctim.tv_nsec)
      return names_;
    names_.clear();
    std::string text;
    if (read_whole(file, kMaxManifestBytes, &text)) {
      try {
        for (std::string& name : manifest_file_names(text)) names_.insert(std::move(name));
      } catch (const ToolError&) {
      }
    }
    stat_ = s;
    seen_ = true;
    return names_;
  }

 private:
  std::set<std::string> names_;
  struct stat stat_ {};
  bool seen_ = false;
};

Reply text_reply(int status, const char* text) { return Reply{status, "text/plain; charset=utf-8", text, Fd(), {}}; }

// The file `name` of `folder`, or why not.
Reply file_reply(const Folder& folder, const std::string& name) {
  Fd file;
  const Read read = folder.open(name, &file);
  if (read == Read::missing) return text_reply(404, "not found\n");
  if (read == Read::refused) return text_reply(403, "forbidden\n");
  return Reply{200, content_type(name), {}, std::move(file), {}};
}

void set_headers(http::Server& server) {
  server.add_header("Cache-Control", "no-cache");
  server.add_header("X-Content-Type-Options", "nosniff");
  server.add_header("Referrer-Policy", "no-referrer");
  server.add_header("Content-Security-Policy",
                    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
                    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
                    "frame-ancestors 'none'");
}

bool loopback(const std::string& address) {
  return address == "localhost" || address == "::1" || address.rfind("127.", 0) == 0;
}

// The address a browser on this machine opens.
std::string url_of(const std::string& bind, int port) {
  std::string host = bind;
  if (bind == "0.0.0.0")
    host = "127.0.0.1";
  else if (bind == "::")
    host = "[::1]";
  else if (bind.find(':') != std::string::npos)
    host = "[" + bind + "]";
  return "http://" + host + ":" + std::to_string(port) + "/";
}

bool environment_has(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

// The desktop's opener (xdg-open) on `url`, its chatter silenced: what
// became of it is one line of ours. Returns the opener's process, or -1.
pid_t start_browser(const std::string& url) {
  if (!environment_has("DISPLAY") && !environment_has("WAYLAND_DISPLAY")) {
    std::fprintf(stderr,
                 "tofkern: no desktop here (neither DISPLAY nor WAYLAND_DISPLAY is set): open %s in a browser\n",
                 url.c_str());
    return -1;
  }
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&quiet, 1, 2);
  std::vector<char*> argv = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
  pid_t child = -1;
  const int failed = ::posix_spawnp(&child, "xdg-open", &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (failed != 0) {
    std::fprintf(stderr, "tofkern: cannot start xdg-open (%s): open %s in a browser\n", std::strerror(failed),
                 url.c_str());
    return -1;
  }
  return child;
}

}  // namespace

std::vector<std::string> manifest_file_names(const std::string& text) {
  // With exceptions off, a syntax error yields a discarded value, which the next line turns into a
  // ToolError.
  const nlohmann::json manifest = nlohmann::json::parse(text, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) throw ToolError(std::string(kManifest) + " is not valid JSON");
  std::vector<std::string> names;
  auto take = [&](const nlohmann::json& files) {
    if (!files.is_array()) return;
    for (const nlohmann::json& f : files) {
      // Entries of another shape are skipped rather than failing the manifest. The contains test
      // must come first, as operator[] on a const object needs an existing key.
      if (!f.is_object() || !f.contains("path") || !f["path"].is_string()) continue;
      const std::string name = f["path"].get<std::string>();
      // A file listed both for the run and for a frame is kept once, at its first place.
      if (plain_name(name) && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
  };
  if (manifest.contains("files")) take(manifest["files"]);
  if (manifest.contains("frames") && manifest["frames"].is_array())
    for (const nlohmann::json& frame : manifest["frames"])
      if (frame.is_object() && frame.contains("files")) take(frame["files"]);
  return names;
}

void run_view(const ViewOptions& options, std::FILE* log) {
  const Folder run(options.folder);
  if (!run.valid()) throw ToolError("'" + options.folder + "' is not a folder that can be read");
  {
    Fd file;
    std::string manifest;
    if (run.open(kManifest, &file) != Read::ok)
      throw ToolError("'" + options.folder + "' has no " + kManifest +
                      ": give the output folder of `tofkern demo` or `tofkern process`");
    if (!read_whole(file, kMaxManifestBytes, &manifest))
      throw ToolError(std::string(kManifest) + " in '" + options.folder + "' cannot be read or is larger than " +
                      std::to_string(kMaxManifestBytes >> 20) + " MiB");
    manifest_file_names(manifest);  // fails early on a broken manifest
  }

  std::string looked;
  const std::string page_path = find_page_folder(&looked);
  if (page_path.empty())
    throw ToolError("the viewer page is not installed (looked in " + looked +
                    "): it is built from tools/viewer with npm; install npm, run scripts/install-viewer.sh and "
                    "build again");
  const Folder page(page_path);
  // The page's assets: the regular files of its folder, listed once.
  std::set<std::string> assets;
  if (DIR* d = ::opendir(page_path.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      struct stat s;
      const std::string name = e->d_name;
      if (plain_name(name) && ::fstatat(::dirfd(d), e->d_name, &s, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(s.st_mode))
        assets.insert(name);
    }
    ::closedir(d);
  }
  for (const char* needed : {"viewer.js", "png.js", "three.module.js", "three.core.js"})
    if (!assets.count(needed))
      throw ToolError("the viewer page in " + page_path + " lacks " + needed +
                      " (three.js comes from npm: install npm, run scripts/install-viewer.sh and build again)");

  std::set<std::string> hosts = names_of_this_host();
  for (const std::string& name : options.allow_hosts) hosts.insert(host_key(name));

  http::Server server(options.bind, options.port);
  set_headers(server);
  const int port = server.port();
  Listing listing;
  const http::Handler handle = [&](const http::Request& request) -> Reply {
    if (!host_allowed(request.host, port, hosts)) return text_reply(403, "forbidden\n");
    const std::string& path = request.path;
    if (path == "/") return file_reply(page, "index.html");
    if (path.rfind("/run/", 0) == 0) {
      const std::string name = path.substr(5);
      if (name != kManifest && !listing.names(run).count(name)) return text_reply(404, "not found\n");
      return file_reply(run, name);
    }
    const std::string name = path.substr(1);
    if (!assets.count(name)) return text_reply(404, "not found\n");
    return file_reply(page, name);
  };

  const std::string url = url_of(options.bind, port);
  std::fprintf(log, "tofkern view: serving %s at %s (Ctrl-C stops)\n", run.root().c_str(), url.c_str());
  std::fflush(log);
  if (!loopback(options.bind))
    std::fprintf(stderr,
                 "tofkern: warning: serving on %s: every machine that reaches this address can read the run "
                 "folder's files\n",
                 options.bind.c_str());

  pid_t opener = options.open ? start_browser(url) : -1;
  const auto reap_opener = [&] {
    int status = 0;
    if (opener <= 0 || ::waitpid(opener, &status, WNOHANG) != opener) return;
    opener = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      std::fprintf(stderr, "tofkern: xdg-open could not open a browser (%s %d): open %s in one\n",
                   WIFEXITED(status) ? "exit status" : "signal",
                   WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status), url.c_str());
  };
  using Clock = std::chrono::steady_clock;
  const Clock::time_point stop_at = options.quit_after > 0
                                        ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                             std::chrono::duration<double>(options.quit_after))
                                        : Clock::time_point::max();
  server.serve(handle, stop_at, reap_opener);
  reap_opener();
}

}  // namespace tofkern_cli
