// Downloads from the pages, saved to the user's Downloads folder without the browser's
// download panel and without overwriting: a name that no file nor another download under
// way has.
#pragma once

#if TOLVA_HAVE_WEBVIEW2

#include <filesystem>
#include <memory>
#include <set>

#include "platform/windows/webview2_loader.h"

namespace tolva::platform::win32 {

class PageDownloads : public std::enable_shared_from_this<PageDownloads> {
 public:
  // A page's download is starting: gives it its file, or cancels it when there is none.
  void start(ICoreWebView2DownloadStartingEventArgs* args);

 private:
  // Destinations of downloads under way: their files may not exist yet.
  std::set<std::filesystem::path> reserved_;
};

}  // namespace tolva::platform::win32

#endif
