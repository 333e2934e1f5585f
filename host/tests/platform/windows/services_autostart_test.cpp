// Windows platform test (under Wine): the Run-key autostart against the real registry of
// the test's own prefix, read and planted beside it with the raw registry API.
#include "platform/windows/run_key_autostart.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolva::platform {
namespace {

// The blanks in the path matter: unquoted, such a command line can be split at them. The tests
// only write and compare this path and never start it.
const std::wstring kProgram = L"C:\\Program Files\\Zenlark Test\\zenlark.exe";

struct RawValue {
  DWORD type = 0;
  std::wstring text;
};

// Reads past the class under test, so its own reading cannot hide a mistake in its writing. The
// size is in bytes and counts the stored terminator, so `text` normally ends in a NUL. A missing
// key or value, or one too long for the buffer, gives nullopt.
std::optional<RawValue> raw_run_value() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKeyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0;
  wchar_t buffer[1024] = {};
  DWORD size = sizeof(buffer) - sizeof(wchar_t);
  const LSTATUS status = RegQueryValueExW(key, kRunValueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return RawValue{type, std::wstring(buffer, size / sizeof(wchar_t))};
}

// Creates the key if it is missing. Both registry paths use the same value name, which ties an
// approval mark to its Run value.
void plant(const wchar_t* path, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, kRunValueName, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(key);
}

void plant_text(DWORD type, const std::wstring& text) {
  // Registry sizes are in bytes and include the terminator, so an empty text is stored as 2 bytes.
  plant(kRunKeyPath, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void plant_approval(std::vector<BYTE> mark) {
  plant(kStartupApprovedPath, REG_BINARY, mark.data(), static_cast<DWORD>(mark.size()));
}

class Autostart : public ::testing::Test {
 protected:
  // Clears both values before and, through TearDown, after each test, so no test sees another's
  // state and no entry stays behind. Deleting a missing value only returns an error, which is
  // ignored.
  void SetUp() override {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKeyPath, kRunValueName);
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kStartupApprovedPath, kRunValueName);
  }
  void TearDown() override { SetUp(); }

  // A failed query is recorded as a test failure and then reads as off; the ok() check keeps the
  // result from being dereferenced.
  bool enabled() {
    auto r = autostart_.is_enabled();
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() && *r;
  }

  RunKeyAutostart autostart_{kProgram};
};

TEST_F(Autostart, EnableWritesTheQuotedPathAndDisableRemovesIt) {
  EXPECT_FALSE(enabled());
  auto on = autostart_.enable();
  ASSERT_TRUE(on.ok()) << on.error();
  auto value = raw_run_value();
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ));
  // The NUL is appended as a counted string because a literal would lose it; the comparison thus
  // also proves that the terminator was stored.
  EXPECT_EQ(value->text, std::wstring(L"\"") + kProgram + L"\"" + std::wstring(1, L'\0'));
  EXPECT_TRUE(enabled());

  ASSERT_TRUE(autostart_.enable().ok());  // again: the same single value
  EXPECT_TRUE(enabled());

  auto off = autostart_.disable();
  ASSERT_TRUE(off.ok()) << off.error();
  EXPECT_FALSE(raw_run_value().has_value());
  EXPECT_FALSE(enabled());
  EXPECT_TRUE(autostart_.disable().ok());  // nothing there: still fine
}

TEST_F(Autostart, ByDefaultTheValueStartsThisVeryProgram) {
  // Without an argument the path is that of the running executable, here the test program, which
  // is why `autostart_` with kProgram must read the same value as off.
  RunKeyAutostart own;
  ASSERT_TRUE(own.enable().ok());
  wchar_t path[MAX_PATH] = {};
  ASSERT_NE(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  auto value = raw_run_value();
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->text, std::wstring(L"\"") + path + L"\"" + std::wstring(1, L'\0'));
  auto on = own.is_enabled();
  ASSERT_TRUE(on.ok()) << on.error();
  EXPECT_TRUE(*on);
  EXPECT_FALSE(enabled());  // another program's view: not its path
}

TEST_F(Autostart, OnlyAValueThatStartsThisProgramAloneCountsAsOn) {
  struct Case {
    const char* what;
    DWORD type;
    std::wstring text;
    bool on;
  };
  // Quotes, letter case and outer blanks do not change what is started, so these count as on. An
  // extra argument or another folder with the same file name does.
  const std::vector<Case> cases = {
      {"quoted", REG_SZ, L"\"" + kProgram + L"\"", true},
      {"bare path", REG_SZ, kProgram, true},
      {"other letter case, blanks around", REG_SZ, L"  \"C:\\PROGRAM FILES\\zenlark test\\ZENLARK.EXE\" ", true},
      {"with an argument", REG_SZ, L"\"" + kProgram + L"\" --hidden", false},
      {"another program", REG_SZ, L"\"C:\\Program Files\\Other\\zenlark.exe\"", false},
      {"a quote left open", REG_SZ, L"\"" + kProgram, false},
      {"empty", REG_SZ, L"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    plant_text(c.type, c.text);
    EXPECT_EQ(enabled(), c.on);
  }
}

TEST_F(Autostart, ValuesOfOtherShapesAreReadTheWayWindowsStartsThem) {
  // An expandable string is expanded before it is run.
  SetEnvironmentVariableW(L"ZENLARK_TEST_DIR", L"C:\\Program Files\\Zenlark Test");
  // Expands to the quoted kProgram, so it must compare equal only after expansion.
  plant_text(REG_EXPAND_SZ, L"\"%ZENLARK_TEST_DIR%\\zenlark.exe\"");
  EXPECT_TRUE(enabled());
  // A number under our name is nothing Windows can start.
  const DWORD number = 1;
  plant(kRunKeyPath, REG_DWORD, &number, sizeof(number));
  EXPECT_FALSE(enabled());
  // enable() has to replace a value of another type, not just add a missing one.
  ASSERT_TRUE(autostart_.enable().ok());
  EXPECT_TRUE(enabled());
}

TEST_F(Autostart, SwitchedOffInTaskManagerIsOffUntilEnabledAgain) {
  ASSERT_TRUE(autostart_.enable().ok());
  // The Run value stays in place throughout; only the mark in the second key changes. A first byte
  // of 03 must read as off and 02 as on, whatever the later bytes hold.
  plant_approval({0x03, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x20, 0x30, 0x40});
  EXPECT_FALSE(enabled());
  plant_approval({0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_TRUE(enabled());
  plant_approval({0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // Rewriting the Run value alone would not be enough here: the mark still says off, so enable()
  // must deal with it too.
  ASSERT_TRUE(autostart_.enable().ok());
  EXPECT_TRUE(enabled());
}

}  // namespace
}  // namespace tolva::platform
