/*
 * Carries out one HTTPS request for each call of fetch and keeps the calling thread until it ends,
 * fails or is stopped. fetch checks the request, sets up its own handles and a Transfer on its
 * stack, then drives libcurl in a loop. During curl_multi_perform libcurl calls the on_ functions,
 * which fill the Transfer, veto a connection or abort; fetch then turns the Transfer into a
 * response or an error sentence. Calls on one client share just the list of allowed local
 * addresses, which they only read, and the one-time library start.
 */
#include "platform/linux/curl_http_client.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/http_request_rules.h"

namespace tolva::platform {
namespace {

// Bounds the connection phase alone; a slow response after it goes on until it finishes, fails or
// is stopped.
constexpr long kConnectTimeoutSeconds = 30;
constexpr int kPollMilliseconds = 1000;
constexpr const char* kUserAgent = "Zenlark/0.1.0";

// --- process-wide initialisation ----------------------------------------------------

Result<void> ensure_global_init() {
  static std::once_flag once;
  // Keeps the outcome of the single attempt: after a failure each later request gets the same
  // error, as curl_global_init is not tried again.
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (code != CURLE_OK) {
    return fail(std::string("The network library could not be started: ") + curl_easy_strerror(code) + ".");
  }
  return {};
}

// --- RAII wrappers --------------------------------------------------------------------

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderSlist = std::unique_ptr<curl_slist, SlistDeleter>;

// Keeps an easy handle attached to a multi handle for its lifetime.
class Attachment {
 public:
  Attachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    ok_ = curl_multi_add_handle(multi_, easy_) == CURLM_OK;
  }
  ~Attachment() {
    if (ok_) curl_multi_remove_handle(multi_, easy_);
  }
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;
  bool ok() const { return ok_; }

 private:
  CURLM* multi_;
  CURL* easy_;
  bool ok_ = false;
};

// --- transfer state and callbacks ------------------------------------------------------

struct Transfer {
  std::stop_token stop;
  bool public_only = false;
  const std::vector<IpAddress>* local_allowed = nullptr;
  bool refused_local = false;  // a connection was refused for its address
  std::string body;
  HeaderList headers;       // of the latest response seen so far
  std::string reason;       // reason phrase of the latest status line
  bool has_reason = false;  // HTTP/2 and later have none
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  // An exception such as bad_alloc must not pass through libcurl's C frames, so it is turned into
  // a short count.
  try {
    transfer->body.append(data, bytes);
  } catch (...) {
    return 0;  // makes libcurl fail the transfer with a write error
  }
  return bytes;
}

// Gets one complete header line at a time, status lines included. When a redirect answers
// "HTTP/1.1 302 Found" and its target "HTTP/1.1 200 OK", the headers of the 302 are dropped at the
// second status line and the reason ends as "OK".
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  std::string_view line(data, bytes);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  try {
    if (line.substr(0, 5) == "HTTP/") {
      // A new status line: a redirect hop, an interim 1xx or the final response.
      transfer->headers.clear();
      transfer->reason = status_line_reason(line);
      transfer->has_reason = !transfer->reason.empty();
    } else {
      add_header_line(transfer->headers, line);
    }
  } catch (...) {
    return 0;
  }
  return bytes;
}

std::optional<IpAddress> address_of(const curl_sockaddr& address) {
  if (address.family == AF_INET && address.addrlen >= sizeof(sockaddr_in)) {
    sockaddr_in in{};
    std::memcpy(&in, &address.addr, sizeof in);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in.sin_addr);
    return IpAddress(bytes, bytes + 4);
  }
  if (address.family == AF_INET6 && address.addrlen >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, &address.addr, sizeof in6);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in6.sin6_addr);
    return IpAddress(bytes, bytes + 16);
  }
  return std::nullopt;
}

// Called for every connection libcurl opens, redirects included, with the resolved address;
// refusing here means nothing at all reaches a refused address.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->public_only) {
    const auto ip = address_of(*address);
    if (!ip || !is_allowed_address(*ip, *transfer->local_allowed)) {
      // libcurl reports a bad socket as an ordinary connection failure; the flag lets fetch tell
      // the real reason. It is looked at only after a failed transfer, so a name with one refused
      // and one working address can still succeed.
      transfer->refused_local = true;
      return CURL_SOCKET_BAD;
    }
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* transfer = static_cast<const Transfer*>(user);
  return transfer->stop.stop_requested() ? 1 : 0;
}

// curl_easy_setopt is variadic and converts nothing, so T must be exactly the type the option
// expects: long for switches and counts (hence 1L), curl_off_t for the _LARGE sizes.
template <typename T>
bool set(CURL* easy, CURLoption option, T value) {
  return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

}  // namespace

CurlHttpClient::CurlHttpClient(std::vector<IpAddress> local_allowed) : local_allowed_(std::move(local_allowed)) {}

Result<HttpResponse> CurlHttpClient::fetch(const HttpRequest& request, std::stop_token stop) {
  // Refuse anything but HTTPS before a handle exists, so that nothing is ever sent.
  if (!is_https(request.url)) return fail(only_https_refusal(request.url));
  if (stop.stop_requested()) return fail(kRequestCancelled);
  const std::string method = normalise_method(request.method);
  if (auto valid = validate_request(request, method); !valid) return Error{valid.error()};
  if (auto init = ensure_global_init(); !init) return Error{init.error()};

  const auto failed = [&](const std::string& why) { return fail(request_failure(request.url, why)); };

  // Declared first and so destroyed last: the attachment detaches the easy handle, that handle is
  // cleaned up, and the multi handle follows.
  MultiHandle multi(curl_multi_init());
  EasyHandle easy_owner(curl_easy_init());
  if (!multi || !easy_owner) return failed("the network library could not create a request");
  CURL* easy = easy_owner.get();

  Transfer transfer;
  transfer.stop = stop;
  transfer.public_only = request.public_only;
  transfer.local_allowed = &local_allowed_;
  std::array<char, CURL_ERROR_SIZE> error_text{};

  // Request headers: the caller's, minus those libcurl manages, and no "Expect: 100-continue".
  HeaderSlist header_list;
  const auto append_header = [&](const std::string& line) {
    // On failure the result is null and header_list still owns the old list. On success the result
    // contains the old entries, so ownership is released before the reset, which would otherwise
    // free entries still in use.
    curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)header_list.release();
    header_list.reset(grown);
    return true;
  };
  bool headers_ok = append_header("Expect:");
  for (const auto& [name, value] : request.headers) {
    if (is_managed_header(name)) continue;
    // "Name;" is libcurl's way of sending a header with an empty value.
    headers_ok = headers_ok && append_header(value.empty() ? name + ";" : name + ": " + value);
  }

  const char* ca_file = std::getenv("SSL_CERT_FILE");
  const char* ca_dir = std::getenv("SSL_CERT_DIR");

  // Each setting is tried only while the earlier ones succeeded, so the single check at the end
  // covers the whole chain.
  bool ok = headers_ok;
  ok = ok && set(easy, CURLOPT_ERRORBUFFER, error_text.data());
  ok = ok && set(easy, CURLOPT_URL, request.url.c_str());
  ok = ok && set(easy, CURLOPT_PROTOCOLS_STR, "https");
  ok = ok && set(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  ok = ok && set(easy, CURLOPT_FOLLOWLOCATION, 1L);
  ok = ok && set(easy, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
  ok = ok && set(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  ok = ok && set(easy, CURLOPT_NOSIGNAL, 1L);
  ok = ok && set(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  ok = ok && set(easy, CURLOPT_ACCEPT_ENCODING, "");  // every encoding libcurl can decode
  ok = ok && set(easy, CURLOPT_USERAGENT, kUserAgent);
  ok = ok && set(easy, CURLOPT_HTTPHEADER, header_list.get());
  ok = ok && set(easy, CURLOPT_WRITEFUNCTION, &on_body);
  ok = ok && set(easy, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  ok = ok && set(easy, CURLOPT_HEADERFUNCTION, &on_header);
  ok = ok && set(easy, CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  ok = ok && set(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
  ok = ok && set(easy, CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
  // Progress callbacks are off by default; without this on_progress would not run and could not
  // abort a transfer.
  ok = ok && set(easy, CURLOPT_NOPROGRESS, 0L);
  if (ca_file != nullptr && *ca_file != '\0') ok = ok && set(easy, CURLOPT_CAINFO, ca_file);
  if (ca_dir != nullptr && *ca_dir != '\0') ok = ok && set(easy, CURLOPT_CAPATH, ca_dir);
  if (request.public_only) {
    ok = ok && set(easy, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
    ok = ok && set(easy, CURLOPT_OPENSOCKETDATA, static_cast<void*>(&transfer));
    ok = ok && set(easy, CURLOPT_PROXY, "");  // "" turns off proxies, those of the environment too
  }

  // Naming HEAD through CURLOPT_CUSTOMREQUEST would leave libcurl waiting for a body that does not
  // come; CURLOPT_NOBODY tells it there is none.
  if (method == "HEAD") {
    ok = ok && set(easy, CURLOPT_NOBODY, 1L);
  } else if (request.body.has_value()) {
    // The explicit size lets the body contain NUL bytes. CURLOPT_POSTFIELDS does not copy, so
    // request.body must stay unchanged until the transfer ends.
    ok = ok && set(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    ok = ok && set(easy, CURLOPT_POSTFIELDS, request.body->data());
    // CURLOPT_POSTFIELDS has switched the handle to POST; for a PUT, say, only the method word is
    // replaced.
    if (method != "POST") ok = ok && set(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "POST") {
    ok = ok && set(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    ok = ok && set(easy, CURLOPT_POSTFIELDS, "");
  } else if (method != "GET") {
    ok = ok && set(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (!ok) return failed("the network library refused the request's settings");

  // A multi handle lets a stop request wake the wait at once (curl_multi_wakeup is
  // thread-safe); the progress callback then aborts the transfer.
  Attachment attachment(multi.get(), easy);
  if (!attachment.ok()) return failed("the network library could not start the request");
  CURLM* const multi_raw = multi.get();
  // A wake-up sent before the poll begins still ends that poll, so a stop between the check and
  // the wait is not lost. This object is destroyed before the handles and waits for a callback
  // running on another thread, so multi_raw stays valid there.
  std::stop_callback wake_on_stop(stop, [multi_raw] { curl_multi_wakeup(multi_raw); });

  CURLcode result = CURLE_OK;
  for (;;) {
    if (stop.stop_requested()) return fail(kRequestCancelled);
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi_raw, &running);
    if (mc != CURLM_OK) return failed(curl_multi_strerror(mc));
    if (running == 0) break;
    mc = curl_multi_poll(multi_raw, nullptr, 0, kPollMilliseconds, nullptr);
    if (mc != CURLM_OK) return failed(curl_multi_strerror(mc));
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_raw, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
  }
  // Tested before the error codes, so a stop wins even over a response that has just completed.
  if (stop.stop_requested() || result == CURLE_ABORTED_BY_CALLBACK) return fail(kRequestCancelled);

  if (result != CURLE_OK) {
    if (transfer.refused_local) return fail(kLocalAddressRefused);
    if (result == CURLE_UNSUPPORTED_PROTOCOL) {
      // A redirect to another scheme: libcurl reports the refused target as the effective URL.
      char* target = nullptr;
      if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &target) == CURLE_OK && target != nullptr &&
          !is_https(target)) {
        return fail(only_https_refusal(target));
      }
    }
    if (result == CURLE_TOO_MANY_REDIRECTS) {
      return failed(too_many_redirects_reason());
    }
    // The buffer starts zeroed, so a NUL in front means libcurl wrote no detail and the generic
    // text for the code is used.
    return failed(error_text[0] != '\0' ? std::string(error_text.data()) : curl_easy_strerror(result));
  }

  HttpResponse response;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
  char* effective = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
    response.url = effective;
  } else {
    response.url = request.url;
  }
  response.status_text = transfer.has_reason ? std::move(transfer.reason) : standard_reason_phrase(response.status);
  response.headers = std::move(transfer.headers);
  response.body = std::move(transfer.body);
  return response;
}

std::unique_ptr<HttpClient> make_curl_http_client() {
  // Read once, when the client is made: a later change of the environment does not reach this
  // client.
  const char* allowed = std::getenv(kAllowLocalFetchVariable);
  return std::make_unique<CurlHttpClient>(parse_ip_address_list(allowed != nullptr ? allowed : ""));
}

}  // namespace tolva::platform
