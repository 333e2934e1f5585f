// Google sign-in as OpenID Connect (any provider with a discovery document): the
// browser goes to the provider with state, nonce and PKCE, comes back to the
// callback, and is sent on to the app's loopback listener with the session.
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <memory>

#include "auth/blocking.h"
#include "auth/email_rules.h"
#include "auth/loopback_redirect.h"
#include "auth/oidc_client.h"
#include "auth/oidc_request.h"
#include "auth/routes_common.h"
#include "auth/sessions.h"
#include "auth/url_rules.h"
#include "crypto/random.h"

// GCC 12 pairs Asio's aligned coroutine-frame allocation with the frame's own
// operator delete in these handlers and warns falsely that they do not match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tolva::server::auth::detail {

namespace {

// Used for the refusals shown in the browser itself, where the handler has no login or checked
// address to redirect to.
constexpr std::string_view kFailed = "Sign-in failed";

// One instance serves both routes. `services` is a plain reference, so it must outlive the routes,
// while `oidc` is shared so that a closure running on a worker can hold its own reference to the
// client.
struct GoogleState {
  Services& services;
  AuthParts parts;
  std::shared_ptr<OidcClient> oidc;
};

// The app's address with the result as its query (the address itself has none).
std::string back_to_app(const std::string& redirect_uri, const std::string& query) {
  return redirect_uri + "?" + query;
}

// The code becomes the whole query; back_to_app puts the "?" in front of it.
std::string error_query(std::string_view error) {
  return "error=" + percent_encode(error);
}

// Checks the app's address before anything else, because each later failure is reported by
// redirecting to it. After that it gathers the provider's endpoints and the one-time values,
// stores them, and only then lets the browser go.
asio::awaitable<void> start(http::Exchange& exchange, GoogleState& state) {
  const auto redirect_uri = exchange.query("redirect_uri");
  if (!redirect_uri) {
    page(exchange, http::Status::bad_request, kFailed,
         "This page is opened by the Zenlark app when you sign in with Google. Start the sign-in from the app.");
    co_return;
  }
  // This is the only check of the address in these handlers: it is stored with the login state,
  // and callback redirects to it without testing it again.
  if (auto loopback = check_loopback_redirect(*redirect_uri); !loopback) {
    exchange.log(spdlog::level::warn, "Refused a sign-in start: {}", loopback.error());
    page(exchange, http::Status::bad_request, kFailed,
         "This sign-in link doesn't lead back to the Zenlark app on this computer, so it was stopped. Start the "
         "sign-in from the app.");
    co_return;
  }
  const Config& config = state.services.config;
  // Without a client id there is nothing to ask the provider with. The address has passed its
  // check by now, so the app itself can be told instead of the browser showing a page.
  if (config.oidc_client_id.empty()) {
    redirect(exchange, back_to_app(*redirect_uri, error_query("not_configured")));
    co_return;
  }
  // The closure holds its own reference to the client and runs on a worker, since fetching the
  // provider's metadata may block.
  auto find = [oidc = state.oidc]() { return oidc->metadata(); };
  auto provider = co_await run_blocking(*state.parts.workers, std::move(find), asio::use_awaitable);
  // Each value guards a different step: the state finds the stored record again, the nonce ties
  // the ID token to this sign-in, and the PKCE verifier proves that the code exchange comes from
  // whoever started it.
  auto login_state = crypto::random_token();
  auto nonce = crypto::random_token();
  auto pkce = make_pkce();
  // The four results are tested together, so the log line has to pick its reason: the provider's
  // error if that lookup failed, otherwise one of the random values is missing.
  if (!provider || !login_state || !nonce || !pkce) {
    exchange.log(spdlog::level::err, "Starting a browser sign-in failed: {}",
                 !provider ? provider.error() : "no random bytes");
    redirect(exchange, back_to_app(*redirect_uri, error_query("server_error")));
    co_return;
  }
  // Holds what callback needs later: the nonce, the verifier and the address to return to. It
  // expires the configured number of seconds after now.
  store::LoginState record{*login_state, *nonce, pkce->verifier, *redirect_uri,
                           state.services.now() + seconds(config.login_state_lifetime)};
  auto put = [record](store::Store& s) { return s.put_login_state(record); };
  auto stored = co_await state.services.store.run(std::move(put), asio::use_awaitable);
  // The record must be in the store before the browser leaves. Otherwise the provider would send
  // the user back with a state that callback can't find, and the sign-in would end on an error
  // page.
  if (!stored) {
    exchange.log(spdlog::level::err, "Storing a login state failed: {}", stored.error());
    redirect(exchange, back_to_app(*redirect_uri, error_query("server_error")));
    co_return;
  }
  // Only the PKCE challenge travels through the browser; the verifier stays in the stored record
  // until the code exchange.
  AuthorizationRequest request{config.oidc_client_id, state.oidc->callback_url(), *login_state, *nonce,
                               pkce->challenge};
  redirect(exchange, authorization_url(provider->authorization_endpoint, request));
}

// Finishes a sign-in in a fixed order: the stored login first, then the provider's answer, the
// identity, the allow list, the account and last the session. Once the login is found, every
// outcome goes back to the app as a redirect.
asio::awaitable<void> callback(http::Exchange& exchange, GoogleState& state) {
  const std::string state_value = exchange.query("state").value_or("");
  std::optional<store::LoginState> login;
  // An empty or overlong state skips the store and leaves `login` empty, so it gets the same page
  // as a state the store doesn't know.
  if (!state_value.empty() && state_value.size() <= 128) {
    auto take = [state_value, now = state.services.now()](store::Store& s) {
      return s.take_login_state(state_value, now);
    };
    auto taken = co_await state.services.store.run(std::move(take), asio::use_awaitable);
    // A failing store is kept apart from an unknown state: the first answers 503 and asks for
    // another try, the second arrives as an empty optional and answers 400 below.
    if (!taken) {
      exchange.log(spdlog::level::err, "Taking a login state failed: {}", taken.error());
      page(exchange, http::Status::service_unavailable, kFailed,
           "The sign-in service can't finish sign-ins right now. Return to Zenlark and try again.");
      co_return;
    }
    login = std::move(*taken);
  }
  // Without a state of ours there is no address we trust to send the browser to.
  if (!login) {
    page(exchange, http::Status::bad_request, kFailed,
         "This sign-in link is not valid, has expired, or was used already. Return to Zenlark and sign in again.");
    co_return;
  }
  // A reference into `login`, so `login` must stay as it is until the handler ends.
  const std::string& app = login->redirect_uri;
  // Looked at before the code, so a reply that carries both parameters ends as an error.
  if (const auto error = exchange.query("error"); error) {
    // The value comes from the browser: only a plain error code goes into the log.
    const bool plain = error->size() <= 64 && std::all_of(error->begin(), error->end(),
                                                          [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
    // For example, "login_required" is logged as it stands, while a value with a line break, a
    // digit or a capital is replaced.
    exchange.log(spdlog::level::info, "The provider ended a sign-in with \"{}\".", plain ? *error : "(not a code)");
    // Only "access_denied" keeps its name; a value such as "temporarily_unavailable" reaches the
    // app as "provider_error", so text from the browser is never passed on.
    redirect(exchange, back_to_app(app, error_query(*error == "access_denied" ? "access_denied" : "provider_error")));
    co_return;
  }
  const std::string code = exchange.query("code").value_or("");
  if (code.empty()) {
    redirect(exchange, back_to_app(app, error_query("provider_error")));
    co_return;
  }
  // The ID token's times are judged by the same service clock that the login state's expiry uses.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(state.services.now()));
  // Everything is copied into the closure because it runs on another thread. The verifier and
  // nonce come from the stored record, never from the request.
  auto finish = [oidc = state.oidc, code, verifier = login->pkce_verifier, nonce = login->nonce, now]() {
    return oidc->finish(code, verifier, nonce, now);
  };
  auto identity = co_await run_blocking(*state.parts.workers, std::move(finish), asio::use_awaitable);
  if (!identity) {
    // The precise reason goes to the log only; the app gets one general code.
    exchange.log(spdlog::level::warn, "A browser sign-in failed: {}", identity.error());
    redirect(exchange, back_to_app(app, error_query("sign_in_failed")));
    co_return;
  }
  // Tested before the account lookup, so an address that is not allowed never gets an account
  // created for it.
  if (!is_allowed(state.services.config.allow, identity->email)) {
    redirect(exchange, back_to_app(app, error_query("not_allowed")));
    co_return;
  }
  // An empty name means the provider gave none, and it is passed on as no value rather than as an
  // empty text.
  std::optional<std::string> name;
  if (!identity->name.empty()) name = identity->name;
  auto find = [email = identity->email, name, at = state.services.now()](store::Store& s) {
    return s.find_or_create_user(email, name, at);
  };
  auto user = co_await state.services.store.run(std::move(find), asio::use_awaitable);
  if (!user) {
    exchange.log(spdlog::level::err, "Finding the account failed: {}", user.error());
    redirect(exchange, back_to_app(app, error_query("server_error")));
    co_return;
  }
  // Must come before start_session, or a disabled account would be given a new session.
  if (user->disabled) {
    redirect(exchange, back_to_app(app, error_query("account_disabled")));
    co_return;
  }
  auto token = co_await start_session(state.services, *user);
  if (!token) {
    exchange.log(spdlog::level::err, "Starting a session failed: {}", token.error());
    redirect(exchange, back_to_app(app, error_query("server_error")));
    co_return;
  }
  // Each value is encoded so that a "&" or "=" inside it, as in the name "A & B", can't be read as
  // the start of another parameter.
  std::string query = "token=" + percent_encode(*token) + "&email=" + percent_encode(user->email);
  if (user->name && !user->name->empty()) query += "&name=" + percent_encode(*user->name);
  // The log names the account by its id; the token and the address are left out.
  exchange.log(spdlog::level::info, "Signed in user {} through the provider.", user->id);
  redirect(exchange, back_to_app(app, query));
}

}  // namespace

// Both handlers share one GoogleState and thus one OidcClient. The shared pointer in each lambda
// keeps it alive for as long as the router holds the routes.
void add_google_routes(http::Router& router, Services& services, const AuthParts& parts) {
  auto state =
      std::make_shared<GoogleState>(services, parts, std::make_shared<OidcClient>(services.config, parts.fetcher));
  // Both routes read only the query, so no request body is accepted.
  const http::RouteOptions options{.max_body = 0, .errors = http::ErrorStyle::plain};
  // The coroutine reads `state` through the lambda object rather than from its own frame, so the
  // stored handler must outlive every call still running.
  router.add(
      http::Method::get, "/auth/google/start",
      [state](http::Exchange& exchange) -> asio::awaitable<void> { co_await start(exchange, *state); }, options);
  router.add(
      http::Method::get, "/auth/google/callback",
      [state](http::Exchange& exchange) -> asio::awaitable<void> { co_await callback(exchange, *state); }, options);
}

}  // namespace tolva::server::auth::detail
