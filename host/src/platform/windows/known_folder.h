// The user's known folders (Downloads, Profile, LocalAppData) by their ids.
#pragma once

#include <windows.h>

#include <shlobj.h>

#include <filesystem>

namespace tolva::platform::win32 {

// The folder's path, or empty when the system gives none.
std::filesystem::path known_folder(REFKNOWNFOLDERID id);

}  // namespace tolva::platform::win32
