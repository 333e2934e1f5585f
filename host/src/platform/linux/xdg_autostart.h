// Autostart as an XDG autostart entry for the current user:
// $XDG_CONFIG_HOME/autostart/com.tolva.app.desktop (default ~/.config/autostart/).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_services.h"

namespace tolva::platform {

class XdgAutostart final : public Autostart {
 public:
  // `executable` is the program the entry starts; by default this process's own file
  // (/proc/self/exe). The entry's folder is read from the environment at each call.
  explicit XdgAutostart(std::optional<std::filesystem::path> executable = std::nullopt);

  // Writes the entry atomically (temporary file + rename), creating folders as needed.
  Result<void> enable() override;
  // Removes the entry; succeeds when there is none.
  Result<void> disable() override;
  // True when the entry exists, starts our executable with no arguments and is not
  // hidden (Hidden=true) or switched off (X-GNOME-Autostart-enabled=false).
  Result<bool> is_enabled() override;

  static Result<std::filesystem::path> entry_path();

 private:
  Result<std::string> executable() const;

  std::optional<std::filesystem::path> executable_;
};

std::unique_ptr<Autostart> make_xdg_autostart();

// The user's configuration folder by the XDG rules: $XDG_CONFIG_HOME when it is an
// absolute path, else ~/.config.
Result<std::filesystem::path> xdg_config_home();

// The file a running program's exe link (/proc/<pid>/exe) stands for. After the file
// was replaced (a package upgrade) that is the replacement at the same path.
Result<std::string> running_program_path(const std::filesystem::path& exe_link);

// The value of an Exec key that runs `program` with no arguments: quoted per the
// Desktop Entry specification when needed, "%" doubled, then escaped as a key-file string.
std::string desktop_exec_value(const std::string& program);

// The reverse: the arguments an Exec value stands for (key-file unescaping, "%%", quoting);
// nullopt when the quoting is malformed. Field codes other than "%%" are kept as they are.
std::optional<std::vector<std::string>> parse_desktop_exec_value(const std::string& value);

}  // namespace tolva::platform
