#include "platform/windows/winhttp_hop.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/http_request_rules.h"
#include "platform/windows/wide_text.h"

namespace tolva::platform::winhttp {
namespace {

constexpr DWORD kReadChunk = 64 * 1024;
// How often a request waiting on the network looks for a stop.
constexpr DWORD kStopPollMs = 20;

// The reason a certificate was refused, from the flags of a secure-failure notification.
std::string certificate_reason(DWORD flags) {
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) return reason_of(ERROR_WINHTTP_SECURE_INVALID_CA);
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return reason_of(ERROR_WINHTTP_SECURE_CERT_CN_INVALID);
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) return reason_of(ERROR_WINHTTP_SECURE_CERT_DATE_INVALID);
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return reason_of(ERROR_WINHTTP_SECURE_CERT_REVOKED);
  return reason_of(ERROR_WINHTTP_SECURE_FAILURE);
}

}  // namespace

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
      const auto ip = parse_host_address(from_wide(static_cast<const wchar_t*>(info)));
      if (!ip || !is_allowed_address(*ip, x.allowed)) {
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

std::string reason_of(DWORD code) {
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

Hop::Hop(HINTERNET session, std::stop_token stop) : session_(session), stop_(std::move(stop)) {}

Hop::~Hop() {
  close();
}

bool Hop::open(const URL_COMPONENTS& url, const std::wstring& host, const std::wstring& path_and_query,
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

std::optional<Wait> Hop::send_and_receive() {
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

std::optional<Wait> Hop::read_body(std::string& out) {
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

long Hop::status() {
  DWORD code = 0;
  DWORD size = sizeof code;
  WinHttpQueryHeaders(request_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                      &code, &size, WINHTTP_NO_HEADER_INDEX);
  return static_cast<long>(code);
}

std::string Hop::query_text(DWORD what) {
  DWORD size = 0;
  WinHttpQueryHeaders(request_, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request_, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return {};
  text.resize(size / sizeof(wchar_t));
  return from_wide(text);
}

HeaderList Hop::headers() {
  return parse_header_block(query_text(WINHTTP_QUERY_RAW_HEADERS_CRLF));
}

bool Hop::refused_local() {
  if (!exchange_) return false;
  std::lock_guard lock(exchange_->mutex);
  return exchange_->refused_local;
}

// The request handle may be closed by the callback (a refusal while connecting): the
// first to mark it closed closes it.
bool Hop::claim_close() {
  if (!exchange_) return true;
  std::lock_guard lock(exchange_->mutex);
  return !std::exchange(exchange_->closed, true);
}

std::string Hop::failure_reason() {
  if (!failure.message.empty()) return failure.message;
  DWORD flags = 0;
  if (exchange_) {
    std::lock_guard lock(exchange_->mutex);
    flags = exchange_->certificate_flags;
  }
  if (failure.code == ERROR_WINHTTP_SECURE_FAILURE && flags) return certificate_reason(flags);
  return reason_of(failure.code);
}

void Hop::close() {
  if (request_) {
    if (claim_close()) WinHttpCloseHandle(request_);
    request_ = nullptr;
  }
  connection_.reset();
}

bool Hop::last_failure() {
  failure = Failure{{}, GetLastError()};
  return false;
}

// Waits for the step's notice or a stop; nullopt when the step failed. The stop is polled
// rather than signalled through a std::stop_callback: with mingw's C++ library, removing a
// callback that another thread is running waits on a semaphore that can miss its wake-up,
// and the request's thread then never returns.
std::optional<Wait> Hop::wait() {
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

}  // namespace tolva::platform::winhttp
