// The WebView2 page host: one web view per shell window, its pages served from the
// embedded files under the app's own origin with the content security policy, the
// bridge over postMessage (one answer per call), scripts run in call order, and
// downloads saved to the user's Downloads folder without overwriting.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/windows/webview2_loader.h"
#include "platform/windows/win32_shell.h"

namespace tolva::platform::win32 {

// The web views' data folder: %LOCALAPPDATA%\com.tolva.app\EBWebView.
std::filesystem::path default_web_data_folder();

// Builds the pages' host for Win32Shell; the web views keep their data in
// `user_data_folder`.
WindowPagesFactory webview2_pages(std::shared_ptr<WebView2Loader> loader, std::filesystem::path user_data_folder);

}  // namespace tolva::platform::win32
