// The built zenlark-server as a child process, for the tests of the executable.
#pragma once

#include <sys/types.h>

#include <regex>
#include <string>
#include <vector>

namespace tolva::server::http::testing {

// The process with its stdout and stderr on pipes; killed and reaped on destruction.
class Process {
 public:
  Process(std::vector<std::string> args, std::vector<std::string> env);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Reads stderr until `pattern` matches a line; the first group, or "" at EOF/time-out.
  std::string wait_for(const std::regex& pattern);
  // Reads both pipes to their end and waits for the exit; the exit code, or -1 when
  // killed by a signal.
  int wait_exit();
  void signal(int number);
  const std::string& log() const { return log_; }  // stderr so far
  const std::string& output() const { return output_; }

 private:
  // Reads what either pipe has; false once both are at EOF or after the failure limit.
  bool read_more();

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string output_;
  std::string log_;
};

// Runs to the end: zenlark-server with `args` and exactly `env` as its environment.
struct Finished {
  int exit_code = -1;
  std::string out;
  std::string err;
};
Finished run_server_binary(std::vector<std::string> args, std::vector<std::string> env);

}  // namespace tolva::server::http::testing
