// The user's credential store: one text entry per name. Errors carry only the store's
// own reason; callers turn them into sentences.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lib/result.h"

namespace tolva::platform {

// One opened entry; closing it (destruction) keeps nothing open in the host.
class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;
  // nullopt when the store has no entry under the name; an error for any other failure,
  // a locked store included. May wait for the user (an unlock prompt): not on the main thread.
  virtual Result<std::optional<std::string>> read() = 0;
  // Creates or replaces the entry with exactly these bytes.
  virtual Result<void> write(const std::string& value) = 0;
  // true when an entry was removed, false when there was none.
  virtual Result<bool> remove() = 0;
};

class CredentialVault {
 public:
  virtual ~CredentialVault() = default;
  // Reaches the store for the entry `name`; fails when the store cannot be used at all.
  virtual Result<std::unique_ptr<CredentialEntry>> open(const std::string& name) = 0;
};

}  // namespace tolva::platform
