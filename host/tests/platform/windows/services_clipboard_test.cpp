// Windows platform test (under Wine): the CF_UNICODETEXT clipboard, checked against the
// raw clipboard API, and the URL opener's refusals.
#include "platform/windows/shell_url_opener.h"
#include "platform/windows/win_clipboard.h"

// clang-format off
#include <windows.h>
#include <shlwapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/wide_text.h"

namespace tolva::platform {
namespace {

// Checks the clipboard and the URL opener by what the system ends up holding, not by what they
// report alone. The clipboard tests write through one side and read through the other, using small
// helpers that open and close the clipboard within each call, so it is free again for the object
// under test. The clipboard outlives a test, so each test first puts down its own text. The opener
// tests expect an error for refused addresses; for allowed ones they register a temporary command
// in the registry, confirm that the shell sees it, and only then open the address and wait for the
// command's file.
std::optional<std::wstring> raw_clipboard_text() {
  if (!OpenClipboard(nullptr)) return std::nullopt;
  std::optional<std::wstring> text;
  // The handle stays the clipboard's property, so it is locked and unlocked but not freed. With no
  // text there, the result stays nullopt, which keeps "no text" apart from empty text.
  if (HANDLE memory = GetClipboardData(CF_UNICODETEXT); memory != nullptr) {
    if (const auto* units = static_cast<const wchar_t*>(GlobalLock(memory)); units != nullptr) {
      // Copies up to the terminating null while the memory is still locked; the pointer must not
      // be used after the unlock.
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
  // Covers plain ASCII, UTF-8 sequences of two, three and four bytes (the last becomes a surrogate
  // pair in UTF-16), a line break, a long text and an empty one.
  const std::vector<std::string> texts = {"plain", "h\xC3\xA9llo \xE2\x9C\x93 \xF0\x9F\x91\x8B", "two\r\nlines",
                                          std::string(100000, 'x'), ""};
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
  // Joining at once means the write to seen has finished before it is compared.
  std::thread([&] { seen = raw_clipboard_text(); }).join();
  EXPECT_EQ(seen, std::optional<std::wstring>(L"from the app"));

  // Text that another program put there.
  std::thread([] {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    const std::wstring text = L"from elsewhere \u00E9";
    // The format needs its terminating null, hence one extra unit: 16 characters take 17 units, or
    // 34 bytes.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    std::memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(memory);
    // Once this succeeds the system owns the memory, so it is not freed here.
    SetClipboardData(CF_UNICODETEXT, memory);
    CloseClipboard();
  }).join();
  EXPECT_EQ(clipboard->read_text()->value_or("<none>"), "from elsewhere \xC3\xA9");

  ASSERT_TRUE(raw_clear());
  // A clipboard without text is a successful read with no value, not an error.
  auto empty = clipboard->read_text();
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_FALSE(empty->has_value());
}

TEST(WinClipboard, BytesThatAreNotUtf8AreRefusedAndTheClipboardKeepsItsText) {
  auto clipboard = make_win_clipboard();
  ASSERT_TRUE(clipboard->write_text("kept").ok());
  // \xC3 announces a two-byte sequence, but "(" is no continuation byte.
  auto written = clipboard->write_text("bad \xC3( bytes");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "The text to copy is not valid UTF-8.");
  // This holds only if the text is checked before the clipboard is emptied.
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

// A scheme's "open" command in the classes the shell reads, replaced for the test and put
// back afterwards (the test's prefix is its own, but other tests may open addresses).
class HandlerOverride {
 public:
  HandlerOverride(const std::wstring& scheme, const std::wstring& command) : key_(scheme + L"\\shell\\open\\command") {
    wchar_t old[2048] = {};
    // Counted in bytes, not characters: 2048 units of two bytes give 4096.
    DWORD size = sizeof(old);
    if (RegGetValueW(HKEY_CLASSES_ROOT, key_.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, old, &size) == ERROR_SUCCESS) {
      old_ = old;
    }
    set_ = RegSetKeyValueW(HKEY_CLASSES_ROOT, key_.c_str(), nullptr, REG_SZ, command.c_str(),
                           static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  ~HandlerOverride() {
    // A previous command is written back; if none was read, the key made for the test is removed.
    if (old_) {
      RegSetKeyValueW(HKEY_CLASSES_ROOT, key_.c_str(), nullptr, REG_SZ, old_->c_str(),
                      static_cast<DWORD>((old_->size() + 1) * sizeof(wchar_t)));
    } else {
      RegDeleteTreeW(HKEY_CLASSES_ROOT, key_.c_str());
    }
  }
  // A copy would run the restoring destructor a second time.
  HandlerOverride(const HandlerOverride&) = delete;
  HandlerOverride& operator=(const HandlerOverride&) = delete;
  bool set() const { return set_; }

 private:
  std::wstring key_;
  std::optional<std::wstring> old_;
  bool set_ = false;
};

// Each allowed scheme reaches the shell's handler for it: here a command that writes down
// the address it was given.
TEST(ShellUrlOpener, AnAllowedAddressReachesTheHandlerRegisteredForItsScheme) {
  auto opener = make_shell_url_opener();
  wchar_t temp[MAX_PATH] = {};
  ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
  struct Case {
    const wchar_t* scheme;
    std::string url;
  };
  for (const Case& c : {Case{L"https", "https://example.com/a?b=c"}, Case{L"http", "http://127.0.0.1:9/x"},
                        Case{L"mailto", "mailto:someone@example.com"}}) {
    SCOPED_TRACE(c.url);
    const std::wstring out = std::wstring(temp) + L"zenlark-url-" + c.scheme + L".txt";
    // A file left by an earlier run would end the wait below before this handler has written
    // anything.
    DeleteFileW(out.c_str());
    const std::wstring command = L"cmd.exe /c echo %1>\"" + out + L"\"";
    // Lives for one pass of the loop, so the old command returns even when an assertion leaves the
    // test early.
    HandlerOverride handler(c.scheme, command);
    ASSERT_TRUE(handler.set());
    // Never reach the machine's real browser: the shell must see the replacement first.
    wchar_t seen[2048] = {};
    // Counted in characters here, unlike the byte size the registry call takes.
    DWORD length = 2048;
    ASSERT_EQ(AssocQueryStringW(ASSOCF_NONE, ASSOCSTR_COMMAND, c.scheme, L"open", seen, &length), S_OK);
    ASSERT_EQ(std::wstring(seen), command);

    auto opened = opener->open(c.url);
    EXPECT_TRUE(opened.ok()) << opened.error();
    // The handler is another process: wait for what it wrote.
    std::string written;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // echo ends its line with a line break, so finding one means the whole address has been
    // written. A file that does not exist yet reads as empty and the loop tries again.
    while (written.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::ifstream file(std::filesystem::path(out), std::ios::binary);
      written.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    EXPECT_NE(written.find(c.url), std::string::npos) << written;
    DeleteFileW(out.c_str());
  }
}

}  // namespace
}  // namespace tolva::platform
