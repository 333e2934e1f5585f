/*
 * Sends one mail through an SMTP relay with libcurl, blocking the caller until the transfer ends
 * or times out. The relay URL is parsed and the mail checked and rendered before curl is set up,
 * and curl then pulls the text through a read callback. Each call has a handle of its own, and a
 * failed transfer comes back as a sentence naming the relay.
 */
#include "mail/smtp.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "crypto/random.h"
#include "mail/smtp_url.h"

namespace tolva::server::mail {

namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Upload {
  std::string_view data;
  std::size_t sent = 0;
};

// Hands over the next part of the message; returning 0 tells curl that the upload is complete.
// With 100 bytes left and room for 64, the calls return 64, 36 and 0.
std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  const std::size_t n = std::min(size * count, upload->data.size() - upload->sent);
  std::memcpy(buffer, upload->data.data() + upload->sent, n);
  upload->sent += n;
  return n;
}

// Global set-up isn't thread-safe in every libcurl build, so simultaneous first senders wait here
// for a single call.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Trims the end first so that the full stop isn't doubled: "Timed out.\n" becomes "Timed out."
std::string as_sentence(std::string reason) {
  while (!reason.empty() &&
         (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.' || reason.back() == ' ')) {
    reason.pop_back();
  }
  return reason + ".";
}

std::string domain_of(std::string_view address) {
  return std::string(address.substr(address.find('@') + 1));
}

}  // namespace

Result<void> send_mail(const SmtpRelay& relay, const Mail& mail) {
  auto address = parse_relay_url(relay.url);
  if (!address) return fail(address.error());
  // Checked ahead of rendering because the message id below is built from the part after the '@'.
  if (auto ok = check_address(mail.from.address); !ok) return fail(ok.error());
  auto id = crypto::random_token();
  if (!id) return fail(id.error());
  auto message = render_message(mail, std::chrono::system_clock::now(), *id + "@" + domain_of(mail.from.address));
  if (!message) return fail(message.error());

  init_curl_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail("Couldn't set up the mail transfer.");
  // render_message() has already checked this address, so no line break can reach the SMTP
  // command.
  std::unique_ptr<curl_slist, SlistDeleter> recipients(
      curl_slist_append(nullptr, ("<" + mail.to.address + ">").c_str()));
  if (!recipients) return fail("Couldn't set up the mail transfer.");
  // Only a view: message has to stay alive and unchanged until curl_easy_perform returns.
  Upload upload{*message};
  std::array<char, CURL_ERROR_SIZE> error{};
  const std::string from = "<" + mail.from.address + ">";
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, address->curl_url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // Keeps libcurl from using signals for its time-outs, which doesn't suit a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error.data());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(relay.timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(relay.timeout.count()));
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, read_upload);
  curl_easy_setopt(h, CURLOPT_READDATA, &upload);
  // With this level the transfer fails if the relay won't switch to TLS, rather than going on in
  // the clear.
  if (address->require_tls) curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  // libcurl reads its built-in bundle path rather than OpenSSL's environment, so
  // SSL_CERT_FILE is passed on by hand.
  const char* env_ca_file = std::getenv("SSL_CERT_FILE");
  // The relay's own CA file wins over the environment; with neither, libcurl's default stays.
  if (!relay.ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, relay.ca_file.c_str());
  } else if (env_ca_file != nullptr && *env_ca_file != '\0') {
    curl_easy_setopt(h, CURLOPT_CAINFO, env_ca_file);
  }
  // Without a user no credentials are set, even if there is a password.
  if (!relay.user.empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, relay.user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, relay.password.c_str());
  }

  const CURLcode code = curl_easy_perform(h);
  if (code == CURLE_OK) return {};
  // The buffer started zeroed, so an empty one means curl wrote no detail and the general text for
  // the code is used.
  std::string reason = error[0] != '\0' ? std::string(error.data()) : curl_easy_strerror(code);
  // A relay may echo what it was sent; the password must not travel on into logs.
  if (!relay.password.empty() && reason.find(relay.password) != std::string::npos) reason = curl_easy_strerror(code);
  return fail("Couldn't send the mail through " + address->curl_url + ": " + as_sentence(reason));
}

}  // namespace tolva::server::mail
