// Small desktop services: default-browser opener, plain-text clipboard and
// start-at-log-on registration.
#pragma once

#include <optional>
#include <string>

#include "lib/result.h"

namespace tolva::platform {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Hands an already validated address to the desktop's default handler. A failure's
  // text is the reason alone (a sentence); the caller says what could not be opened.
  virtual Result<void> open(const std::string& url) = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual Result<void> write_text(const std::string& text) = 0;
  virtual Result<std::optional<std::string>> read_text() = 0;
};

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<void> enable() = 0;
  virtual Result<void> disable() = 0;
  virtual Result<bool> is_enabled() = 0;
};

}  // namespace tolva::platform
