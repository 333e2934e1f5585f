/*
 * Acts as an OpenID provider on a loopback port, running the authorization code flow with PKCE and
 * no login page. A request to /authorize stores a grant under a fresh code and redirects back at
 * once; /token trades that code for a signed ID token, which a client can check with the key from
 * /jwks. Tests can change the identity, decline the sign-in or have one fault put into the tokens.
 * Two threads serve requests, so the grants and the identity are guarded by a mutex.
 */
#include "fakes/oidc_provider.h"

#include <chrono>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "auth/oidc_request.h"
#include "auth/url_rules.h"
#include "crypto/random.h"
#include "http/exchange.h"
#include "http/reply.h"

namespace tolva::server::testing {

namespace {

// The key set and the token header must carry the same id, or a client couldn't find the key to
// check with.
constexpr std::string_view kKeyId = "fake-key-1";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A plus sign becomes a space and "%2B" a plus. An incomplete escape such as "%2" at the end is
// kept as text.
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

void redirect(http::Exchange& exchange, const std::string& location) {
  http::Response reply{http::Status::found, 11};
  reply.set(http::bhttp::field::location, location);
  reply.prepare_payload();
  exchange.respond(std::move(reply));
}

void oauth_error(http::Exchange& exchange, http::Status status, std::string_view error) {
  exchange.respond(http::json_response(status, {{"error", error}}));
}

}  // namespace

// Empty pairs, as in "a=1&&b=2", are skipped. A field without "=" gets an empty value, and a
// repeated field keeps its last one.
std::map<std::string, std::string> parse_form(std::string_view form) {
  std::map<std::string, std::string> fields;
  while (!form.empty()) {
    const auto amp = form.find('&');
    const auto pair = form.substr(0, amp);
    const auto eq = pair.find('=');
    if (!pair.empty()) {
      fields[form_decode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : form_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    form.remove_prefix(amp + 1);
  }
  return fields;
}

FakeOidcProvider::FakeOidcProvider(FakeOidcOptions options) : options_(std::move(options)) {
  http::ServerOptions server_options;
  server_options.cors_origins = {"http://127.0.0.1"};
  server_ = std::make_unique<http::Server>(io_, server_options, routes());
  auto bound = server_->listen("127.0.0.1", options_.port);
  // Throwing here is still simple, as no thread has started that would need joining.
  if (!bound) throw std::runtime_error(bound.error());
  issuer_ = "http://127.0.0.1:" + std::to_string(bound->port());
  // The threads start last, so no handler can run before issuer_ is set.
  for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
}

FakeOidcProvider::~FakeOidcProvider() {
  // The threads leave run only when the server's work has ended, so joining before the stop would
  // hang.
  server_->stop();
  for (auto& thread : threads_) thread.join();
}

void FakeOidcProvider::set_identity(std::string email, std::string name) {
  // Grants don't hold the identity, so a change also applies to codes already handed out but not
  // yet exchanged.
  std::lock_guard lock(mutex_);
  options_.email = std::move(email);
  options_.name = std::move(name);
}

std::string FakeOidcProvider::id_token(const Grant& grant) {
  // Read once, so that a token carries a single fault even if the test changes the setting
  // meanwhile.
  const TokenFault fault = fault_;
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  nlohmann::json claims;
  {
    std::lock_guard lock(mutex_);
    // Each claim fault spoils its own check and leaves the rest valid, so a refusal points to one
    // cause. The expired token keeps its usual lifetime of 3600 seconds but was issued 7200
    // seconds ago, so it ended an hour ago. The subject comes from the email, so another email is
    // another account to the client.
    claims = {{"iss", fault == TokenFault::wrong_issuer ? issuer_ + "/other" : issuer_},
              {"sub", "fake-subject-" + options_.email},
              {"aud", fault == TokenFault::wrong_audience ? "another-client" : options_.client_id},
              {"iat", fault == TokenFault::expired ? now - 7200 : now},
              {"exp", fault == TokenFault::expired ? now - 3600 : now + 3600},
              {"nonce", fault == TokenFault::wrong_nonce ? "a-nonce-of-another-sign-in" : grant.nonce},
              {"email", options_.email},
              {"email_verified", fault != TokenFault::unverified_email}};
    if (!options_.name.empty()) claims["name"] = options_.name;
  }
  const std::string header = nlohmann::json{{"alg", "RS256"}, {"kid", kKeyId}, {"typ", "JWT"}}.dump();
  // The stranger's key isn't in the key set, yet the header still names the published one. A
  // client therefore finds a key and has to fail at the signature itself.
  const TestRsaKey& signer = fault == TokenFault::wrong_signature ? stranger_ : key_;
  return signer.sign_jwt(header, claims.dump());
}

// The constructor calls this before issuer_ is known, which works because the handlers read it
// when a request comes. They hold a pointer to this provider and must not outlive it.
http::Router FakeOidcProvider::routes() {
  http::Router router;
  router.add(
      http::Method::get, "/.well-known/openid-configuration",
      [this](http::Exchange& exchange) -> http::asio::awaitable<void> {
        exchange.respond(http::json_response(http::Status::ok, {{"issuer", issuer_},
                                                                {"authorization_endpoint", issuer_ + "/authorize"},
                                                                {"token_endpoint", issuer_ + "/token"},
                                                                {"jwks_uri", issuer_ + "/jwks"},
                                                                {"response_types_supported", {"code"}},
                                                                {"subject_types_supported", {"public"}},
                                                                {"id_token_signing_alg_values_supported", {"RS256"}},
                                                                {"code_challenge_methods_supported", {"S256"}}}));
        co_return;
      });
  router.add(http::Method::get, "/jwks", [this](http::Exchange& exchange) -> http::asio::awaitable<void> {
    // The key is parsed first so that it goes in as an object and not as a quoted string.
    exchange.respond(http::json_response(http::Status::ok,
                                         {{"keys", nlohmann::json::array({nlohmann::json::parse(key_.jwk(kKeyId))})}}));
    co_return;
  });
  router.add(http::Method::get, "/authorize", [this](http::Exchange& exchange) -> http::asio::awaitable<void> {
    const auto value = [&](std::string_view key) { return exchange.query(key).value_or(""); };
    const std::string redirect_uri = value("redirect_uri");
    // A bad request is answered directly, without a redirect. The nonce isn't required here; a
    // missing one is stored as empty text.
    if (value("client_id") != options_.client_id || redirect_uri.empty() || value("response_type") != "code" ||
        value("code_challenge_method") != "S256" || value("code_challenge").empty() || value("state").empty()) {
      oauth_error(exchange, http::Status::bad_request, "invalid_request");
      co_return;
    }
    // Encoding keeps an "&" or "=" in the state from breaking up the redirect's query.
    const std::string state = "&state=" + auth::percent_encode(value("state"));
    // Declining comes after the checks, so the client gets its own state back along with the
    // error.
    if (declining_) {
      redirect(exchange, redirect_uri + "?error=access_denied" + state);
      co_return;
    }
    auto code = crypto::random_token();
    if (!code) throw std::runtime_error(code.error());
    {
      std::lock_guard lock(mutex_);
      // The token request must match the redirect address and the challenge kept here, and the
      // nonce goes into the ID token.
      grants_[*code] = Grant{redirect_uri, value("nonce"), value("code_challenge")};
    }
    redirect(exchange, redirect_uri + "?code=" + auth::percent_encode(*code) + state);
  });
  router.add(http::Method::post, "/token", [this](http::Exchange& exchange) -> http::asio::awaitable<void> {
    // Counted before any check, so refused exchanges count too.
    ++token_exchanges_;
    auto form = parse_form(exchange.request().body());
    // The index operator gives empty text for a missing field, so it fails the comparison like a
    // wrong value. With no secret configured, whatever the client sends as one is ignored.
    if (form["client_id"] != options_.client_id ||
        (!options_.client_secret.empty() && form["client_secret"] != options_.client_secret)) {
      oauth_error(exchange, http::Status::unauthorized, "invalid_client");
      co_return;
    }
    std::optional<Grant> grant;
    {
      // The grant is removed before it is checked, so a code works once and even a failed attempt
      // uses it up. The lock ends with this block because id_token takes the same mutex.
      std::lock_guard lock(mutex_);
      if (auto it = grants_.find(form["code"]); it != grants_.end()) {
        grant = it->second;
        grants_.erase(it);
      }
    }
    // The missing grant is tested before its fields are read. Hashing the verifier must give the
    // stored challenge, which ties the exchange to whoever began the sign-in.
    if (form["grant_type"] != "authorization_code" || !grant || grant->redirect_uri != form["redirect_uri"] ||
        auth::pkce_challenge(form["code_verifier"]) != grant->challenge) {
      oauth_error(exchange, http::Status::bad_request, "invalid_grant");
      co_return;
    }
    exchange.respond(http::json_response(http::Status::ok, {{"access_token", "fake-access-token"},
                                                            {"token_type", "Bearer"},
                                                            {"expires_in", 3600},
                                                            {"id_token", id_token(*grant)}}));
  });
  return router;
}

}  // namespace tolva::server::testing
