/*
 * Listens on the IPv4 loopback address, at a port the system picks, and hands out connections to
 * local clients. bind() comes first, then port() tells which number was given, and try_accept()
 * yields one client per call; after make_non_blocking() it returns at once when nobody is waiting.
 * An accepted socket moves into a WinsockConnection, which polls for input but blocks while
 * writing. Failures of Winsock calls travel back as the system's sentence with its error number,
 * except in write_all(), which has no result.
 */
#include "platform/windows/winsock_loopback.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <climits>
#include <mutex>
#include <string>
#include <utility>

#include "platform/windows/wide_text.h"

namespace tolva::platform {

namespace {

// The system's sentence for a Winsock error, in the form the POSIX listener uses.
std::string system_reason(int error) {
  std::string text = system_error_text(static_cast<unsigned long>(error));
  // The full stop goes so that the number can follow: "Access is denied." with error 5 becomes
  // "Access is denied (os error 5)".
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text + " (os error " + std::to_string(error) + ")";
}

// Winsock is started once per process and left running: a later listener must never
// find it torn down under a connection another thread still holds.
Result<void> ensure_winsock() {
  static std::once_flag once;
  // Keeps the outcome of the single start, so after a failure each later call reports the same
  // error without trying again. WSAStartup returns its error directly rather than through
  // WSAGetLastError().
  static int code = 0;
  std::call_once(once, [] {
    WSADATA data;
    code = WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (code != 0) return fail(system_reason(code));
  return {};
}

// Sole owner of a socket. INVALID_SOCKET means it holds none, so a moved-from object closes
// nothing.
class UniqueSocket {
 public:
  UniqueSocket() = default;
  explicit UniqueSocket(SOCKET s) : s_(s) {}
  UniqueSocket(UniqueSocket&& other) noexcept : s_(std::exchange(other.s_, INVALID_SOCKET)) {}
  UniqueSocket& operator=(UniqueSocket&& other) noexcept {
    // Without this test, moving an object onto itself would close the socket it is meant to keep.
    if (this != &other) {
      reset();
      s_ = std::exchange(other.s_, INVALID_SOCKET);
    }
    return *this;
  }
  UniqueSocket(const UniqueSocket&) = delete;
  UniqueSocket& operator=(const UniqueSocket&) = delete;
  ~UniqueSocket() { reset(); }

  SOCKET get() const { return s_; }
  bool valid() const { return s_ != INVALID_SOCKET; }
  void reset() {
    if (s_ != INVALID_SOCKET) ::closesocket(s_);
    s_ = INVALID_SOCKET;
  }

 private:
  SOCKET s_ = INVALID_SOCKET;
};

class WinsockConnection final : public LoopbackConnection {
 public:
  explicit WinsockConnection(UniqueSocket s) : s_(std::move(s)) {}

  // An empty optional means nothing has arrived yet; zero means the client has finished sending,
  // or that `into` is empty.
  Result<std::optional<std::size_t>> read_waiting(std::span<char> into) override {
    // A select() that does not wait: the socket itself stays blocking for the answer.
    timeval now{0, 0};
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s_.get(), &readable);
    // A zeroed timeval returns at once, whereas a null pointer would wait. A connection closed by
    // the client also counts as readable, so recv() then reports the end. Winsock ignores the
    // first argument.
    const int ready = ::select(0, &readable, nullptr, nullptr, &now);
    if (ready == SOCKET_ERROR) return fail(system_reason(WSAGetLastError()));
    if (ready == 0) return std::optional<std::size_t>();
    // recv() takes an int, so a larger span is filled only in part.
    const int size = static_cast<int>(std::min<std::size_t>(into.size(), INT_MAX));
    const int n = ::recv(s_.get(), into.data(), size, 0);
    if (n >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(n));
    return fail(system_reason(WSAGetLastError()));
  }

  // On any error but an interruption the remaining bytes are dropped, and the caller is not told.
  void write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
      const int n = ::send(s_.get(), bytes.data(), size, 0);
      if (n == SOCKET_ERROR) {
        if (WSAGetLastError() == WSAEINTR) continue;
        return;
      }
      // send() may take less than it was offered: if 4 of 10 bytes go, the loop continues with the
      // other 6.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  UniqueSocket s_;
};

class WinsockListener final : public LoopbackListener {
 public:
  Result<void> bind() override {
    if (auto started = ensure_winsock(); !started) return started;
    // Not inheritable, or a child process started meanwhile could keep the port open after this
    // listener closes.
    UniqueSocket s(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
    if (!s.valid()) return fail(system_reason(WSAGetLastError()));
    // No other process may bind the same port and take the browser's request.
    BOOL exclusive = TRUE;
    // Has to be set before bind() to take effect.
    if (::setsockopt(s.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                     sizeof exclusive) != 0) {
      // The error is read before `s` is destroyed, since closing a socket may overwrite it.
      return fail(system_reason(WSAGetLastError()));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Zero lets the system choose a free port, which port() then looks up.
    address.sin_port = 0;
    if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s.get(), SOMAXCONN) != 0) {
      return fail(system_reason(WSAGetLastError()));
    }
    // Stored only once every step has succeeded; on a failure `s` closes the new socket and `s_`
    // is unchanged.
    s_ = std::move(s);
    return {};
  }

  Result<std::uint16_t> port() override {
    sockaddr_in address{};
    int length = sizeof address;
    if (::getsockname(s_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return fail(system_reason(WSAGetLastError()));
    }
    // The port is held in network order: 8080 is 0x1F90, which a little-endian machine reads as
    // 0x901F until ntohs() swaps it.
    return static_cast<std::uint16_t>(ntohs(address.sin_port));
  }

  Result<void> make_non_blocking() override {
    u_long on = 1;
    if (::ioctlsocket(s_.get(), FIONBIO, &on) != 0) return fail(system_reason(WSAGetLastError()));
    return {};
  }

  // A null pointer is a success meaning that no client is waiting; only an Error is a failure.
  Result<std::unique_ptr<LoopbackConnection>> try_accept() override {
    for (;;) {
      UniqueSocket connection(::accept(s_.get(), nullptr, nullptr));
      if (connection.valid()) {
        // An accepted socket inherits the listener's non-blocking mode on Windows; the
        // connection is blocking whatever the listener is, or a large answer would stop
        // at the first full send buffer.
        u_long off = 0;
        if (::ioctlsocket(connection.get(), FIONBIO, &off) != 0) return fail(system_reason(WSAGetLastError()));
        return std::unique_ptr<LoopbackConnection>(std::make_unique<WinsockConnection>(std::move(connection)));
      }
      const int error = WSAGetLastError();
      if (error == WSAEINTR || error == WSAECONNRESET) continue;  // a client that gave up while queued
      if (error == WSAEWOULDBLOCK) return std::unique_ptr<LoopbackConnection>();
      return fail(system_reason(error));
    }
  }

  // After a failure the front of `into` may already be filled, so the buffer is usable only on
  // success.
  Result<void> fill_random(std::span<unsigned char> into) override {
    while (!into.empty()) {
      const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(into.size(), ULONG_MAX));
      const NTSTATUS status = ::BCryptGenRandom(nullptr, into.data(), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
      // Negative NTSTATUS values are errors; zero and above mean success.
      if (status < 0) {
        return fail("The system's random number generator failed (status 0x" + hex(static_cast<unsigned long>(status)) +
                    ")");
      }
      into = into.subspan(chunk);
    }
    return {};
  }

 private:
  static std::string hex(unsigned long value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out(8, '0');
    // Fills from the right, four bits at a time: 0x1F puts F at index 7 and 1 at index 6, giving
    // "0000001F". An unsigned long has 32 bits on Windows, so eight digits always suffice.
    for (int i = 7; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    return out;
  }

  UniqueSocket s_;
};

}  // namespace

std::unique_ptr<LoopbackListener> make_winsock_loopback_listener() {
  return std::make_unique<WinsockListener>();
}

}  // namespace tolva::platform
