#include "command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "did_you_mean.h"
#include "output.h"

namespace tofkern_cli {

namespace {

// The option words of `command`, as typed: --long and -s.
std::vector<std::string> option_words(const CLI::App& command) {
  std::vector<std::string> words;
  for (const CLI::Option* option : command.get_options()) {
    for (const std::string& name : option->get_lnames()) words.push_back("--" + name);
    for (const std::string& name : option->get_snames()) words.push_back("-" + name);
  }
  return words;
}

}  // namespace

uint64_t parse_count(const std::string& text, const char* what, uint64_t limit) {
  uint64_t value = 0;
  bool ok = !text.empty() && text.size() <= 20;
  for (char c : text) {
    if (c < '0' || c > '9') ok = false;
    if (!ok) break;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > limit) break;
  }
  if (!ok || value == 0) throw UsageError(std::string(what) + " must be a positive integer, not '" + text + "'");
  if (value > limit)
    throw UsageError(std::string(what) + " must be at most " + std::to_string(limit) + ", not " + text);
  return value;
}

uint64_t parse_unsigned(const std::string& text, const char* what) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    throw UsageError(std::string(what) + " must be an integer 0..18446744073709551615, not '" + text + "'");
  return value;
}

std::string unknown_word(const CLI::App& app, const std::vector<std::string>& args) {
  size_t at = 0;
  for (; at < args.size() && args[at].size() > 1 && args[at][0] == '-'; ++at) {  // the tool's own options
    const std::string name = args[at].substr(0, args[at].find('='));
    if (!app.get_option_no_throw(name)) return "unknown option '" + name + "'" + did_you_mean(name, option_words(app));
  }
  if (at == args.size()) return "";
  std::vector<std::string> commands;
  const CLI::App* command = nullptr;
  for (const CLI::App* sub : app.get_subcommands({})) {
    commands.push_back(sub->get_name());
    if (sub->get_name() == args[at]) command = sub;
  }
  if (!command) return "unknown command '" + args[at] + "'" + did_you_mean(args[at], commands);
  const std::string where = " of '" + app.get_name() + " " + command->get_name() + "'";
  for (++at; at < args.size(); ++at) {
    const std::string& arg = args[at];
    if (arg == "--") break;  // the rest are positional
    if (arg.size() < 2 || arg[0] != '-') continue;
    // "--name=value", "--name value", "-n value"; "-qv" (short flags together)
    // is left to the parser.
    const bool long_name = arg[1] == '-';
    if (!long_name && arg.size() > 2) continue;
    const std::string name = long_name ? arg.substr(0, arg.find('=')) : arg;
    const CLI::Option* option = command->get_option_no_throw(name);
    if (!option) return "unknown option '" + name + "'" + where + did_you_mean(name, option_words(*command));
    if (option->get_items_expected_min() > 0 && name.size() == arg.size()) ++at;  // its value
  }
  return "";
}

}  // namespace tofkern_cli
