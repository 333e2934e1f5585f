// Windows platform test (under Wine): the CF_UNICODETEXT clipboard, checked against the
// raw clipboard API, and the URL opener's refusals.
#include "platform/windows/shell_url_opener.h"
#include "platform/windows/win_clipboard.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/wide_text.h"

namespace tolva::platform {
namespace {

std::optional<std::wstring> raw_clipboard_text() {
  if (!OpenClipboard(nullptr)) return std::nullopt;
  std::optional<std::wstring> text;
  if (HANDLE memory = GetClipboardData(CF_UNICODETEXT); memory != nullptr) {
    if (const auto* units = static_cast<const wchar_t*>(GlobalLock(memory)); units != nullptr) {
      text = units;
      GlobalUnlock(memory);
    }
  }
  CloseClipboard();
  return text;
}

bool raw_clear() {
  if (!OpenClipboard(nullptr)) return false;
  const bool emptied = EmptyClipboard() != FALSE;
  CloseClipboard();
  return emptied;
}

TEST(WinClipboard, TextGoesOnTheClipboardAsUnicodeAndComesBack) {
  auto clipboard = make_win_clipboard();
  const std::vector<std::string> texts = {
      "plain", "h\xC3\xA9llo \xE2\x9C\x93 \xF0\x9F\x91\x8B", "two\r\nlines", std::string(100000, 'x'), ""};
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 20));
    auto written = clipboard->write_text(text);
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(raw_clipboard_text(), std::optional<std::wstring>(to_wide(text)));
    auto read = clipboard->read_text();
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->value_or("<none>"), text);
  }
}

TEST(WinClipboard, AnotherThreadSeesTheTextAndItsTextIsRead) {
  auto clipboard = make_win_clipboard();
  ASSERT_TRUE(clipboard->write_text("from the app").ok());
  std::optional<std::wstring> seen;
  std::thread([&] { seen = raw_clipboard_text(); }).join();
  EXPECT_EQ(seen, std::optional<std::wstring>(L"from the app"));

  // Text that another program put there.
  std::thread([] {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    const std::wstring text = L"from elsewhere \u00E9";
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    std::memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(memory);
    SetClipboardData(CF_UNICODETEXT, memory);
    CloseClipboard();
  }).join();
  EXPECT_EQ(clipboard->read_text()->value_or("<none>"), "from elsewhere \xC3\xA9");

  ASSERT_TRUE(raw_clear());
  auto empty = clipboard->read_text();
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_FALSE(empty->has_value());
}

TEST(WinClipboard, BytesThatAreNotUtf8AreRefusedAndTheClipboardKeepsItsText) {
  auto clipboard = make_win_clipboard();
  ASSERT_TRUE(clipboard->write_text("kept").ok());
  auto written = clipboard->write_text("bad \xC3( bytes");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "The text to copy is not valid UTF-8.");
  EXPECT_EQ(raw_clipboard_text(), std::optional<std::wstring>(L"kept"));
}

TEST(ShellUrlOpener, AddressesOutsideTheAllowedSchemesAreRefusedBeforeTheShellIsAsked) {
  auto opener = make_shell_url_opener();
  for (const char* url : {"file:///C:/windows/system32/notepad.exe", "C:\\windows\\notepad.exe", "notepad.exe",
                          "javascript:alert(1)", "ms-settings:display", "https://"}) {
    SCOPED_TRACE(url);
    auto opened = opener->open(url);
    ASSERT_FALSE(opened.ok());
    EXPECT_FALSE(opened.error().empty());
    EXPECT_EQ(opened.error().back(), '.');
  }
  EXPECT_EQ(opener->open("file:///C:/windows/system32/notepad.exe").error(),
            "Only http, https and mailto addresses can be opened.");
}

}  // namespace
}  // namespace tolva::platform
