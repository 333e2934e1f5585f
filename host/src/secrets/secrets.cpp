/*
 * Reads, stores and deletes credentials by name in a vault that the caller passes in. Each
 * operation first goes through open_entry, which checks the name against the fixed list and opens
 * the entry, then makes one call on that entry. Failures come back as results with a message
 * naming the secret, and no state is kept between calls.
 */
#include "secrets/secrets.h"

#include <algorithm>
#include <memory>

#include "lib/quoted_input.h"

namespace tolva::secrets {

namespace {

Result<void> check_name(const std::string& name) {
  if (std::find(kAllowedNames.begin(), kAllowedNames.end(), name) != kAllowedNames.end()) return {};
  std::string message = "Unknown secret name '" + quoted_input(name) + "' (allowed: ";
  for (std::size_t i = 0; i < kAllowedNames.size(); ++i) {
    if (i > 0) message += ", ";
    message += kAllowedNames[i];
  }
  return fail(message + ")");
}

// The name is checked first, so one outside the list never reaches the vault. Errors leave here
// fully worded, which is why callers pass them on unchanged.
Result<std::unique_ptr<platform::CredentialEntry>> open_entry(platform::CredentialVault& vault,
                                                              const std::string& name) {
  if (auto allowed = check_name(name); !allowed) return Error{allowed.error()};
  auto entry = vault.open(name);
  if (!entry) return fail("Could not open credential store for '" + name + "': " + entry.error());
  return std::move(*entry);
}

}  // namespace

// Counts from lead bytes alone, without validating: C3 A9 gives 1, F0 9F 98 80 gives 2.
std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;  // every byte that starts a character
    if (byte >= 0xF0) ++units;           // four-byte forms need a surrogate pair
  }
  return units;
}

Result<std::optional<std::string>> get_secret(platform::CredentialVault& vault, const std::string& name) {
  auto entry = open_entry(vault, name);
  if (!entry) return Error{entry.error()};
  auto value = (*entry)->read();
  if (!value) return fail("Failed to read secret '" + name + "': " + value.error());
  return std::move(*value);
}

Result<void> set_secret(platform::CredentialVault& vault, const std::string& name, const std::string& value) {
  // Deletion does its own name check, so an unknown name is still refused here.
  if (value.empty()) return delete_secret(vault, name);
  auto entry = open_entry(vault, name);
  if (!entry) return Error{entry.error()};
  // Refused before writing, so the stored value stays as it was.
  if (const auto units = utf16_length(value); units > kMaxValueUtf16Units) {
    return fail("Failed to store secret '" + name + "': the value is " + std::to_string(units) +
                " UTF-16 code units long, more than the " + std::to_string(kMaxValueUtf16Units) +
                " the credential store can hold");
  }
  if (auto written = (*entry)->write(value); !written) {
    return fail("Failed to store secret '" + name + "': " + written.error());
  }
  return {};
}

// Every error from remove() is reported, so success for an absent entry depends on the vault not
// treating it as one.
Result<void> delete_secret(platform::CredentialVault& vault, const std::string& name) {
  auto entry = open_entry(vault, name);
  if (!entry) return Error{entry.error()};
  if (auto removed = (*entry)->remove(); !removed) {
    return fail("Failed to delete secret '" + name + "': " + removed.error());
  }
  return {};
}

}  // namespace tolva::secrets
