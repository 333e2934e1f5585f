// Sends one mail through the configured relay with libcurl. It blocks the calling thread
// (run it on a worker) for at most the relay's time-out.
#pragma once

#include <chrono>
#include <string>

#include "core/result.h"
#include "mail/message.h"

namespace tolva::server::mail {

struct SmtpRelay {
  std::string url;       // see parse_relay_url
  std::string user;      // empty: no AUTH
  std::string password;  // read from its file by the caller
  std::string ca_file;   // empty: SSL_CERT_FILE if set, else the system's trust store
  std::chrono::milliseconds timeout{30'000};
};

// The failure is a sentence naming the relay and libcurl's reason; it never holds the
// password.
Result<void> send_mail(const SmtpRelay& relay, const Mail& mail);

}  // namespace tolva::server::mail
