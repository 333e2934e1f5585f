#include "platform/windows/webview2_loader.h"

#include <cstdio>
#include <filesystem>

#include "platform/windows/win32_shell_text.h"

namespace tolva::platform::win32 {

#if TOLVA_HAVE_WEBVIEW2

namespace {

std::filesystem::path executable_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return std::filesystem::path(path).parent_path();
}

std::string hresult_text(HRESULT code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
  return text;
}

}  // namespace

// Through the generic function type, which converts to any other without a warning.
template <typename F>
F procedure(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

Result<std::shared_ptr<WebView2Loader>> WebView2Loader::open() {
  const auto path = executable_folder() / L"WebView2Loader.dll";
  // By full path only: never a same-named library from elsewhere on the search path.
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) return fail("WebView2Loader.dll is missing beside the program.");
  auto loader = std::make_shared<WebView2Loader>();
  loader->module_.reset(module);
  loader->create_environment_ = procedure<CreateEnvironment>(module, "CreateCoreWebView2EnvironmentWithOptions");
  loader->runtime_version_ = procedure<RuntimeVersion>(module, "GetAvailableCoreWebView2BrowserVersionString");
  if (!loader->create_environment_ || !loader->runtime_version_)
    return fail("WebView2Loader.dll beside the program is not a WebView2 loader.");
  return loader;
}

Result<std::string> WebView2Loader::runtime_version() const {
  LPWSTR version = nullptr;
  const HRESULT result = runtime_version_(nullptr, &version);
  std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> owned(version, CoTaskMemFree);
  if (FAILED(result) || !version) return fail("No WebView2 Runtime is installed (" + hresult_text(result) + ").");
  return to_utf8(version);
}

HRESULT WebView2Loader::create_environment(const std::wstring& user_data_folder,
                                           ICoreWebView2EnvironmentOptions* options,
                                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const {
  return create_environment_(nullptr, user_data_folder.c_str(), options, handler);
}

#endif

std::wstring missing_runtime_message(const std::string& reason) {
  return L"Zenlark needs the Microsoft Edge WebView2 Runtime, which could not be used on this computer.\n\n" +
         to_wide(reason) +
         L"\n\nGet the WebView2 Runtime from https://developer.microsoft.com/microsoft-edge/webview2/ "
         L"and start Zenlark again.";
}

std::shared_ptr<WebView2Loader> require_webview2_runtime() {
#if TOLVA_HAVE_WEBVIEW2
  auto loader = WebView2Loader::open();
  auto runtime = loader ? (*loader)->runtime_version() : Result<std::string>(Error{loader.error()});
  if (runtime) return *loader;
  const std::string reason = runtime.error();
#else
  const std::string reason = "This copy of Zenlark was built without the WebView2 SDK and cannot show its windows.";
#endif
  MessageBoxW(nullptr, missing_runtime_message(reason).c_str(), L"Zenlark", MB_OK | MB_ICONERROR);
  return nullptr;
}

}  // namespace tolva::platform::win32
