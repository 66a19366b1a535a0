// Support for the tests of `tofkern view` as an HTTP server: the tool as a
// child process with a deadline on everything it is asked, raw HTTP/1.1 over
// loopback sockets, and a demo run folder shared by a suite.
//
// The server refuses to start without the viewer page (built from npm
// packages). A test that needs a serving server then fails; it skips only
// when TOFKERN_VIEWER_OPTIONAL=1 says the page may be absent, and never when
// CI is set.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tofkern_view_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spill(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

inline int run(const std::vector<std::string>& args) {
  std::string command;
  for (const std::string& a : args) command += "'" + a + "' ";
  return std::system((command + "> /dev/null 2>&1").c_str());
}

inline int milliseconds_since(Clock::time_point start) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Environment changes for the child: "NAME=VALUE" sets, "NAME" removes.
using Environment = std::vector<std::string>;

// `tofkern view ARGS` as a child process, standard output and error on one
// pipe. The constructor waits (at most 10 s) for the line that gives the
// address; everything it printed is read by output().
class Server {
 public:
  explicit Server(const std::vector<std::string>& args, const Environment& changes = {}) {
    std::vector<std::string> all = {TOFKERN_CLI_PATH, "view"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      bool changed = false;
      for (const std::string& c : changes) changed |= c.substr(0, c.find('=')) == name;
      if (!changed) env.push_back(entry);
    }
    for (const std::string& c : changes)
      if (c.find('=') != std::string::npos) env.push_back(c);
    std::vector<char*> argv, envp;
    for (std::string& a : all) argv.push_back(a.data());
    for (std::string& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::close(out[0]);
      ::close(out[1]);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
    // The line with the address ("… at http://HOST:PORT/ …"), or the first
    // line when the server stops without one.
    const Clock::time_point until = Clock::now() + std::chrono::seconds(10);
    for (size_t line = 0;;) {
      const size_t end = text_.find('\n', line);
      if (end == std::string::npos) {
        if (read_some(until)) continue;
        first_line_ = text_.substr(0, text_.find('\n'));
        break;
      }
      const std::string text = text_.substr(line, end - line);
      const size_t scheme = text.find("http://");
      const size_t slash = scheme == std::string::npos ? scheme : text.find('/', scheme + 7);
      const size_t colon = slash == std::string::npos ? slash : text.rfind(':', slash);
      if (colon != std::string::npos && colon > scheme + 7) {
        first_line_ = text;
        port_ = std::atoi(text.c_str() + colon + 1);
        break;
      }
      line = end + 1;
    }
  }
  ~Server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The exit status of a server that stops by itself, -2 when it has not
  // stopped within `seconds` (it is then killed), -1 on a signal.
  int wait(double seconds = 10) {
    const Clock::time_point until = Clock::now() +
                                    std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() >= until) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return -2;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Everything printed, once the server has stopped (call wait() first).
  const std::string& output() {
    const Clock::time_point until = Clock::now() + std::chrono::seconds(5);
    while (read_some(until)) {
    }
    return text_;
  }
  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  const std::string& first_line() const { return first_line_; }
  bool page_missing() const { return port_ == 0 && text_.find("viewer page") != std::string::npos; }

 private:
  bool read_some(Clock::time_point until) {
    pollfd p{out_, POLLIN, 0};
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
    if (left <= 0 || ::poll(&p, 1, left) <= 0) return false;
    char buffer[4096];
    const ssize_t got = ::read(out_, buffer, sizeof buffer);
    if (got <= 0) return false;
    text_.append(buffer, static_cast<size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_, first_line_;
  int port_ = 0;
};

inline bool page_may_be_missing() {
  const char* optional = std::getenv("TOFKERN_VIEWER_OPTIONAL");
  return optional && std::string(optional) == "1" && !std::getenv("CI");
}

// In a test body: the server serves, or the test ends (failed, or skipped
// where the page may be missing).
#define ASSERT_SERVING(server)                                                                      \
  do {                                                                                              \
    if ((server).page_missing()) {                                                                  \
      if (::tofkern_view_test::page_may_be_missing()) GTEST_SKIP() << (server).first_line();        \
      FAIL() << (server).first_line() << " (outside CI, TOFKERN_VIEWER_OPTIONAL=1 lets this skip)"; \
    }                                                                                               \
    ASSERT_GT((server).port(), 0) << (server).first_line();                                         \
  } while (0)

// A connected TCP socket to `address` (numeric, IPv4 or IPv6), -1 on failure.
inline int connect_to(const std::string& address, int port) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    ::close(fd);
    ::freeaddrinfo(found);
    return -1;
  }
  ::freeaddrinfo(found);
  return fd;
}

inline bool send_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return true;
}

struct Reply {
  int status = 0;                             // 0: no reply within the time given
  std::map<std::string, std::string> header;  // names in lower case
  std::string body;
  std::string field(const std::string& lower_case_name) const {
    const auto found = header.find(lower_case_name);
    return found == header.end() ? std::string() : found->second;
  }
};

// Parses a whole reply (head and the body up to the end of the stream).
inline Reply parse_reply(const std::string& bytes) {
  Reply reply;
  const size_t end = bytes.find("\r\n\r\n");
  if (bytes.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return reply;
  reply.status = std::atoi(bytes.c_str() + 9);
  std::istringstream lines(bytes.substr(0, end));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reply.header[name] = line.substr(line.find_first_not_of(' ', colon + 1));
  }
  reply.body = bytes.substr(end + 4);
  return reply;
}

// One request on a connection of its own, closed by the server after the
// reply: `head` is the request line and headers without the empty line.
inline Reply exchange(const std::string& address, int port, const std::string& head, int timeout_ms = 5000) {
  const int fd = connect_to(address, port);
  if (fd < 0) return {};
  std::string bytes;
  if (send_all(fd, head + "\r\nConnection: close\r\n\r\n")) {
    const Clock::time_point start = Clock::now();
    char buffer[65536];
    for (int left; (left = timeout_ms - milliseconds_since(start)) > 0;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, left) <= 0) {
        bytes.clear();  // no whole reply in time
        break;
      }
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      bytes.append(buffer, static_cast<size_t>(got));
    }
  }
  ::close(fd);
  return parse_reply(bytes);
}

// "GET PATH HTTP/1.1" with the Host a browser on 127.0.0.1 sends, and more
// header lines when given.
inline Reply get(int port, const std::string& path, const std::string& more = "", const std::string& method = "GET") {
  std::string head = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port);
  if (!more.empty()) head += "\r\n" + more;
  return exchange("127.0.0.1", port, head);
}

// A demo run in a folder of its own, made once for a suite.
class DemoRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(fs::temp_directory_path() /
                         ("tofkern_view_" +
                          std::string(::testing::UnitTest::GetInstance()->current_test_suite()->name()) + "_" +
                          std::to_string(::getpid())));
    fs::remove_all(*root_);
    fs::create_directories(*root_);
    ASSERT_EQ(run({TOFKERN_CLI_PATH, "demo", "-o", (*root_ / "run").string()}), 0);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete root_;
    root_ = nullptr;
  }
  static fs::path dir() { return *root_ / "run"; }
  static fs::path* root_;
};
inline fs::path* DemoRun::root_ = nullptr;

}  // namespace tofkern_view_test
