/*
 * Builds the surroundings the proxy tests run in: the constructor points the provider settings at
 * the fakes, mounts the routes and starts the server. A test then takes a token from sign_in,
 * passes it to send or post_messages, and reads the charge back with used_today. The helpers that
 * need users or usage go to the store directly and share clock_ with the server, so both agree on
 * the day. The free functions make upload bodies whose length in seconds is known.
 */
#include "proxy/proxy_fixture.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "auth/sessions.h"

namespace tolva::server::proxy::testing {

// The clock callback reads clock_ at each call, so a test that adds to clock_ moves the server's
// time. The routes work on services_ and parts_, which are declared before server_ and so are
// destroyed after it.
ProxyTest::ProxyTest() : store_(database_.open(), 4), services_{config_, store_, [this] { return clock_.load(); }} {
  config_.anthropic = {fakes_.anthropic_url(), Secret(fakes_.keys().anthropic)};
  config_.groq = {fakes_.groq_url(), Secret(fakes_.keys().groq)};
  config_.supadata = {fakes_.supadata_url(), Secret(fakes_.keys().supadata)};
  config_.anthropic_betas = {"prompt-caching-2024-07-31", "web-search-2025-03-05"};
  http::Router router;
  add_proxy_routes(router, services_, parts_);
  http::ServerOptions options;
  options.limits.max_body = config_.max_body;
  server_ = std::make_unique<http::testing::TestServer>(std::move(router), options);
}

std::string ProxyTest::sign_in(const std::string& email) {
  auto user = store_.blocking().find_or_create_user(email, std::nullopt, clock_);
  EXPECT_TRUE(user.ok());
  // Still empty after run() if the coroutine did not finish, which is told apart from a finished
  // one that returned an error.
  std::optional<Result<std::string>> token;
  http::asio::io_context io;
  http::asio::co_spawn(
      io, [&]() -> http::asio::awaitable<void> { token = co_await auth::start_session(services_, *user); },
      http::asio::detached);
  // Blocks until the coroutine is done, so its references to these locals stay valid.
  io.run();
  EXPECT_TRUE(token && *token);
  return token && *token ? **token : std::string();
}

std::int64_t ProxyTest::user_id(const std::string& email) {
  auto user = store_.blocking().find_user(email);
  EXPECT_TRUE(user.ok() && *user);
  return user.ok() && *user ? (*user)->id : 0;
}

Reply ProxyTest::send(const std::string& method, const std::string& target, const std::string& token,
                      const std::string& body, const std::string& extra_headers) {
  http::testing::Client client(server_->port());
  std::string headers = extra_headers;
  // Joined straight onto extra_headers, so each extra header must bring its own line end.
  if (!token.empty()) headers += "Authorization: Bearer " + token + "\r\n";
  client.send(http::testing::request_text(method, target, body, headers));
  auto reply = client.read_response();
  EXPECT_TRUE(reply) << "no reply to " << method << " " << target;
  return reply ? *reply : Reply{};
}

Reply ProxyTest::post_messages(const std::string& token, const nlohmann::json& body, const std::string& extra) {
  return send("POST", "/v1/messages", token, body.dump(), "Content-Type: application/json\r\n" + extra);
}

std::int64_t ProxyTest::used_today(const std::string& email, store::QuotaKind kind) {
  // The same time at both ends limits the report to the current day.
  auto days = store_.blocking().usage_by_day(clock_, clock_);
  EXPECT_TRUE(days.ok());
  std::int64_t sum = 0;
  if (days.ok()) {
    for (const auto& day : *days) {
      if (day.email == email && day.kind == kind) sum += day.amount;
    }
  }
  return sum;
}

nlohmann::json ProxyTest::message_body(bool stream, std::int64_t max_tokens) {
  nlohmann::json body = {{"model", "claude-sonnet-4-6"},
                         {"max_tokens", max_tokens},
                         {"messages", nlohmann::json::array({{{"role", "user"}, {"content", "Hi"}}})}};
  if (stream) body["stream"] = true;
  return body;
}

std::string wav_file(double seconds) {
  const std::uint32_t rate = 16000;
  // The cast comes before the doubling, so the size is a whole number of 2-byte samples: 2.5 s
  // gives 40 000 samples and 80 000 bytes.
  const auto data_bytes = static_cast<std::uint32_t>(seconds * rate) * 2;
  std::string wav;
  auto u32 = [&wav](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) wav.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  auto u16 = [&wav](std::uint16_t v) {
    wav.push_back(static_cast<char>(v & 0xff));
    wav.push_back(static_cast<char>(v >> 8));
  };
  wav += "RIFF";
  // The RIFF size leaves out its own first 8 bytes: the 44-byte header less 8 is 36.
  u32(36 + data_bytes);
  wav += "WAVEfmt ";
  u32(16);
  u16(1);         // PCM
  u16(1);         // mono
  u32(rate);      // samples a second
  u32(rate * 2);  // bytes a second
  u16(2);         // block align
  u16(16);        // bits a sample
  wav += "data";
  u32(data_bytes);
  wav.append(data_bytes, '\0');
  return wav;
}

std::string multipart_upload(const std::string& boundary, const std::string& file) {
  return "--" + boundary +
         "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\nContent-Type: "
         "audio/wav\r\n\r\n" +
         file + "\r\n--" + boundary +
         "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-large-v3-turbo\r\n--" + boundary + "--\r\n";
}

}  // namespace tolva::server::proxy::testing
