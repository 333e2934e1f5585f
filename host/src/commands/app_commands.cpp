/*
 * Most functions here are thin calls into the capture context or the platform; the real work is
 * renaming an SQLite database together with its companion files. One free name is found for the
 * whole group first, then the renames run in a fixed order, and the first failure undoes the
 * earlier ones.
 */
#include "commands/app_commands.h"

#include <ctime>
#include <system_error>
#include <vector>

#include "commands/overlay.h"
#include "lib/logging.h"

namespace tolva::commands {

nlohmann::json get_overlay_image(CaptureContext& ctx) {
  // get() returns a copy made under the lock, so moving from it leaves the stored image in place.
  // Null means no image is stored.
  auto image = ctx.OVERLAY_B64.get();
  return image ? nlohmann::json(std::move(*image)) : nlohmann::json(nullptr);
}

nlohmann::json get_overlay_scale(CaptureContext& ctx) {
  auto scale = ctx.CAPTURED_SCALE.get();
  return scale ? nlohmann::json(*scale) : nlohmann::json(nullptr);
}

Result<void> copy_to_clipboard(platform::Clipboard& clipboard, const std::string& text) {
  return clipboard.write_text(text);
}

void quit_app(platform::WindowShell& shell) {
  shell.exit(0);
}

std::string local_date(std::chrono::system_clock::time_point time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
#ifdef _WIN32
  localtime_s(&parts, &t);
#else
  // Takes its arguments in the opposite order to the Windows call above.
  localtime_r(&t, &parts);
#endif
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}

namespace {

namespace fs = std::filesystem;

// SQLite's own files beside a database, named by suffixes on its whole name.
constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};

fs::path with_suffix(const fs::path& file, const std::string& suffix) {
  fs::path named = file;
  // += extends the file name itself, giving "history.db-wal"; the / operator would add a path
  // component instead.
  named += suffix;
  return named;
}

bool taken(const fs::path& target) {
  std::error_code ec;
  // An error counts as taken, so a name that cannot be checked is not chosen. This matters because
  // a rename can replace an existing file.
  if (fs::exists(target, ec) || ec) return true;
  for (const char* suffix : kCompanions)
    if (fs::exists(with_suffix(target, suffix), ec) || ec) return true;
  return false;
}

}  // namespace

Result<fs::path> set_aside_history_database(const fs::path& file, const std::string& date) {
  std::error_code ec;
  if (file.empty()) return fail("This system keeps no history file that could be set aside.");
  if (!fs::is_regular_file(file, ec)) return fail("There is no history file to set aside.");
  const auto stem = file.stem().string() + ".damaged-" + date;
  fs::path target;
  for (int n = 1; n <= 100 && target.empty(); ++n) {
    // For "history.db" the first try is "history.damaged-<date>.db", the second
    // "history.damaged-<date>-2.db".
    auto candidate = file.parent_path() / (stem + (n == 1 ? "" : "-" + std::to_string(n)) + file.extension().string());
    if (!taken(candidate)) target = candidate;
  }
  if (target.empty()) return fail("The history file could not be set aside: every name for today is taken.");

  // The database last: a database left in place with its journal gone would open as new.
  std::vector<std::pair<fs::path, fs::path>> moves;
  for (const char* suffix : kCompanions)
    if (fs::exists(with_suffix(file, suffix), ec))
      moves.emplace_back(with_suffix(file, suffix), with_suffix(target, suffix));
  moves.emplace_back(file, target);
  for (std::size_t done = 0; done < moves.size(); ++done) {
    fs::rename(moves[done].first, moves[done].second, ec);
    if (!ec) continue;
    // Saved before the undo loop reuses ec. If the move at index 2 fails, that loop undoes index
    // 1, then index 0.
    const auto reason = ec.message();
    // Put back what already moved, so the history stays whole where it was.
    while (done-- > 0) fs::rename(moves[done].second, moves[done].first, ec);
    return fail("The history file could not be set aside (" + reason + ").");
  }
  log_target("tolva_lib::commands")->warn("set the unreadable history database aside as {}", target.string());
  return target;
}

}  // namespace tolva::commands
