// CredentialVault over the freedesktop Secret Service (libsecret, synchronous calls).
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
