// Google sign-in through the user's browser and a one-shot loopback listener.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/result.h"
#include "login/browser_request.h"
#include "platform/loopback.h"

namespace tolva::login {

using platform::ListenerFactory;
using platform::LoopbackConnection;
using platform::LoopbackListener;

inline constexpr std::size_t kRequestBufferSize = 8192;
// Connections read side by side; one more pushes out the one that has waited longest.
inline constexpr std::size_t kMaxPendingConnections = 16;

inline constexpr const char* kSignInCancelled = "Sign-in was cancelled because the app is closing.";

struct LoginSetup {
  std::string backend_base_url;  // no trailing slash
  // Opens the address in the default browser without waiting for the browser.
  std::function<Result<void>(const std::string& url)> open_url;
  ListenerFactory make_listener;
  std::chrono::milliseconds wait = std::chrono::seconds(300);                // from the moment the browser was asked
  std::chrono::milliseconds poll_interval = std::chrono::milliseconds(100);  // while nothing arrives
  std::chrono::milliseconds read_timeout = std::chrono::seconds(5);          // silence on a connection
  std::chrono::milliseconds request_deadline = std::chrono::seconds(10);     // a connection's whole request
  std::stop_token stop;  // ends the wait early (the application is quitting)
};

// Bytes of randomness in the redirect address's path.
inline constexpr std::size_t kPathSecretBytes = 16;

// The blocking routine: listen on a loopback port, open the browser, and serve
// connections until one asks for the redirect address, whose path is random for each
// sign-in; others are answered "not found" and dropped. Connections are read side by
// side, so one that sends nothing (or trickles) never holds up the browser's. Time out
// after `wait`, or end when `stop` is requested. The listener is closed (its port
// released) before this returns. Blocks for up to `wait`: call it on a worker thread only.
Result<LoginResult> sign_in_with_browser(const LoginSetup& setup);

// The `start_google_login` command body: the routine above, with any abort of it turned
// into "Couldn't start sign-in: <reason>".
Result<LoginResult> start_google_login(const LoginSetup& setup);

// {"token", "email", "name"} in that order; name is null when absent.
nlohmann::ordered_json login_result_json(const LoginResult& result);

}  // namespace tolva::login
