// Which Host a request to `tofkern view` may name: the names and addresses
// of this machine, and what the user allows besides. A page elsewhere whose
// name was made to resolve to this machine (DNS rebinding) sends its own
// name, and is refused on every address the server listens on.
#pragma once

#include <set>
#include <string>

namespace tofkern_cli {

// A host name as compared: lower case, without the dot that ends a fully
// qualified name.
std::string host_key(std::string name);

// localhost, the host name (and its first label), and the address of every
// interface (IPv6 in brackets, as a Host field writes them), as host_key()s.
std::set<std::string> names_of_this_host();

// Whether a Host field names one of `names` with the server's `port` (no
// port meaning 80).
bool host_allowed(const std::string& field, int port, const std::set<std::string>& names);

}  // namespace tofkern_cli
