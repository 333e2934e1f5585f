/*
 * Makes blocking GET and form POST requests through libcurl. Both public calls end in perform,
 * which checks the address, sets up a fresh handle, collects the body in a size-limited sink and
 * turns transport errors into failed results. A reply with any HTTP status counts as success here,
 * so callers must look at the status themselves.
 */
#include "auth/http_fetch.h"

#include <curl/curl.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "auth/url_rules.h"

namespace tolva::server::auth {

namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Sink {
  std::string body;
  std::size_t limit = 0;
  bool overflowed = false;
};

// libcurl may call this many times per reply, so the limit is tested against the running total.
// With a limit of 10 and 8 bytes held, 2 more are taken and 3 are refused as a whole.
std::size_t write_reply(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (sink->body.size() + n > sink->limit) {
    // Remembers why the transfer stopped, since the error code alone would look like any other
    // write failure.
    sink->overflowed = true;
    return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
  }
  sink->body.append(data, n);
  return n;
}

// Fetches may run on several workers at once; call_once makes the others wait until the global
// setup is done.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Strips the end of libcurl's text so the caller can add its own full stop: "Timed out.\n" becomes
// "Timed out".
std::string trimmed(const char* reason) {
  std::string text(reason);
  while (!text.empty() && (text.back() == '\n' || text.back() == '.' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

Result<FetchReply> CurlFetcher::get(const std::string& url, const std::string& what) {
  return perform(url, nullptr, what);
}

Result<FetchReply> CurlFetcher::post_form(const std::string& url, const std::string& form, const std::string& what) {
  return perform(url, &form, what);
}

// A null `form` makes a GET. Any other pointer makes a POST, even when the form is empty.
Result<FetchReply> CurlFetcher::perform(const std::string& url, const std::string* form, const std::string& what) {
  if (auto allowed = check_https_or_loopback(url, what); !allowed) return fail(allowed.error());
  init_curl_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail("Couldn't set up a request: " + what + " wasn't asked.");
  // libcurl keeps only the pointer, so the list has to live until the transfer is over.
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Accept: application/json"));
  if (!headers) return fail("Couldn't set up a request: " + what + " wasn't asked.");
  Sink sink;
  sink.limit = options_.max_reply;
  std::array<char, CURL_ERROR_SIZE> error{};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https,http");
  // A redirect target would not have passed the address check above. A 3xx reply is handed to the
  // caller like any other.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for timeouts, which don't mix with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error.data());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_reply);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  // libcurl's built-in trust store ignores SSL_CERT_FILE; it is passed on by hand.
  if (const char* ca_file = std::getenv("SSL_CERT_FILE"); ca_file != nullptr && *ca_file != '\0') {
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_file);
  }
  if (form != nullptr) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl doesn't copy this text; it stays valid because the caller's string outlives the
    // blocking call.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, form->c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form->size()));
  }
  const CURLcode code = curl_easy_perform(h);
  // Tested before `code`, because an overflow also makes the transfer fail and would otherwise be
  // reported as an unreachable server.
  if (sink.overflowed) return fail(what + " sent a reply larger than " + std::to_string(sink.limit) + " bytes.");
  if (code != CURLE_OK) {
    // The buffer starts zeroed, so an empty one means libcurl left no details and the general text
    // for the code is used.
    const char* reason = error[0] != '\0' ? error.data() : curl_easy_strerror(code);
    return fail(what + " couldn't be reached: " + trimmed(reason) + ".");
  }
  FetchReply reply;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(sink.body);
  return reply;
}

}  // namespace tolva::server::auth
