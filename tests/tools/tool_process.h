// Running the tofkern program from a test: with its output captured, or in
// the background for a test that signals it.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tool_files.h"

namespace tool_test {

struct Outcome {
  int exit_code = -1;  // -1 when a signal ended the program
  int signal = 0;
  std::string out, err;
};

// Starts the tool with `args` (no shell), its output going to the two files.
inline pid_t spawn_tool(const std::vector<std::string>& args, const std::string& out_path, const std::string& err_path,
                        const std::string& input_path = "/dev/null") {
  std::vector<std::string> all = {TOFKERN_CLI_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(input_path.c_str(), O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

inline Outcome wait_tool(pid_t pid, const std::string& out_path, const std::string& err_path) {
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome o;
  o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  o.out = read_text(out_path);
  o.err = read_text(err_path);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return o;
}

// Runs the tool to its end; the captured output lives in `scratch` meanwhile
// (hidden files, which the tests of folder contents leave out).
inline Outcome run_tool(const std::vector<std::string>& args, const ScratchFolder& scratch,
                        const std::string& input_path = "/dev/null") {
  const std::string out_path = scratch / ".stdout", err_path = scratch / ".stderr";
  return wait_tool(spawn_tool(args, out_path, err_path, input_path), out_path, err_path);
}

}  // namespace tool_test
