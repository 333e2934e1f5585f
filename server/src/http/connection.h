// One accepted socket, plain or TLS: reads requests under the limits, runs their
// handlers and writes the replies, with keep-alive. Internal to the HTTP layer.
#pragma once

#include <memory>

#include "http/types.h"

namespace tolva::server::http {

struct ServerShared;

// What the listener holds of a connection; the stream type stays inside connection.cpp.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual asio::any_io_executor executor() = 0;
  // Both on the connection's executor only.
  virtual void stop() = 0;
  virtual void close() = 0;
};

// Speaks TLS when the server's options carry a TLS context.
std::shared_ptr<Connection> start_connection(tcp::socket socket, std::shared_ptr<ServerShared> shared);
// Ends the connection after its current request (at once when it is idle).
void stop_connection(const std::shared_ptr<Connection>& connection);
// Closes the socket now.
void abort_connection(const std::shared_ptr<Connection>& connection);

}  // namespace tolva::server::http
