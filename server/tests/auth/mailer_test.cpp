// The mailer made from the settings, against a real SMTP server that requires AUTH.
#include "auth/mailer.h"

#include <gtest/gtest.h>

#include "fakes/smtp_server.h"
#include "mail/sign_in_mail.h"

namespace tolva::server::auth {
namespace {

using server::testing::SmtpServer;
using server::testing::SmtpServerOptions;

TEST(MailerTest, TheUserInTheRelayAddressLogsInWithThePasswordFile) {
  SmtpServerOptions options;
  options.user = "zen";
  options.password = "relay pw";
  SmtpServer smtp(options);
  Config config;
  config.smtp_url = "smtp://zen@127.0.0.1:" + std::to_string(smtp.port());
  config.smtp_from = "login@zenlark.test";
  config.smtp_password = Secret("relay pw");
  auto mailer = mailer_from_config(config);
  ASSERT_TRUE(mailer.ok()) << mailer.error();
  ASSERT_NE(*mailer, nullptr);
  EXPECT_EQ((*mailer)->from().address, "login@zenlark.test");
  auto sent = (*mailer)->send(mail::sign_in_mail((*mailer)->from(), "ann@example.org", "123456"));
  ASSERT_TRUE(sent.ok()) << sent.error();
  auto received = smtp.received(1);
  ASSERT_TRUE(received);
  EXPECT_NE(received->envelope.find("\"login\": \"zen\""), std::string::npos) << received->envelope;

  config.smtp_password = Secret("wrong");
  auto refused = mailer_from_config(config);
  ASSERT_TRUE(refused.ok());
  EXPECT_FALSE((*refused)->send(mail::sign_in_mail((*refused)->from(), "ann@example.org", "123456")).ok());
}

TEST(MailerTest, NoRelayMeansNoMailerAndABadFromIsRefused) {
  Config config;
  auto none = mailer_from_config(config);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, nullptr);
  config.smtp_url = "smtps://smtp.example.org";
  config.smtp_from = "not an address";
  EXPECT_FALSE(mailer_from_config(config).ok());
}

}  // namespace
}  // namespace tolva::server::auth
