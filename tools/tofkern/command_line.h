// The command line of the tool: each subcommand adds its options to the
// parser and returns what runs it once the line is parsed; a word the parser
// did not know gets the nearest known name. A new subcommand is an
// add_<name>_command() here and one row in main.cpp's list; a new option of
// one goes into its add_<name>_command().
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace tofkern_cli {

struct Subcommand {
  CLI::App* command;
  // Checks what the parser cannot (throwing UsageError), then runs.
  std::function<void()> run;
};

// `program`: the tool as the user called it, for the commands the demo suggests.
Subcommand add_demo_command(CLI::App& app, const std::string& program);
Subcommand add_process_command(CLI::App& app);

// A whole number 1..limit, in decimal digits only: no sign, no spaces, no
// exponent, no wrap-around of negative numbers. Throws UsageError naming
// `what`.
uint64_t parse_count(const std::string& text, const char* what, uint64_t limit);
// Any whole number of 64 bits, in decimal digits only.
uint64_t parse_unsigned(const std::string& text, const char* what);

// What on the command line `args` (argv without the program) names no
// subcommand or no option of its subcommand, as one sentence with the
// nearest known name; "" when every word is known.
std::string unknown_word(const CLI::App& app, const std::vector<std::string>& args);

}  // namespace tofkern_cli
