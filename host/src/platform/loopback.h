// The one-shot loopback HTTP listener the browser comes back to, as the sign-in routine
// needs it. Each set-up step is separate so that each failure gets its own message.
// Errors carry only the system's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "lib/result.h"

namespace tolva::platform {

class LoopbackConnection {
 public:
  virtual ~LoopbackConnection() = default;
  // Reads at most into.size() of the bytes that have arrived, without waiting: nullopt
  // when none have, 0 when the peer has closed. The sign-in reads several connections
  // side by side this way, so that a silent one holds up none of the others.
  virtual Result<std::optional<std::size_t>> read_waiting(std::span<char> into) = 0;
  // Sends every byte, retrying interrupted writes; gives up silently on other errors.
  virtual void write_all(std::string_view bytes) = 0;
};

class LoopbackListener {
 public:
  virtual ~LoopbackListener() = default;  // closes the listener and releases the port
  // Listens on 127.0.0.1 on a port the system picks.
  virtual Result<void> bind() = 0;
  virtual Result<std::uint16_t> port() = 0;
  virtual Result<void> make_non_blocking() = 0;
  // The next waiting connection (in blocking mode), or nullptr when none is waiting.
  virtual Result<std::unique_ptr<LoopbackConnection>> try_accept() = 0;
  // Fills `into` from the system's cryptographically secure random source, for the
  // unguessable part of the address the browser comes back to.
  virtual Result<void> fill_random(std::span<unsigned char> into) = 0;
};

using ListenerFactory = std::function<std::unique_ptr<LoopbackListener>()>;

}  // namespace tolva::platform
