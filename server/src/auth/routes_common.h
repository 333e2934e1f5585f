// What the e-mail and the Google routes share.
#pragma once

#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "auth/routes.h"
#include "store/types.h"

namespace tolva::server::auth::detail {

namespace asio = boost::asio;

inline store::Seconds seconds(std::chrono::milliseconds duration) {
  return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

// A JSON refusal {error, code?} with a retry-after header when `retry_after` > 0.
void refuse(http::Exchange& exchange, http::Status status, std::string_view message, std::string_view code = {},
            store::Seconds retry_after = 0);

// Takes a slot of the client's hourly sign-in allowance; on refusal (429) or a store
// failure (503) the reply is set and false is answered.
asio::awaitable<bool> take_client_slot(http::Exchange& exchange, Services& services, const AuthParts& parts);

// A 302 to `location`.
void redirect(http::Exchange& exchange, const std::string& location);

// A small page for the browser, where there is nowhere safe to send it.
void page(http::Exchange& exchange, http::Status status, std::string_view headline, std::string_view sentence);

void add_email_routes(http::Router& router, Services& services, const AuthParts& parts);
void add_google_routes(http::Router& router, Services& services, const AuthParts& parts);

}  // namespace tolva::server::auth::detail
