// The command line of `tofkern view`. Values that cannot mean what they say
// (a port beyond 65535, a time that is negative, not a number or beyond any
// session, a host name with spaces) are usage errors here, before anything
// is served.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "view.h"

namespace tofkern_cli {

namespace {

// A TCP port: 0 to 65535.
std::string check_port(std::string& text) {
  char* end = nullptr;
  errno = 0;
  const long long port = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0') return "'" + text + "' is not a port number";
  if (errno == ERANGE || port < 0 || port > 65535) return "port " + text + " is out of range (0 to 65535)";
  return {};
}

// Seconds: a finite number from 0 to kMaxQuitAfterSeconds.
std::string check_seconds(std::string& text) {
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(seconds)) return "'" + text + "' is not a number of seconds";
  if (seconds < 0 || seconds > kMaxQuitAfterSeconds)
    return text + " seconds is out of range (0 to " + std::to_string(static_cast<long>(kMaxQuitAfterSeconds)) + ")";
  return {};
}

// A host name or an IPv4 address (letters, digits, '-', '_', '.'), or an
// IPv6 address in brackets, as a browser writes it in the Host field.
std::string check_host(std::string& text) {
  const auto name_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
  };
  const auto address_char = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; };
  bool ok = !text.empty() && text.size() <= 253;
  if (ok && text.front() == '[')
    ok = text.size() > 2 && text.back() == ']' && std::all_of(text.begin() + 1, text.end() - 1, address_char);
  else
    ok = ok && std::all_of(text.begin(), text.end(), name_char);
  return ok ? std::string() : "'" + text + "' is not a host name or address";
}

}  // namespace

CLI::App* add_view_command(CLI::App& app, ViewOptions& options) {
  CLI::App* command = app.add_subcommand(
      "view",
      "Serve a run folder of `tofkern demo` or `tofkern process` to a browser: the point cloud in 3-D, depth and "
      "confidence images with a readout under the pointer, frame by frame. Serves only the viewer page and the "
      "files the run's manifest (tofkern-run.json) lists, read-only, on 127.0.0.1 unless --bind says otherwise, "
      "and only to requests that name this machine (or an --allow-host) as their host.");
  command->add_option("folder", options.folder, "Run folder (holds tofkern-run.json)")->required();
  command->add_option("-p,--port", options.port, "TCP port, 0 to 65535; 0 takes any free port")
      ->check(CLI::Validator(check_port, ""))
      ->capture_default_str();
  command
      ->add_option("--bind", options.bind,
                   "Address to listen on; anything but loopback lets other machines read the run")
      ->capture_default_str();
  command
      ->add_option("--allow-host", options.allow_hosts,
                   "Also answer requests for this host name or address (e.g. a name other machines reach this one "
                   "by); this machine's own names and addresses are always answered. Repeatable")
      ->check(CLI::Validator(check_host, ""))
      ->type_name("NAME")
      ->allow_extra_args(false);
  command->add_flag("--open", options.open, "Open the address in the desktop's browser (xdg-open)");
  command
      ->add_option("--quit-after", options.quit_after,
                   "Stop serving after this many seconds (0: never; at most a year)")
      ->check(CLI::Validator(check_seconds, ""))
      ->type_name("SECONDS")
      ->capture_default_str();
  return command;
}

}  // namespace tofkern_cli
