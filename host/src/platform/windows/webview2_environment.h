// The options the WebView2 browser environment starts with.
#pragma once

#if TOLVA_HAVE_WEBVIEW2

#include <string>

#include "platform/windows/com_support.h"
#include "platform/windows/webview2_loader.h"

namespace tolva::platform::win32 {

// Extra command-line `arguments` for the browser; no language set; the oldest runtime
// version the page host works with.
ComPtr<ICoreWebView2EnvironmentOptions> environment_options(std::wstring arguments);

}  // namespace tolva::platform::win32

#endif
