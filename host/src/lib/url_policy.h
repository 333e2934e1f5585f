// Which addresses the `open_url` command may hand to the desktop's default handler.
// Portable: no OS headers.
#pragma once

#include <optional>
#include <string>

#include "lib/result.h"

namespace tolva {

// Succeeds only for a well-formed absolute http, https or mailto address (scheme
// compared case-insensitively; http and https need a host). A present `with`
// argument is always refused: the page may never choose a program to run.
Result<void> check_openable_url(const std::string& url, const std::optional<std::string>& with);

}  // namespace tolva
