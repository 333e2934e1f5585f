/*
 * Starts the server binary with fork and execve, its stdout and stderr on two pipes, and gathers
 * what it writes. Both waits go through read_more(): wait_for() calls it until a whole stderr line
 * matches, wait_exit() until the pipes end, after which it reaps the child. A descriptor or pid of
 * -1 means closed or reaped, so the destructor touches only what is left.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string_view>

#include "test_server.h"

extern char** environ;

namespace tolva::server::http::testing {
namespace {

// The child lives at the test's time and in its time zone: a run under libfaketime
// (LD_PRELOAD, FAKETIME*) or with TZ set passes those on. Nothing else of the parent's
// environment goes in, so a ZENLARK_* variable of the run cannot change a child.
bool carries_the_clock(std::string_view entry) {
  for (std::string_view prefix : {"LD_PRELOAD=", "FAKETIME", "TZ="}) {
    if (entry.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

}  // namespace

Process::Process(std::vector<std::string> args, std::vector<std::string> env) {
  int out[2];
  int err[2];
  // Close-on-exec keeps the pipes' own descriptors out of the child; dup2 leaves its copies at 1
  // and 2 without the flag.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("Can't make a pipe.");
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    throw std::runtime_error("Can't make a pipe.");
  }
  // Filled before the fork, since a child of a threaded process may not allocate before execve.
  // The pointers reach into args and env, so neither may grow once they are taken.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(ZENLARK_SERVER_BINARY));
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (carries_the_clock(*entry)) env.emplace_back(*entry);
  }
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  out_ = out[0];
  err_ = err[0];
}

Process::~Process() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

std::string Process::wait_for(const std::regex& pattern) {
  for (;;) {
    std::smatch match;
    std::size_t start = 0;
    // Each pass searches the log from its start, so a line read by an earlier call matches too; a
    // last line without its newline waits for more.
    for (auto end = log_.find('\n'); end != std::string::npos; start = end + 1, end = log_.find('\n', start)) {
      const std::string line = log_.substr(start, end - start);
      if (std::regex_search(line, match, pattern)) return match.size() > 1 ? match[1].str() : line;
    }
    if (!read_more()) return {};
  }
}

int Process::wait_exit() {
  // Reading comes before waitpid: a child blocked on a full pipe would never exit.
  while (read_more()) {
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // The pid may be reused after reaping, and the destructor must not kill its next owner.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Process::signal(int number) {
  ::kill(pid_, number);
}

bool Process::read_more() {
  pollfd pipes[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  if (out_ < 0 && err_ < 0) return false;
  if (::poll(pipes, 2, static_cast<int>(std::chrono::milliseconds(kFailureLimit).count())) <= 0) return false;
  int* fds[2] = {&out_, &err_};
  std::string* texts[2] = {&output_, &log_};
  for (int i = 0; i < 2; ++i) {
    // A hang-up counts as readable, since bytes may be left in the pipe; a read that returns 0
    // then closes it.
    if (*fds[i] < 0 || !(pipes[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char chunk[4096];
    const auto n = ::read(*fds[i], chunk, sizeof chunk);
    if (n > 0) {
      texts[i]->append(chunk, static_cast<std::size_t>(n));
    } else {
      ::close(*fds[i]);
      *fds[i] = -1;
    }
  }
  return out_ >= 0 || err_ >= 0;
}

Finished run_server_binary(std::vector<std::string> args, std::vector<std::string> env) {
  Process process(std::move(args), std::move(env));
  Finished finished;
  finished.exit_code = process.wait_exit();
  finished.out = process.output();
  finished.err = process.log();
  return finished;
}

}  // namespace tolva::server::http::testing
