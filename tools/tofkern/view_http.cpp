// The HTTP/1.1 server under `tofkern view` (contract in view_http.h).
//
// Each connection is a small state machine: waiting for a request head,
// writing a reply, or lingering after a reply that closes the connection
// (reading and dropping what the client still sends, so that closing does
// not reset the connection before the client has read the reply). Requests
// with a body are answered and the connection closed: the body is never
// read as a request of its own.
#include "view_http.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "output.h"

namespace tofkern_cli::http {

using Clock = std::chrono::steady_clock;

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whether the comma-separated list `list` holds `token` (any case).
bool has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (same_text(trim(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Decimal digits to a number, saturating at the largest uint64_t; false
// unless `text` is one or more digits.
bool parse_digits(std::string_view text, uint64_t* value) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    v = v > (UINT64_MAX - digit) / 10 ? UINT64_MAX : v * 10 + digit;
  }
  *value = v;
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// One round of percent-decoding; false on a broken escape.
bool percent_decode(std::string_view text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out->push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int high = hex_digit(text[i + 1]), low = hex_digit(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out->push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 505: return "HTTP Version Not Supported";
    default: return "Internal Server Error";
  }
}

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), whatever the locale.
std::string http_date(time_t t) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  tm utc{};
  ::gmtime_r(&t, &utc);
  char text[48];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday % 7], utc.tm_mday,
                months[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

// A file's version as an entity tag: inode, size and modification time, so a
// file replaced or rewritten in place gets another tag.
std::string entity_tag(const struct stat& s) {
  char text[80];
  std::snprintf(text, sizeof text, "\"%llx-%llx-%llx\"", static_cast<unsigned long long>(s.st_ino),
                static_cast<unsigned long long>(s.st_size),
                static_cast<unsigned long long>(s.st_mtim.tv_sec) * 1000000000ull +
                    static_cast<unsigned long long>(s.st_mtim.tv_nsec));
  return text;
}

bool token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

struct Head {
  std::string method, target, host, range, if_range, connection;
  int minor_version = 1;  // HTTP/1.x
  int host_fields = 0;
  bool body = false;  // a Content-Length above 0, or a Transfer-Encoding
};

// Parses a request head (its lines without the empty line that ends it):
// 0, or the status that refuses it.
int parse_head(std::string_view text, Head* head) {
  size_t line_end = text.find('\n');
  std::string_view line = text.substr(0, line_end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const size_t space1 = line.find(' '), space2 = space1 == std::string_view::npos ? space1 : line.find(' ', space1 + 1);
  if (space2 == std::string_view::npos || line.find(' ', space2 + 1) != std::string_view::npos) return 400;
  head->method = line.substr(0, space1);
  head->target = line.substr(space1 + 1, space2 - space1 - 1);
  const std::string_view version = line.substr(space2 + 1);
  if (head->method.empty() || !std::all_of(head->method.begin(), head->method.end(), token_char) ||
      head->target.empty())
    return 400;
  if (version == "HTTP/1.1")
    head->minor_version = 1;
  else if (version == "HTTP/1.0")
    head->minor_version = 0;
  else
    return version.substr(0, 5) == "HTTP/" ? 505 : 400;

  while (line_end != std::string_view::npos) {
    const size_t start = line_end + 1;
    line_end = text.find('\n', start);
    line = text.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const size_t colon = line.find(':');
    // No folded lines, no space before the colon: a field means one thing.
    if (colon == 0 || colon == std::string_view::npos ||
        !std::all_of(line.begin(), line.begin() + static_cast<ptrdiff_t>(colon), token_char))
      return 400;
    const std::string_view name = line.substr(0, colon), value = trim(line.substr(colon + 1));
    if (same_text(name, "host")) {
      head->host = value;
      ++head->host_fields;
    } else if (same_text(name, "range")) {
      head->range = value;
    } else if (same_text(name, "if-range")) {
      head->if_range = value;
    } else if (same_text(name, "connection")) {
      head->connection = value;
    } else if (same_text(name, "content-length")) {
      uint64_t length = 0;
      if (!parse_digits(value, &length)) return 400;
      head->body |= length > 0;
    } else if (same_text(name, "transfer-encoding")) {
      head->body = true;
    }
  }
  return 0;
}

// Where the head at the start of `in` ends: the offset of its empty line
// and the offset after it, or npos while it is incomplete.
std::pair<size_t, size_t> head_end(const std::string& in) {
  for (size_t at = in.find('\n'); at != std::string::npos; at = in.find('\n', at + 1)) {
    if (at + 1 < in.size() && in[at + 1] == '\n') return {at + 1, at + 2};
    if (at + 2 < in.size() && in[at + 1] == '\r' && in[at + 2] == '\n') return {at + 1, at + 3};
  }
  return {std::string::npos, std::string::npos};
}

}  // namespace

Range parse_range(const std::string& field, uint64_t size) {
  const std::string_view text = trim(field);
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos || !same_text(trim(text.substr(0, equals)), "bytes")) return {};
  std::string_view specs = text.substr(equals + 1);
  std::string_view spec;
  int count = 0;
  while (true) {
    const size_t comma = specs.find(',');
    const std::string_view one = trim(specs.substr(0, comma));
    if (!one.empty()) {
      spec = one;
      ++count;
    }
    if (comma == std::string_view::npos) break;
    specs.remove_prefix(comma + 1);
  }
  // Several ranges would need a multipart reply: the whole file answers them.
  if (count > 1) return {};
  const Range refused{Range::unsatisfiable, 0, 0};
  const size_t dash = spec.find('-');
  if (count == 0 || dash == std::string_view::npos) return refused;
  const std::string_view from = trim(spec.substr(0, dash)), to = trim(spec.substr(dash + 1));
  uint64_t first = 0, last = 0;
  if (from.empty()) {  // the last `to` bytes
    if (!parse_digits(to, &last) || last == 0 || size == 0) return refused;
    return {Range::part, last >= size ? 0 : size - last, size - 1};
  }
  if (!parse_digits(from, &first) || first >= size) return refused;
  if (to.empty()) return {Range::part, first, size - 1};
  if (!parse_digits(to, &last) || last < first) return refused;
  return {Range::part, first, std::min(last, size - 1)};
}

struct Server::Connection {
  enum class State { head, reply, linger };
  Fd socket;
  State state = State::head;
  std::string in;   // received, not yet parsed
  std::string out;  // to send, from out_at on
  size_t out_at = 0;
  Fd file;  // bytes [file_at, file_end) of it follow `out`
  uint64_t file_at = 0, file_end = 0;
  bool close_after = false;
  Clock::time_point deadline;
};

Server::Server(const std::string& address, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int looked_up = ::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (looked_up != 0)
    throw ToolError("cannot listen on '" + address + "': not an address of this machine (" + ::gai_strerror(looked_up) +
                    ")");
  const std::string where = address + " port " + std::to_string(port);
  listener_ = Fd(::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  int bound = -1, error = 0;
  if (listener_) {
    // SO_REUSEADDR lets a restarted server bind while its last connections
    // sit in TIME_WAIT; on Linux it never lets a second socket listen on a
    // port that one listens on. SO_REUSEPORT, which would, is never set.
    const int yes = 1;
    ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    bound = ::bind(listener_.get(), found->ai_addr, found->ai_addrlen);
    if (bound == 0) bound = ::listen(listener_.get(), 128);
  }
  error = errno;
  ::freeaddrinfo(found);
  if (!listener_ || bound != 0) {
    if (error == EADDRINUSE)
      throw ToolError(where + " is in use by another program: choose another --port, or --port 0 for any free one");
    if (error == EACCES)
      throw ToolError("not allowed to listen on " + where + " (a port below 1024 needs privileges): choose another "
                      "--port, or --port 0 for any free one");
    if (error == EADDRNOTAVAIL) throw ToolError("cannot listen on " + address + ": not an address of this machine");
    throw ToolError("cannot listen on " + where + ": " + std::strerror(error));
  }
  sockaddr_storage local{};
  socklen_t size = sizeof local;
  ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&local), &size);
  port_ = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
}

Server::~Server() = default;

void Server::accept_all(std::vector<Connection>& connections) {
  while (connections.size() < kMaxConnections) {
    Fd socket(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!socket) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // none waiting, or out of descriptors until a connection closes
    }
    const int yes = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    connections.emplace_back();
    connections.back().socket = std::move(socket);
    connections.back().deadline = Clock::now() + std::chrono::seconds(kHeadSeconds);
  }
}

void Server::queue_reply(Connection& c, const std::string& method, const std::string& range,
                         const std::string& if_range, Reply reply, bool close_after) {
  std::vector<std::pair<std::string, std::string>> fields = std::move(reply.headers);
  uint64_t first = 0, length = reply.body.size();
  struct stat s{};
  if (reply.file && ::fstat(reply.file.get(), &s) == 0) {
    const uint64_t size = static_cast<uint64_t>(s.st_size);
    const std::string tag = entity_tag(s);
    fields.emplace_back("Accept-Ranges", "bytes");
    fields.emplace_back("ETag", tag);
    fields.emplace_back("Last-Modified", http_date(s.st_mtim.tv_sec));
    Range wanted;
    // If-Range names the version the client holds part of: another version
    // is sent whole.
    if (reply.status == 200 && !range.empty() && (if_range.empty() || if_range == tag))
      wanted = parse_range(range, size);
    length = size;
    if (wanted.kind == Range::part) {
      reply.status = 206;
      first = wanted.first;
      length = wanted.last - wanted.first + 1;
      fields.emplace_back("Content-Range", "bytes " + std::to_string(wanted.first) + "-" +
                                               std::to_string(wanted.last) + "/" + std::to_string(size));
    } else if (wanted.kind == Range::unsatisfiable) {
      reply.status = 416;
      reply.file = Fd();
      reply.content_type = "text/plain; charset=utf-8";
      reply.body = "range not satisfiable\n";
      length = reply.body.size();
      fields.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    }
  } else if (reply.file) {
    reply = Reply{500, "text/plain; charset=utf-8", "cannot read the file\n", Fd(), {}};
    length = reply.body.size();
  }

  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  head += "Date: " + http_date(std::time(nullptr)) + "\r\n";
  head += "Content-Type: " + reply.content_type + "\r\n";
  head += "Content-Length: " + std::to_string(length) + "\r\n";
  for (const auto& [name, value] : headers_) head += name + ": " + value + "\r\n";
  for (const auto& [name, value] : fields) head += name + ": " + value + "\r\n";
  head += close_after ? "Connection: close\r\n" : "Keep-Alive: timeout=" + std::to_string(kHeadSeconds) + "\r\n";
  head += "\r\n";

  c.out = std::move(head);
  c.out_at = 0;
  c.file = Fd();
  c.file_at = c.file_end = 0;
  if (method != "HEAD") {
    if (reply.file) {
      c.file = std::move(reply.file);
      c.file_at = first;
      c.file_end = first + length;
    } else {
      c.out += reply.body;
    }
  }
  c.close_after = close_after;
  c.state = Connection::State::reply;
  c.deadline = Clock::now() + std::chrono::seconds(kStallSeconds);
}

// Answers the head at the start of `c.in` once it is complete.
void Server::answer(Connection& c, const Handler& handler) {
  const auto refuse = [&](int status, const char* text) {
    queue_reply(c, "GET", "", "", Reply{status, "text/plain; charset=utf-8", text, Fd(), {}}, true);
  };
  // Empty lines before a request line are ignored.
  const size_t start = c.in.find_first_not_of("\r\n");
  c.in.erase(0, std::min(start, c.in.size()));
  const auto [end, next] = head_end(c.in);
  if (end == std::string::npos || end > kMaxHeadBytes) {
    if (c.in.size() > kMaxHeadBytes) refuse(431, "request head too large\n");
    return;
  }
  Head head;
  const int refusal = parse_head(std::string_view(c.in).substr(0, end), &head);
  c.in.erase(0, next);
  if (refusal != 0) return refuse(refusal, "bad request\n");
  if (head.method != "GET" && head.method != "HEAD") {
    Reply reply{405, "text/plain; charset=utf-8", "method not allowed\n", Fd(), {{"Allow", "GET, HEAD"}}};
    return queue_reply(c, "GET", "", "", std::move(reply), true);
  }
  if (head.host_fields != 1) return refuse(400, "a request names one Host\n");
  Request request{head.method, {}, head.host};
  const std::string_view target = std::string_view(head.target).substr(0, head.target.find_first_of("?#"));
  if (target.empty() || target[0] != '/' || !percent_decode(target, &request.path)) return refuse(400, "bad request\n");

  Reply reply;
  try {
    reply = handler(request);
  } catch (const std::exception&) {
    reply = Reply{500, "text/plain; charset=utf-8", "internal error\n", Fd(), {}};
  }
  const bool keep_alive = head.minor_version == 1 && !has_token(head.connection, "close") && !head.body;
  queue_reply(c, head.method, head.range, head.if_range, std::move(reply), !keep_alive);
}

void Server::serve(const Handler& handler, Clock::time_point stop_at, const std::function<void()>& tick) {
  std::vector<Connection> connections;
  std::vector<pollfd> polls;
  std::vector<char> scratch(kPieceBytes);
  Clock::time_point accept_after{};
  while (true) {
    if (tick) tick();
    Clock::time_point now = Clock::now();
    if (now >= stop_at) return;

    for (Connection& c : connections)
      if (now >= c.deadline) {
        if (c.state == Connection::State::head && !c.in.empty())
          queue_reply(c, "GET", "", "", Reply{408, "text/plain; charset=utf-8", "request head too slow\n", Fd(), {}},
                      true);
        else
          c.socket = Fd();  // an idle connection, a stalled reply, a linger done
      }
    connections.erase(std::remove_if(connections.begin(), connections.end(), [](const Connection& c) { return !c.socket; }),
                      connections.end());

    Clock::time_point wake = std::min(stop_at, now + std::chrono::milliseconds(500));
    polls.clear();
    const bool accepting = connections.size() < kMaxConnections && now >= accept_after;
    if (accepting) polls.push_back({listener_.get(), POLLIN, 0});
    for (const Connection& c : connections) {
      polls.push_back({c.socket.get(), static_cast<short>(c.state == Connection::State::reply ? POLLOUT : POLLIN), 0});
      wake = std::min(wake, c.deadline);
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1;
    const int ready = ::poll(polls.data(), polls.size(), static_cast<int>(std::max<long long>(wait, 0)));
    if (ready < 0 && errno != EINTR) throw ToolError(std::string("the server stopped: ") + std::strerror(errno));
    if (ready <= 0) continue;
    now = Clock::now();

    for (size_t i = 0; i < connections.size(); ++i) {
      Connection& c = connections[i];
      const short events = polls[i + (accepting ? 1 : 0)].revents;
      if (events == 0) continue;
      if (c.state != Connection::State::reply) {
        const ssize_t got = ::recv(c.socket.get(), scratch.data(), scratch.size(), 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
          c.socket = Fd();
          continue;
        }
        if (got < 0) continue;
        if (c.state == Connection::State::linger) continue;  // dropped
        c.in.append(scratch.data(), static_cast<size_t>(got));
        answer(c, handler);
        continue;
      }
      if (!(events & POLLOUT)) {  // an error or hang-up, nothing to write to
        c.socket = Fd();
        continue;
      }
      // A few pieces per round, so one fast reader does not hold up the rest.
      for (int piece = 0; piece < 4 && c.socket; ++piece) {
        if (c.out.size() - c.out_at < kPieceBytes && c.file_at < c.file_end) {
          c.out.erase(0, c.out_at);
          c.out_at = 0;
          const size_t want = static_cast<size_t>(std::min<uint64_t>(kPieceBytes, c.file_end - c.file_at));
          const size_t kept = c.out.size();
          c.out.resize(kept + want);
          const ssize_t read = ::pread(c.file.get(), &c.out[kept], want, static_cast<off_t>(c.file_at));
          if (read <= 0) {  // the file shrank: the promised length cannot be sent
            c.socket = Fd();
            break;
          }
          c.out.resize(kept + static_cast<size_t>(read));
          c.file_at += static_cast<uint64_t>(read);
        }
        if (c.out_at == c.out.size()) break;
        const ssize_t sent = ::send(c.socket.get(), c.out.data() + c.out_at, c.out.size() - c.out_at, MSG_NOSIGNAL);
        if (sent < 0) {
          if (errno != EAGAIN && errno != EINTR) c.socket = Fd();
          break;
        }
        c.out_at += static_cast<size_t>(sent);
        c.deadline = now + std::chrono::seconds(kStallSeconds);
      }
      if (!c.socket || c.out_at < c.out.size() || c.file_at < c.file_end) continue;
      // The reply is out.
      c.out.clear();
      c.out.shrink_to_fit();
      c.out_at = 0;
      c.file = Fd();
      if (c.close_after) {
        ::shutdown(c.socket.get(), SHUT_WR);
        c.in.clear();
        c.state = Connection::State::linger;
        c.deadline = now + std::chrono::seconds(1);
      } else {
        c.state = Connection::State::head;
        c.deadline = now + std::chrono::seconds(kHeadSeconds);
        answer(c, handler);  // a request that came behind the last one
      }
    }
    connections.erase(std::remove_if(connections.begin(), connections.end(), [](const Connection& c) { return !c.socket; }),
                      connections.end());
    if (accepting && (polls[0].revents & POLLIN)) {
      const size_t before = connections.size();
      accept_all(connections);
      // Out of descriptors: wait a little instead of polling a ready listener in a loop.
      if (connections.size() == before && (errno == EMFILE || errno == ENFILE))
        accept_after = now + std::chrono::milliseconds(100);
    }
  }
}

}  // namespace tofkern_cli::http
