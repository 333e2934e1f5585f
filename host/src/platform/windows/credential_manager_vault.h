// CredentialVault over the Windows Credential Manager of the logged-on user. Each entry is
// one generic credential: target "<name>.com.tolva.app", user name <name>, the value as
// UTF-16LE code units without a terminating zero, enterprise persistence (it roams with
// the profile). A missing credential is "no entry"; every other failure carries the
// system's reason.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/credential_vault.h"

namespace tolva::platform {

inline constexpr const char* kCredentialServiceName = "com.tolva.app";
// The Credential Manager's blob holds at most 2,560 bytes.
inline constexpr std::size_t kCredentialMaxUtf16Units = 1280;

// "anthropicApiKey" -> "anthropicApiKey.com.tolva.app".
std::string credential_target_name(const std::string& name);

std::unique_ptr<CredentialVault> make_credential_manager_vault();

}  // namespace tolva::platform
