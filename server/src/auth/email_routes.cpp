// E-mail code sign-in: a six-digit code by mail, then the code for a session.
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <memory>
#include <mutex>

#include "auth/blocking.h"
#include "auth/email_rules.h"
#include "auth/routes_common.h"
#include "auth/sessions.h"
#include "crypto/random.h"
#include "http/reply.h"
#include "mail/sign_in_mail.h"

// GCC 12 pairs Asio's aligned coroutine-frame allocation with the frame's own
// operator delete in these handlers and warns falsely that they do not match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tolva::server::auth::detail {

namespace {

constexpr std::string_view kUnavailable = "Sign-in isn't available right now. Try again in a moment.";
constexpr std::string_view kNotAllowed = "This e-mail address isn't allowed to sign in to this Zenlark service.";

// The code-hash key, read from the store once; every instance on the database shares it.
class CodeKey {
 public:
  // Answers from memory when it can. Otherwise it offers the store a fresh random candidate and
  // keeps whatever shared_secret answers, which need not be that candidate. Two first requests may
  // both get this far, and each then uses the store's answer and not its own candidate. A failure
  // caches nothing, so the next request tries again.
  asio::awaitable<Result<std::string>> get(Services& services) {
    {
      // The inner block releases the lock before the co_await below. Held across it, the mutex
      // would block other threads for the whole store call and might be unlocked on a different
      // thread.
      std::lock_guard lock(mutex_);
      if (!key_.empty()) co_return key_;
    }
    auto candidate = crypto::random_token();
    if (!candidate) co_return fail(candidate.error());
    auto read = [made = *candidate](store::Store& s) { return s.shared_secret("email-code-key", made); };
    auto key = co_await services.store.run(std::move(read), asio::use_awaitable);
    if (!key) co_return fail(key.error());
    std::lock_guard lock(mutex_);
    key_ = *key;
    co_return key_;
  }

 private:
  std::mutex mutex_;
  std::string key_;
};

// One instance serves both routes, so a key loaded by start() is already cached for verify().
struct EmailState {
  Services& services;
  AuthParts parts;
  CodeKey key;
};

// The request's "email" member, checked; on failure the refusal is set.
std::optional<std::string> address_of(http::Exchange& exchange, const nlohmann::json& body) {
  const auto it = body.find("email");
  if (it == body.end() || !it->is_string()) {
    refuse(exchange, http::Status::bad_request, "Enter your e-mail address.", "bad_email");
    return std::nullopt;
  }
  // The address handed back is the normalised one. The throttle, the hash and the store all use
  // it, so another spelling that normalises alike shares the same codes and limits.
  auto address = check_sign_in_address(it->get<std::string>());
  if (!address) {
    refuse(exchange, http::Status::bad_request, address.error(), "bad_email");
    return std::nullopt;
  }
  return *address;
}

// The per-address throttles: code_interval between codes and codes_per_hour.
asio::awaitable<bool> address_may_get_code(http::Exchange& exchange, EmailState& state, const std::string& address) {
  const Config& config = state.services.config;
  const auto now = state.services.now();
  // Covers the last 3600 seconds including the current one. At now = 10000 it starts from 6401, so
  // a code sent at 6400 has dropped out, just when the wait worked out below for it would end.
  auto list = [address, since = now - 3600 + 1](store::Store& s) { return s.email_code_times_since(address, since); };
  auto times = co_await state.services.store.run(std::move(list), asio::use_awaitable);
  if (!times) {
    exchange.log(spdlog::level::err, "Reading the codes sent to an address failed: {}", times.error());
    refuse(exchange, http::Status::service_unavailable, kUnavailable);
    co_return false;
  }
  const auto interval = seconds(config.code_interval);
  // Relies on the times being in ascending order, with the newest at the back. With an interval of
  // 60, a code sent at 970 and now = 1000, the caller is told to wait 30 seconds.
  if (!times->empty() && times->back() + interval > now) {
    refuse(exchange, http::Status::too_many_requests,
           "A code was just sent to this address. Wait a minute before asking for another.", "too_many_requests",
           times->back() + interval - now);
    co_return false;
  }
  const auto per_hour = static_cast<std::size_t>(config.codes_per_hour);
  if (times->size() >= per_hour) {
    // Room for another code appears when this one leaves the hour, not necessarily when the oldest
    // does: with 5 allowed and 6 counted it is index 1, as dropping index 0 alone would still
    // leave 5. The wait is kept at 1 second or more.
    const auto oldest_counted = (*times)[times->size() - per_hour];
    refuse(exchange, http::Status::too_many_requests,
           "Too many codes were sent to this address in the last hour. Try again later.", "too_many_requests",
           std::max<store::Seconds>(1, oldest_counted + 3600 - now));
    co_return false;
  }
  co_return true;
}

// Checks the request, the client and the address before any mail goes out, then makes, sends and
// stores the code in that order. A helper that comes back empty or false ends the handler with no
// further reply from here.
asio::awaitable<void> start(http::Exchange& exchange, EmailState& state) {
  auto body = exchange.json_body();
  if (!body) co_return;
  auto address = address_of(exchange, *body);
  if (!address) co_return;
  if (!state.parts.mailer) {
    refuse(exchange, http::Status::service_unavailable, "E-mail sign-in isn't set up on this server.");
    co_return;
  }
  // Comes before the allow list, so requests for addresses that aren't allowed pass through the
  // client's throttle too.
  if (!co_await take_client_slot(exchange, state.services, state.parts)) co_return;
  if (!is_allowed(state.services.config.allow, *address)) {
    refuse(exchange, http::Status::forbidden, kNotAllowed, "not_allowed");
    co_return;
  }
  if (!co_await address_may_get_code(exchange, state, *address)) co_return;

  auto code = crypto::six_digit_code();
  auto key = co_await state.key.get(state.services);
  if (!code || !key) {
    exchange.log(spdlog::level::err, "Making a code failed: {}", !code ? code.error() : key.error());
    refuse(exchange, http::Status::service_unavailable, kUnavailable);
    co_return;
  }
  const auto lifetime = state.services.config.code_lifetime;
  // Only the wording of the mail is rounded down to minutes, with 1 as the least: a lifetime of 90
  // seconds reads as 1 minute, while the stored expiry keeps all 90.
  const auto minutes = std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::minutes>(lifetime).count());
  // Sent before it is stored: a relay failure then leaves no code behind to count
  // against the address's throttle.
  auto send = [mailer = state.parts.mailer, mail = mail::sign_in_mail(state.parts.mailer->from(), *address, *code,
                                                                      std::chrono::minutes(minutes))]() {
    return mailer->send(mail);
  };
  // The send may block, so it runs on the worker pool with the mailer and the mail captured by
  // value.
  auto sent = co_await run_blocking(*state.parts.workers, std::move(send), asio::use_awaitable);
  if (!sent) {
    exchange.log(spdlog::level::err, "Sending a sign-in code failed: {}", sent.error());
    refuse(exchange, http::Status::bad_gateway, "Couldn't send the code mail right now. Try again in a moment.");
    co_return;
  }
  // The clock is read after the send, so time spent waiting for the relay isn't taken from the
  // code's lifetime.
  const auto now = state.services.now();
  // The store gets a keyed hash and never the code itself. The address is part of the hash, so the
  // same six digits sent to two addresses give different values.
  auto put = [address = *address, hash = code_hash(*key, *address, *code), now, expires = now + seconds(lifetime)](
                 store::Store& s) { return s.put_email_code(address, hash, now, expires); };
  auto stored = co_await state.services.store.run(std::move(put), asio::use_awaitable);
  if (!stored) {
    exchange.log(spdlog::level::err, "Storing a sign-in code failed: {}", stored.error());
    refuse(exchange, http::Status::service_unavailable, kUnavailable);
    co_return;
  }
  exchange.log(spdlog::level::info, "A sign-in code was sent.");
  exchange.respond(http::json_response(http::Status::ok, {{"sent", true}, {"expires_in", seconds(lifetime)}}));
}

// Turns a mailed code into a session: the store judges the code first, then the allow list and the
// account are checked, and only then is a session started.
asio::awaitable<void> verify(http::Exchange& exchange, EmailState& state) {
  auto body = exchange.json_body();
  if (!body) co_return;
  auto address = address_of(exchange, *body);
  if (!address) co_return;
  const auto code_it = body->find("code");
  const std::string code = code_it != body->end() && code_it->is_string() ? code_it->get<std::string>() : "";
  // Taken before the format check, so malformed codes pass through the client's throttle as well.
  if (!co_await take_client_slot(exchange, state.services, state.parts)) co_return;
  if (!is_six_digits(code)) {
    refuse(exchange, http::Status::bad_request, "The code is the six digits from the mail.", "bad_code");
    co_return;
  }
  auto key = co_await state.key.get(state.services);
  if (!key) {
    exchange.log(spdlog::level::err, "Reading the code key failed: {}", key.error());
    refuse(exchange, http::Status::service_unavailable, kUnavailable);
    co_return;
  }
  const auto now = state.services.now();
  // The hash must be built exactly as in start(), from the same key and normalised address, or a
  // right code would never match. The limit on wrong tries travels with it because the store does
  // the checking in one call; this handler keeps no count.
  auto check = [address = *address, hash = code_hash(*key, *address, code), now,
                max_wrong = static_cast<int>(state.services.config.code_max_wrong)](store::Store& s) {
    return s.check_email_code(address, hash, now, max_wrong);
  };
  auto checked = co_await state.services.store.run(std::move(check), asio::use_awaitable);
  if (!checked) {
    exchange.log(spdlog::level::err, "Checking a sign-in code failed: {}", checked.error());
    refuse(exchange, http::Status::service_unavailable, kUnavailable);
    co_return;
  }
  // Only `accepted` leaves the switch and goes on; the other cases reply and end the handler.
  switch (checked->outcome) {
    case store::CodeOutcome::accepted:
      break;
    case store::CodeOutcome::wrong:
      refuse(exchange, http::Status::bad_request, "That code isn't right. Check it and try again.", "bad_code");
      co_return;
    case store::CodeOutcome::expired:
      refuse(exchange, http::Status::bad_request, "That code expired. Send a new one.", "code_expired");
      co_return;
    case store::CodeOutcome::too_many_attempts:
      refuse(exchange, http::Status::too_many_requests, "Too many wrong tries. Send a new code.", "too_many_attempts");
      co_return;
    case store::CodeOutcome::none:
      // Used already, replaced by a newer one, or never sent.
      refuse(exchange, http::Status::bad_request, "No code is waiting for this address. Send a new one.",
             "code_expired");
      co_return;
  }
  // The list may have changed since the code was sent.
  if (!is_allowed(state.services.config.allow, *address)) {
    refuse(exchange, http::Status::forbidden, kNotAllowed, "not_allowed");
    co_return;
  }
  // The address is all that a mailed code tells about a person, so no name is passed on.
  auto find = [address = *address, now](store::Store& s) { return s.find_or_create_user(address, std::nullopt, now); };
  auto user = co_await state.services.store.run(std::move(find), asio::use_awaitable);
  if (!user) {
    exchange.log(spdlog::level::err, "Finding the account failed: {}", user.error());
    refuse(exchange, http::Status::service_unavailable, kUnavailable);
    co_return;
  }
  // Checked after the code was accepted, so this answer reaches only someone who had a valid code
  // for the address.
  if (user->disabled) {
    refuse(exchange, http::Status::forbidden, "This account is disabled. Ask the service's administrator.",
           "account_disabled");
    co_return;
  }
  auto token = co_await start_session(state.services, *user);
  if (!token) {
    exchange.log(spdlog::level::err, "Starting a session failed: {}", token.error());
    refuse(exchange, http::Status::service_unavailable, kUnavailable);
    co_return;
  }
  nlohmann::json reply = {{"token", *token}, {"email", user->email}};
  // Clients get no "name" member at all when the name is missing or empty.
  if (user->name && !user->name->empty()) reply["name"] = *user->name;
  exchange.log(spdlog::level::info, "Signed in user {} with an e-mail code.", user->id);
  exchange.respond(http::json_response(http::Status::ok, reply));
}

}  // namespace

void add_email_routes(http::Router& router, Services& services, const AuthParts& parts) {
  // Both handlers hold this pointer, so the state lives as long as either of them. It keeps only a
  // reference to `services`, which must outlive the routes.
  auto state = std::make_shared<EmailState>(services, parts);
  // Small bodies only: an address and a code.
  const http::RouteOptions options{.max_body = 4096, .errors = http::ErrorStyle::plain};
  router.add(
      http::Method::post, "/auth/email/start",
      [state](http::Exchange& exchange) -> asio::awaitable<void> { co_await start(exchange, *state); }, options);
  router.add(
      http::Method::post, "/auth/email/verify",
      [state](http::Exchange& exchange) -> asio::awaitable<void> { co_await verify(exchange, *state); }, options);
}

}  // namespace tolva::server::auth::detail
