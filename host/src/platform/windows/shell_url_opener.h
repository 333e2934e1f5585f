// UrlOpener through the shell's default handler for the address's scheme. Only the
// addresses the url policy admits (http, https, mailto) are handed on.
#pragma once

#include <memory>

#include "platform/desktop_services.h"

namespace tolva::platform {

std::unique_ptr<UrlOpener> make_shell_url_opener();

}  // namespace tolva::platform
