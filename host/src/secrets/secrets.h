// The credential commands: a closed list of four names over the credential vault.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "platform/credential_vault.h"

namespace tolva::secrets {

// In this order; the refusal message lists them the same way.
inline constexpr std::array<std::string_view, 4> kAllowedNames = {"anthropicApiKey", "groqApiKey", "supadataApiKey",
                                                                  "tolvaSession"};

// The store holds at most 2,560 bytes of UTF-16, so this many code units of text.
inline constexpr std::size_t kMaxValueUtf16Units = 1280;

// Length of UTF-8 text in UTF-16 code units (a stray byte counts as one unit).
std::size_t utf16_length(std::string_view utf8);

// The value, or nullopt when nothing is stored under the name.
Result<std::optional<std::string>> get_secret(platform::CredentialVault& vault, const std::string& name);
// Stores the value as received; an empty value deletes the entry instead.
Result<void> set_secret(platform::CredentialVault& vault, const std::string& name, const std::string& value);
// Deleting a name that has no entry succeeds.
Result<void> delete_secret(platform::CredentialVault& vault, const std::string& name);

}  // namespace tolva::secrets
