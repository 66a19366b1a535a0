// Running the tofkern program from a test: with its output captured, or in
// the background for a test that signals it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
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
// `address_space`: a limit on the program's address space, bytes (0: none).
inline pid_t spawn_tool(const std::vector<std::string>& args, const std::string& out_path, const std::string& err_path,
                        const std::string& input_path = "/dev/null", uint64_t address_space = 0) {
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
    if (address_space) {
      const struct rlimit limit = {address_space, address_space};
      setrlimit(RLIMIT_AS, &limit);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for the program, killing it after `timeout_s` seconds (a program that
// hangs then fails its test instead of the whole suite hanging).
inline Outcome wait_tool(pid_t pid, const std::string& out_path, const std::string& err_path, int timeout_s = 120) {
  int status = 0;
  for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
    if (waited == timeout_s * 100) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(10000);
  }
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
                        const std::string& input_path = "/dev/null", uint64_t address_space = 0) {
  const std::string out_path = scratch / ".stdout", err_path = scratch / ".stderr";
  return wait_tool(spawn_tool(args, out_path, err_path, input_path, address_space), out_path, err_path);
}

}  // namespace tool_test
