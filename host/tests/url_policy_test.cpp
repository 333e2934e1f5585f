/*
 * Runs a table of addresses through check_openable_url, which accepts complete http, https and
 * mailto addresses and refuses the others with a sentence. Each row becomes a test of its own,
 * with the address, an optional program to open it with, the expected verdict and, where it
 * matters, the exact message. Some rows break more than one rule and so fix which refusal comes
 * first.
 */
#include "lib/url_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tolva {
namespace {

// `with` is optional rather than a plain string because an empty program name still counts as
// chosen and is refused.
struct Case {
  const char* url;
  std::optional<std::string> with;
  bool allowed;
  const char* error;  // expected message when refused (nullptr: any sentence)
};

class CheckOpenableUrl : public ::testing::TestWithParam<Case> {};

TEST_P(CheckOpenableUrl, AllowsOnlyWebAndMailAddresses) {
  const Case& c = GetParam();
  const Result<void> r = check_openable_url(c.url, c.with);
  EXPECT_EQ(r.ok(), c.allowed) << "url: \"" << c.url << "\"";
  // The message is looked at only when a refusal was both expected and given; a wrong verdict has
  // already been reported above.
  if (!c.allowed && !r.ok()) {
    // Fatal because back() on an empty string is undefined.
    ASSERT_FALSE(r.error().empty());
    EXPECT_EQ(r.error().back(), '.') << r.error();
    if (c.error != nullptr) {
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// For addresses that have a well-formed scheme which is not one of the three.
constexpr const char* kOnly = "Only http, https and mailto addresses can be opened.";
// For addresses without a usable scheme: none at all, as in "example.com", nothing before the
// colon, as in ":foo", or one starting with a digit, as in "1http:".
constexpr const char* kIncomplete =
    "The address to open is not a complete address. Only http, https and mailto addresses can be "
    "opened.";
// Takes precedence over the scheme rule: "javascript:alert(1)" together with a program expects
// this sentence, not kOnly.
constexpr const char* kWith = "Opening a link with a chosen program is not allowed.";

INSTANTIATE_TEST_SUITE_P(
    Table, CheckOpenableUrl,
    ::testing::Values(
        Case{"https://example.com", std::nullopt, true, nullptr},
        Case{"https://example.com/a/b?c=d#e", std::nullopt, true, nullptr},
        Case{"http://example.com", std::nullopt, true, nullptr},
        Case{"HTTPS://EXAMPLE.COM/Path", std::nullopt, true, nullptr},
        Case{"HtTp://example.com:8080/", std::nullopt, true, nullptr},
        Case{"https://user@example.com/", std::nullopt, true, nullptr},
        Case{"https://[::1]:8443/x", std::nullopt, true, nullptr},
        Case{"https://127.0.0.1/", std::nullopt, true, nullptr},
        Case{"https://b\xc3\xbc\x63her.example/", std::nullopt, true, nullptr},
        Case{"mailto:someone@example.com", std::nullopt, true, nullptr},
        Case{"MAILTO:someone@example.com?subject=Hi%20there", std::nullopt, true, nullptr},
        // A chosen program is never allowed, whatever the address.
        Case{"https://example.com", std::string("firefox"), false, kWith},
        Case{"https://example.com", std::string(""), false, kWith},
        Case{"javascript:alert(1)", std::string("firefox"), false, kWith},
        // Other schemes.
        Case{"javascript:alert(1)", std::nullopt, false, kOnly},
        Case{"JavaScript:alert(1)", std::nullopt, false, kOnly}, Case{"file:///etc/passwd", std::nullopt, false, kOnly},
        Case{"data:text/html,<script>alert(1)</script>", std::nullopt, false, kOnly},
        Case{"ftp://example.com/", std::nullopt, false, kOnly},
        Case{"tolva://localhost/index.html", std::nullopt, false, kOnly},
        Case{"vbscript:msgbox", std::nullopt, false, kOnly},
        // Not absolute or not well formed.
        Case{"", std::nullopt, false, "The address to open is empty."},
        Case{"example.com", std::nullopt, false, kIncomplete}, Case{"/relative/path", std::nullopt, false, kIncomplete},
        Case{"//example.com/x", std::nullopt, false, kIncomplete}, Case{":foo", std::nullopt, false, kIncomplete},
        Case{"1http://example.com", std::nullopt, false, kIncomplete},
        Case{"https:example.com", std::nullopt, false, nullptr},
        Case{"https:/example.com", std::nullopt, false, nullptr}, Case{"https://", std::nullopt, false, nullptr},
        Case{"https:///path", std::nullopt, false, nullptr}, Case{"https://:443/", std::nullopt, false, nullptr},
        Case{"https://user@/", std::nullopt, false, nullptr},
        Case{"https://example.com:80a/", std::nullopt, false, nullptr},
        Case{"https://exa mple.com/", std::nullopt, false, nullptr},
        Case{"https://[::1/", std::nullopt, false, nullptr},
        Case{"https://ex%zzample.com/", std::nullopt, false, nullptr}, Case{"mailto:", std::nullopt, false, nullptr},
        // Whitespace and control characters anywhere.
        Case{" ", std::nullopt, false, "The address to open contains spaces or control characters."},
        Case{" https://example.com", std::nullopt, false, nullptr},
        Case{"https://example.com ", std::nullopt, false, nullptr},
        Case{"https://example.com/\n", std::nullopt, false, nullptr},
        Case{"java\tscript:alert(1)", std::nullopt, false, nullptr},
        Case{"https://example.com/\x7f", std::nullopt, false, nullptr}));

}  // namespace
}  // namespace tolva
