/*
 * Stores named text values as generic credentials of the Windows Credential Manager. The vault's
 * open() only checks the name and builds an entry, without asking whether a credential exists; the
 * entry's read(), write() and remove() then go to the system on every call and cache nothing.
 * Values are UTF-8 outside and UTF-16 in the stored blob, and malformed text is refused in both
 * directions instead of being altered. A missing credential is an ordinary answer (no value, or
 * false), while other system errors come back as failures.
 */
#include "platform/windows/credential_manager_vault.h"

// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "lib/utf8.h"
#include "platform/windows/wide_text.h"

namespace tolva::platform {
namespace {

// CredReadW returns one allocated block holding the structure, its strings and the blob; it has to
// go back through CredFree, not delete.
struct CredFreeDeleter {
  void operator()(CREDENTIALW* credential) const { CredFree(credential); }
};
using CredentialPtr = std::unique_ptr<CREDENTIALW, CredFreeDeleter>;

// The system's sentence as a reason fragment: the callers add their own framing.
std::string reason(DWORD code) {
  std::string text = system_error_text(code);
  // "Access is denied." becomes "Access is denied", so a caller can continue the sentence.
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// Accepts a high surrogate only with a low one right after it: D83D DE00 passes, while DE00 alone
// or a final D83D fails. Empty text is valid.
bool is_valid_utf16(std::wstring_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto unit = static_cast<char16_t>(text[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 == text.size()) return false;
      const auto low = static_cast<char16_t>(text[i + 1]);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

class CredentialManagerEntry final : public CredentialEntry {
 public:
  explicit CredentialManagerEntry(const std::string& name)
      : user_(to_wide(name)), target_(to_wide(credential_target_name(name))) {}

  Result<std::optional<std::string>> read() override {
    CREDENTIALW* raw = nullptr;
    if (!CredReadW(target_.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
      const DWORD error = GetLastError();
      if (error == ERROR_NOT_FOUND) return std::optional<std::string>{};
      return fail(reason(error));
    }
    const CredentialPtr credential(raw);
    const DWORD size = credential->CredentialBlobSize;
    // Must precede the copy: 5 bytes would give a 2-unit (4-byte) buffer and memcpy would write
    // past it.
    if (size % 2 != 0) return fail("the stored value is not whole UTF-16 code units");
    std::wstring value(size / 2, L'\0');
    // An empty blob may have a null pointer, so the copy is skipped; the result is an empty
    // string, distinct from no entry.
    if (size != 0) std::memcpy(value.data(), credential->CredentialBlob, size);
    if (!is_valid_utf16(value)) return fail("the stored value is not valid UTF-16 text");
    return std::optional<std::string>{from_wide(value)};
  }

  Result<void> write(const std::string& value) override {
    // Converting would replace broken bytes: the entry would not hold what was given.
    if (utf8_lossy(value) != value) return fail("the value is not valid UTF-8 text");
    std::wstring units = to_wide(value);
    // The limit counts code units, not characters: one outside the basic plane takes two, so 641
    // emoji of that kind are already too many.
    if (units.size() > kCredentialMaxUtf16Units) {
      return fail("the value is " + std::to_string(units.size()) + " UTF-16 code units long, more than the " +
                  std::to_string(kCredentialMaxUtf16Units) + " a credential can hold");
    }
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    // The structure only borrows these buffers, so they must stay alive and unchanged until
    // CredWriteW returns.
    credential.TargetName = target_.data();
    credential.UserName = user_.data();
    credential.CredentialBlobSize = static_cast<DWORD>(units.size() * sizeof(wchar_t));
    credential.CredentialBlob = units.empty() ? nullptr : reinterpret_cast<BYTE*>(units.data());
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    // Replaces an existing credential with the same target and type.
    if (!CredWriteW(&credential, 0)) return fail(reason(GetLastError()));
    return {};
  }

  Result<bool> remove() override {
    if (CredDeleteW(target_.c_str(), CRED_TYPE_GENERIC, 0)) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_NOT_FOUND) return false;
    return fail(reason(error));
  }

 private:
  std::wstring user_;
  std::wstring target_;
};

class CredentialManagerVault final : public CredentialVault {
 public:
  Result<std::unique_ptr<CredentialEntry>> open(const std::string& name) override {
    if (name.empty()) return fail("a credential needs a name");
    // Conversion replaces broken bytes, so two different broken names could otherwise end at the
    // same target.
    if (utf8_lossy(name) != name) return fail("the credential's name is not valid UTF-8 text");
    return std::unique_ptr<CredentialEntry>(std::make_unique<CredentialManagerEntry>(name));
  }
};

}  // namespace

// This text is the lookup key: changing its form makes credentials already stored unreachable.
std::string credential_target_name(const std::string& name) {
  return name + "." + kCredentialServiceName;
}

std::unique_ptr<CredentialVault> make_credential_manager_vault() {
  return std::make_unique<CredentialManagerVault>();
}

}  // namespace tolva::platform
