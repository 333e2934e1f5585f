// CredentialVault over the freedesktop Secret Service (libsecret, synchronous calls).
// A call may wait for the user at an unlock prompt, so callers keep it off the GTK
// thread. A keyring that stays locked is a failure ("the keyring is locked"), never
// an absent entry.
// Entries: attributes service "com.tolva.app" and account = the name, label
// "<name>.com.tolva.app", in the default collection, value stored as UTF-8 text.
#pragma once

#include <memory>
#include <string>

#include "platform/credential_vault.h"

namespace tolva::platform {

inline constexpr const char* kSecretServiceName = "com.tolva.app";
// Schema name stored with each item (attribute xdg:schema).
inline constexpr const char* kSecretSchemaName = "com.tolva.app.Credential";

class SecretServiceVault final : public CredentialVault {
 public:
  Result<std::unique_ptr<CredentialEntry>> open(const std::string& name) override;
};

std::unique_ptr<CredentialVault> make_secret_service_vault();

}  // namespace tolva::platform
