#include "login/google_login.h"

#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "lib/logging.h"

namespace tolva::login {

namespace {

// Reads until a line feed arrives, the buffer is full, the peer closes, or a read fails
// or times out; answers with the page for the outcome.
Result<LoginResult> serve_connection(LoopbackConnection& connection, std::chrono::milliseconds read_timeout) {
  std::string buffer(kRequestBufferSize, '\0');
  std::size_t used = 0;
  while (used < buffer.size()) {
    auto got = connection.read(std::span<char>(buffer.data() + used, buffer.size() - used), read_timeout);
    if (!got || *got == 0) break;
    const bool line_ended = std::memchr(buffer.data() + used, '\n', *got) != nullptr;
    used += *got;
    if (line_ended) break;
  }
  auto outcome = outcome_of_request(std::string_view(buffer.data(), used));
  connection.write_all(answer_page(outcome.ok()));
  return outcome;
}

}  // namespace

Result<LoginResult> sign_in_with_browser(const LoginSetup& setup) {
  auto listener = setup.make_listener();
  if (!listener) return fail("Couldn't open a local port for sign-in: no listener is available");
  if (auto bound = listener->bind(); !bound) return fail("Couldn't open a local port for sign-in: " + bound.error());
  const auto port = listener->port();
  if (!port) return fail("Couldn't determine the local port: " + port.error());
  if (auto set = listener->make_non_blocking(); !set) return fail("Couldn't set up the local server: " + set.error());

  const std::string address =
      setup.backend_base_url + "/auth/google/start?redirect_uri=" + percent_encode(redirect_address(*port));
  log_target("tolva_lib::login")->info("[login] opening auth url: {}", address);
  if (auto opened = setup.open_url(address); !opened) return fail("Couldn't open the browser: " + opened.error());

  const auto deadline = std::chrono::steady_clock::now() + setup.wait;
  for (;;) {
    auto connection = listener->try_accept();
    if (!connection) return fail("Local sign-in server error: " + connection.error());
    if (*connection) {
      auto outcome = serve_connection(**connection, setup.read_timeout);
      connection->reset();
      listener.reset();  // one connection only: the port is released before the reply
      return outcome;
    }
    if (std::chrono::steady_clock::now() >= deadline) return fail("Sign-in timed out.");
    std::this_thread::sleep_for(setup.poll_interval);
  }
}

Result<LoginResult> start_google_login(const LoginSetup& setup) {
  try {
    return sign_in_with_browser(setup);
  } catch (const std::exception& e) {
    return fail(std::string("Couldn't start sign-in: ") + e.what());
  } catch (...) {
    return fail("Couldn't start sign-in: the sign-in routine stopped unexpectedly");
  }
}

nlohmann::ordered_json login_result_json(const LoginResult& result) {
  nlohmann::ordered_json json;
  json["token"] = result.token;
  json["email"] = result.email;
  json["name"] = result.name ? nlohmann::ordered_json(*result.name) : nlohmann::ordered_json(nullptr);
  return json;
}

}  // namespace tolva::login
