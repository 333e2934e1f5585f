// Sends through a real SMTP server (aiosmtpd) on loopback and reads what it received.
#include "mail/smtp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "fakes/smtp_server.h"
#include "mail/sign_in_mail.h"

namespace tolva::server::mail {
namespace {

using testing::SmtpServer;
using testing::SmtpServerOptions;

std::string url(const char* scheme, int port, const char* options = "") {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + options;
}

SmtpRelay relay(std::string address, std::string ca_file = "") {
  SmtpRelay relay;
  relay.url = std::move(address);
  relay.ca_file = std::move(ca_file);
  return relay;
}

SmtpServerOptions tls_options(bool starttls, bool smtps) {
  SmtpServerOptions options;
  options.starttls = starttls;
  options.smtps = smtps;
  return options;
}

Mail code_mail() {
  return sign_in_mail({"login@zenlark.test", "Zenlark"}, "ann@example.org", "042917");
}

// A TCP socket on a loopback port the system picked; it can stay unlistened (connections
// are refused) or listen without ever answering (the relay's greeting never comes).
class LoopbackSocket {
 public:
  explicit LoopbackSocket(bool listening) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
    if (listening) {
      EXPECT_EQ(listen(fd_, 4), 0);
    }
  }
  ~LoopbackSocket() { close(fd_); }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

TEST(SendMail, DeliversTheSignInCodeWithItsHeadersAndEnvelope) {
  SmtpServer server;
  const auto sent = send_mail(relay(url("smtp", server.port())), code_mail());
  ASSERT_TRUE(sent.ok()) << sent.error();
  const auto mail = server.received(1);
  ASSERT_TRUE(mail.has_value());
  EXPECT_NE(mail->envelope.find("\"mail_from\": \"login@zenlark.test\""), std::string::npos) << mail->envelope;
  EXPECT_NE(mail->envelope.find("\"rcpt_tos\": [\"ann@example.org\"]"), std::string::npos) << mail->envelope;
  EXPECT_NE(mail->content.find("From: \"Zenlark\" <login@zenlark.test>\r\n"), std::string::npos) << mail->content;
  EXPECT_NE(mail->content.find("To: ann@example.org\r\n"), std::string::npos);
  EXPECT_NE(mail->content.find("Subject: Your Zenlark sign-in code\r\n"), std::string::npos);
  EXPECT_NE(mail->content.find("Message-ID: <"), std::string::npos);
  const auto body = mail->content.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_NE(mail->content.find("042917", body), std::string::npos);
  EXPECT_NE(mail->content.find("valid for 10 minutes", body), std::string::npos);
  EXPECT_EQ(server.received_count(), 1);
}

TEST(SendMail, ABodyLineOfOneDotDoesNotEndTheMessageEarly) {
  SmtpServer server;
  Mail mail = code_mail();
  mail.body = "before\n.\n.hidden\nafter\n";
  ASSERT_TRUE(send_mail(relay(url("smtp", server.port())), mail).ok());
  const auto received = server.received(1);
  ASSERT_TRUE(received.has_value());
  EXPECT_NE(received->content.find("\r\n\r\nbefore\r\n.\r\n.hidden\r\nafter\r\n"), std::string::npos)
      << received->content;
}

TEST(SendMail, UsesStarttlsOrImplicitTlsWithTheGivenCertificateAuthority) {
  SmtpServer starttls(tls_options(true, false));
  auto sent = send_mail(relay(url("smtp", starttls.port(), "?starttls"), starttls.ca_file()), code_mail());
  ASSERT_TRUE(sent.ok()) << sent.error();
  ASSERT_TRUE(starttls.received(1).has_value());
  EXPECT_NE(starttls.received(1)->envelope.find("\"tls\": true"), std::string::npos);

  SmtpServer smtps(tls_options(false, true));
  sent = send_mail(relay(url("smtps", smtps.port()), smtps.ca_file()), code_mail());
  ASSERT_TRUE(sent.ok()) << sent.error();
  ASSERT_TRUE(smtps.received(1).has_value());
  EXPECT_NE(smtps.received(1)->envelope.find("\"tls\": true"), std::string::npos);
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SendMail, TrustsTheBundleNamedBySslCertFileWhenNoFileIsConfigured) {
  SmtpServer server(tls_options(true, false));
  const ScopedEnv bundle("SSL_CERT_FILE", server.ca_file());
  const auto sent = send_mail(relay(url("smtp", server.port(), "?starttls")), code_mail());
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_EQ(server.received_count(), 1);
}

TEST(SendMail, RefusesToSendWithoutTheTlsItWasToldToRequire) {
  // The relay's certificate is not trusted: the handshake fails before the mail goes out.
  SmtpServer untrusted(tls_options(true, false));
  auto sent = send_mail(relay(url("smtp", untrusted.port(), "?starttls")), code_mail());
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().rfind("Couldn't send the mail through smtp://127.0.0.1:", 0), 0U) << sent.error();
  EXPECT_EQ(untrusted.received_count(), 0);

  // The relay offers no STARTTLS at all: plain text is not an acceptable fallback.
  SmtpServer plain;
  sent = send_mail(relay(url("smtp", plain.port(), "?starttls")), code_mail());
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().back(), '.');
  EXPECT_EQ(plain.received_count(), 0);
}

TEST(SendMail, LogsInWithTheRightPasswordAndSaysSoWithoutThePasswordOnAWrongOne) {
  SmtpServerOptions options = tls_options(true, false);
  options.user = "relay-user";
  options.password = "right-horse-battery";
  SmtpServer server(options);
  SmtpRelay base = relay(url("smtp", server.port(), "?starttls"), server.ca_file());
  base.user = "relay-user";

  SmtpRelay wrong = base;
  wrong.password = "wrong-staple-secret";
  const auto refused = send_mail(wrong, code_mail());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().find("wrong-staple-secret"), std::string::npos) << refused.error();
  EXPECT_NE(refused.error().find("Login denied"), std::string::npos) << refused.error();
  EXPECT_EQ(refused.error().back(), '.');
  EXPECT_EQ(server.received_count(), 0);

  SmtpRelay right = base;
  right.password = "right-horse-battery";
  const auto sent = send_mail(right, code_mail());
  ASSERT_TRUE(sent.ok()) << sent.error();
  ASSERT_TRUE(server.received(1).has_value());
  EXPECT_NE(server.received(1)->envelope.find("\"login\": \"relay-user\""), std::string::npos)
      << server.received(1)->envelope;
}

TEST(SendMail, ARelayThatIsDownGivesASentenceWithinTheTimeOut) {
  LoopbackSocket refusing(false);
  auto sent = send_mail(relay(url("smtp", refusing.port())), code_mail());
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), "Couldn't send the mail through smtp://127.0.0.1:" + std::to_string(refusing.port()) + ": " +
                              sent.error().substr(sent.error().find(": ") + 2));
  EXPECT_EQ(sent.error().back(), '.');

  // Accepted by the kernel, never greeted: only the time-out ends the wait.
  LoopbackSocket silent(true);
  SmtpRelay impatient = relay(url("smtp", silent.port()));
  impatient.timeout = std::chrono::milliseconds(300);
  sent = send_mail(impatient, code_mail());
  ASSERT_FALSE(sent.ok());
  EXPECT_NE(sent.error().find("timed out"), std::string::npos) << sent.error();
}

TEST(SendMail, RefusesAnInjectedHeaderBeforeContactingTheRelay) {
  SmtpServer server;
  Mail mail = code_mail();
  mail.to.address = "ann@example.org\r\nBcc: eve@evil.test";
  const auto sent = send_mail(relay(url("smtp", server.port())), mail);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), "The mail address holds a line break or another control character.");
  EXPECT_EQ(server.received_count(), 0);
}

}  // namespace
}  // namespace tolva::server::mail
