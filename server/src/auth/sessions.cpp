/*
 * Starts and checks bearer sessions. start_session draws a random token, stores only its hash with
 * an expiry time and answers the token itself; require_session takes the token from a later
 * request, hashes it the same way and lets the store look it up. Both must go through token_hash,
 * or no stored session would match.
 */
#include "auth/sessions.h"

#include <boost/asio/use_awaitable.hpp>

#include <cctype>
#include <chrono>

#include "crypto/hash.h"
#include "crypto/random.h"

namespace tolva::server::auth {
namespace {

store::Seconds seconds(std::chrono::milliseconds duration) {
  // Rounds toward zero: 1999 ms becomes 1 second.
  return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

}  // namespace

std::string token_hash(std::string_view token) {
  return crypto::sha256_hex(token);
}

std::string bearer_token(const http::Request& request) {
  const auto it = request.find(http::bhttp::field::authorization);
  if (it == request.end()) return {};
  std::string_view value = it->value();
  constexpr std::string_view scheme = "bearer ";
  // "bearer " has 7 characters, so a value of 7 or fewer can't hold a token.
  if (value.size() <= scheme.size()) return {};
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    // The scheme is compared without regard to case, so "Bearer abc" and "BEARER abc" both give
    // "abc". The cast is needed because tolower is undefined for negative char values.
    if (std::tolower(static_cast<unsigned char>(value[i])) != scheme[i]) return {};
  }
  value.remove_prefix(scheme.size());
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  return std::string(value);
}

asio::awaitable<Result<std::string>> start_session(Services& services, const store::User& user) {
  auto token = crypto::random_token();
  if (!token) co_return fail(token.error());
  const auto now = services.now();
  store::NewSession session;
  session.token_hash = token_hash(*token);
  session.user_id = user.id;
  session.created_at = now;
  session.expires_at = now + seconds(services.config.session_lifetime);
  // Named, not a temporary: GCC 12 destroys a lambda's captures in a co_await expression twice.
  auto create = [session](store::Store& s) { return s.create_session(session); };
  auto made = co_await services.store.run(std::move(create), asio::use_awaitable);
  // The token is answered only once the store has accepted its hash, so a failed write never hands
  // out a token that can't be used.
  if (!made) co_return fail(made.error());
  co_return *token;
}

asio::awaitable<std::optional<store::ActiveSession>> require_session(http::Exchange& exchange,
                                                                     Services& services) {
  const std::string token = bearer_token(exchange.request());
  if (token.empty()) {
    exchange.refuse(http::Status::unauthorized, kSessionExpired);
    co_return std::nullopt;
  }
  const auto now = services.now();
  // The oldest last use that still counts: with now at 10000 and an idle time of 3600 seconds this
  // is 6400.
  const auto idle_since = now - seconds(services.config.session_idle);
  auto use = [hash = token_hash(token), now, idle_since](store::Store& s) { return s.use_session(hash, now, idle_since); };
  auto session = co_await services.store.run(std::move(use), asio::use_awaitable);
  // Two levels of result: an error here means the store failed, while an empty optional inside a
  // good result, tested below, means there is no usable session.
  if (!session) {
    exchange.log(spdlog::level::err, "Checking a session failed: {}", session.error());
    exchange.refuse(http::Status::service_unavailable, "The account service can't check sessions right now. Try again.");
    co_return std::nullopt;
  }
  if (!*session) {
    exchange.refuse(http::Status::unauthorized, kSessionExpired);
    co_return std::nullopt;
  }
  co_return std::move(**session);
}

}  // namespace tolva::server::auth
