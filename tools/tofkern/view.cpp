/*
 * Serves a run folder and a static viewer page over HTTP, read-only. run_view first checks the
 * folder, its manifest and the page's files, then registers handlers, binds the port and blocks
 * while listening. A request passes a check of method and Host, then a route; file contents come
 * through Folder::read, and serve turns the Read result into status, headers and body. A run file
 * is served while the manifest on disk lists it, a page asset when it was in the set collected at
 * start.
 */
#include "view.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "output.h"

extern char** environ;

namespace tofkern_cli {

namespace {

constexpr const char* kManifest = "tofkern-run.json";
constexpr uint64_t kMaxServedBytes = uint64_t{4} << 30;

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

// Reads the regular file `name` of the folder `dirfd` (whose real path is
// `root`). A symbolic link is followed only when its target lies inside the
// folder; directories, devices and pipes are refused.
Read read_inside(int dirfd, const std::string& root, const std::string& name, std::string* content) {
  if (!plain_name(name)) return Read::refused;
  // O_NOFOLLOW makes a symbolic link fail with ELOOP, which leads to the check below. O_NONBLOCK
  // keeps a pipe without a writer from hanging the open before fstat can refuse it.
  int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && errno == ELOOP) {
    const std::string target = real_path(root + "/" + name);
    if (target.empty()) return Read::missing;
    // The slash in the prefix keeps sibling folders out: with root "/data/run", the target
    // "/data/run2/x" starts with "/data/run2", not "/data/run/", and is refused.
    if (target.compare(0, root.size() + 1, root + "/") != 0) return Read::refused;
    // The target is already resolved, so if its last part has become a link since, O_NOFOLLOW
    // fails the open and the result is refused.
    fd = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  }
  if (fd < 0) return errno == ENOENT ? Read::missing : Read::refused;
  struct stat s;
  // The check is made on the open descriptor, so it describes the very file that is read even if
  // the name is replaced meanwhile.
  if (::fstat(fd, &s) != 0 || !S_ISREG(s.st_mode) || static_cast<uint64_t>(s.st_size) > kMaxServedBytes) {
    ::close(fd);
    return Read::refused;
  }
  content->resize(static_cast<size_t>(s.st_size));
  size_t done = 0;
  while (done < content->size()) {
    // One read may return less than asked for, so the loop goes on from `done`. Bytes appended
    // after the fstat are not read.
    const ssize_t got = ::read(fd, &(*content)[done], content->size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  content->resize(done);  // a file that shrank while read
  ::close(fd);
  return Read::ok;
}

// Owns the directory descriptor, which is why copying is deleted: two copies would close the same
// one. After a failed open fd_ stays -1 and valid() is false; check that before calling read.
class Folder {
 public:
  explicit Folder(const std::string& path) : root_(real_path(path)) {
    if (!root_.empty()) fd_ = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~Folder() {
    if (fd_ >= 0) ::close(fd_);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  bool valid() const { return fd_ >= 0; }
  const std::string& root() const { return root_; }
  Read read(const std::string& name, std::string* content) const { return read_inside(fd_, root_, name, content); }

 private:
  std::string root_;
  int fd_ = -1;
};

void set_headers(httplib::Response& res) {
  // The browser may keep a copy but must ask again before using it, which matters because run
  // files change while they are being viewed.
  res.set_header("Cache-Control", "no-cache");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Content-Security-Policy",
                 "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
                 "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
}

void serve(httplib::Response& res, Read read, std::string&& content, const std::string& name) {
  set_headers(res);
  if (read == Read::ok) {
    res.status = 200;
    res.set_content(std::move(content), content_type(name));
  } else {
    res.status = read == Read::missing ? 404 : 403;
    res.set_content(read == Read::missing ? "not found\n" : "forbidden\n", "text/plain");
  }
}

bool loopback(const std::string& address) {
  return address == "localhost" || address == "::1" || address.rfind("127.", 0) == 0;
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
  std::string manifest;
  if (run.read(kManifest, &manifest) != Read::ok)
    throw ToolError("'" + options.folder + "' has no " + kManifest +
                    ": give the output folder of `tofkern demo` or `tofkern process`");
  manifest_file_names(manifest);  // fails early on a broken manifest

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
      // Links are not followed here, so a link in the page folder does not become an asset.
      if (plain_name(name) && ::fstatat(::dirfd(d), e->d_name, &s, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(s.st_mode))
        assets.insert(name);
    }
    ::closedir(d);
  }
  // Stops at startup instead of serving a page whose scripts fail to load.
  for (const char* needed : {"viewer.js", "png.js", "three.module.js", "three.core.js"})
    if (!assets.count(needed))
      throw ToolError("the viewer page in " + page_path + " lacks " + needed +
                      " (three.js comes from npm: install npm, run scripts/install-viewer.sh and build again)");

  if (!loopback(options.bind))
    std::fprintf(stderr,
                 "tofkern: warning: serving on %s: every machine that reaches this address can read the run "
                 "folder's files\n",
                 options.bind.c_str());

  httplib::Server server;
  server.set_payload_max_length(0);
  server.set_read_timeout(5, 0);
  server.set_write_timeout(30, 0);
  // The handler below captures this copy by reference. For port 0 it receives the real number at
  // binding, before any request is handled, so the Host check compares against the bound port.
  int port = options.port;
  const bool bound_to_loopback = loopback(options.bind);
  // Requests: GET/HEAD only, with the Host of this server when it listens on
  // loopback (a page elsewhere that renames itself to 127.0.0.1 gets nothing).
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET" && req.method != "HEAD") {
      set_headers(res);
      res.status = 405;
      res.set_header("Allow", "GET, HEAD");
      res.set_content("method not allowed\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (bound_to_loopback) {
      const std::string host = req.get_header_value("Host");
      const std::string suffix = ":" + std::to_string(port);
      bool ok = false;
      // With port 8765, "localhost:8765" passes, while "localhost:9000" and a bare "localhost" get
      // 403.
      for (const char* name : {"127.0.0.1", "localhost", "[::1]"})
        if (host == name + suffix) ok = true;
      if (!ok) {
        set_headers(res);
        res.status = 403;
        res.set_content("forbidden\n", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
    std::string content;
    const Read r = page.read("index.html", &content);
    serve(res, r, std::move(content), "index.html");
  });
  // The run's files: the manifest, and what it lists now (it is re-read on
  // every request, since `process` replaces it after each frame).
  server.Get(R"(/run/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    std::string text, content;
    Read r = run.read(kManifest, &text);
    // The manifest is served without having to list itself.
    if (r == Read::ok && name != kManifest) {
      std::vector<std::string> listed;
      try {
        // A manifest that does not parse leaves `listed` empty, so every other name gets 404 until
        // a good one is in place.
        listed = manifest_file_names(text);
      } catch (const ToolError&) {
      }
      r = std::find(listed.begin(), listed.end(), name) == listed.end() ? Read::missing : run.read(name, &content);
    } else {
      content = std::move(text);
    }
    serve(res, r, std::move(content), name);
  });
  // The pattern takes a single path segment, so it cannot match "/run/name" and the order of the
  // two routes does not matter.
  server.Get(R"(/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    std::string content;
    const Read r = assets.count(name) ? page.read(name, &content) : Read::missing;
    serve(res, r, std::move(content), name);
  });
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    set_headers(res);
    // Keeps a body that a handler has already written.
    if (res.body.empty()) res.set_content(res.status == 404 ? "not found\n" : "refused\n", "text/plain");
  });

  if (port == 0) {
    port = server.bind_to_any_port(options.bind);
    if (port < 0) throw ToolError("cannot listen on " + options.bind);
  } else if (port < 0 || port > 65535 || !server.bind_to_port(options.bind, port)) {
    throw ToolError("cannot listen on " + options.bind + " port " + std::to_string(options.port) +
                    " (taken? try --port 0 for any free port)");
  }
  const std::string host = options.bind.find(':') != std::string::npos ? "[" + options.bind + "]" : options.bind;
  const std::string url = "http://" + host + ":" + std::to_string(port) + "/";
  std::fprintf(log, "tofkern view: serving %s at %s (Ctrl-C stops)\n", run.root().c_str(), url.c_str());
  // The listen call below blocks, so a buffered line would stay unseen until the end.
  std::fflush(log);

  if (options.open) {
    std::vector<char*> argv = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
    pid_t child;
    if (::posix_spawnp(&child, "xdg-open", nullptr, nullptr, argv.data(), environ) != 0)
      std::fprintf(stderr, "tofkern: warning: cannot start a browser (xdg-open); open %s yourself\n", url.c_str());
  }

  std::mutex mutex;
  std::condition_variable stopped;
  bool done = false;
  std::thread timer;
  if (options.quit_after > 0)
    timer = std::thread([&] {
      std::unique_lock<std::mutex> lock(mutex);
      // The wait returns `done`: false means the time ran out while still serving, and stop() then
      // makes the listen call return.
      if (!stopped.wait_for(lock, std::chrono::duration<double>(options.quit_after), [&] { return done; }))
        server.stop();
    });
  const bool listened = server.listen_after_bind();
  {
    // Setting `done` under the mutex keeps the notification from falling between the timer's test
    // and its sleep, where it would be lost and the join would last the full quit_after.
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  stopped.notify_all();
  // The thread uses locals of this function and must end before they go; destroying a joinable
  // thread would also terminate the program.
  if (timer.joinable()) timer.join();
  if (!listened && options.quit_after <= 0) throw ToolError("the server stopped unexpectedly");
}

}  // namespace tofkern_cli
