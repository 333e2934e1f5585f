/*
 * Passes an address to the desktop's default handler once check_openable_url accepts it, and turns
 * a refusal from either into a Result error.
 */
#include "platform/linux/gio_url_opener.h"

#include <gio/gio.h>

#include <optional>

#include "lib/url_policy.h"

namespace tolva::platform {

Result<void> GioUrlOpener::open(const std::string& url) {
  if (auto allowed = check_openable_url(url, std::nullopt); !allowed) return Error{allowed.error()};
  g_autoptr(GError) error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string why = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    while (!why.empty() && (why.back() == '.' || why.back() == '\n' || why.back() == ' ')) why.pop_back();
    // The loop strips trailing periods, spaces and newlines first, so "Not supported" and "Not
    // supported.\n" both become "Not supported."
    return fail(why + ".");
  }
  return {};
}

std::unique_ptr<UrlOpener> make_gio_url_opener() {
  return std::make_unique<GioUrlOpener>();
}

}  // namespace tolva::platform
