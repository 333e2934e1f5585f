/*
 * Starts a program with pipes on its standard input and output, reads its output line by line, and
 * makes sure it is reaped. A started child ends in one of two ways: wait collects its exit status,
 * or the destructor terminates it. A pid or descriptor of -1 means that this object no longer owns
 * one.
 */
#include "fakes/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace tolva::server::testing {

namespace {

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

}  // namespace

Result<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv) {
  std::array<int, 2> in{};
  std::array<int, 2> out{};
  // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 below
  // lose the flag and stay open. Otherwise the child would hold the write end of its own input and
  // never see it end.
  if (pipe2(in.data(), O_CLOEXEC) != 0) return fail("Couldn't make a pipe.");
  if (pipe2(out.data(), O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return fail("Couldn't make a pipe.");
  }
  FileActions files;
  posix_spawn_file_actions_adddup2(&files.actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&files.actions, out[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, args[0], &files.actions, nullptr, args.data(), environ);
  // The child has its own copies now. If this side kept out[1] open, read_line could never see the
  // end of the output.
  close(in[0]);
  close(out[1]);
  if (error != 0) {
    close(in[1]);
    close(out[0]);
    return fail("Couldn't start " + argv[0] + ": " + std::strerror(error) + ".");
  }
  return ChildProcess(pid, in[1], out[0]);
}

Result<int> ChildProcess::run(const std::vector<std::string>& argv) {
  auto child = start(argv);
  if (!child) return fail(child.error());
  return child->wait();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), in_(other.in_), out_(other.out_), buffered_(std::move(other.buffered_)) {
  // The emptied object must not close the descriptors or end the child when it is destroyed.
  other.pid_ = -1;
  other.in_ = -1;
  other.out_ = -1;
}

ChildProcess::~ChildProcess() {
  close_fds();
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

void ChildProcess::close_fds() {
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
  in_ = -1;
  out_ = -1;
}

Result<std::string> ChildProcess::read_line(std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (true) {
    // One read can bring several lines. After "a\nb\n" this call returns "a" and the next finds
    // "b" here without reading.
    if (const auto end = buffered_.find('\n'); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail("The child process wrote no line in time.");
    pollfd p{out_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A timeout goes round once more, so the check above reports it.
    if (ready <= 0) continue;
    std::array<char, 512> chunk{};
    const ssize_t n = read(out_, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("The child process ended its output before writing a line.");
    buffered_.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

Result<int> ChildProcess::wait() {
  // A child that reads until its input ends would otherwise never exit, and waitpid would block
  // forever.
  close_fds();
  int status = 0;
  pid_t got = -1;
  while ((got = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  // Once reaped, the pid may be given to another process, so the destructor must not signal it.
  pid_ = -1;
  if (got < 0) return fail("Couldn't wait for the child process.");
  if (!WIFEXITED(status)) return fail("The child process was ended by a signal.");
  return WEXITSTATUS(status);
}

}  // namespace tolva::server::testing
