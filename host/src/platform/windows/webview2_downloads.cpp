#include "platform/windows/webview2_downloads.h"

#if TOLVA_HAVE_WEBVIEW2

#include <optional>
#include <string>

#include "downloads/download_names.h"
#include "lib/logging.h"
#include "platform/windows/com_support.h"
#include "platform/windows/known_folder.h"

namespace tolva::platform::win32 {

namespace {

constexpr const char* kDownloadLog = "tolva_lib::downloads";

std::filesystem::path user_downloads_folder() {
  const auto configured = known_folder(FOLDERID_Downloads);
  return downloads::downloads_folder(
      configured.empty() ? std::nullopt : std::optional<std::string>(configured.string()),
      known_folder(FOLDERID_Profile).string());
}

}  // namespace

void PageDownloads::start(ICoreWebView2DownloadStartingEventArgs* args) {
  LPWSTR raw = nullptr;
  args->get_ResultFilePath(&raw);
  const std::filesystem::path offered(to_wide(take_string(raw)));
  auto chosen = downloads::choose_destination(user_downloads_folder(), offered.filename().string(), reserved_);
  if (!chosen) {
    log_target(kDownloadLog)->error("download not saved: {}", chosen.error());
    args->put_Cancel(TRUE);
    return;
  }
  const std::filesystem::path destination = *chosen;
  args->put_ResultFilePath(destination.wstring().c_str());
  args->put_Handled(TRUE);  // saved without the browser's download panel
  reserved_.insert(destination);
  ComPtr<ICoreWebView2DownloadOperation> operation;
  if (FAILED(args->get_DownloadOperation(operation.put())) || !operation) return;
  std::weak_ptr<PageDownloads> weak = weak_from_this();
  EventRegistrationToken token{};
  operation->add_StateChanged(
      make_handler<ICoreWebView2StateChangedEventHandler, ICoreWebView2DownloadOperation*,
                   IUnknown*>([weak, destination](ICoreWebView2DownloadOperation* sender, IUnknown*) {
        COREWEBVIEW2_DOWNLOAD_STATE state{};
        sender->get_State(&state);
        if (state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return S_OK;
        if (auto downloads = weak.lock()) downloads->reserved_.erase(destination);
        if (state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED)
          log_target(kDownloadLog)->info("download saved to {}", destination.string());
        else
          log_target(kDownloadLog)->warn("download failed: {}", destination.string());
        return S_OK;
      }).get(),
      &token);
}

}  // namespace tolva::platform::win32

#endif
