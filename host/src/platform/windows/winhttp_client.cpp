#include "platform/windows/winhttp_client.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/windows/wide_text.h"

namespace tolva::platform {
namespace {

constexpr int kMaxRedirects = 10;
constexpr int kConnectTimeoutMs = 30000;
constexpr DWORD kReadChunk = 64 * 1024;
// How often a request waiting on the network looks for a stop.
constexpr DWORD kStopPollMs = 20;
constexpr const wchar_t* kUserAgent = L"Zenlark/0.1.0";

// --- small text helpers ---------------------------------------------------------------

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// RFC 9110 token characters (method and header names).
bool is_token(std::string_view s) {
  static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kExtra.find(c) != std::string_view::npos;
  });
}

// "https://host:port" of an address, without user information, path or query, so that
// error messages never repeat a query string (which may carry a key).
std::string origin_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return "the server";
  std::string_view authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return std::string(url.substr(0, scheme_end)) + "://" + std::string(authority);
}

std::string as_sentence_tail(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = "unknown error";
  if (text.back() != '.' && text.back() != '!' && text.back() != '?') text += '.';
  return text;
}

// Headers that WinHTTP manages itself, or that a page may not set (as in fetch()).
bool is_managed_header(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kManaged = {"accept-encoding", "connection", "content-length",
                                                               "expect",          "host",       "transfer-encoding"};
  return std::any_of(kManaged.begin(), kManaged.end(), [&](std::string_view m) { return iequals(name, m); });
}

std::string normalise_method(const std::string& method) {
  static constexpr std::array<std::string_view, 6> kStandard = {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"};
  for (std::string_view m : kStandard)
    if (iequals(method, m)) return std::string(m);
  return method;
}

Result<void> validate(const HttpRequest& request, const std::string& method) {
  if (!is_token(method)) return fail("The request method \"" + method + "\" is not valid.");
  if ((method == "GET" || method == "HEAD") && request.body.has_value())
    return fail("A " + method + " request cannot have a body.");
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name)) return fail("The request header name \"" + name + "\" is not valid.");
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return fail("The value of the request header \"" + name + "\" is not valid.");
  }
  return {};
}

// WinHTTP's own error codes are not in the system's message table.
std::string winhttp_reason(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "the server did not answer in time";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server's name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "no connection to the server could be made";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection to the server was reset or ended abnormally";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server's answer could not be understood";
    case ERROR_WINHTTP_INVALID_URL:
      return "the address is not valid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "the address's scheme is not supported";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "the secure connection could not be made (the server's certificate was refused)";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "the server's certificate has expired or is not valid yet";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "the server's certificate is for another name";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "the server's certificate is not issued by a trusted authority";
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return "the server's certificate has been revoked";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "the secure connection could not be made: the server's certificate or its encryption was refused";
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
      return "the server's headers are too large";
    case ERROR_WINHTTP_OUT_OF_HANDLES:
    case ERROR_NOT_ENOUGH_MEMORY:
      return "the system is out of resources";
    default:
      break;
  }
  std::string text = system_error_text(code);
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (starts_with_ci(text, "Windows error")) return "WinHTTP error " + std::to_string(code);
  return text;
}

// The reason a certificate was refused, from the flags of a secure-failure notification.
std::string certificate_reason(DWORD flags) {
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) return winhttp_reason(ERROR_WINHTTP_SECURE_INVALID_CA);
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return winhttp_reason(ERROR_WINHTTP_SECURE_CERT_CN_INVALID);
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID)
    return winhttp_reason(ERROR_WINHTTP_SECURE_CERT_DATE_INVALID);
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return winhttp_reason(ERROR_WINHTTP_SECURE_CERT_REVOKED);
  return winhttp_reason(ERROR_WINHTTP_SECURE_FAILURE);
}

// --- addresses ------------------------------------------------------------------------

struct WinsockUser {
  WinsockUser() {
    WSADATA data;
    ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockUser() {
    if (ok) WSACleanup();
  }
  WinsockUser(const WinsockUser&) = delete;
  WinsockUser& operator=(const WinsockUser&) = delete;
  bool ok = false;
};

struct AddrInfoFree {
  void operator()(ADDRINFOW* info) const { FreeAddrInfoW(info); }
};

bool is_allowed(const IpAddress& ip, const std::vector<IpAddress>& allowed) {
  return is_public_address(ip) || std::find(allowed.begin(), allowed.end(), ip) != allowed.end();
}

// Every address `host` resolves to is allowed; false when one is not or none is found
// (the connection would fail anyway then, and nothing is lost by refusing).
enum class HostCheck { Allowed, Refused, Unresolved };
HostCheck check_host(std::wstring host, const std::vector<IpAddress>& allowed) {
  std::erase_if(host, [](wchar_t c) { return c == L'[' || c == L']'; });  // an IPv6 literal's brackets
  if (const auto literal = parse_ip_address(from_wide(host)))
    return is_allowed(*literal, allowed) ? HostCheck::Allowed : HostCheck::Refused;
  WinsockUser winsock;
  if (!winsock.ok) return HostCheck::Unresolved;
  ADDRINFOW hints{};
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* raw = nullptr;
  if (GetAddrInfoW(host.c_str(), nullptr, &hints, &raw) != 0 || !raw) return HostCheck::Unresolved;
  std::unique_ptr<ADDRINFOW, AddrInfoFree> list(raw);
  for (const ADDRINFOW* a = raw; a; a = a->ai_next) {
    IpAddress ip;
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
      ip.assign(bytes, bytes + 4);
    } else if (a->ai_family == AF_INET6 && a->ai_addrlen >= sizeof(sockaddr_in6)) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr);
      ip.assign(bytes, bytes + 16);
    } else {
      return HostCheck::Refused;
    }
    if (!is_allowed(ip, allowed)) return HostCheck::Refused;
  }
  return HostCheck::Allowed;
}

// An address as WinHTTP reports it while connecting: "1.2.3.4", "::1", maybe with
// brackets or a zone.
std::optional<IpAddress> parse_reported_address(std::string text) {
  if (!text.empty() && text.front() == '[') text.erase(0, 1);
  if (const auto end = text.find_first_of("]%"); end != std::string::npos) text.erase(end);
  return parse_ip_address(text);
}

// --- addresses of redirect targets --------------------------------------------------

struct UrlParts {
  std::string scheme;     // lower case
  std::string authority;  // host[:port], as written
  std::string path;       // from the first '/' up to the query or fragment
  std::string query;      // with its '?'
};

std::optional<UrlParts> split_url(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || url.substr(colon, 3) != "://") return std::nullopt;
  UrlParts parts;
  for (char c : url.substr(0, colon)) parts.scheme += lower(c);
  std::string_view rest = url.substr(colon + 3);
  rest = rest.substr(0, rest.find('#'));
  const auto path_start = rest.find_first_of("/?");
  parts.authority = std::string(rest.substr(0, path_start));
  rest = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  const auto query_start = rest.find('?');
  parts.path = std::string(rest.substr(0, query_start));
  if (query_start != std::string_view::npos) parts.query = std::string(rest.substr(query_start));
  if (parts.path.empty()) parts.path = "/";
  return parts;
}

// Removes "." and ".." segments (RFC 3986, 5.2.4).
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  const bool absolute = !path.empty() && path.front() == '/';
  if (absolute) i = 1;
  bool trailing = false;
  while (i <= path.size()) {
    const auto slash = path.find('/', i);
    const std::string_view segment =
        path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    trailing = false;
    if (segment == "..") {
      if (!out.empty()) out.pop_back();
      trailing = true;
    } else if (segment == ".") {
      trailing = true;
    } else {
      out.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  std::string joined = absolute ? "/" : "";
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k) joined += '/';
    joined += out[k];
  }
  if (trailing && (joined.empty() || joined.back() != '/')) joined += '/';
  return joined;
}

// The absolute address a Location header points to from `base`.
std::string resolve_location(const std::string& base, std::string_view location) {
  location = trim(location);
  const auto colon = location.find(':');
  const auto delimiter = location.find_first_of("/?#");
  if (colon != std::string_view::npos && (delimiter == std::string_view::npos || colon < delimiter) && colon > 0)
    return std::string(location);  // has a scheme of its own
  const auto parts = split_url(base);
  if (!parts) return std::string(location);
  if (location.substr(0, 2) == "//") return parts->scheme + ":" + std::string(location);
  std::string_view without_fragment = location.substr(0, location.find('#'));
  const std::string prefix = parts->scheme + "://" + parts->authority;
  if (without_fragment.empty()) return prefix + parts->path + parts->query;
  if (without_fragment.front() == '?') return prefix + parts->path + std::string(without_fragment);
  const auto query_start = without_fragment.find('?');
  const std::string_view path = without_fragment.substr(0, query_start);
  const std::string query =
      query_start == std::string_view::npos ? std::string() : std::string(without_fragment.substr(query_start));
  if (!path.empty() && path.front() == '/') return prefix + remove_dot_segments(path) + query;
  const std::string directory = parts->path.substr(0, parts->path.rfind('/') + 1);
  return prefix + remove_dot_segments(directory + std::string(path)) + query;
}

// --- WinHTTP handles and the asynchronous state ------------------------------------------

struct InternetClose {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, InternetClose>;

class Event {
 public:
  explicit Event(bool manual) : h_(CreateEventW(nullptr, manual, FALSE, nullptr)) {}
  ~Event() {
    if (h_) CloseHandle(h_);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// What the status callback reports to the request's thread. Owned jointly by the thread
// and the request handle: WinHTTP may still call back after the thread has given up on a
// cancelled request, until the handle's closing notice.
struct Exchange {
  Event done{false};
  std::mutex mutex;
  // Filled by the callback, read after `done`:
  bool failed = false;
  DWORD error = 0;
  DWORD certificate_flags = 0;
  DWORD bytes = 0;
  bool refused_local = false;
  bool closed = false;  // the request handle is closed or being closed: nobody closes it again
  // Set before the request starts:
  bool public_only = false;
  std::vector<IpAddress> allowed;
  std::string body;          // sent from here: must live as long as the handle
  std::vector<char> buffer;  // read into
};

// The reference the request handle holds, freed with the handle.
using ExchangeRef = std::shared_ptr<Exchange>;

void CALLBACK on_status(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD info_length) {
  if (!context) return;
  auto* ref = reinterpret_cast<ExchangeRef*>(context);
  Exchange& x = **ref;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER: {
      if (!x.public_only || !info) break;
      const auto ip = parse_reported_address(from_wide(static_cast<const wchar_t*>(info)));
      if (!ip || !is_allowed(*ip, x.allowed)) {
        bool close = false;
        {
          std::lock_guard lock(x.mutex);
          x.refused_local = true;
          close = !std::exchange(x.closed, true);
        }
        // Ends the request on the spot; the thread then reports the refusal. Nothing of
        // `x` is touched after this: the closing notice may free it.
        if (close) WinHttpCloseHandle(handle);
      }
      break;
    }
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info && info_length >= sizeof(DWORD)) {
        std::lock_guard lock(x.mutex);
        x.certificate_flags = *static_cast<const DWORD*>(info);
      }
      break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      SetEvent(x.done.get());
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: {
      std::lock_guard lock(x.mutex);
      x.bytes = info_length;
    }
      SetEvent(x.done.get());
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
      {
        std::lock_guard lock(x.mutex);
        x.failed = true;
        x.error = result ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
      }
      SetEvent(x.done.get());
      break;
    }
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      SetEvent(x.done.get());  // a thread still waiting (a refusal while connecting) wakes up
      delete ref;
      break;
    default:
      break;
  }
}

constexpr DWORD kNotifications = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                                 WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER;

enum class Wait { Done, Stopped };

struct Failure {
  std::string message;  // a finished sentence, or empty for "use the WinHTTP code"
  DWORD code = 0;
};

// One hop: a request on its own connection, driven step by step.
class Hop {
 public:
  Hop(HINTERNET session, std::stop_token stop) : session_(session), stop_(std::move(stop)) {}
  ~Hop() { close(); }
  Hop(const Hop&) = delete;
  Hop& operator=(const Hop&) = delete;

  // Opens the request; false with the reason in `failure`.
  bool open(const URL_COMPONENTS& url, const std::wstring& host, const std::wstring& path_and_query,
            const std::string& method, const HeaderList& headers, const std::optional<std::string>& body,
            bool public_only, const std::vector<IpAddress>& allowed) {
    connection_.reset(WinHttpConnect(session_, host.c_str(), url.nPort, 0));
    if (!connection_) return last_failure();
    request_ = WinHttpOpenRequest(connection_.get(), to_wide(method).c_str(), path_and_query.c_str(), nullptr,
                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (!request_) return last_failure();
    exchange_ = std::make_shared<Exchange>();
    exchange_->public_only = public_only;
    exchange_->allowed = allowed;
    if (body) exchange_->body = *body;
    has_body_ = body.has_value();
    // The handle holds its own reference, released at its closing notice.
    auto* ref = new ExchangeRef(exchange_);
    context_ = reinterpret_cast<DWORD_PTR>(ref);
    if (!WinHttpSetOption(request_, WINHTTP_OPTION_CONTEXT_VALUE, &context_, sizeof context_)) {
      delete ref;
      context_ = 0;
      return last_failure();
    }

    // Redirects are followed by fetch(); cookies and sign-in are the caller's business.
    DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
    if (!WinHttpSetOption(request_, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features)) return last_failure();
    DWORD never = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    WinHttpSetOption(request_, WINHTTP_OPTION_AUTOLOGON_POLICY, &never, sizeof never);

    std::wstring lines;
    for (const auto& [name, value] : headers) {
      if (is_managed_header(name)) continue;
      lines += to_wide(name) + L": " + to_wide(value) + L"\r\n";
    }
    if (!lines.empty() && !WinHttpAddRequestHeaders(request_, lines.c_str(), static_cast<DWORD>(lines.size()),
                                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
      return last_failure();
    return true;
  }

  // Sends the request and waits for the response's headers.
  std::optional<Wait> send_and_receive() {
    Exchange& x = *exchange_;
    void* data = has_body_ && !x.body.empty() ? x.body.data() : WINHTTP_NO_REQUEST_DATA;
    const DWORD size = has_body_ ? static_cast<DWORD>(x.body.size()) : 0;
    // The context given here replaces the one set on the handle: it must be the same.
    if (!WinHttpSendRequest(request_, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, size, size, context_)) {
      last_failure();
      return std::nullopt;
    }
    if (auto w = wait(); !w || *w == Wait::Stopped) return w;
    if (!WinHttpReceiveResponse(request_, nullptr)) {
      last_failure();
      return std::nullopt;
    }
    return wait();
  }

  // Reads the whole body into `out`.
  std::optional<Wait> read_body(std::string& out) {
    Exchange& x = *exchange_;
    x.buffer.resize(kReadChunk);
    for (;;) {
      if (!WinHttpReadData(request_, x.buffer.data(), kReadChunk, nullptr)) {
        last_failure();
        return std::nullopt;
      }
      auto w = wait();
      if (!w || *w == Wait::Stopped) return w;
      DWORD bytes = 0;
      {
        std::lock_guard lock(x.mutex);
        bytes = x.bytes;
      }
      if (bytes == 0) return Wait::Done;
      try {
        out.append(x.buffer.data(), bytes);
      } catch (...) {
        failure = Failure{"there is not enough memory for the answer", 0};
        return std::nullopt;
      }
    }
  }

  long status() {
    DWORD code = 0;
    DWORD size = sizeof code;
    WinHttpQueryHeaders(request_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &code, &size, WINHTTP_NO_HEADER_INDEX);
    return static_cast<long>(code);
  }

  std::string query_text(DWORD what) {
    DWORD size = 0;
    WinHttpQueryHeaders(request_, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request_, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size, WINHTTP_NO_HEADER_INDEX))
      return {};
    text.resize(size / sizeof(wchar_t));
    return from_wide(text);
  }

  // The response's headers in order, folded lines joined.
  HeaderList headers() {
    HeaderList out;
    const std::string raw = query_text(WINHTTP_QUERY_RAW_HEADERS_CRLF);
    std::string_view rest(raw);
    bool first = true;
    while (!rest.empty()) {
      const auto end = rest.find("\r\n");
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
      if (first) {  // the status line
        first = false;
        continue;
      }
      if (line.empty()) continue;
      if ((line.front() == ' ' || line.front() == '\t') && !out.empty()) {
        out.back().second += ' ';
        out.back().second.append(trim(line));
      } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        out.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
      }
    }
    return out;
  }

  bool refused_local() {
    if (!exchange_) return false;
    std::lock_guard lock(exchange_->mutex);
    return exchange_->refused_local;
  }

  // The request handle may be closed by the callback (a refusal while connecting): the
  // first to mark it closed closes it.
  bool claim_close() {
    if (!exchange_) return true;
    std::lock_guard lock(exchange_->mutex);
    return !std::exchange(exchange_->closed, true);
  }

  // The reason of the last failed step: a sentence tail.
  std::string failure_reason() {
    if (!failure.message.empty()) return failure.message;
    DWORD flags = 0;
    if (exchange_) {
      std::lock_guard lock(exchange_->mutex);
      flags = exchange_->certificate_flags;
    }
    if (failure.code == ERROR_WINHTTP_SECURE_FAILURE && flags) return certificate_reason(flags);
    return winhttp_reason(failure.code);
  }

  void close() {
    if (request_) {
      if (claim_close()) WinHttpCloseHandle(request_);
      request_ = nullptr;
    }
    connection_.reset();
  }

  Failure failure;

 private:
  bool last_failure() {
    failure = Failure{{}, GetLastError()};
    return false;
  }

  // Waits for the step's notice or a stop; nullopt when the step failed. The stop is polled
  // rather than signalled through a std::stop_callback: with mingw's C++ library, removing a
  // callback that another thread is running waits on a semaphore that can miss its wake-up,
  // and the request's thread then never returns.
  std::optional<Wait> wait() {
    Exchange& x = *exchange_;
    while (WaitForSingleObject(x.done.get(), kStopPollMs) == WAIT_TIMEOUT)
      if (stop_.stop_requested()) return Wait::Stopped;
    std::lock_guard lock(x.mutex);
    if (x.refused_local) {
      failure = Failure{kLocalAddressRefused, 0};
      return std::nullopt;
    }
    if (x.failed) {
      failure = Failure{{}, x.error};
      return std::nullopt;
    }
    return Wait::Done;
  }

  HINTERNET session_;
  std::stop_token stop_;
  Internet connection_;
  HINTERNET request_ = nullptr;  // closed by close(), or by the callback on a refusal
  std::shared_ptr<Exchange> exchange_;
  DWORD_PTR context_ = 0;  // the handle's reference to exchange_
  bool has_body_ = false;
};

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> header_value(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

// Opens a session; a public-only one never uses a proxy.
Internet open_session(bool public_only) {
  if (public_only)
    return Internet(WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  // The system's proxy settings where the system can apply them (Windows 8.1 and later).
  constexpr DWORD kAutomaticProxy = 4;  // WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
  Internet session(
      WinHttpOpen(kUserAgent, kAutomaticProxy, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  if (!session)
    session.reset(WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  return session;
}

}  // namespace

WinHttpClient::WinHttpClient(std::vector<IpAddress> local_allowed) : local_allowed_(std::move(local_allowed)) {}

Result<HttpResponse> WinHttpClient::fetch(const HttpRequest& request, std::stop_token stop) {
  // Refuse anything but HTTPS before a handle exists, so that nothing is ever sent.
  if (!starts_with_ci(request.url, "https://")) return fail("Only HTTPS addresses can be requested: " + request.url);
  if (stop.stop_requested()) return fail(kRequestCancelled);
  std::string method = normalise_method(request.method);
  if (auto valid = validate(request, method); !valid) return Error{valid.error()};

  const std::string first_origin = origin_of(request.url);
  const auto failed = [&](const std::string& why) {
    return fail("The request to " + first_origin + " failed: " + as_sentence_tail(why));
  };

  Internet session = open_session(request.public_only);
  if (!session) return failed(winhttp_reason(GetLastError()));
  if (WinHttpSetStatusCallback(session.get(), &on_status, kNotifications, 0) == WINHTTP_INVALID_STATUS_CALLBACK)
    return failed(winhttp_reason(GetLastError()));
  // No limit but on connecting, as on the other platforms: an answer may stream for long.
  if (!WinHttpSetTimeouts(session.get(), 0, kConnectTimeoutMs, 0, 0)) return failed(winhttp_reason(GetLastError()));
  // gzip and deflate, announced and undone by WinHTTP where it can (Windows 8.1 and later);
  // elsewhere no encoding is asked for.
  DWORD decompress = WINHTTP_DECOMPRESSION_FLAG_ALL;
  WinHttpSetOption(session.get(), WINHTTP_OPTION_DECOMPRESSION, &decompress, sizeof decompress);

  std::string url = request.url;
  std::optional<std::string> body = request.body;
  HeaderList headers = request.headers;
  for (int hop = 0;; ++hop) {
    std::wstring wide_url = to_wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
    if (!WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts))
      return failed(winhttp_reason(GetLastError()));
    if (parts.nScheme != INTERNET_SCHEME_HTTPS) return fail("Only HTTPS addresses can be requested: " + url);
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    std::wstring query(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (const auto hash = query.find(L'#'); hash != std::wstring::npos) query.erase(hash);
    if (path.empty()) path = L"/";

    if (request.public_only) {
      if (stop.stop_requested()) return fail(kRequestCancelled);
      const HostCheck check = check_host(host, local_allowed_);
      if (check == HostCheck::Refused) return fail(kLocalAddressRefused);
      if (check == HostCheck::Unresolved) return failed(winhttp_reason(ERROR_WINHTTP_NAME_NOT_RESOLVED));
    }

    Hop step(session.get(), stop);
    if (!step.open(parts, host, path + query, method, headers, body, request.public_only, local_allowed_))
      return failed(step.failure_reason());
    auto w = step.send_and_receive();
    if (stop.stop_requested() || (w && *w == Wait::Stopped)) return fail(kRequestCancelled);
    if (step.refused_local()) return fail(kLocalAddressRefused);
    if (!w) {
      if (step.failure.message == kLocalAddressRefused) return fail(kLocalAddressRefused);
      return failed(step.failure_reason());
    }

    const long status = step.status();
    HeaderList response_headers = step.headers();
    const auto location = header_value(response_headers, "Location");
    if (is_redirect(status) && location) {
      if (hop >= kMaxRedirects)
        return failed("it was redirected more than " + std::to_string(kMaxRedirects) + " times");
      const std::string target = resolve_location(url, *location);
      if (!starts_with_ci(target, "https://")) return fail("Only HTTPS addresses can be requested: " + target);
      // As browsers do: 303 asks for the target by GET, and so do 301 and 302 after a POST.
      if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
        method = "GET";
        body.reset();
      }
      // Credentials stay with the origin they were meant for.
      if (!iequals(origin_of(target), origin_of(url))) {
        std::erase_if(headers,
                      [](const auto& h) { return iequals(h.first, "authorization") || iequals(h.first, "cookie"); });
      }
      url = target;
      continue;
    }

    HttpResponse response;
    response.status = status;
    response.status_text = std::string(trim(step.query_text(WINHTTP_QUERY_STATUS_TEXT)));
    response.url = url;
    response.headers = std::move(response_headers);
    if (method != "HEAD") {
      auto read = step.read_body(response.body);
      if (stop.stop_requested() || (read && *read == Wait::Stopped)) return fail(kRequestCancelled);
      if (!read) return failed(step.failure_reason());
    }
    return response;
  }
}

std::unique_ptr<HttpClient> make_winhttp_client() {
  const char* allowed = std::getenv(kAllowLocalFetchVariable);
  return std::make_unique<WinHttpClient>(parse_ip_address_list(allowed != nullptr ? allowed : ""));
}

}  // namespace tolva::platform
