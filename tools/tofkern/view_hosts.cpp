// The names of this machine, and the Host rule (contract in view_hosts.h).
#include "view_hosts.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace tofkern_cli {

namespace {

std::string lower_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// A host name as compared: lower case, without the dot that ends a fully
// qualified name.
std::string host_key(std::string name) {
  name = lower_case(std::move(name));
  if (name.size() > 1 && name.back() == '.') name.pop_back();
  return name;
}

// The names by which a browser reaches this machine: localhost, the host
// name (and its first label), and the address of every interface (IPv6 in
// brackets, as a Host field writes them).
std::set<std::string> names_of_this_host() {
  std::set<std::string> names = {"localhost", "127.0.0.1", "[::1]"};
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) == 0 && name[0]) {
    const std::string full = host_key(name);
    names.insert(full);
    names.insert(full.substr(0, full.find('.')));
  }
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) == 0) {
    for (const ifaddrs* i = interfaces; i; i = i->ifa_next) {
      char text[INET6_ADDRSTRLEN] = {};
      if (!i->ifa_addr) continue;
      if (i->ifa_addr->sa_family == AF_INET &&
          ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text))
        names.insert(text);
      if (i->ifa_addr->sa_family == AF_INET6 &&
          ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, text, sizeof text))
        names.insert("[" + lower_case(text) + "]");
    }
    ::freeifaddrs(interfaces);
  }
  return names;
}

// Whether a Host field names one of `names` with the server's port (no port
// meaning 80). A page elsewhere whose name was made to resolve to this
// machine sends its own name, and is refused.
bool host_allowed(const std::string& field, int port, const std::set<std::string>& names) {
  std::string name = field, port_text;
  const size_t bracket = field.rfind(']');
  const size_t colon = field.rfind(':');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    name = field.substr(0, colon);
    port_text = field.substr(colon + 1);
    if (port_text.empty() || port_text.size() > 5 ||
        !std::all_of(port_text.begin(), port_text.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
  }
  if ((port_text.empty() ? 80 : std::stoi(port_text)) != port) return false;
  if (name.find(':') != std::string::npos && name.front() != '[') return false;
  return names.count(host_key(name)) > 0;
}

}  // namespace tofkern_cli
