#include "platform/linux/posix_loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace tolva::platform {

namespace {

std::string system_reason(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// Sole owner of a descriptor, with -1 meaning none. A move leaves -1 behind, so one descriptor is
// not closed twice.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

class PosixConnection final : public LoopbackConnection {
 public:
  explicit PosixConnection(UniqueFd fd) : fd_(std::move(fd)) {}

  // Three outcomes besides failure: nullopt when nothing has arrived yet, a positive count of
  // bytes read, and 0 when the peer has finished sending (or `into` is empty).
  Result<std::optional<std::size_t>> read_waiting(std::span<char> into) override {
    for (;;) {
      // MSG_DONTWAIT for this read only: writing the answer stays blocking.
      const ssize_t n = ::recv(fd_.get(), into.data(), into.size(), MSG_DONTWAIT);
      if (n >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(n));
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<std::size_t>();
      return fail(system_reason(errno));
    }
  }

  // Blocks until the kernel has taken all bytes. On an error the rest is dropped and the caller is
  // not told.
  void write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL: a browser that already went away must not kill the process.
      const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // send may take only part of the bytes, so the loop goes on with what is left.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  UniqueFd fd_;
};

class PosixListener final : public LoopbackListener {
 public:
  Result<void> bind() override {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return fail(system_reason(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which port() reads back.
    address.sin_port = 0;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), SOMAXCONN) != 0) {
      return fail(system_reason(errno));
    }
    // Stored only once it listens: a failed bind leaves the member as it was, and the local
    // descriptor is closed on return.
    fd_ = std::move(fd);
    return {};
  }

  Result<std::uint16_t> port() override {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return fail(system_reason(errno));
    }
    return static_cast<std::uint16_t>(ntohs(address.sin_port));
  }

  Result<void> make_non_blocking() override {
    const int flags = ::fcntl(fd_.get(), F_GETFL);
    // The flags are read first because F_SETFL replaces the whole set.
    if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK) != 0) return fail(system_reason(errno));
    return {};
  }

  // A null pointer in a successful result means that no connection is waiting, provided the
  // listener was made non-blocking; otherwise accept4 waits for one.
  Result<std::unique_ptr<LoopbackConnection>> try_accept() override {
    for (;;) {
      // accept4 without SOCK_NONBLOCK: the connection is blocking whatever the listener is.
      UniqueFd connection(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (connection.get() >= 0) {
        return std::unique_ptr<LoopbackConnection>(std::make_unique<PosixConnection>(std::move(connection)));
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unique_ptr<LoopbackConnection>();
      return fail(system_reason(errno));
    }
  }

  // getrandom may return fewer bytes than asked, so the loop fills the remainder. With flags 0 it
  // waits until the kernel's generator is initialised.
  Result<void> fill_random(std::span<unsigned char> into) override {
    while (!into.empty()) {
      const ssize_t n = ::getrandom(into.data(), into.size(), 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(system_reason(errno));
      }
      into = into.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }

 private:
  UniqueFd fd_;
};

}  // namespace

std::unique_ptr<LoopbackListener> make_posix_loopback_listener() {
  return std::make_unique<PosixListener>();
}

}  // namespace tolva::platform
