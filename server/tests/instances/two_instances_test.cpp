// Two server instances on one database keep one user's quota and one revocation
// right across both: requests spread over both instances, changes made on either
// (or by zenlark-server admin) hold on the next request of each.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/upstream_fakes.h"
#include "http/process.h"
#include "instances/instance.h"
#include "store/backend_test.h"

namespace tolva::server::instances::testing {
namespace {

using nlohmann::json;
using store::QuotaKind;
using store::testing::kNow;
using store::testing::ok;

struct Answer {
  unsigned status = 0;
  std::string error_type;
  std::string message;
};

template <typename Condition>
bool eventually(Condition condition) {
  const auto limit = std::chrono::steady_clock::now() + http::testing::kFailureLimit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

json message_body(bool stream, std::int64_t max_tokens) {
  json body = {{"model", "claude-sonnet-4-6"},
               {"max_tokens", max_tokens},
               {"messages", json::array({{{"role", "user"}, {"content", "Hi"}}})}};
  if (stream) body["stream"] = true;
  return body;
}

class TwoInstancesTest : public store::testing::BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (HasFatalFailure()) return;
    config_.anthropic = {fakes_.anthropic_url(), Secret(fakes_.keys().anthropic)};
    // Only the limits a case sets are in force.
    config_.quota_ai_requests = {std::nullopt, std::nullopt};
    config_.quota_ai_tokens = {std::nullopt, std::nullopt};
    for (auto& instance : instances_) instance = std::make_unique<Instance>(config_, database().open(), clock_);
  }

  Instance& instance(int i) { return *instances_[i % 2]; }

  Answer post(int on, const std::string& token, const json& body) {
    http::testing::Client client(instance(on).port());
    client.send(
        http::testing::request_text("POST", "/v1/messages", body.dump(),
                                    "Content-Type: application/json\r\nAuthorization: Bearer " + token + "\r\n"));
    auto reply = client.read_response();
    if (!reply) return {};
    Answer answer{reply->result_int(), {}, {}};
    const json parsed = json::parse(reply->body(), nullptr, false);
    if (answer.status != 200 && parsed.is_object() && parsed.contains("error") && parsed["error"].is_object()) {
      answer.error_type = parsed["error"].value("type", "");
      answer.message = parsed["error"].value("message", "");
    }
    return answer;
  }

  std::int64_t used_today(const std::string& email, QuotaKind kind) {
    std::int64_t sum = 0;
    for (const auto& row : ok(store().usage_by_day(clock_, clock_))) {
      if (row.email == email && row.kind == kind) sum += row.amount;
    }
    return sum;
  }

  // One user's token from each instance's own session code.
  std::pair<store::User, std::string> signed_in(const std::string& email, int on = 0) {
    const store::User owner = user(email);
    return {owner, instance(on).sign_in(owner)};
  }

  server::testing::FakeUpstreams fakes_;
  Config config_;
  std::atomic<store::Seconds> clock_{kNow};
  std::unique_ptr<Instance> instances_[2];
};

STORE_BACKENDS(TwoInstancesTest);

TEST_P(TwoInstancesTest, OneDailyRequestQuotaHoldsAcrossBoth) {
  config_.quota_ai_requests = {std::nullopt, 6};
  const auto [owner, token] = signed_in("ada@example.com");
  constexpr int kRequests = 20;
  std::vector<std::future<Answer>> answers;
  for (int i = 0; i < kRequests; ++i) {
    answers.push_back(std::async(std::launch::async, [&, i] { return post(i, token, message_body(i % 4 < 2, 50)); }));
  }
  int answered = 0;
  int refused = 0;
  for (auto& future : answers) {
    const Answer answer = future.get();
    if (answer.status == 200) ++answered;
    if (answer.status == 429 && answer.error_type == "quota_exceeded" &&
        answer.message == "You've reached today's limit for answers. It resets at 00:00 UTC.") {
      ++refused;
    }
  }
  EXPECT_EQ(answered, 6);
  EXPECT_EQ(refused, kRequests - 6);
  EXPECT_EQ(fakes_.count("/v1/messages"), 6u);
  EXPECT_EQ(used_today("ada@example.com", QuotaKind::ai_requests), 6);
}

// Every stream that passes is held open by the provider, so all the reservations
// that passed are in flight together when the rest are refused.
TEST_P(TwoInstancesTest, ConcurrentTokenReservationsStayWithinTheLimit) {
  constexpr std::int64_t kMaxTokens = 100;
  constexpr std::int64_t kReservation = kMaxTokens + 3;  // "Hi" in one message is estimated at 3
  constexpr int kFits = 5;
  config_.quota_ai_tokens = {std::nullopt, kFits * kReservation};
  server::testing::AnthropicBehaviour behaviour;
  behaviour.hold = true;
  fakes_.set_anthropic(behaviour);
  const auto [owner, token] = signed_in("bo@example.com", 1);
  constexpr int kRequests = 20;
  std::atomic<int> refused{0};
  std::vector<std::future<Answer>> answers;
  for (int i = 0; i < kRequests; ++i) {
    answers.push_back(std::async(std::launch::async, [&, i] {
      Answer answer = post(i, token, message_body(true, kMaxTokens));
      if (answer.status == 429) refused.fetch_add(1);
      return answer;
    }));
  }
  // Settled, but not given back until the streams end: every request either reached the provider or was refused.
  EXPECT_TRUE(eventually([&] { return refused.load() + static_cast<int>(fakes_.count("/v1/messages")) == kRequests; }));
  EXPECT_EQ(fakes_.count("/v1/messages"), static_cast<std::size_t>(kFits));
  fakes_.release_stream();
  int answered = 0;
  for (auto& future : answers) answered += future.get().status == 200 ? 1 : 0;
  EXPECT_EQ(answered, kFits);
  EXPECT_EQ(refused.load(), kRequests - kFits);
  // Each settles at what it used (12 input, 7 output and 3 cache read tokens, a tenth
  // rounded up) once its handler returns, just after the stream's last byte went out.
  EXPECT_TRUE(eventually([&] { return used_today("bo@example.com", QuotaKind::ai_tokens) == kFits * 20; }))
      << used_today("bo@example.com", QuotaKind::ai_tokens);
  EXPECT_EQ(used_today("bo@example.com", QuotaKind::ai_requests), kFits);
}

// A run of requests on both instances while the change is made: every request
// sent after it is refused as an ended session, on each instance, and none before
// it is.
TEST_P(TwoInstancesTest, ARevokedOrDisabledUserIsRefusedMidRunOnBoth) {
  struct Case {
    const char* why;
    std::function<void(store::Store& on_one, const store::User& user)> change;
  } cases[] = {
      {"revoked by zenlark-server admin",
       [this](store::Store&, const store::User& user) {
         const auto run = http::testing::run_server_binary({"admin", "revoke", user.email},
                                                           {"ZENLARK_DATABASE=" + database().location()});
         EXPECT_EQ(run.exit_code, 0) << run.err;
       }},
      {"revoked on instance one",
       [](store::Store& on_one, const store::User& user) { EXPECT_EQ(ok(on_one.revoke_user_sessions(user.id)), 1); }},
      {"disabled on instance one",
       [](store::Store& on_one, const store::User& user) { EXPECT_TRUE(ok(on_one.set_user_disabled(user.id, true))); }},
  };
  const auto [bystander, bystander_token] = signed_in("cy@example.com");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const int at = n++;
    const auto [owner, token] = signed_in("user" + std::to_string(at) + "@example.com", at);
    struct Sent {
      bool after = false;
      Answer answer;
    };
    std::atomic<bool> changed{false};
    std::atomic<int> before_ok[2] = {0, 0};
    std::vector<Sent> sent[2];
    std::vector<std::thread> runs;
    for (int on = 0; on < 2; ++on) {
      runs.emplace_back([&, on] {
        const auto limit = std::chrono::steady_clock::now() + http::testing::kFailureLimit;
        int after = 0;
        while (after < 3 && std::chrono::steady_clock::now() < limit) {
          const bool is_after = changed.load();
          Sent one{is_after, post(on, token, message_body(on == 1, 20))};
          if (!is_after && one.answer.status == 200) before_ok[on].fetch_add(1);
          after += is_after ? 1 : 0;
          sent[on].push_back(std::move(one));
        }
      });
    }
    EXPECT_TRUE(eventually([&] { return before_ok[0].load() >= 2 && before_ok[1].load() >= 2; }));
    c.change(instance(0).store(), owner);
    changed = true;
    for (auto& run : runs) run.join();
    for (int on = 0; on < 2; ++on) {
      SCOPED_TRACE("instance " + std::to_string(on));
      int refused_after = 0;
      bool seen_refusal = false;
      for (const auto& one : sent[on]) {
        if (one.after) {
          EXPECT_EQ(one.answer.status, 401u);
          EXPECT_NE(one.answer.message.find("Session expired"), std::string::npos) << one.answer.message;
          ++refused_after;
        } else {
          EXPECT_TRUE(one.answer.status == 200 || one.answer.status == 401) << one.answer.status;
          // Only the change itself can end the session: a refusal never comes before a 200.
          EXPECT_FALSE(seen_refusal && one.answer.status == 200);
        }
        seen_refusal = seen_refusal || one.answer.status == 401;
      }
      EXPECT_EQ(refused_after, 3);
    }
    // Another user's session is untouched on either instance.
    EXPECT_EQ(post(0, bystander_token, message_body(false, 20)).status, 200u);
    EXPECT_EQ(post(1, bystander_token, message_body(false, 20)).status, 200u);
  }
}

}  // namespace
}  // namespace tolva::server::instances::testing
