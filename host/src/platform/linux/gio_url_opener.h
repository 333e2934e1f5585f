// UrlOpener over GIO: the desktop's default handler for the address's scheme.
#pragma once

#include <memory>
#include <string>

#include "platform/desktop_services.h"

namespace tolva::platform {

class GioUrlOpener final : public UrlOpener {
 public:
  // Checks the address again (http, https, mailto only) before handing it over.
  Result<void> open(const std::string& url) override;
};

std::unique_ptr<UrlOpener> make_gio_url_opener();

}  // namespace tolva::platform
