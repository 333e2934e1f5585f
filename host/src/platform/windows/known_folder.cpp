/*
 * Asks the shell for a known folder and copies the answer into a path of its own.
 */
#include "platform/windows/known_folder.h"

#include <memory>

#include "platform/windows/com_support.h"

namespace tolva::platform::win32 {

std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &path);
  // Taken over before the check, because the buffer must be freed even when the call fails.
  std::unique_ptr<wchar_t, CoTaskMemDelete> owned(path);
  if (FAILED(result) || !path) return {};
  return std::filesystem::path(path);
}

}  // namespace tolva::platform::win32
