// The account server the user chose in the settings: its address is checked here, kept
// in a small file in the app's configuration folder, and weighed against the build's
// default and the environment's override.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/guarded.h"
#include "lib/result.h"

namespace tolva {

inline constexpr const char* kAccountServerFile = "account-server.json";

// The address as it is stored: "" for an empty text (the build's default), otherwise
// "https://host[:port]" lower-cased, without a trailing "/". Plain http only reaches
// this computer (127.0.0.0/8, [::1], localhost). Anything with a path, query, fragment
// or user info, another scheme, or a malformed name or port is refused with a sentence.
Result<std::string> normalize_account_server(std::string_view text);

// The saved address in `folder`, or nullopt when there is none. A file that cannot be
// read, is not the expected JSON or holds a refused address is logged and counts as
// none; the next save replaces it.
std::optional<std::string> read_account_server_file(const std::filesystem::path& folder);

// Writes the address (already normalized) to `folder`, creating the folder. The new
// file replaces the old one in one step: a reader sees the old file or the new one.
Result<void> write_account_server_file(const std::filesystem::path& folder, const std::string& address);

// The environment's override wins (tests and self-hosting set it for one run), then the
// address the user saved, then the build's default.
std::string effective_account_server(const std::optional<std::string>& environment, const std::string& saved,
                                     const std::string& build_default);

class AccountServer {
 public:
  // Reads the saved address from `folder` (empty: no folder known, nothing is saved).
  AccountServer(std::string build_default, std::optional<std::string> environment, std::filesystem::path folder);

  struct View {
    std::string effective;
    std::string saved;  // "" when none
  };
  // Both from one reading, so a save in between cannot split them.
  View view();
  std::string effective() { return view().effective; }
  std::string saved() { return view().saved; }
  const std::string& build_default() const { return build_default_; }
  bool overridden() const { return environment_.has_value(); }

  // Checks `text`, and when it differs from the saved address, stores it. When the
  // effective address changes, `before_switch` runs first and a failure of it stops the
  // save with nothing written. Returns the stored form. Saves run one at a time.
  Result<std::string> save(std::string_view text, const std::function<Result<void>()>& before_switch);

 private:
  const std::string build_default_;
  const std::optional<std::string> environment_;
  const std::filesystem::path folder_;
  Guarded<std::string> SAVED;  // read by the pages and the sign-in, written by a save
};

}  // namespace tolva
