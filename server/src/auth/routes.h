// The sign-in routes:
//   POST /auth/email/start     {email}        → 200 once the code mail went out
//   POST /auth/email/verify    {email, code}  → {token, email, name?} or {error, code}
//   GET  /auth/google/start?redirect_uri=…    → 302 to the provider (or straight back)
//   GET  /auth/google/callback?state=…&code=… → 302 to the app's loopback address
#pragma once

#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <memory>
#include <string>

#include "app/services.h"
#include "auth/http_fetch.h"
#include "auth/mailer.h"
#include "http/exchange.h"
#include "http/router.h"

namespace tolva::server::auth {

// Who is asking, for the per-client throttle; empty when unknown (that limit is then
// skipped, the per-address ones still hold).
using ClientAddress = std::function<std::string(const http::Exchange&)>;

// The last X-Forwarded-For entry (the one the reverse proxy in front added), else
// X-Real-IP, else the socket's peer. Only right behind a proxy that sets them: a client
// talking to the server directly could name any address.
std::string forwarded_client(const http::Exchange& exchange);
// The socket's peer address.
std::string peer_client(const http::Exchange& exchange);

struct AuthParts {
  std::shared_ptr<Mailer> mailer;                     // null: e-mail sign-in is off
  std::shared_ptr<HttpFetcher> fetcher;               // discovery, keys and code exchange
  std::shared_ptr<boost::asio::thread_pool> workers;  // runs the mail and the fetches
  ClientAddress client_address = peer_client;
};

// The mailer from smtp_*, libcurl for the provider, two workers, and client addresses
// as trust_forwarded_for says.
Result<AuthParts> make_auth_parts(const Config& config);

// `services` must outlive the router; the parts are shared with the handlers.
void add_auth_routes(http::Router& router, Services& services, const AuthParts& parts);

}  // namespace tolva::server::auth
