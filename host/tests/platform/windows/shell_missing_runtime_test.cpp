// zenlark.exe where no WebView2 Runtime is installed (Wine): it shows a message naming
// the missing runtime and where to get it, ends with a non-zero code once the message is
// dismissed, and leaves nothing behind in the user's files, the registry or its folder.
// The program is given by ZENLARK_EXE; the SDK's loader by WEBVIEW2_LOADER_DLL.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A path from the environment; a Unix one (from the build) through Wine's Z: drive.
fs::path path_from_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return {};
  std::string text = value;
  if (text.front() == '/') text = "Z:" + text;
  for (auto& c : text)
    if (c == '/') c = '\\';
  return fs::path(text);
}

std::wstring env_folder(const wchar_t* name) {
  wchar_t value[MAX_PATH]{};
  const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
  return std::wstring(value, length);
}

// Every file and folder under `root`: its path, size and last write time. Links to
// elsewhere (Wine links some profile folders to the Unix home folder) are listed, not
// followed.
void list_files(const fs::path& root, std::map<std::wstring, std::wstring>& out) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    const DWORD attributes = GetFileAttributesW(it->path().c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      it.disable_recursion_pending();
      out[it->path().wstring()] = L"(link)";
      continue;
    }
    std::error_code ignored;
    const auto size = it->is_regular_file(ignored) ? it->file_size(ignored) : 0;
    const auto time = fs::last_write_time(it->path(), ignored).time_since_epoch().count();
    out[it->path().wstring()] = std::to_wstring(size) + L"@" + std::to_wstring(time);
  }
}

// Every key and value under `key`, with the values' data.
void list_registry(HKEY key, const std::wstring& path, std::map<std::wstring, std::wstring>& out) {
  out[path] = L"(key)";
  for (DWORD i = 0;; ++i) {
    wchar_t name[16384];
    DWORD name_length = 16384, type = 0, data_length = 0;
    if (RegEnumValueW(key, i, name, &name_length, nullptr, &type, nullptr, &data_length) != ERROR_SUCCESS) break;
    std::vector<BYTE> data(data_length + 2);
    name_length = 16384;
    RegEnumValueW(key, i, name, &name_length, nullptr, &type, data.data(), &data_length);
    out[path + L"|" + name] = std::to_wstring(type) + L":" + std::wstring(data.begin(), data.begin() + data_length);
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD name_length = 256;
    if (RegEnumKeyExW(key, i, name, &name_length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    // Wine keeps its own state there (its font cache writes HKCU\Software\Wine\Fonts on
    // a program's first use of fonts); a real Windows has no such key.
    if (path + L"\\" + name == L"HKCU\\Software\\Wine") continue;
    HKEY child;
    if (RegOpenKeyExW(key, name, 0, KEY_READ, &child) != ERROR_SUCCESS) continue;
    list_registry(child, path + L"\\" + name, out);
    RegCloseKey(child);
  }
}

struct Snapshot {
  std::map<std::wstring, std::wstring> files;
  std::map<std::wstring, std::wstring> registry;
};

Snapshot take_snapshot(const fs::path& program_folder) {
  Snapshot shot;
  list_files(env_folder(L"USERPROFILE"), shot.files);
  list_files(program_folder, shot.files);
  list_registry(HKEY_CURRENT_USER, L"HKCU", shot.registry);
  return shot;
}

// What changed between two listings, one line each.
std::vector<std::wstring> changes(const std::map<std::wstring, std::wstring>& before,
                                  const std::map<std::wstring, std::wstring>& after) {
  std::vector<std::wstring> out;
  for (const auto& [name, value] : after) {
    auto it = before.find(name);
    if (it == before.end())
      out.push_back(L"added " + name);
    else if (it->second != value)
      out.push_back(L"changed " + name);
  }
  for (const auto& [name, value] : before)
    if (!after.contains(name)) out.push_back(L"removed " + name);
  return out;
}

std::string narrow(const std::wstring& text) {
  return std::string(text.begin(), text.end());  // for failure messages only
}

struct Dialog {
  HWND window = nullptr;
  std::wstring title;
  std::wstring text;  // the static controls' texts
};

struct Search {
  DWORD process;
  HWND found = nullptr;
};

BOOL CALLBACK find_dialog(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t name[64]{};
  GetClassNameW(window, name, 64);
  if (owner == search->process && IsWindowVisible(window) && std::wstring(name) == L"#32770") {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK collect_text(HWND child, LPARAM data) {
  wchar_t name[64]{};
  GetClassNameW(child, name, 64);
  if (std::wstring(name) == L"Static") {
    wchar_t text[2048]{};
    GetWindowTextW(child, text, 2048);
    *reinterpret_cast<std::wstring*>(data) += text;
  }
  return TRUE;
}

// Runs the program, reads and dismisses its message, and gives its exit code.
DWORD run_and_dismiss(const fs::path& program, Dialog& dialog) {
  std::wstring command = L"\"" + program.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      program.parent_path().c_str(), &startup, &process)) {
    ADD_FAILURE() << "cannot start " << program.string() << ": error " << GetLastError();
    return 0;
  }
  // Bounded only against a hang: the message appears as soon as the program has looked.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  Search search{process.dwProcessId};
  while (!search.found && std::chrono::steady_clock::now() < give_up &&
         WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT)
    EnumWindows(find_dialog, reinterpret_cast<LPARAM>(&search));
  if (search.found) {
    dialog.window = search.found;
    wchar_t title[256]{};
    GetWindowTextW(search.found, title, 256);
    dialog.title = title;
    EnumChildWindows(search.found, collect_text, reinterpret_cast<LPARAM>(&dialog.text));
    PostMessageW(search.found, WM_COMMAND, IDOK, 0);
  }
  DWORD code = STILL_ACTIVE;
  if (WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0)
    GetExitCodeProcess(process.hProcess, &code);
  else
    TerminateProcess(process.hProcess, 99);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

struct Case {
  const char* name;
  bool with_loader;  // the SDK's WebView2Loader.dll beside the program
};

class MissingRuntimeTest : public ::testing::TestWithParam<Case> {};

TEST_P(MissingRuntimeTest, SaysWhatIsMissingAndLeavesNothingBehind) {
  const fs::path program = path_from_env("ZENLARK_EXE");
  ASSERT_FALSE(program.empty()) << "ZENLARK_EXE names the program under test";
  const fs::path loader = path_from_env("WEBVIEW2_LOADER_DLL");
  if (GetParam().with_loader && loader.empty()) GTEST_SKIP() << "WEBVIEW2_LOADER_DLL is not set";

  // The program runs from a folder of its own, so anything it writes there shows.
  const fs::path folder = fs::current_path() / (std::string("missing-runtime-") + GetParam().name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::copy_file(program, folder / "zenlark.exe");
  if (GetParam().with_loader) fs::copy_file(loader, folder / "WebView2Loader.dll");

  const Snapshot before = take_snapshot(folder);
  Dialog dialog;
  const DWORD code = run_and_dismiss(folder / "zenlark.exe", dialog);
  const Snapshot after = take_snapshot(folder);

  ASSERT_TRUE(dialog.window) << "no message was shown";
  EXPECT_EQ(dialog.title, L"Zenlark");
  EXPECT_NE(dialog.text.find(L"WebView2 Runtime"), std::wstring::npos) << narrow(dialog.text);
  EXPECT_NE(dialog.text.find(L"https://developer.microsoft.com/microsoft-edge/webview2/"), std::wstring::npos)
      << narrow(dialog.text);
  EXPECT_NE(code, 0u);
  EXPECT_NE(code, STILL_ACTIVE) << "the program did not end after its message";

  for (const auto& change : changes(before.files, after.files)) ADD_FAILURE() << narrow(change);
  for (const auto& change : changes(before.registry, after.registry)) ADD_FAILURE() << narrow(change);
  fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Loader, MissingRuntimeTest,
                         ::testing::Values(Case{"no-loader", false}, Case{"with-loader", true}),
                         [](const auto& info) { return std::string(info.param.with_loader ? "Present" : "Absent"); });

}  // namespace
