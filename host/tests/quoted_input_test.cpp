#include "lib/quoted_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolva {
namespace {

TEST(QuotedInput, KeepsAShortPrefixAsValidTextWithControlsEscaped) {
  struct Case {
    const char* label;
    std::string input;
    std::string quoted;
  };
  const std::string e_acute = "\xC3\xA9";
  // The input with a NUL gives its length, 6, because a plain literal would end at the NUL.
  const std::vector<Case> cases = {
      {"plain text stays", "probe_command", "probe_command"},
      {"empty stays empty", "", ""},
      {"80 characters are all kept", std::string(80, 'a'), std::string(80, 'a')},
      {"the 81st is cut", std::string(81, 'a'), std::string(80, 'a') + "\u2026"},
      {"characters are counted, not bytes",
       "x" +
           [&] {
             std::string s;
             for (int i = 0; i < 100; ++i) s += e_acute;
             return s;
           }(),
       "x" +
           [&] {
             std::string s;
             // "x" and 79 two-byte characters make 80 characters in 159 bytes.
             for (int i = 0; i < 79; ++i) s += e_acute;
             return s;
           }() +
           "\u2026"},
      {"NUL, line feed, escape", std::string("a\0b\nc\x1b", 6), "a\\u0000b\\u000ac\\u001b"},
      {"DEL and C1 controls", "\x7f\xC2\x85\xC2\x9f\xC2\xA0", "\\u007f\\u0085\\u009f\xC2\xA0"},
      {"an escape counts as one character", std::string(79, 'a') + "\t\t", std::string(79, 'a') + "\\u0009\u2026"},
      {"invalid UTF-8 is replaced", "a\xFF\xE2\x82z", "a\uFFFD\uFFFDz"},
      {"other characters stay", "\u2003\U0001F600\u00e9", "\u2003\U0001F600\u00e9"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_input(c.input), c.quoted) << c.label;

  // A long input's end is never read: a 50 MiB name costs no more than a short one.
  const std::string huge(50u << 20, 'n');
  EXPECT_EQ(quoted_input(huge), std::string(80, 'n') + "\u2026");
  EXPECT_EQ(quoted_input("abcdef", 3), "abc\u2026");
}

}  // namespace
}  // namespace tolva
