// Google sign-in through the user's browser and a one-shot loopback listener.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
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

struct LoginSetup {
  std::string backend_base_url;  // no trailing slash
  // Opens the address in the default browser without waiting for the browser.
  std::function<Result<void>(const std::string& url)> open_url;
  ListenerFactory make_listener;
  std::chrono::milliseconds wait = std::chrono::seconds(300);  // from the moment the browser was asked
  std::chrono::milliseconds poll_interval = std::chrono::milliseconds(100);
  std::chrono::milliseconds read_timeout = std::chrono::seconds(5);
};

// The blocking routine: listen, open the browser, serve exactly one connection or time
// out. The listener is closed (its port released) before this returns. Blocks for up
// to `wait`: call it on a worker thread only.
Result<LoginResult> sign_in_with_browser(const LoginSetup& setup);

// The `start_google_login` command body: the routine above, with any abort of it turned
// into "Couldn't start sign-in: <reason>".
Result<LoginResult> start_google_login(const LoginSetup& setup);

// {"token", "email", "name"} in that order; name is null when absent.
nlohmann::ordered_json login_result_json(const LoginResult& result);

}  // namespace tolva::login
