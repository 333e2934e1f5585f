// One hop of a WinHTTP request in asynchronous mode: its handles, the status callback
// that reports to the request's thread, and the steps that thread waits for.
#pragma once

// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "lib/address_scope.h"

#include "platform/http_client.h"

namespace tolva::platform::winhttp {

struct InternetClose {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, InternetClose>;

// A WinHTTP or system error code as the end of a sentence (WinHTTP's own codes are not
// in the system's message table).
std::string reason_of(DWORD code);

// The status callback a session is given, and the notices it asks for.
void CALLBACK on_status(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD info_length);
inline constexpr DWORD kNotifications = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                                        WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER;

enum class Wait { Done, Stopped };

struct Failure {
  std::string message;  // a finished sentence, or empty for "use the WinHTTP code"
  DWORD code = 0;
};

// What the status callback reports to the request's thread (winhttp_hop.cpp).
struct Exchange;

// One hop: a request on its own connection, driven step by step. The session must have
// on_status as its callback.
class Hop {
 public:
  Hop(HINTERNET session, std::stop_token stop);
  ~Hop();
  Hop(const Hop&) = delete;
  Hop& operator=(const Hop&) = delete;

  // Opens the request; false with the reason in `failure`.
  bool open(const URL_COMPONENTS& url, const std::wstring& host, const std::wstring& path_and_query,
            const std::string& method, const HeaderList& headers, const std::optional<std::string>& body,
            bool public_only, const std::vector<IpAddress>& allowed);
  // Sends the request and waits for the response's headers.
  std::optional<Wait> send_and_receive();
  // Reads the whole body into `out`.
  std::optional<Wait> read_body(std::string& out);

  long status();
  std::string query_text(DWORD what);
  // The response's headers in order, folded lines joined.
  HeaderList headers();
  bool refused_local();
  // The reason of the last failed step: a sentence tail.
  std::string failure_reason();
  void close();

  Failure failure;

 private:
  bool last_failure();
  bool claim_close();
  std::optional<Wait> wait();

  HINTERNET session_;
  std::stop_token stop_;
  Internet connection_;
  HINTERNET request_ = nullptr;  // closed by close(), or by the callback on a refusal
  std::shared_ptr<Exchange> exchange_;
  DWORD_PTR context_ = 0;  // the handle's reference to exchange_
  bool has_body_ = false;
};

}  // namespace tolva::platform::winhttp
