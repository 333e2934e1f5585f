// Windows platform test (under Wine): UTF-8/UTF-16 conversion at the Win32 boundary and
// the system's error sentences.
#include "platform/windows/wide_text.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolva::platform {
namespace {

TEST(WideText, Utf8ToUtf16AndBack) {
  struct Case {
    const char* what;
    std::string utf8;
    std::wstring utf16;
  };
  const std::vector<Case> cases = {
      {"empty", "", L""},
      {"ASCII", "Zenlark", L"Zenlark"},
      {"two-byte", "h\xC3\xA9", L"h\u00E9"},
      {"three-byte", "\xE2\x9C\x93", L"\u2713"},
      {"four-byte: a surrogate pair", "\xF0\x9F\x91\x8B", std::wstring{wchar_t(0xD83D), wchar_t(0xDC4B)}},
      {"largest code point", "\xF4\x8F\xBF\xBF", std::wstring{wchar_t(0xDBFF), wchar_t(0xDFFF)}},
      {"embedded NUL kept", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(to_wide(c.utf8), c.utf16);
    EXPECT_EQ(from_wide(c.utf16), c.utf8);
  }
}

TEST(WideText, BrokenInputBecomesReplacementCharacters) {
  const std::wstring kFffd(1, wchar_t(0xFFFD));
  // One replacement per maximal invalid sequence, as the host's UTF-8 reader does.
  EXPECT_EQ(to_wide("a\xC3(b"), L"a" + kFffd + L"(b");
  EXPECT_EQ(to_wide("\xF0\x9F\x91"), kFffd);
  EXPECT_EQ(to_wide("\xED\xA0\x80"), kFffd + kFffd + kFffd);  // an encoded surrogate is not UTF-8
  EXPECT_EQ(to_wide("\xFF"), kFffd);

  const std::string kUtf8Fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(from_wide(std::wstring{L'a', wchar_t(0xD83D)}), "a" + kUtf8Fffd);
  EXPECT_EQ(from_wide(std::wstring{wchar_t(0xDC4B), L'b'}), kUtf8Fffd + "b");
  EXPECT_EQ(from_wide(std::wstring{wchar_t(0xD83D), wchar_t(0xD83D), wchar_t(0xDC4B)}), kUtf8Fffd + "\xF0\x9F\x91\x8B");
}

TEST(WideText, SystemErrorsReadAsOneSentence) {
  const std::string denied = system_error_text(ERROR_ACCESS_DENIED);
  ASSERT_FALSE(denied.empty());
  EXPECT_NE(denied.find("ccess"), std::string::npos) << denied;  // "Access is denied." in English
  EXPECT_EQ(denied.back(), '.');
  EXPECT_EQ(denied.find('\n'), std::string::npos);
  EXPECT_EQ(denied.find('\r'), std::string::npos);
  EXPECT_EQ(denied.find(".."), std::string::npos);

  EXPECT_EQ(system_error_text(0x2FFFFFFF), "Windows error 805306367.");
}

}  // namespace
}  // namespace tolva::platform
