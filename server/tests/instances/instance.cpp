/*
 * Builds a complete server instance over a given store and clock and can sign a user in without
 * going through HTTP. The constructor prepares the services, adds the routes that use them and
 * starts the listener last.
 */
#include "instances/instance.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "auth/sessions.h"
#include "http/health.h"

namespace tolva::server::instances::testing {

// The clock is captured by reference, so it must outlive the instance, and a change to it shows at
// the next reading.
Instance::Instance(const Config& config, std::unique_ptr<store::Store> store, const std::atomic<store::Seconds>& clock)
    : store_(std::move(store), 4), services_{config, store_, [&clock] { return clock.load(); }} {
  auto parts = auth::make_auth_parts(config);
  EXPECT_TRUE(parts.ok()) << (parts.ok() ? "" : parts.error());
  if (parts.ok()) auth_parts_ = std::move(*parts);
  http::Router router;
  http::add_health_route(router);
  if (auth_parts_) auth::add_auth_routes(router, services_, *auth_parts_);
  proxy::add_proxy_routes(router, services_, proxy_parts_);
  http::ServerOptions options;
  options.limits.max_body = config.max_body;
  server_ = std::make_unique<http::testing::TestServer>(std::move(router), options);
}

std::string Instance::sign_in(const store::User& user) {
  std::optional<Result<std::string>> token;
  boost::asio::io_context io;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { token = co_await auth::start_session(services_, user); },
      boost::asio::detached);
  // Runs the coroutine on the calling thread, apart from the server's io threads, and returns when
  // no work is left.
  io.run();
  EXPECT_TRUE(token && *token);
  return token && *token ? **token : std::string();
}

}  // namespace tolva::server::instances::testing
