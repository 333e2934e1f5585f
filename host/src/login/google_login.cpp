#include "login/google_login.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "lib/logging.h"

namespace tolva::login {

namespace {

using Clock = std::chrono::steady_clock;

// A connection whose request line has not come in whole yet.
struct PendingRequest {
  std::unique_ptr<LoopbackConnection> connection;
  std::string bytes;
  Clock::time_point accepted;
  Clock::time_point last_bytes;
};

enum class ReadState { Waiting, GotBytes, Ended };

// Takes what has arrived. Ended once a line feed has come, the buffer is full, the peer
// has closed, a read fails, the connection has been silent for the read time-out or its
// whole request has run out of time.
ReadState read_arrived(PendingRequest& request, const LoginSetup& setup) {
  std::array<char, kRequestBufferSize> buffer;
  const auto got =
      request.connection->read_waiting(std::span<char>(buffer.data(), kRequestBufferSize - request.bytes.size()));
  const auto now = Clock::now();
  if (!got || (*got && **got == 0)) return ReadState::Ended;
  if (*got) {
    const std::size_t n = **got;
    request.bytes.append(buffer.data(), n);
    request.last_bytes = now;
    const bool line_ended = std::memchr(buffer.data(), '\n', n) != nullptr;
    return line_ended || request.bytes.size() >= kRequestBufferSize ? ReadState::Ended : ReadState::GotBytes;
  }
  if (now - request.last_bytes >= setup.read_timeout || now - request.accepted >= setup.request_deadline)
    return ReadState::Ended;
  return ReadState::Waiting;
}

// The sign-in address with the redirect's secret path left out, for the log.
std::string loggable_address(const std::string& backend_base_url, std::uint16_t port) {
  return backend_base_url + "/auth/google/start?redirect_uri=" + percent_encode(redirect_address(port, "")) +
         "\xE2\x80\xA6";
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
  log_target("tolva_lib::login")->info("[login] opening auth url: {}", loggable_address(setup.backend_base_url, *port));
  if (auto opened = setup.open_url(address); !opened) return fail("Couldn't open the browser: " + opened.error());

  const auto deadline = Clock::now() + setup.wait;
  std::deque<PendingRequest> pending;  // oldest first
  // Answers a request whose line is in (or that ended without one); the sign-in's outcome
  // when it was the redirect.
  const auto finish = [&](PendingRequest& request) -> std::optional<Result<LoginResult>> {
    if (requests_path(request_line_of(request.bytes), *path)) {
      auto outcome = outcome_of_request(request.bytes);
      request.connection->write_all(answer_page(outcome.ok()));
      return outcome;
    }
    request.connection->write_all(not_found_page());
    log_target("tolva_lib::login")->info("[login] dropped a local connection that was not the sign-in's redirect");
    return std::nullopt;
  };
  const auto done = [&](Result<LoginResult> outcome) {
    pending.clear();
    listener.reset();  // the redirect came: the port is released before the reply
    return outcome;
  };

  for (;;) {
    if (setup.stop.stop_requested()) return fail(kSignInCancelled);
    bool busy = false;
    // Each new connection is read at once: a browser's request is usually there already.
    for (std::size_t accepted = 0; accepted < kMaxPendingConnections; ++accepted) {
      auto connection = listener->try_accept();
      if (!connection) return fail("Local sign-in server error: " + connection.error());
      if (!*connection) break;
      busy = true;
      if (pending.size() == kMaxPendingConnections) pending.pop_front();
      const auto now = Clock::now();
      pending.push_back(PendingRequest{std::move(*connection), {}, now, now});
      if (read_arrived(pending.back(), setup) == ReadState::Ended) {
        if (auto outcome = finish(pending.back())) return done(std::move(*outcome));
        pending.pop_back();
      }
    }
    for (auto it = pending.begin(); it != pending.end();) {
      const auto state = read_arrived(*it, setup);
      if (state == ReadState::Waiting) {
        ++it;
        continue;
      }
      busy = true;
      if (state == ReadState::GotBytes) {
        ++it;
        continue;
      }
      if (auto outcome = finish(*it)) return done(std::move(*outcome));
      it = pending.erase(it);
    }
    if (Clock::now() >= deadline) return fail("Sign-in timed out.");
    if (!busy) std::this_thread::sleep_for(setup.poll_interval);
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
