// The WebView2 loader (WebView2Loader.dll beside the executable), loaded at run time:
// finds the installed WebView2 Runtime and starts its browser environment.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <type_traits>

#include "lib/result.h"
#if TOLVA_HAVE_WEBVIEW2
#include "platform/windows/webview2_iids.h"
#endif

namespace tolva::platform::win32 {

#if TOLVA_HAVE_WEBVIEW2
class WebView2Loader {
 public:
  // Loads the loader from the executable's own folder.
  static Result<std::shared_ptr<WebView2Loader>> open();

  // The installed runtime's version, or why there is none.
  Result<std::string> runtime_version() const;
  HRESULT create_environment(const std::wstring& user_data_folder, ICoreWebView2EnvironmentOptions* options,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const;

 private:
  struct FreeModule {
    void operator()(HMODULE module) const { FreeLibrary(module); }
  };
  using CreateEnvironment = decltype(&CreateCoreWebView2EnvironmentWithOptions);
  using RuntimeVersion = decltype(&GetAvailableCoreWebView2BrowserVersionString);

  std::unique_ptr<std::remove_pointer_t<HMODULE>, FreeModule> module_;
  CreateEnvironment create_environment_ = nullptr;
  RuntimeVersion runtime_version_ = nullptr;
};
#else
// Built without the WebView2 SDK: there is no loader, and the program says so.
class WebView2Loader;
#endif

// The sentence shown when the runtime cannot be used: names it and where to get it.
std::wstring missing_runtime_message(const std::string& reason);

// The loader, when an installed runtime can be used. Otherwise tells the user (a
// message box naming the missing WebView2 Runtime and where to get it) and gives none;
// nothing is written anywhere either way.
std::shared_ptr<WebView2Loader> require_webview2_runtime();

}  // namespace tolva::platform::win32
