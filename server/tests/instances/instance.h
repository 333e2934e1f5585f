// One whole server instance as zenlark-server wires it (health, sign-in and proxy
// routes) on a real loopback listener, with its own store opened on a shared database.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "app/services.h"
#include "auth/routes.h"
#include "http/test_server.h"
#include "proxy/routes.h"
#include "store/async_store.h"

namespace tolva::server::instances::testing {

class Instance {
 public:
  Instance(const Config& config, std::unique_ptr<store::Store> store, const std::atomic<store::Seconds>& clock);
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  std::uint16_t port() const { return server_->port(); }
  store::Store& store() { return store_.blocking(); }
  // A session token for the user, made by this instance's session code.
  std::string sign_in(const store::User& user);

 private:
  // In the order main() makes them: the server goes first, the store last.
  store::AsyncStore store_;
  Services services_;
  std::optional<auth::AuthParts> auth_parts_;
  proxy::ProxyParts proxy_parts_;
  std::unique_ptr<http::testing::TestServer> server_;
};

}  // namespace tolva::server::instances::testing
