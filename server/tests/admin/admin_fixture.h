// `zenlark-server admin` run as a process on a test database of either backend.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "http/process.h"
#include "store/backend_test.h"

namespace tolva::server::admin::testing {

using http::testing::Finished;
using store::testing::kNow;

class AdminTest : public store::testing::BackendTest {
 protected:
  // `extra_env` entries are added to ZENLARK_DATABASE, the only setting the tool needs.
  Finished admin(std::vector<std::string> args, std::vector<std::string> extra_env = {}) {
    args.insert(args.begin(), "admin");
    extra_env.push_back("ZENLARK_DATABASE=" + database().location());
    return http::testing::run_server_binary(std::move(args), std::move(extra_env));
  }

  // The --json report of a command that must succeed.
  nlohmann::json admin_json(std::vector<std::string> args) {
    args.push_back("--json");
    const Finished run = admin(args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    auto json = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_FALSE(json.is_discarded()) << run.out;
    return json;
  }

  // Use as the proxy records it: reserved, then settled at the real amount.
  void use(std::int64_t user_id, store::QuotaKind kind, std::int64_t amount, store::Seconds at) {
    const store::QuotaAsk ask{kind, amount, std::nullopt, std::nullopt};
    auto outcome = store().reserve(user_id, std::span(&ask, 1), at);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    ASSERT_TRUE(std::holds_alternative<store::Reservation>(*outcome));
    const store::Usage actual{kind, amount};
    auto settled = store().settle(std::get<store::Reservation>(*outcome), std::span(&actual, 1));
    ASSERT_TRUE(settled.ok()) << settled.error();
  }
};

}  // namespace tolva::server::admin::testing
