/*
 * Checks two pure rules of e-mail sign-in by direct calls, with no server or store: which
 * addresses an allow list admits, and which inputs change the hash kept for a code.
 */
#include "auth/email_rules.h"

#include <gtest/gtest.h>

namespace tolva::server::auth {
namespace {

TEST(EmailRulesTest, TheAllowListMatchesWholeAddressesAndExactDomains) {
  const std::vector<std::string> allow = {"@Example.org", "boss@corp.test"};
  struct Case {
    const char* address;
    bool allowed;
  };
  // An entry starting with @ admits that exact domain in either letter case, so a subdomain fails,
  // and so does a longer host that merely begins with it.
  for (const Case& c : {Case{"ann@example.org", true}, Case{"ANN@EXAMPLE.ORG", true}, Case{"boss@corp.test", true},
                        Case{"other@corp.test", false}, Case{"ann@sub.example.org", false},
                        Case{"ann@example.org.evil.test", false}, Case{"example.org@evil.test", false}}) {
    EXPECT_EQ(is_allowed(allow, c.address), c.allowed) << c.address;
  }
  // An empty list means no restriction, not that nobody may sign in.
  EXPECT_TRUE(is_allowed({}, "anyone@anywhere.test"));
}

TEST(EmailRulesTest, TheCodeHashDependsOnKeyAddressAndCode) {
  const std::string base = code_hash("key", "ann@example.org", "123456");
  EXPECT_EQ(base.size(), 64u);
  EXPECT_EQ(base, code_hash("key", "ann@example.org", "123456"));
  EXPECT_NE(base, code_hash("other key", "ann@example.org", "123456"));
  EXPECT_NE(base, code_hash("key", "bob@example.org", "123456"));
  EXPECT_NE(base, code_hash("key", "ann@example.org", "123457"));
}

}  // namespace
}  // namespace tolva::server::auth
