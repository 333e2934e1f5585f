/*
 * Checks the text render_message() makes of a Mail, with date and message id passed in so the
 * result is the same on each run. The rendering cases start from plain_mail(): first as it is,
 * then with fields that need quoting, encoding or folding, then with values that must be refused.
 * check_address() and sign_in_mail() have tests of their own, and the sign-in mail must also
 * render.
 */
#include "mail/message.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "mail/sign_in_mail.h"

namespace tolva::server::mail {
namespace {

using namespace std::chrono;

// Day, hour, minute and second have one digit each, so the expected "03 Feb 2026 04:05:06" also
// checks the leading zeros.
const system_clock::time_point kDate = sys_days{year{2026} / 2 / 3} + hours(4) + minutes(5) + seconds(6);

Mail plain_mail() {
  // The recipient has no name, so its address is expected bare, without angle brackets.
  return Mail{{"login@zenlark.test", "Zenlark"}, {"ann@example.org", ""}, "Hello", "Line one\nLine two\n"};
}

TEST(RenderMessage, WritesHeadersABlankLineAndTheBodyWithCrlfEnds) {
  const auto message = render_message(plain_mail(), kDate, "abc@zenlark.test");
  ASSERT_TRUE(message.ok()) << message.error();
  EXPECT_EQ(*message,
            "From: \"Zenlark\" <login@zenlark.test>\r\n"
            "To: ann@example.org\r\n"
            "Subject: Hello\r\n"
            "Date: Tue, 03 Feb 2026 04:05:06 +0000\r\n"
            "Message-ID: <abc@zenlark.test>\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: 7bit\r\n"
            "\r\n"
            "Line one\r\n"
            "Line two\r\n");
}

TEST(RenderMessage, QuotesNamesAndEncodesTextThatIsNotAscii) {
  Mail mail = plain_mail();
  mail.from.name = "Ann \"A\" \\ B";
  mail.to.name = "Zenl\xc3\xa4rk";
  // The literal is split before the "e", which would otherwise be read as one more digit of the
  // \x9f escape.
  mail.subject =
      "Gr\xc3\xbc\xc3\x9f"
      "e";
  // No newline at the end, so rendering has to add one: 7 bytes and CRLF make 9, which is 12
  // base64 characters with no padding.
  mail.body =
      "Gr\xc3\xbc\xc3\x9f"
      "e";
  const auto message = render_message(mail, kDate, "id@zenlark.test");
  ASSERT_TRUE(message.ok()) << message.error();
  EXPECT_NE(message->find("From: \"Ann \\\"A\\\" \\\\ B\" <login@zenlark.test>\r\n"), std::string::npos) << *message;
  EXPECT_NE(message->find("To: =?UTF-8?B?WmVubMOkcms=?= <ann@example.org>\r\n"), std::string::npos) << *message;
  EXPECT_NE(message->find("Subject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n"), std::string::npos) << *message;
  // The body's base64 covers the body with its CRLF line end.
  EXPECT_NE(message->find("Content-Transfer-Encoding: base64\r\n\r\nR3LDvMOfZQ0K\r\n"), std::string::npos) << *message;
}

TEST(RenderMessage, FoldsLongEncodedTextIntoShortWordsBetweenCharacters) {
  Mail mail = plain_mail();
  mail.subject.clear();
  for (int i = 0; i < 40; ++i) mail.subject += "\xc3\xa4";  // 80 bytes of two-byte characters
  // 44 bytes give 60 base64 characters, 72 with the 12 of the word's frame, which stays within the
  // 75 an encoded word may have. The second word's 36 bytes give 48.
  const auto message = render_message(mail, kDate, "id@zenlark.test");
  ASSERT_TRUE(message.ok()) << message.error();
  // 45 bytes would split a character: 44 bytes (22 characters) in the first word, 36 in the second.
  EXPECT_NE(message->find("Subject: =?UTF-8?B?w6TDpMOkw6TDpMOkw6TDpMOkw6TDpMOkw6TDpMOkw6TDpMOkw6TDpMOkw6Q=?=\r\n"
                          " =?UTF-8?B?w6TDpMOkw6TDpMOkw6TDpMOkw6TDpMOkw6TDpMOkw6TDpMOk?=\r\nDate: "),
            std::string::npos)
      << *message;
}

struct Injection {
  const char* what;
  Mail mail;
};

TEST(RenderMessage, RefusesHeaderValuesThatCouldStartALineOfTheirOwn) {
  const Mail base = plain_mail();
  // Each case is the valid base mail with one field changed, so a refusal can only come from that
  // field.
  auto with = [&](auto change) {
    Mail mail = base;
    change(mail);
    return mail;
  };
  // CR and LF are tried as a pair and alone, since a lone one may also be taken for a line end.
  // The NUL case passes the length 8, or the string would stop at "Hi". 999 characters are one
  // more than a mail line may hold before its CRLF.
  const Injection cases[] = {
      {"to address", with([](Mail& m) { m.to.address = "ann@example.org\r\nBcc: eve@evil.test"; })},
      {"to address LF", with([](Mail& m) { m.to.address = "ann@example.org\nBcc:eve@evil.test"; })},
      {"from address", with([](Mail& m) { m.from.address = "login@zenlark.test\rBcc: eve@evil.test"; })},
      {"to name", with([](Mail& m) { m.to.name = "Ann\r\nBcc: eve@evil.test"; })},
      {"from name", with([](Mail& m) { m.from.name = "Zen\nlark"; })},
      {"subject", with([](Mail& m) { m.subject = "Hi\r\nBcc: eve@evil.test"; })},
      {"subject NUL", with([](Mail& m) { m.subject = std::string("Hi\0there", 8); })},
      {"lone CR in body", with([](Mail& m) { m.body = "one\rtwo"; })},
      {"long body line", with([](Mail& m) { m.body = std::string(999, 'x'); })},
  };
  for (const auto& c : cases) {
    const auto message = render_message(c.mail, kDate, "id@zenlark.test");
    EXPECT_FALSE(message.ok()) << c.what;
    // EXPECT_FALSE doesn't stop the test, so this keeps error() from being called on a success.
    if (!message.ok()) {
      EXPECT_EQ(message.error().back(), '.') << c.what;
    }
  }
}

TEST(CheckAddress, AcceptsPlainAddressesOnly) {
  for (const char* good : {"a@b.c", "first.last+tag@example.org", "x_y-z@sub.example.co.uk"}) {
    EXPECT_TRUE(check_address(good).ok()) << good;
  }
  for (const char* bad : {"", "ann", "@example.org", "ann@", "ann@@example.org", "a@b@c", "ann smith@example.org",
                          "<ann@example.org>", "ann@example.org,eve@evil.test", "ann@.example.org", "ann@example..org",
                          "ann@example.org.", "\xc3\xa4@example.org", "ann@example.org\t", "\"ann\"@example.org"}) {
    EXPECT_FALSE(check_address(bad).ok()) << bad;
  }
  // 250 characters and the 5 of "@b.cd" make 255; the form is fine, so length must cause the
  // refusal.
  EXPECT_FALSE(check_address(std::string(250, 'a') + "@b.cd").ok());
}

TEST(SignInMail, CarriesTheCodeAndHowLongItIsValid) {
  const Mail mail = sign_in_mail({"login@zenlark.test", "Zenlark"}, "ann@example.org", "042917");
  EXPECT_EQ(mail.to.address, "ann@example.org");
  EXPECT_EQ(mail.from.address, "login@zenlark.test");
  EXPECT_NE(mail.body.find("042917"), std::string::npos);
  EXPECT_NE(mail.body.find("valid for 10 minutes"), std::string::npos) << mail.body;
  EXPECT_EQ(mail.subject.find("042917"), std::string::npos) << "the code stays out of previews";
  EXPECT_TRUE(render_message(mail, kDate, "id@zenlark.test").ok());

  // The space after "minute" rules out "1 minutes".
  EXPECT_NE(sign_in_mail({"login@zenlark.test", ""}, "a@b.c", "1", minutes(1)).body.find("valid for 1 minute "),
            std::string::npos);
}

}  // namespace
}  // namespace tolva::server::mail
