#include "login/google_login.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "lib/logging.h"

namespace tolva::login {

namespace {

// Reads until a line feed arrives, the buffer is full, the peer closes, a read fails or
// times out, the whole request runs out of time, or the sign-in is stopped.
std::string read_request(LoopbackConnection& connection, const LoginSetup& setup) {
  const auto request_ends = std::chrono::steady_clock::now() + setup.request_deadline;
  std::string buffer(kRequestBufferSize, '\0');
  std::size_t used = 0;
  while (used < buffer.size() && !setup.stop.stop_requested()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(request_ends - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) break;
    auto got = connection.read(std::span<char>(buffer.data() + used, buffer.size() - used),
                               std::min(setup.read_timeout, left));
    if (!got || *got == 0) break;
    const bool line_ended = std::memchr(buffer.data() + used, '\n', *got) != nullptr;
    used += *got;
    if (line_ended) break;
  }
  buffer.resize(used);
  return buffer;
}

// "/" and 32 lower-case hex digits from the listener's random source.
Result<std::string> random_path(LoopbackListener& listener) {
  std::array<unsigned char, kPathSecretBytes> bytes{};
  if (auto filled = listener.fill_random(bytes); !filled) return fail(filled.error());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string path = "/";
  for (const unsigned char b : bytes) {
    path += kHex[b >> 4];
    path += kHex[b & 0x0F];
  }
  return path;
}

}  // namespace

Result<LoginResult> sign_in_with_browser(const LoginSetup& setup) {
  auto listener = setup.make_listener();
  if (!listener) return fail("Couldn't open a local port for sign-in: no listener is available");
  if (auto bound = listener->bind(); !bound) return fail("Couldn't open a local port for sign-in: " + bound.error());
  const auto port = listener->port();
  if (!port) return fail("Couldn't determine the local port: " + port.error());
  if (auto set = listener->make_non_blocking(); !set) return fail("Couldn't set up the local server: " + set.error());
  // Any local process can connect to the port; only the browser sent by the backend knows
  // this path, so a forged or empty connection cannot end the sign-in.
  const auto path = random_path(*listener);
  if (!path) return fail("Couldn't set up the local server: " + path.error());

  const std::string address =
      setup.backend_base_url + "/auth/google/start?redirect_uri=" + percent_encode(redirect_address(*port, *path));
  log_target("tolva_lib::login")->info("[login] opening auth url: {}", address);
  if (auto opened = setup.open_url(address); !opened) return fail("Couldn't open the browser: " + opened.error());

  const auto deadline = std::chrono::steady_clock::now() + setup.wait;
  for (;;) {
    if (setup.stop.stop_requested()) return fail(kSignInCancelled);
    auto connection = listener->try_accept();
    if (!connection) return fail("Local sign-in server error: " + connection.error());
    if (*connection) {
      const std::string request = read_request(**connection, setup);
      if (setup.stop.stop_requested()) return fail(kSignInCancelled);
      if (requests_path(request_line_of(request), *path)) {
        auto outcome = outcome_of_request(request);
        (*connection)->write_all(answer_page(outcome.ok()));
        connection->reset();
        listener.reset();  // the redirect came: the port is released before the reply
        return outcome;
      }
      (*connection)->write_all(not_found_page());
      log_target("tolva_lib::login")->info("[login] dropped a local connection that was not the sign-in's redirect");
    } else if (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(setup.poll_interval);
    }
    if (std::chrono::steady_clock::now() >= deadline) return fail("Sign-in timed out.");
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
