/*
 * Switches the program's start at log-on by writing, deleting and reading back registry values of
 * the current user. Turning it on writes the quoted program path and then deletes Explorer's mark;
 * the check goes the other way, first asking whether the value starts this program alone and then
 * whether the mark forbids it. Nothing is cached between calls, so changes made by other programs
 * are seen at the next check.
 */
#include "platform/windows/run_key_autostart.h"

#include <windows.h>

#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/windows/wide_text.h"

namespace tolva::platform {
namespace {

constexpr const char* kEnableFailed = "Couldn't turn on start at log-on: ";
constexpr const char* kDisableFailed = "Couldn't turn off start at log-on: ";
constexpr const char* kCheckFailed = "Couldn't check whether start at log-on is on: ";

struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

std::wstring_view trim(std::wstring_view text) {
  while (!text.empty() && (text.front() == L' ' || text.front() == L'\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == L' ' || text.back() == L'\t')) text.remove_suffix(1);
  return text;
}

bool same_path(std::wstring_view a, std::wstring_view b) {
  if (a.size() > 0x7FFFFFFF || b.size() > 0x7FFFFFFF) return false;
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// A value's data when it has one of the `allowed` types (a REG_EXPAND_SZ is expanded and
// passes as REG_SZ); nullopt when there is no such value or it has another type, which
// is not one this program wrote.
Result<std::optional<std::vector<BYTE>>> read_value(HKEY root, const wchar_t* path, const wchar_t* name,
                                                    DWORD allowed) {
  DWORD size = 0;
  LSTATUS status = RegGetValueW(root, path, name, allowed, nullptr, nullptr, &size);
  // The status tested at the top comes from the size query in the first pass and from the previous
  // read afterwards. If the value grows from 40 to 60 bytes before the read, the next pass
  // allocates 60; after four such reads the function gives up with the last status.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_UNSUPPORTED_TYPE) return std::optional<std::vector<BYTE>>{};
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return fail(system_error_text(status));
    std::vector<BYTE> data(size);
    status = RegGetValueW(root, path, name, allowed, nullptr, data.empty() ? nullptr : data.data(), &size);
    if (status == ERROR_SUCCESS) {
      // The bytes really read can be fewer than the buffer holds, for instance when the value
      // became shorter after the size query.
      data.resize(size);
      return std::optional<std::vector<BYTE>>{std::move(data)};
    }
    // ERROR_MORE_DATA: the value grew in between; `size` is the new size.
  }
  return fail(system_error_text(status));
}

std::wstring as_text(const std::vector<BYTE>& data) {
  // An odd last byte is dropped: 7 bytes give 3 characters.
  std::wstring text(data.size() / sizeof(wchar_t), L'\0');
  std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

}  // namespace

RunKeyAutostart::RunKeyAutostart(std::optional<std::wstring> executable) : executable_(std::move(executable)) {}

Result<std::wstring> RunKeyAutostart::executable() const {
  if (executable_) return *executable_;
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return fail("this program's own file is unknown: " + system_error_text(GetLastError()));
    // A truncated path fills the whole buffer and returns its size, so only a smaller length
    // proves that it fitted. The buffer doubles from 260 to 520 and so on up to 33280, where the
    // limit above ends the loop.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    if (path.size() >= 32768) return fail("this program's own path is too long.");
    path.resize(path.size() * 2);
  }
}

Result<void> RunKeyAutostart::enable() {
  auto program = executable();
  if (!program) return fail(kEnableFailed + program.error());
  HKEY raw = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                   nullptr, &raw, nullptr);
  if (status != ERROR_SUCCESS) return fail(kEnableFailed + system_error_text(status));
  const UniqueKey key(raw);
  const std::wstring command = run_command(*program);
  // The size is in bytes and includes the terminating null: a quoted path of 10 characters is
  // stored as 22 bytes.
  status = RegSetValueExW(key.get(), kRunValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                          static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) return fail(kEnableFailed + system_error_text(status));
  // A mark left from switching it off in Task Manager would keep it off.
  status = RegDeleteKeyValueW(HKEY_CURRENT_USER, kStartupApprovedPath, kRunValueName);
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    return fail(kEnableFailed + system_error_text(status));
  }
  return {};
}

Result<void> RunKeyAutostart::disable() {
  // The StartupApproved mark is left alone; is_enabled() answers false at the missing value before
  // it looks at the mark.
  const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKeyPath, kRunValueName);
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    return fail(kDisableFailed + system_error_text(status));
  }
  return {};
}

Result<bool> RunKeyAutostart::is_enabled() {
  auto value = read_value(HKEY_CURRENT_USER, kRunKeyPath, kRunValueName, RRF_RT_REG_SZ);
  if (!value) return fail(kCheckFailed + value.error());
  if (!*value) return false;
  auto program = executable();
  if (!program) return fail(kCheckFailed + program.error());
  if (!runs_program_alone(as_text(**value), *program)) return false;
  // Explorer's mark: the first byte is odd when the user switched the start off.
  auto approved = read_value(HKEY_CURRENT_USER, kStartupApprovedPath, kRunValueName, RRF_RT_REG_BINARY);
  if (!approved) return fail(kCheckFailed + approved.error());
  // A missing or empty mark does not count as switched off. A first byte of 2 leaves the start on,
  // 3 turns it off.
  if (*approved && !(*approved)->empty() && ((**approved)[0] & 1) != 0) return false;
  return true;
}

std::unique_ptr<Autostart> make_run_key_autostart() {
  return std::make_unique<RunKeyAutostart>();
}

std::wstring run_command(const std::wstring& program) {
  // Without the quotes, a path with spaces could be split at a space. No escaping is needed, as
  // Windows file names cannot contain a double quote.
  return L"\"" + program + L"\"";
}

bool runs_program_alone(const std::wstring& command, const std::wstring& program) {
  std::wstring_view text = trim(command);
  // The length test keeps a lone quote from counting as both the opening and the closing one.
  // Arguments fail in two ways: "C:\a.exe" -x does not end in a quote and so differs from the path
  // as it stands, while "C:\a.exe" "x" is stripped at both ends and still has quotes inside.
  if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"') {
    text = text.substr(1, text.size() - 2);
    if (text.find(L'"') != std::wstring_view::npos) return false;
  }
  return same_path(text, program);
}

}  // namespace tolva::platform
