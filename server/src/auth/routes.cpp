/*
 * Sets up the sign-in routes and holds the helpers their handlers share. make_auth_parts picks the
 * mailer, fetcher, workers and address rule from the config, and add_auth_routes hands them to the
 * e-mail and Google routes. The detail helpers each put a whole reply on the exchange, so a
 * handler that calls one, or gets false from take_client_slot, must not answer again.
 */
#include "auth/routes.h"

#include "auth/routes_common.h"
#include "http/reply.h"

namespace tolva::server::auth {

namespace {

std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

// Meant for text between tags, as page uses it: the single quote is left alone, so the result must
// not go into a single-quoted attribute.
std::string html_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string forwarded_client(const http::Exchange& exchange) {
  // An address is short; anything longer is not one, and is not stored at length.
  constexpr std::size_t kLongest = 64;
  const auto& request = exchange.request();
  std::string client;
  if (const auto it = request.find("X-Forwarded-For"); it != request.end()) {
    const std::string_view value = it->value();
    const auto comma = value.rfind(',');
    client = trimmed(comma == std::string_view::npos ? value : value.substr(comma + 1));
  } else if (const auto real = request.find("X-Real-IP"); real != request.end()) {
    client = trimmed(real->value());
  }
  if (client.empty()) client = exchange.peer_address();
  if (client.size() > kLongest) client.resize(kLongest);
  return client;
}

std::string peer_client(const http::Exchange& exchange) {
  return exchange.peer_address();
}

Result<AuthParts> make_auth_parts(const Config& config) {
  auto mailer = mailer_from_config(config);
  // This fails only when making the mailer failed. A null mailer is a valid result and leaves
  // e-mail sign-in off.
  if (!mailer) return fail(mailer.error());
  AuthParts parts;
  parts.mailer = *mailer;
  parts.fetcher = std::make_shared<CurlFetcher>();
  parts.workers = std::make_shared<boost::asio::thread_pool>(2);
  // Forwarded headers count only when the config says so; otherwise a client could pick a new
  // address for each request and escape the hourly limit.
  parts.client_address = config.trust_forwarded_for ? forwarded_client : peer_client;
  return parts;
}

void add_auth_routes(http::Router& router, Services& services, const AuthParts& parts) {
  detail::add_email_routes(router, services, parts);
  detail::add_google_routes(router, services, parts);
}

namespace detail {

void refuse(http::Exchange& exchange, http::Status status, std::string_view message, std::string_view code,
            store::Seconds retry_after) {
  auto reply = http::error_response(status, http::ErrorStyle::plain, message, code);
  // The value is in seconds; at 0, the default, the header is left out.
  if (retry_after > 0) reply.set("retry-after", std::to_string(retry_after));
  exchange.respond(std::move(reply));
}

asio::awaitable<bool> take_client_slot(http::Exchange& exchange, Services& services, const AuthParts& parts) {
  const std::string client = parts.client_address ? parts.client_address(exchange) : std::string();
  // With no address to count against, the attempt passes without taking a slot.
  if (client.empty()) co_return true;
  const auto now = services.now();
  const std::int64_t limit = services.config.sign_ins_per_client_hour;
  // The lambda captures copies, so it holds no reference into this coroutine. It is a named
  // variable moved into run, as in start_session, and 3600 is the window of one hour in seconds.
  auto take = [client, now, limit](store::Store& s) { return s.take_sign_in_slot(client, now, 3600, limit); };
  auto slot = co_await services.store.run(std::move(take), asio::use_awaitable);
  // An error here means the count is unknown, so the attempt is refused with a 503 instead of let
  // through uncounted.
  if (!slot) {
    exchange.log(spdlog::level::err, "Counting a sign-in attempt failed: {}", slot.error());
    refuse(exchange, http::Status::service_unavailable, "Sign-in isn't available right now. Try again in a moment.");
    co_return false;
  }
  if (!slot->taken) {
    refuse(exchange, http::Status::too_many_requests, "Too many sign-in attempts from your network. Try again later.",
           "too_many_requests", slot->retry_after);
    co_return false;
  }
  co_return true;
}

void redirect(http::Exchange& exchange, const std::string& location) {
  // 11 is Beast's way of writing HTTP/1.1.
  http::Response reply{http::Status::found, 11};
  reply.set(http::bhttp::field::location, location);
  // Keeps the redirect out of caches, since its address can carry values meant for a single
  // sign-in.
  reply.set(http::bhttp::field::cache_control, "no-store");
  reply.prepare_payload();
  exchange.respond(std::move(reply));
}

void page(http::Exchange& exchange, http::Status status, std::string_view headline, std::string_view sentence) {
  http::Response reply{status, 11};
  reply.set(http::bhttp::field::content_type, "text/html; charset=utf-8");
  reply.set(http::bhttp::field::cache_control, "no-store");
  reply.body() =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Zenlark</title></head>"
      "<body style=\"font:16px/1.5 sans-serif;max-width:30rem;margin:4rem auto;padding:0 1rem\"><h1>" +
      html_escape(headline) + "</h1><p>" + html_escape(sentence) + "</p></body></html>";
  // Sets the content length from the body, so it has to come after the body is filled.
  reply.prepare_payload();
  exchange.respond(std::move(reply));
}

}  // namespace detail

}  // namespace tolva::server::auth
