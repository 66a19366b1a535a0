// `tofkern view` as an HTTP server: what it serves and what it refuses. The
// server runs as its own process on a demo run folder; the requests come
// from cpp-httplib's client on loopback, one connection each.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kMarker = "secret-outside-the-run-7f3a";

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spill(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

int run(const std::vector<std::string>& args) {
  std::string command;
  for (const std::string& a : args) command += "'" + a + "' ";
  return std::system((command + "> /dev/null 2>&1").c_str());
}

// The server as a child process; its first line of output gives the address.
class Server {
 public:
  Server(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::close(out[0]);
      ::close(out[1]);
      std::vector<char*> argv;
      std::vector<std::string> all = {TOFKERN_CLI_PATH, "view"};
      all.insert(all.end(), args.begin(), args.end());
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    output_ = ::fdopen(out[0], "r");
    char line[1024];
    if (output_ && std::fgets(line, sizeof line, output_)) first_line_ = line;
    const size_t at = first_line_.find("http://127.0.0.1:");
    if (at != std::string::npos) port_ = std::atoi(first_line_.c_str() + at + 17);
  }
  ~Server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_) std::fclose(output_);
  }
  // The exit status of a server that stops by itself (a refused start).
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int port() const { return port_; }
  const std::string& first_line() const { return first_line_; }

 private:
  pid_t pid_ = -1;
  std::FILE* output_ = nullptr;
  std::string first_line_;
  int port_ = 0;
};

struct Reply {
  int status = 0;
  std::string body;
};

Reply request(int port, const std::string& method, const std::string& path, const std::string& host = "") {
  httplib::Client client("127.0.0.1", port);
  client.set_url_encode(false);  // the path goes out byte for byte
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(5, 0);
  httplib::Request req;
  req.method = method;
  req.path = path;
  if (!host.empty()) req.set_header("Host", host);
  if (method == "POST" || method == "PUT" || method == "PATCH") {
    req.body = "written";
    req.set_header("Content-Type", "text/plain");
  }
  httplib::Response res;
  httplib::Error error = httplib::Error::Success;
  Reply reply;
  if (client.send(req, res, error)) {
    reply.status = res.status;
    reply.body = res.body;
  }
  return reply;
}

// A demo run with a few traps added: a secret file beside the folder, a
// symbolic link inside that leads to it, one that stays inside, a file that
// the manifest does not list, and a folder. The manifest lists the links,
// the folder and two names that are not plain file names.
class ViewServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(fs::temp_directory_path() / ("tofkern_view_test_" + std::to_string(::getpid())));
    fs::remove_all(*root_);
    fs::create_directories(*root_);
    const fs::path dir = *root_ / "run";
    ASSERT_EQ(run({TOFKERN_CLI_PATH, "demo", "-o", dir.string()}), 0);
    spill(*root_ / "secret.txt", kMarker);
    fs::create_symlink("../secret.txt", dir / "link_out");
    fs::create_symlink("/etc/hostname", dir / "link_absolute");
    fs::create_symlink("depth_mm.png", dir / "link_in");
    spill(dir / "unlisted.txt", kMarker);
    fs::create_directory(dir / "subdir");
    spill(dir / "subdir" / "inner.txt", kMarker);

    nlohmann::json manifest = nlohmann::json::parse(slurp(dir / "tofkern-run.json"));
    for (const char* name : {"link_out", "link_absolute", "link_in", "subdir", "../secret.txt", "/etc/hostname",
                             "subdir/inner.txt", "missing.png"})
      manifest["files"].push_back({{"role", "extra"}, {"path", name}});
    spill(dir / "tofkern-run.json", manifest.dump());
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete root_;
  }
  static fs::path* root_;
};
fs::path* ViewServer::root_ = nullptr;

TEST_F(ViewServer, ServesThePageAndTheListedFilesOnly) {
  const fs::path dir = *root_ / "run";
  const std::string before = slurp(dir / "depth_mm.png");
  Server server({dir.string(), "--port", "0", "--quit-after", "120"});
  if (server.first_line().find("viewer page") != std::string::npos) GTEST_SKIP() << server.first_line();
  ASSERT_GT(server.port(), 0) << server.first_line();

  struct Case {
    const char* method;
    const char* path;
    int status;
  };
  const Case cases[] = {
      {"GET", "/", 200},
      {"GET", "/viewer.js", 200},
      {"GET", "/three.module.js", 200},
      {"GET", "/run/tofkern-run.json", 200},
      {"GET", "/run/depth_mm.png", 200},
      {"HEAD", "/run/depth_mm.png", 200},
      {"GET", "/run/link_in", 200},  // a link that stays inside the folder
      // outside the folder, plainly and encoded
      {"GET", "/run/../secret.txt", 404},
      {"GET", "/run/%2e%2e/secret.txt", 404},
      {"GET", "/run/%2e%2e%2fsecret.txt", 404},
      {"GET", "/run/..%2Fsecret.txt", 404},
      {"GET", "/run/..%5csecret.txt", 404},
      {"GET", "/run/%252e%252e%252fsecret.txt", 404},
      {"GET", "/%2e%2e/secret.txt", 404},
      {"GET", "/../../../../etc/hostname", 404},
      {"GET", "/etc/hostname", 404},
      {"GET", "//etc/hostname", 404},
      {"GET", "/run//etc/hostname", 404},
      {"GET", "/run/%2Fetc%2Fhostname", 404},
      {"GET", "/run/link_out", 403},  // listed, but its target is outside
      {"GET", "/run/link_absolute", 403},
      {"GET", "/run/unlisted.txt", 404},  // inside, not in the manifest
      {"GET", "/run/subdir", 403},        // a directory
      {"GET", "/run/subdir/inner.txt", 404},
      {"GET", "/run/subdir%2Finner.txt", 404},
      {"GET", "/run/missing.png", 404},
      {"GET", "/run/", 404},  // no listing, of the run or of the page
      {"GET", "/run", 404},
      {"GET", "/viewer.js/", 404},
      {"GET", "/node_modules/three/package.json", 404},
      {"POST", "/run/depth_mm.png", 405},
      {"PUT", "/run/written.txt", 405},
      {"PUT", "/run/depth_mm.png", 405},
      {"DELETE", "/run/depth_mm.png", 405},
      {"PATCH", "/run/depth_mm.png", 405},
      {"OPTIONS", "/", 405},
      {"TRACE", "/", 405},
  };
  for (const Case& c : cases) {
    const Reply r = request(server.port(), c.method, c.path);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(r.body.find(kMarker), std::string::npos) << c.method << " " << c.path;
  }
  EXPECT_EQ(request(server.port(), "GET", "/run/depth_mm.png").body, before);
  EXPECT_EQ(request(server.port(), "HEAD", "/run/depth_mm.png").body, "");
  EXPECT_EQ(request(server.port(), "GET", "/run/link_in").body, before);
  // A page elsewhere whose name now resolves to 127.0.0.1 sends its own Host.
  EXPECT_EQ(request(server.port(), "GET", "/run/depth_mm.png", "attacker.example").status, 403);
  EXPECT_EQ(request(server.port(), "GET", "/", "localhost:" + std::to_string(server.port())).status, 200);

  // Nothing was written or removed.
  EXPECT_EQ(slurp(dir / "depth_mm.png"), before);
  EXPECT_FALSE(fs::exists(dir / "written.txt"));
  EXPECT_EQ(slurp(*root_ / "secret.txt"), kMarker);
}

// The listening socket is bound to 127.0.0.1 when no --bind is given.
TEST_F(ViewServer, ListensOnLoopbackByDefault) {
  Server server({(*root_ / "run").string(), "--port", "0", "--quit-after", "60"});
  if (server.first_line().find("viewer page") != std::string::npos) GTEST_SKIP() << server.first_line();
  ASSERT_GT(server.port(), 0) << server.first_line();
  char port_hex[8];
  std::snprintf(port_hex, sizeof port_hex, "%04X", server.port());
  std::istringstream table(slurp("/proc/net/tcp") + slurp("/proc/net/tcp6"));
  std::vector<std::string> listeners;
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string slot, local, remote, st;
    fields >> slot >> local >> remote >> st;
    if (st == "0A" && local.size() > 5 && local.substr(local.size() - 4) == port_hex) listeners.push_back(local);
  }
  ASSERT_EQ(listeners.size(), 1u);
  EXPECT_EQ(listeners[0], std::string("0100007F:") + port_hex);
}

TEST_F(ViewServer, RefusesAFolderWithoutManifest) {
  const fs::path plain = *root_ / "plain";
  fs::create_directories(plain);
  spill(plain / "depth_mm.png", "x");
  Server server({plain.string(), "--port", "0"});
  EXPECT_NE(server.first_line().find("tofkern-run.json"), std::string::npos) << server.first_line();
  EXPECT_EQ(server.wait(), 1);
}

}  // namespace
