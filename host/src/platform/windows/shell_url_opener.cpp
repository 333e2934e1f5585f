#include "platform/windows/shell_url_opener.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <optional>
#include <string>

#include "lib/url_policy.h"
#include "platform/windows/wide_text.h"

namespace tolva::platform {
namespace {

class ShellUrlOpener final : public UrlOpener {
 public:
  Result<void> open(const std::string& url) override {
    if (auto allowed = check_openable_url(url, std::nullopt); !allowed) return Error{allowed.error()};
    const std::wstring address = to_wide(url);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // No error dialog of the shell's own (the caller reports the failure), and a failure
    // is known before returning.
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = address.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
      const DWORD error = GetLastError();
      if (error == ERROR_NO_ASSOCIATION) return fail("No program is set to open this kind of address.");
      return fail(system_error_text(error));
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<UrlOpener> make_shell_url_opener() {
  return std::make_unique<ShellUrlOpener>();
}

}  // namespace tolva::platform
