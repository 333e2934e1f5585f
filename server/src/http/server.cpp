/*
 * Runs the listening socket and the orderly end of its connections. listen() binds an acceptor and
 * spawns the accept loop, which starts a connection for each socket and records it weakly in the
 * shared state. stop() sets the stopping flag under the mutex, closes the acceptor and asks the
 * live connections to stop. If there were any, a grace timer then runs: the end of the last
 * connection cancels it, or its expiry aborts those that remain.
 */
#include "http/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <spdlog/spdlog.h>

#include "http/connection.h"

namespace tolva::server::http {
namespace {

asio::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<ServerShared> shared,
                                  asio::io_context& io) {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket =
        co_await acceptor->async_accept(asio::make_strand(io), asio::redirect_error(asio::use_awaitable, ec));
    // Closing the acceptor aborts a pending accept; is_open() also catches a close that ran after
    // an accept had completed but before this coroutine resumed.
    if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
    if (ec) {
      // Out of descriptors and the like: say so and keep serving the others.
      spdlog::warn("Accepting a connection failed: {}.", ec.message());
      // Without a pause, a lasting error would make this loop spin.
      asio::steady_timer pause(io, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    auto connection = start_connection(std::move(socket), shared);
    bool stopping = false;
    {
      // The connection is added and the flag read under one lock, so stop() either finds the
      // connection in its list or has already set the flag seen here.
      std::lock_guard lock(shared->mutex);
      std::erase_if(shared->connections, [](const auto& weak) { return weak.expired(); });
      shared->connections.push_back(connection);
      stopping = shared->stopping;
    }
    if (stopping) stop_connection(connection);
  }
}

}  // namespace

// The list can only become empty if the ending connection's weak_ptr has expired by the time this
// runs. The cancel is posted because a timer may not be used from two threads at once.
void ServerShared::connection_ended() {
  std::lock_guard lock(mutex);
  std::erase_if(connections, [](const auto& weak) { return weak.expired(); });
  if (stopping && connections.empty() && grace_timer) {
    asio::post(grace_timer->get_executor(), [timer = grace_timer] { timer->cancel(); });
  }
}

Server::Server(asio::io_context& io, ServerOptions options, Router router)
    : io_(io), shared_(std::make_shared<ServerShared>()) {
  shared_->options = std::move(options);
  shared_->router = std::move(router);
}

Server::~Server() {
  stop();
}

Result<tcp::endpoint> Server::listen(const std::string& host, std::uint16_t port) {
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (ec) return fail("\"" + host + "\" is not an IP address to listen on.");
  const tcp::endpoint wanted(address, port);
  auto acceptor = std::make_shared<tcp::acceptor>(asio::make_strand(io_));
  acceptor->open(wanted.protocol(), ec);
  // Has to be set before bind to count; it lets a restarted server bind while old connections
  // linger in TIME_WAIT.
  if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(wanted, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return fail("Can't listen on " + host + ":" + std::to_string(port) + ": " + ec.message() + ".");
  }
  const auto bound = acceptor->local_endpoint(ec);
  if (ec) return fail("Can't read the listening address: " + ec.message() + ".");
  acceptor_ = acceptor;
  asio::co_spawn(acceptor->get_executor(), accept_loop(acceptor, shared_, io_), asio::detached);
  return bound;
}

void Server::stop() {
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard lock(shared_->mutex);
    // Later calls do nothing, so the destructor may follow an explicit stop().
    if (shared_->stopping) return;
    shared_->stopping = true;
    for (const auto& weak : shared_->connections) {
      // Strong references are collected here so that the connections can be stopped after the lock
      // is released.
      if (auto connection = weak.lock()) live.push_back(std::move(connection));
    }
    if (!live.empty()) {
      // On a strand: the wait below and the cancel from the last connection's end are
      // posted from different threads.
      shared_->grace_timer =
          std::make_shared<asio::steady_timer>(asio::make_strand(io_), shared_->options.shutdown_grace);
    }
  }
  if (acceptor_) {
    // Closed on the acceptor's strand, where the accept loop uses it too.
    asio::post(acceptor_->get_executor(), [acceptor = acceptor_] {
      boost::system::error_code ec;
      acceptor->close(ec);
    });
  }
  for (const auto& connection : live) stop_connection(connection);
  if (auto timer = shared_->grace_timer) {
    asio::post(timer->get_executor(), [timer, shared = shared_] {
      {
        std::lock_guard lock(shared->mutex);
        // A cancel that ran before anything waited on the timer has no effect, so the list is
        // checked again here; otherwise the wait would last the full grace period for nothing.
        std::erase_if(shared->connections, [](const auto& weak) { return weak.expired(); });
        if (shared->connections.empty()) return;  // all ended before the wait began
      }
      timer->async_wait([shared](boost::system::error_code ec) {
        if (ec) return;  // every connection ended in time
        // Aborted outside the lock: dropping the last reference to a connection ends
        // it, and its end takes the same lock.
        std::vector<std::shared_ptr<Connection>> late;
        {
          std::lock_guard lock(shared->mutex);
          for (const auto& weak : shared->connections) {
            if (auto connection = weak.lock()) late.push_back(std::move(connection));
          }
        }
        for (const auto& connection : late) abort_connection(connection);
      });
    });
  }
}

}  // namespace tolva::server::http
