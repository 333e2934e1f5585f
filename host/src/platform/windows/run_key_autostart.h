// Autostart as a value of the current user's Run key,
// HKCU\Software\Microsoft\Windows\CurrentVersion\Run, holding the quoted executable path.
// A start the user switched off in Task Manager (Explorer's StartupApproved\Run mark)
// counts as off, and enable() clears that mark.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/desktop_services.h"

namespace tolva::platform {

inline constexpr const wchar_t* kRunKeyPath = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const wchar_t* kStartupApprovedPath =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
inline constexpr const wchar_t* kRunValueName = L"Zenlark";

class RunKeyAutostart final : public Autostart {
 public:
  // `executable` is the program the value starts; by default this process's own file.
  explicit RunKeyAutostart(std::optional<std::wstring> executable = std::nullopt);

  Result<void> enable() override;
  // Removes the value; succeeds when there is none.
  Result<void> disable() override;
  // True when the value starts our executable (compared without regard to case) with no
  // arguments and the user has not switched it off.
  Result<bool> is_enabled() override;

 private:
  Result<std::wstring> executable() const;

  std::optional<std::wstring> executable_;
};

std::unique_ptr<Autostart> make_run_key_autostart();

// A command line for `program` with no arguments: the path in double quotes.
std::wstring run_command(const std::wstring& program);

// Whether a Run value's command line starts `program` with no arguments: the path quoted
// or bare, surrounding blanks ignored, letters compared without regard to case.
bool runs_program_alone(const std::wstring& command, const std::wstring& program);

}  // namespace tolva::platform
