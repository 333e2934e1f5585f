// Bearer sessions: opaque random tokens handed to the app once, kept in the store
// only as their SHA-256.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/services.h"
#include "core/result.h"
#include "http/exchange.h"
#include "store/types.h"

namespace tolva::server::auth {

namespace asio = boost::asio;

// What the app acts on: its client ends the session on a 401 whose message says so.
inline constexpr std::string_view kSessionExpired = "Session expired — please sign in again.";

std::string token_hash(std::string_view token);

// The token of an "Authorization: Bearer …" header; empty when there is none.
std::string bearer_token(const http::Request& request);

// Makes a session for the user and answers its token (the only time it exists in
// the clear).
asio::awaitable<Result<std::string>> start_session(Services& services, const store::User& user);

// The session a request carries, renewed by this use. Without a usable one the
// refusal is set on the exchange (401 "Session expired…", or 503 when the store
// fails, which must not end the app's session) and std::nullopt is answered.
asio::awaitable<std::optional<store::ActiveSession>> require_session(http::Exchange& exchange,
                                                                     Services& services);

}  // namespace tolva::server::auth
