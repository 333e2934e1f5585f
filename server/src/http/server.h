// The listener: accepts connections on an io_context (run by any number of
// threads; each connection keeps to its own strand) and stops gracefully.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.h"
#include "http/router.h"
#include "http/types.h"

namespace tolva::server::http {

class Connection;

// State the connections share with the listener; they outlive neither it nor the io_context.
struct ServerShared {
  ServerOptions options;
  Router router;
  std::mutex mutex;
  std::vector<std::weak_ptr<Connection>> connections;
  bool stopping = false;
  std::shared_ptr<asio::steady_timer> grace_timer;
  void connection_ended();
};

class Server {
 public:
  Server(asio::io_context& io, ServerOptions options, Router router);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts accepting; the endpoint has the real port when 0 was asked.
  Result<tcp::endpoint> listen(const std::string& host, std::uint16_t port);
  // Stops accepting; idle connections close, busy ones finish their request, and
  // after the grace period the rest are closed. Safe from any thread.
  void stop();

 private:
  asio::io_context& io_;
  std::shared_ptr<ServerShared> shared_;
  std::shared_ptr<tcp::acceptor> acceptor_;
};

}  // namespace tolva::server::http
