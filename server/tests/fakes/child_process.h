// A process started by a test, with its standard input and output on pipes. The
// destructor closes its input, ends it with SIGTERM and reaps it, so it never outlives
// the test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/result.h"

namespace tolva::server::testing {

class ChildProcess {
 public:
  static Result<ChildProcess> start(const std::vector<std::string>& argv);
  // Runs a program to its end and answers its exit status (stdout discarded).
  static Result<int> run(const std::vector<std::string>& argv);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();

  // One line of its output without the line feed; the deadline only guards against a
  // child that hangs, it is not what the test measures.
  Result<std::string> read_line(std::chrono::milliseconds deadline);
  Result<int> wait();

 private:
  ChildProcess(pid_t pid, int in, int out) : pid_(pid), in_(in), out_(out) {}
  void close_fds();

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
};

}  // namespace tolva::server::testing
