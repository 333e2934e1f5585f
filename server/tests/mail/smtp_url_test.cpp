#include "mail/smtp_url.h"

#include <gtest/gtest.h>

namespace tolva::server::mail {
namespace {

TEST(ParseRelayUrl, ReadsSchemeHostPortAndTheStarttlsOption) {
  struct Case {
    const char* url;
    const char* curl_url;
    bool require_tls;
  };
  const Case cases[] = {
      {"smtp://mail.example.org", "smtp://mail.example.org:25", false},
      {"smtp://mail.example.org:587?starttls", "smtp://mail.example.org:587", true},
      {"smtp://mail.example.org:587/?starttls", "smtp://mail.example.org:587", true},
      {"smtps://mail.example.org", "smtps://mail.example.org:465", true},
      {"smtps://127.0.0.1:2465/", "smtps://127.0.0.1:2465", true},
      {"smtp://[::1]:2525", "smtp://[::1]:2525", false},
  };
  for (const auto& c : cases) {
    const auto relay = parse_relay_url(c.url);
    ASSERT_TRUE(relay.ok()) << c.url << ": " << relay.error();
    EXPECT_EQ(relay->curl_url, c.curl_url);
    EXPECT_EQ(relay->require_tls, c.require_tls) << c.url;
  }
}

TEST(ParseRelayUrl, RefusesOtherSchemesCredentialsPathsAndOptions) {
  for (const char* url :
       {"", "http://mail.example.org", "SMTP://mail.example.org", "smtp://", "smtp://user:secret@mail.example.org",
        "smtp://user@mail.example.org:25", "smtp://mail.example.org/ehlo", "smtp://mail.example.org?tls",
        "smtp://mail.example.org?starttls&x=1", "smtps://mail.example.org?starttls", "smtp://mail.example.org:",
        "smtp://mail.example.org:0", "smtp://mail.example.org:65536", "smtp://mail.example.org:25x",
        "smtp://mail example.org", "smtp://[::1", "smtp://[::1]x", "smtp://mail.example.org\r\n:25"}) {
    const auto relay = parse_relay_url(url);
    EXPECT_FALSE(relay.ok()) << url;
    if (!relay.ok()) {
      EXPECT_EQ(relay.error().find("secret"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tolva::server::mail
