// E-mail code sign-in end to end: the routes on a real listener, the mail through a
// real SMTP server (aiosmtpd), the code read from the mail it received.
#include <gtest/gtest.h>

#include <regex>

#include "auth/sign_in_fixture.h"
#include "fakes/smtp_server.h"
#include "mail/smtp.h"

namespace tolva::server::auth::testing {
namespace {

using server::testing::SmtpServer;

// Runs the sign-in routes against a local SMTP server of its own. The usual order is to set
// config_, call serve_mail(), then start(), last_code() and verify(). last_code() looks only at
// the newest mail, so it has to be called before the next one goes out.
class EmailSignInTest : public SignInTest {
 protected:
  void serve_mail() { serve(parts_for(smtp_.port())); }

  // Takes the port as a parameter so that a test can point the mailer at a port where no relay
  // answers.
  AuthParts parts_for(int port) {
    mail::SmtpRelay relay;
    relay.url = "smtp://127.0.0.1:" + std::to_string(port);
    relay.timeout = std::chrono::seconds(10);
    AuthParts parts;
    parts.mailer = std::make_shared<SmtpMailer>(relay, mail::Mailbox{"login@zenlark.test", "Zenlark"});
    // As behind a reverse proxy: each case names its client in X-Forwarded-For.
    parts.client_address = forwarded_client;
    return parts;
  }

  // The default client address is the same for start() and verify(), so calls that name none count
  // against one client's hourly limit.
  Reply start(const std::string& email, const std::string& client = "198.51.100.7") {
    return post("/auth/email/start", {{"email", email}}, client);
  }
  Reply verify(const std::string& email, const std::string& code, const std::string& client = "198.51.100.7") {
    return post("/auth/email/verify", {{"email", email}, {"code", code}}, client);
  }

  // The code in the last mail received, which must have gone to `to`.
  std::string last_code(const std::string& to) {
    // The count doubles as the index of the newest mail, so mails are numbered from one.
    const int count = smtp_.received_count();
    auto mail = smtp_.received(count);
    if (!mail) {
      ADD_FAILURE() << "No mail arrived";
      return {};
    }
    // The recipient is looked up in the envelope, which is where the mail was really delivered,
    // and not in the headers shown to the reader.
    EXPECT_NE(mail->envelope.find(to), std::string::npos) << mail->envelope;
    std::smatch found;
    // The code must stand alone on an indented line: a newline, white space, six digits, then the
    // line end. Six digits inside a sentence or a longer number do not match. Group 1 leaves out
    // the white space around the code.
    if (!std::regex_search(mail->content, found, std::regex("\\n\\s+(\\d{6})\\r?\\n"))) {
      ADD_FAILURE() << "No code in the mail: " << mail->content;
      return {};
    }
    // Kept so that a test can also check the wording of the mail after it has the code.
    last_mail_ = mail->content;
    return found[1];
  }

  // Gives a well-formed code that is certain to differ from the real one: 000000 becomes 000001,
  // and anything else becomes 000000. A fixed wrong code could by chance be the right one.
  static std::string other_code(const std::string& code) { return code == "000000" ? "000001" : "000000"; }

  // Each refusal has to carry an error text that ends as a sentence. Pass an empty code where the
  // test makes no claim about the machine-readable one.
  void expect_refusal(const Reply& reply, int status, const std::string& code, const std::string& why = {}) {
    EXPECT_EQ(reply.status, status) << why << ": " << reply.body;
    // This has to stop the helper, because value() throws on JSON that is not an object. It
    // returns from the helper only; the calling test goes on.
    ASSERT_TRUE(reply.json.is_object()) << why << ": " << reply.body;
    EXPECT_FALSE(reply.json.value("error", "").empty()) << why;
    EXPECT_TRUE(reply.json.value("error", "").ends_with(".")) << why << ": " << reply.body;
    if (!code.empty()) {
      EXPECT_EQ(reply.json.value("code", ""), code) << why;
    }
  }

  SmtpServer smtp_;
  std::string last_mail_;
};

TEST_F(EmailSignInTest, TheCodeFromTheMailSignsInOnce) {
  serve_mail();
  // The spaces and capitals are deliberate: the mail, the verify call and the stored user below
  // all use the trimmed, lower-case form.
  const Reply sent = start("  Ann@Example.org ");
  ASSERT_EQ(sent.status, 200) << sent.body;
  const std::string code = last_code("ann@example.org");
  EXPECT_NE(last_mail_.find("valid for 10 minutes"), std::string::npos) << last_mail_;

  const Reply signed_in = verify("ann@example.org", code);
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  const std::string token = signed_in.json.value("token", "");
  EXPECT_GE(token.size(), 43u);
  EXPECT_EQ(signed_in.json.value("email", ""), "ann@example.org");
  // E-mail sign-in learns no name, so the key is left out of the reply and not sent empty.
  EXPECT_FALSE(signed_in.json.contains("name"));
  auto user = session_user(token);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->email, "ann@example.org");

  // The code is stored only as a keyed hash, and works once.
  auto db = database_.connect();
  // Reads the table directly, since no route shows what is stored. The row is still there after
  // the sign-in, and the replay below is refused all the same.
  auto stored = db->query("SELECT code_hash FROM email_codes", {});
  ASSERT_TRUE(stored.ok());
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ(stored->front()[0]->find(code), std::string::npos);
  EXPECT_EQ(stored->front()[0]->size(), 64u);
  expect_refusal(verify("ann@example.org", code), 400, "code_expired", "a replayed code");
}

TEST_F(EmailSignInTest, ACodeIsOnlyForItsAddress) {
  serve_mail();
  ASSERT_EQ(start("ann@example.org").status, 200);
  const std::string ann = last_code("ann@example.org");
  ASSERT_EQ(start("bob@example.org").status, 200);
  const std::string bob = last_code("bob@example.org");
  // Two random codes can coincide, and then Ann's code would rightly work for Bob. In that case a
  // code that differs from both is sent, so the refusal is certain.
  expect_refusal(verify("bob@example.org", ann == bob ? other_code(ann) : ann), 400, "bad_code");
  // The failed try at Bob's address has not used up Ann's code.
  EXPECT_EQ(verify("ann@example.org", ann).status, 200);
}

// Sends malformed bodies and addresses to the start route. The counts at the end show that the
// refusals come before a mail, a user or a code is made.
TEST_F(EmailSignInTest, BadInputIsRefusedWithoutMail) {
  serve_mail();
  struct Case {
    std::string body;
    int status;
    const char* why;
  };
  const Case cases[] = {
      {"not json", 400, "not JSON"},
      {"[\"ann@example.org\"]", 400, "not an object"},
      {"{}", 400, "no address"},
      {"{\"email\": 5}", 400, "a number"},
      {"{\"email\": \"\"}", 400, "empty"},
      {"{\"email\": \"ann.example.org\"}", 400, "no @"},
      {"{\"email\": \"ann@@example.org\"}", 400, "two @"},
      {"{\"email\": \"a@b@example.org\"}", 400, "two @ apart"},
      {"{\"email\": \"@example.org\"}", 400, "no local part"},
      {"{\"email\": \"ann@\"}", 400, "no domain"},
      {"{\"email\": \"ann@localhost\"}", 400, "an undotted domain"},
      {"{\"email\": \"ann lee@example.org\"}", 400, "a space"},
      {"{\"email\": \"ann@example.org\\r\\nBcc: eve@evil.test\"}", 400, "a header injection"},
      {"{\"email\": \"ann\\u0000@example.org\"}", 400, "a NUL"},
      {"{\"email\": \"<ann@example.org>\"}", 400, "angle brackets"},
      {"{\"email\": \"x'); DROP TABLE users; --@example.org\"}", 400, "SQL with spaces and semicolons"},
      {"{\"email\": \"" + std::string(250, 'a') + "@example.org\"}", 400, "too long"},
      {"{\"email\": \"" + std::string(5000, 'a') + "@example.org\"}", 413, "a body over the route's limit"},
  };
  for (const Case& c : cases) {
    // Sends the raw body and not start(), because start() can only build well-formed JSON with a
    // string address.
    const Reply reply = request("POST", "/auth/email/start", c.body);
    EXPECT_EQ(reply.status, c.status) << c.why << ": " << reply.body;
    EXPECT_FALSE(reply.json.value("error", "").empty()) << c.why << ": " << reply.body;
  }
  EXPECT_EQ(smtp_.received_count(), 0);
  EXPECT_EQ(rows("users"), 0);
  EXPECT_EQ(rows("email_codes"), 0);
}

// Quotes are legal in the local part of an address, so this one has to be accepted and come back
// unchanged. Had it been pasted into a statement, the quotes would have broken the lookup or
// widened it.
TEST_F(EmailSignInTest, AnSqlShapedAddressThatIsValidIsPlainData) {
  serve_mail();
  const std::string address = "x'or'1'='1@example.org";
  ASSERT_EQ(start(address).status, 200);
  const Reply signed_in = verify(address, last_code(address));
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  EXPECT_EQ(signed_in.json.value("email", ""), address);
  EXPECT_EQ(rows("users"), 1);
  // Looks the user up by the same address, past the routes, to show that the stored text is exact.
  auto found = store_.blocking().find_user(address);
  ASSERT_TRUE(found.ok() && found->has_value());
  EXPECT_EQ((*found)->email, address);
}

TEST_F(EmailSignInTest, BadCodesAreRefusedAsBadCode) {
  serve_mail();
  ASSERT_EQ(start("ann@example.org").status, 200);
  const std::string code = last_code("ann@example.org");
  // Each body breaks the shape of the code in one way: missing, a number, five digits, seven
  // digits, a letter, a leading space. Unlike the address, the code is not trimmed.
  const std::string bodies[] = {
      R"({"email": "ann@example.org"})",
      R"({"email": "ann@example.org", "code": 123456})",
      R"({"email": "ann@example.org", "code": "12345"})",
      R"({"email": "ann@example.org", "code": "1234567"})",
      R"({"email": "ann@example.org", "code": "12345a"})",
      R"({"email": "ann@example.org", "code": " 123456"})",
  };
  for (const auto& body : bodies) expect_refusal(request("POST", "/auth/email/verify", body), 400, "bad_code", body);
  // A missing address is reported as such, even though the code beside it is well formed.
  expect_refusal(request("POST", "/auth/email/verify", R"({"code": "123456"})"), 400, "bad_email");
  // None of them counted as a guess: the code still works.
  EXPECT_EQ(verify("ann@example.org", code).status, 200);
}

TEST_F(EmailSignInTest, SixWrongGuessesEndTheCodeUntilANewOneIsSent) {
  serve_mail();
  ASSERT_EQ(start("ann@example.org").status, 200);
  const std::string code = last_code("ann@example.org");
  // The first five wrong guesses get the ordinary refusal. The sixth reaches the cap, and from
  // then on even the right code is answered with 429.
  for (int guess = 1; guess <= 5; ++guess) {
    expect_refusal(verify("ann@example.org", other_code(code)), 400, "bad_code", "guess " + std::to_string(guess));
  }
  expect_refusal(verify("ann@example.org", other_code(code)), 429, "too_many_attempts", "guess 6");
  expect_refusal(verify("ann@example.org", code), 429, "too_many_attempts", "the right code after the cap");

  // A second code to the same address is held back for 60 seconds, so the clock moves just past
  // that. The new code then starts with a clean count of guesses.
  advance(61);
  ASSERT_EQ(start("ann@example.org").status, 200);
  const std::string fresh = last_code("ann@example.org");
  EXPECT_EQ(verify("ann@example.org", fresh).status, 200);
}

TEST_F(EmailSignInTest, ACodeExpiresAfterItsLifetime) {
  config_.code_lifetime = std::chrono::minutes(10);
  serve_mail();
  ASSERT_EQ(start("ann@example.org").status, 200);
  const std::string code = last_code("ann@example.org");
  // 600 seconds is exactly the ten-minute lifetime, so this also fixes the boundary: a code is
  // already expired when its full lifetime has passed.
  advance(600);
  expect_refusal(verify("ann@example.org", code), 400, "code_expired");
}

TEST_F(EmailSignInTest, CodesToOneAddressAreThrottled) {
  serve_mail();
  ASSERT_EQ(start("ann@example.org").status, 200);
  advance(30);
  // The capitals show that the limit is kept per normalised address. 30 of the 60 seconds have
  // passed, which leaves the 30 in the reply.
  const Reply soon = start("ANN@example.org");
  expect_refusal(soon, 429, "", "a second code within the interval");
  EXPECT_EQ(soon.retry_after, "30");
  EXPECT_EQ(start("bob@example.org").status, 200) << "another address is not held back";

  // Codes two to five go out at 91, 152, 213 and 274 seconds. Each step of 61 clears the interval
  // between codes, so only the hourly limit can refuse the sixth.
  for (int sent = 2; sent <= 5; ++sent) {
    advance(61);
    ASSERT_EQ(start("ann@example.org").status, 200) << "code " << sent;
  }
  advance(61);
  const Reply sixth = start("ann@example.org");
  expect_refusal(sixth, 429, "", "a sixth code within the hour");
  // The first code went out 30 + 4 * 61 + 61 = 335 s ago; it leaves the hour then.
  EXPECT_EQ(sixth.retry_after, std::to_string(3600 - 335));
  // Five mails to Ann and one to Bob; the two refused requests sent nothing.
  EXPECT_EQ(smtp_.received_count(), 6);
  // Moves to 3600 seconds after the first code. That one drops out of the hour, four remain, and a
  // fifth is allowed again.
  advance(3600 - 335);
  EXPECT_EQ(start("ann@example.org").status, 200);
}

TEST_F(EmailSignInTest, SignInsFromOneClientAreThrottledAcrossAddresses) {
  config_.sign_ins_per_client_hour = 3;
  serve_mail();
  ASSERT_EQ(start("a@example.org", "192.0.2.1").status, 200);
  ASSERT_EQ(start("b@example.org", "192.0.2.1").status, 200);
  // A wrong guess counts as well: two starts and this verify use up the limit of three, so the
  // fourth request is refused whichever route it takes.
  expect_refusal(verify("a@example.org", "123456", "192.0.2.1"), 400, "bad_code");
  const Reply refused = start("c@example.org", "192.0.2.1");
  expect_refusal(refused, 429, "too_many_requests");
  // The clock has not moved since the first request, so the wait is the whole hour.
  EXPECT_EQ(refused.retry_after, "3600");
  expect_refusal(verify("a@example.org", "123456", "192.0.2.1"), 429, "too_many_requests");
  EXPECT_EQ(start("c@example.org", "192.0.2.2").status, 200) << "another client";
  EXPECT_EQ(smtp_.received_count(), 3);
  advance(3600);
  EXPECT_EQ(start("d@example.org", "192.0.2.1").status, 200);
}

TEST_F(EmailSignInTest, WithoutATrustedProxyAForwardedForHeaderDoesNotMakeAnotherClient) {
  config_.sign_ins_per_client_hour = 2;
  auto parts = parts_for(smtp_.port());
  // Replaces the header-based rule from parts_for() with the address of the connection itself. The
  // three different headers below then count as one client, and the third start passes the limit
  // of two.
  parts.client_address = peer_client;
  serve(std::move(parts));
  ASSERT_EQ(start("a@example.org", "192.0.2.1").status, 200);
  ASSERT_EQ(start("b@example.org", "192.0.2.2").status, 200);
  // Every request came from 127.0.0.1, whatever its header said.
  expect_refusal(start("c@example.org", "192.0.2.3"), 429, "too_many_requests");
  EXPECT_EQ(smtp_.received_count(), 2);
}

TEST_F(EmailSignInTest, OnlyTheAllowListMaySignIn) {
  config_.allow = {"@example.org", "Boss@Corp.test"};
  serve_mail();
  EXPECT_EQ(start("ann@example.org").status, 200);
  EXPECT_EQ(start("boss@corp.test").status, 200);
  // In turn: a foreign domain, a subdomain, a host that only begins with the allowed domain, and a
  // colleague of someone listed by full address.
  for (const char* refused : {"eve@evil.test", "ann@sub.example.org", "ann@example.org.evil.test", "other@corp.test"}) {
    expect_refusal(start(refused), 403, "not_allowed", refused);
  }
  EXPECT_EQ(smtp_.received_count(), 2);

  // Taken off the list after the code went out: the code no longer signs in.
  const std::string code = last_code("boss@corp.test");
  // Changed while the server is running, and the next request already obeys it. The list is
  // therefore checked at verify too, not just when the code is sent.
  config_.allow = {"@example.org"};
  expect_refusal(verify("boss@corp.test", code), 403, "not_allowed");
  EXPECT_EQ(rows("sessions"), 0);
}

TEST_F(EmailSignInTest, ARelayFailureIsASentenceAndLeavesNoCode) {
  serve(parts_for(1));  // nothing listens on port 1
  const Reply reply = start("ann@example.org");
  expect_refusal(reply, 502, "");
  // A failed send leaves neither a code nor a record of a send behind.
  EXPECT_EQ(rows("email_codes"), 0);
  EXPECT_EQ(rows("email_sends"), 0);
}

TEST_F(EmailSignInTest, WithoutARelayEmailSignInIsOff) {
  serve();
  const Reply reply = start("ann@example.org");
  expect_refusal(reply, 503, "");
  // The address is checked before the relay, so a bad one gets 400 even where e-mail sign-in is
  // off.
  expect_refusal(start("not an address"), 400, "bad_email");
}

}  // namespace
}  // namespace tolva::server::auth::testing
