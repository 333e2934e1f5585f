/*
 * Carries out an HTTPS request on the calling thread, which stays blocked until the answer is
 * complete, a step fails or a stop is noticed. fetch() checks the request, opens one session for
 * it, then loops: each pass splits the current URL, vets its host if the request is public-only,
 * and drives a new Hop through opening, sending and reading. A redirect updates the pending
 * HopRequest and starts another pass; any other answer becomes the response. The status callback
 * must be on the session before the first Hop, because a Hop learns of its progress through it.
 */
#include "platform/windows/winhttp_client.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "platform/http_request_rules.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/winhttp_hop.h"

namespace tolva::platform {
namespace {

using winhttp::Hop;
using winhttp::Internet;
using winhttp::reason_of;
using winhttp::Wait;

constexpr int kConnectTimeoutMs = 30000;
constexpr const wchar_t* kUserAgent = L"Zenlark/0.1.0";

// --- addresses ------------------------------------------------------------------------

struct WinsockUser {
  WinsockUser() {
    WSADATA data;
    ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockUser() {
    // Winsock counts starts and cleanups per process, so this ends only our own use of it; a
    // failed start has nothing to undo.
    if (ok) WSACleanup();
  }
  WinsockUser(const WinsockUser&) = delete;
  WinsockUser& operator=(const WinsockUser&) = delete;
  bool ok = false;
};

struct AddrInfoFree {
  void operator()(ADDRINFOW* info) const { FreeAddrInfoW(info); }
};

// Every address `host` resolves to is allowed; false when one is not or none is found
// (the connection would fail anyway then, and nothing is lost by refusing).
enum class HostCheck { Allowed, Refused, Unresolved };
HostCheck check_host(std::wstring host, const std::vector<IpAddress>& allowed) {
  std::erase_if(host, [](wchar_t c) { return c == L'[' || c == L']'; });  // an IPv6 literal's brackets
  // An address written out in the URL is judged as it stands, without a lookup.
  if (const auto literal = parse_ip_address(from_wide(host)))
    return is_allowed_address(*literal, allowed) ? HostCheck::Allowed : HostCheck::Refused;
  WinsockUser winsock;
  if (!winsock.ok) return HostCheck::Unresolved;
  ADDRINFOW hints{};
  // One socket type keeps each address from being listed once per type. The family stays
  // unspecified, so IPv4 and IPv6 addresses are both returned and both checked.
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
      // An address of a kind that cannot be judged refuses the host; skipping it would let it
      // through unchecked.
      return HostCheck::Refused;
    }
    // One bad address is enough, because WinHTTP does its own lookup and may connect to any of
    // them.
    if (!is_allowed_address(ip, allowed)) return HostCheck::Refused;
  }
  return HostCheck::Allowed;
}

// Opens a session; a public-only one never uses a proxy.
Internet open_session(bool public_only) {
  // Through a proxy, the proxy would resolve the name and connect, so checking addresses here
  // would prove nothing about the server reached.
  if (public_only)
    return Internet(WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  // The system's proxy settings where the system can apply them (Windows 8.1 and later).
  constexpr DWORD kAutomaticProxy = 4;  // WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
  Internet session(
      WinHttpOpen(kUserAgent, kAutomaticProxy, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  // Systems that do not know the automatic type fail the first call. If this one fails too, the
  // caller gets a null session and reads GetLastError().
  if (!session)
    session.reset(WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  return session;
}

}  // namespace

WinHttpClient::WinHttpClient(std::vector<IpAddress> local_allowed) : local_allowed_(std::move(local_allowed)) {}

// Any HTTP status counts as success here, 404 included; an Error means that no complete answer was
// obtained.
Result<HttpResponse> WinHttpClient::fetch(const HttpRequest& request, std::stop_token stop) {
  // Refuse anything but HTTPS before a handle exists, so that nothing is ever sent.
  if (!is_https(request.url)) return fail(only_https_refusal(request.url));
  if (stop.stop_requested()) return fail(kRequestCancelled);
  const std::string method = normalise_method(request.method);
  if (auto valid = validate_request(request, method); !valid) return Error{valid.error()};
  // Names the URL first asked for, even when a later hop is the one that failed.
  const auto failed = [&](const std::string& why) { return fail(request_failure(request.url, why)); };

  Internet session = open_session(request.public_only);
  if (!session) return failed(reason_of(GetLastError()));
  // Handles inherit the callback from their parent when they are created, so it cannot be set
  // after a Hop has opened.
  if (WinHttpSetStatusCallback(session.get(), &winhttp::on_status, winhttp::kNotifications, 0) ==
      WINHTTP_INVALID_STATUS_CALLBACK)
    return failed(reason_of(GetLastError()));
  // No limit but on connecting, as on the other platforms: an answer may stream for long.
  if (!WinHttpSetTimeouts(session.get(), 0, kConnectTimeoutMs, 0, 0)) return failed(reason_of(GetLastError()));
  // gzip and deflate, announced and undone by WinHTTP where it can (Windows 8.1 and later);
  // elsewhere no encoding is asked for.
  DWORD decompress = WINHTTP_DECOMPRESSION_FLAG_ALL;
  WinHttpSetOption(session.get(), WINHTTP_OPTION_DECOMPRESSION, &decompress, sizeof decompress);

  // Each pass takes its URL, method, body and headers from here, not from `request`, which keeps
  // describing the first hop.
  HopRequest next{request.url, method, request.body, request.headers};
  for (int hop = 0;; ++hop) {
    std::wstring wide_url = to_wide(next.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A non-zero length with a null pointer asks for pointers into `wide_url` instead of copies.
    // They are not null-terminated, hence the lengths used below, and `wide_url` must outlive
    // `parts`.
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
    if (!WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts))
      return failed(reason_of(GetLastError()));
    // Needed on every pass: a redirect can name another scheme.
    if (parts.nScheme != INTERNET_SCHEME_HTTPS) return fail(only_https_refusal(next.url));
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    std::wstring query(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    // A fragment is not sent to servers: for "/x?q=1#top" the extra part is "?q=1#top" and "?q=1"
    // remains.
    if (const auto hash = query.find(L'#'); hash != std::wstring::npos) query.erase(hash);
    if (path.empty()) path = L"/";

    if (request.public_only) {
      // The lookup blocks and does not watch the token, so a stop is looked for before it starts.
      if (stop.stop_requested()) return fail(kRequestCancelled);
      const HostCheck check = check_host(host, local_allowed_);
      if (check == HostCheck::Refused) return fail(kLocalAddressRefused);
      if (check == HostCheck::Unresolved) return failed(reason_of(ERROR_WINHTTP_NAME_NOT_RESOLVED));
    }

    // Lives for one pass: each return, and the `continue` after a redirect, closes its handles.
    Hop step(session.get(), stop);
    if (!step.open(parts, host, path + query, next.method, next.headers, next.body, request.public_only,
                   local_allowed_))
      return failed(step.failure_reason());
    auto w = step.send_and_receive();
    if (stop.stop_requested() || (w && *w == Wait::Stopped)) return fail(kRequestCancelled);
    // A refusal closes the request handle, which can surface as some other error, so the flag is
    // asked before the failure is reported.
    if (step.refused_local()) return fail(kLocalAddressRefused);
    if (!w) {
      if (step.failure.message == kLocalAddressRefused) return fail(kLocalAddressRefused);
      return failed(step.failure_reason());
    }

    const long status = step.status();
    HeaderList response_headers = step.headers();
    const auto location = header_value(response_headers, "Location");
    // A redirect status without a Location header is returned to the caller as the final answer.
    if (is_redirect(status) && location) {
      // `hop` counts the redirects already followed: with a limit of 3, passes 0 to 2 may each
      // follow one and a redirect on pass 3 fails.
      if (hop >= kMaxRedirects) return failed(too_many_redirects_reason());
      if (auto followed = follow_redirect(next, status, *location); !followed) return Error{followed.error()};
      continue;
    }

    HttpResponse response;
    response.status = status;
    response.status_text = std::string(trim(step.query_text(WINHTTP_QUERY_STATUS_TEXT)));
    response.url = next.url;
    response.headers = std::move(response_headers);
    // A HEAD answer has no body, even if its headers announce a length.
    if (next.method != "HEAD") {
      auto read = step.read_body(response.body);
      if (stop.stop_requested() || (read && *read == Wait::Stopped)) return fail(kRequestCancelled);
      if (!read) return failed(step.failure_reason());
    }
    return response;
  }
}

std::unique_ptr<HttpClient> make_winhttp_client() {
  // Read once, as the client is made; later changes to the variable do not affect it.
  const char* allowed = std::getenv(kAllowLocalFetchVariable);
  return std::make_unique<WinHttpClient>(parse_ip_address_list(allowed != nullptr ? allowed : ""));
}

}  // namespace tolva::platform
