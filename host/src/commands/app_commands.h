// Commands that read the capture state, copy text, set a damaged history aside and quit.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/result.h"
#include "platform/desktop_services.h"
#include "platform/window_shell.h"

namespace tolva::commands {

struct CaptureContext;

nlohmann::json get_overlay_image(CaptureContext& ctx);
nlohmann::json get_overlay_scale(CaptureContext& ctx);
Result<void> copy_to_clipboard(platform::Clipboard& clipboard, const std::string& text);
void quit_app(platform::WindowShell& shell);

// "YYYY-MM-DD" of `time` in the local time zone.
std::string local_date(std::chrono::system_clock::time_point time);

// Renames the history database `file`, with the SQLite files beside it that belong to it
// ("-wal", "-shm", "-journal"), to "<stem>.damaged-<date><extension>" in the same folder
// ("-2", "-3", ... after the date when that name is taken); nothing is deleted. Either all
// of them move or none do. The new path of `file`.
Result<std::filesystem::path> set_aside_history_database(const std::filesystem::path& file, const std::string& date);

}  // namespace tolva::commands
