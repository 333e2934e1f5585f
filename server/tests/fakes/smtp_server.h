// The aiosmtpd server of smtp_server.py, started on a free loopback port, and the
// messages it received.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "fakes/child_process.h"
#include "fakes/temp_dir.h"

namespace tolva::server::testing {

struct SmtpServerOptions {
  bool starttls = false;  // offer and require STARTTLS
  bool smtps = false;     // TLS from the first byte
  std::string user;       // non-empty: AUTH required
  std::string password;
};

struct ReceivedMail {
  std::string content;   // the DATA as received, dot-stuffing undone
  std::string envelope;  // JSON: mail_from, rcpt_tos, tls, login
};

class SmtpServer {
 public:
  // Makes a self-signed certificate for 127.0.0.1 with openssl when TLS is asked for.
  explicit SmtpServer(SmtpServerOptions options = {});

  int port() const { return port_; }
  // The certificate clients must trust (empty without TLS).
  std::string ca_file() const;
  // Messages are numbered from 1 in the order they arrived.
  std::optional<ReceivedMail> received(int number) const;
  int received_count() const;

 private:
  TempDir dir_{"zenlark-smtp"};
  std::filesystem::path spool_;
  std::optional<ChildProcess> process_;
  int port_ = 0;
  bool tls_ = false;
};

}  // namespace tolva::server::testing
