// Quotas on the proxy routes: refused before anything goes upstream, in the
// form the app shows as it is, and never overshot by parallel requests.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "proxy/proxy_fixture.h"
#include "quota/quota.h"
#include "quota/wording.h"

namespace tolva::server::quota {
namespace {

using nlohmann::json;
using proxy::testing::ProxyTest;
using store::QuotaKind;

// A day refusal names the reset time and ignores the seconds, so 3600 and 5 give the same ending.
// A minute refusal prints them, with the singular "second" for 1.
TEST(QuotaWording, ASentenceForEveryKindAndWindow) {
  EXPECT_EQ(refusal_sentence({QuotaKind::ai_requests, store::Window::day, 3600}),
            "You've reached today's limit for answers. It resets at 00:00 UTC.");
  EXPECT_EQ(refusal_sentence({QuotaKind::transcription_seconds, store::Window::minute, 42}),
            "You've reached this minute's limit for voice transcription. Try again in 42 seconds.");
  EXPECT_EQ(refusal_sentence({QuotaKind::transcripts, store::Window::minute, 1}),
            "You've reached this minute's limit for video transcripts. Try again in 1 second.");
  EXPECT_EQ(refusal_sentence({QuotaKind::ai_tokens, store::Window::day, 5}),
            "You've reached today's limit for AI usage. It resets at 00:00 UTC.");
}

TEST(QuotaLimits, AnOverrideReplacesTheDefaultPerWindow) {
  Config config;
  config.quota_transcripts = {10, 100};
  // The empty minute value keeps the default of 10, while 500 replaces the daily 100. The second
  // override is for another kind and must not affect the transcripts limits.
  const std::vector<store::QuotaOverride> overrides = {{QuotaKind::transcripts, std::nullopt, 500},
                                                       {QuotaKind::ai_requests, 1, 1}};
  const auto ask = ask_for(config, overrides, {QuotaKind::transcripts, 1});
  EXPECT_EQ(ask.per_minute, 10);
  EXPECT_EQ(ask.per_day, 500);
  EXPECT_EQ(ask.amount, 1);
  // Without overrides the daily default of 100 applies unchanged.
  const auto plain = ask_for(config, {}, {QuotaKind::transcripts, 2});
  EXPECT_EQ(plain.per_day, 100);
}

class QuotaRouteTest : public ProxyTest {
 protected:
  // Checks the status, the Retry-After header and the JSON error body together, so the wait a
  // program reads and the sentence a person reads are tested on the same reply. The why text names
  // the failing case.
  void expect_refused(const proxy::testing::Reply& reply, const std::string& sentence, int retry_after,
                      const std::string& why) {
    EXPECT_EQ(reply.result(), http::Status::too_many_requests) << why << ": " << reply.body();
    EXPECT_EQ(reply["retry-after"], std::to_string(retry_after)) << why;
    const json body = json::parse(reply.body(), nullptr, false);
    EXPECT_EQ(body.value("type", ""), "error") << why;
    EXPECT_EQ(body["error"].value("type", ""), kQuotaExceeded) << why;
    EXPECT_EQ(body["error"].value("message", ""), sentence) << why;
  }
};

// Each step sets a limit that the next request must exceed, then checks that the matching fake
// upstream has counted no calls. The clock is set by hand so that the waiting times are exact.
TEST_F(QuotaRouteTest, EachKindIsRefusedBeforeAnythingGoesUpstream) {
  // 45 seconds into a minute; 86400 - (now % 86400) to the day's end.
  clock_ = 1'800'000'015;
  // The clock stands 28815 seconds into the UTC day, which leaves 57585. It is also 15 seconds
  // past a full minute, hence the 45 seconds expected for the minute limits.
  const int to_day_end = static_cast<int>(store::kDay - clock_ % store::kDay);
  const std::string token = sign_in("ada@example.com");
  fakes_.add_video("dQw4w9WgXcQ", "A transcript.");

  // A daily limit of 0 refuses even the first request, and the empty minute value means that only
  // the day window can be the cause.
  config_.quota_ai_requests = {std::nullopt, 0};
  expect_refused(post_messages(token, message_body(true)),
                 "You've reached today's limit for answers. It resets at 00:00 UTC.", to_day_end, "requests");
  // The request limits are raised first, so that the token limit alone decides the next refusal.
  config_.quota_ai_requests = {30, 500};
  config_.quota_ai_tokens = {50, std::nullopt};
  expect_refused(post_messages(token, message_body(false, 100)),
                 "You've reached this minute's limit for AI usage. Try again in 45 seconds.", 45, "tokens");
  EXPECT_EQ(fakes_.count("/v1/messages"), 0u);

  // The upload is built with 6 against a daily limit of 5, so it is refused by its own size with
  // nothing used before.
  config_.quota_transcription_seconds = {std::nullopt, 5};
  const auto upload =
      send("POST", "/v1/transcribe", token, proxy::testing::multipart_upload("b", proxy::testing::wav_file(6)),
           "Content-Type: multipart/form-data; boundary=b\r\n");
  expect_refused(upload, "You've reached today's limit for voice transcription. It resets at 00:00 UTC.", to_day_end,
                 "transcription");
  EXPECT_EQ(fakes_.count("/openai"), 0u);

  // The day still has room for 100, so the minute window must be the one reported, with its 45
  // seconds and not the time to midnight.
  config_.quota_transcripts = {0, 100};
  const auto transcript = send("GET", "/v1/youtube-transcript?url=https%3A%2F%2Fyoutu.be%2FdQw4w9WgXcQ", token);
  expect_refused(transcript, "You've reached this minute's limit for video transcripts. Try again in 45 seconds.", 45,
                 "transcripts");
  EXPECT_EQ(fakes_.count("/v1/transcript"), 0u);
  // A refusal costs nothing.
  for (QuotaKind kind : store::kAllQuotaKinds) EXPECT_EQ(used_today("ada@example.com", kind), 0);
}

TEST_F(QuotaRouteTest, AUsersOverrideLiftsTheDefault) {
  const std::string token = sign_in("ada@example.com");
  // The default would refuse everything, so the two successes below can come only from the user's
  // own limit of 2 per day.
  config_.quota_ai_requests = {std::nullopt, 0};
  ASSERT_TRUE(
      store_.blocking().set_user_quota(user_id("ada@example.com"), {QuotaKind::ai_requests, std::nullopt, 2}).ok());
  EXPECT_EQ(post_messages(token, message_body(false)).result(), http::Status::ok);
  EXPECT_EQ(post_messages(token, message_body(false)).result(), http::Status::ok);
  EXPECT_EQ(post_messages(token, message_body(false)).result(), http::Status::too_many_requests);
  // The third request was refused before being forwarded, so the upstream saw two.
  EXPECT_EQ(fakes_.count("/v1/messages"), 2u);
}

// Twelve requests compete for three places. If checking the limit and reserving the use were
// separate steps, several could see the same free place and more than three would pass.
TEST_F(QuotaRouteTest, ParallelRequestsNeverOvershoot) {
  const std::string token = sign_in("ada@example.com");
  config_.quota_ai_requests = {3, 500};
  constexpr int kRequests = 12;
  std::vector<std::future<http::Status>> replies;
  for (int i = 0; i < kRequests; ++i) {
    // std::launch::async starts each request on its own thread. A deferred task would run only
    // inside get(), one after another, and nothing would compete.
    replies.push_back(std::async(
        std::launch::async, [this, &token, i] { return post_messages(token, message_body(i % 2 == 0)).result(); }));
  }
  int passed = 0;
  int refused = 0;
  for (auto& reply : replies) {
    const auto status = reply.get();
    // Successes and refusals are counted apart, so a reply with another status, such as a server
    // error, leaves one of the two totals short.
    passed += status == http::Status::ok ? 1 : 0;
    refused += status == http::Status::too_many_requests ? 1 : 0;
  }
  EXPECT_EQ(passed, 3);
  EXPECT_EQ(refused, kRequests - 3);
  // Compares with what really went upstream: a request that was forwarded and then answered with a
  // refusal would show here.
  EXPECT_EQ(fakes_.count("/v1/messages"), 3u);
}

}  // namespace
}  // namespace tolva::server::quota
