/*
 * Turns starting at log-on on and off by writing, removing and reading one desktop entry in the
 * autostart folder under the user's configuration folder. The switch has no state in memory: the
 * path is worked out again on each call, and the file itself is the answer. enable() escapes the
 * program's path into the Exec line and puts the file in place by a rename; is_enabled() parses
 * that line back and compares it with the path of the program now running. The writer and the
 * parser must therefore stay exact inverses, or an entry just written would read as off.
 */
#include "platform/linux/xdg_autostart.h"

#include <fcntl.h>
#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>

namespace tolva::platform {
namespace fs = std::filesystem;

namespace {

// Entries already on users' disks are found by this name alone: after a change here, disable()
// would no longer remove them and is_enabled() would report them as off.
constexpr const char* kEntryName = "com.tolva.app.desktop";
constexpr const char* kEnableFailed = "Couldn't turn on start at log-on: ";
constexpr const char* kDisableFailed = "Couldn't turn off start at log-on: ";
constexpr const char* kCheckFailed = "Couldn't check whether start at log-on is on: ";

std::string error_text(int error_number) {
  return std::error_code(error_number, std::generic_category()).message();
}

// An open file descriptor, closed on destruction.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting close(2)'s result (0 or an errno value).
  int reset() {
    int result = 0;
    // The descriptor is forgotten even when close fails, since Linux has freed the number by then
    // and a second close could hit a file opened meanwhile.
    if (fd_ >= 0 && ::close(fd_) != 0) result = errno;
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// A temporary file that is removed unless it was renamed into place.
class TempFileGuard {
 public:
  explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
  ~TempFileGuard() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  // An empty path marks the file as kept, so the destructor then does nothing.
  void release() { path_.clear(); }

 private:
  std::string path_;
};

}  // namespace

// Tries XDG_CONFIG_HOME, then HOME, then the home folder in the password database; an empty
// variable counts as unset.
Result<fs::path> xdg_config_home() {
  // The XDG base-directory rules ignore a relative XDG_CONFIG_HOME.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return fs::path(xdg);
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return fs::path(home) / ".config";
  }
  // The strings that entry points to live in this buffer, so it must outlast the use of pw_dir
  // below.
  std::string buffer(16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, which only a null found reveals.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return fs::path(found->pw_dir) / ".config";
  }
  return fail("The user's configuration folder is unknown because HOME is not set.");
}

namespace {

// The percent sign is not in this set because quoting does not protect it; desktop_exec_value
// doubles it instead.
bool is_reserved_in_exec(char c) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  return kReserved.find(c) != std::string_view::npos;
}

// The result is a view into the caller's text, which must outlive it. A carriage return is dropped
// only at the end, so files with CRLF line ends read the same.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Key-file string unescaping: \s \n \t \r \\ (other sequences are kept as they are).
std::string unescape_key_file_string(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A lone backslash at the very end has nothing to escape and is kept.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        out += '\\';
        out += value[i];
    }
  }
  return out;
}

// An unset member means the key is missing, which is_enabled() treats differently from a key with
// an empty value.
struct EntryKeys {
  std::optional<std::string> type;
  std::optional<std::string> exec;
  std::optional<std::string> hidden;
  std::optional<std::string> gnome_enabled;
};

// The keys we care about from the "[Desktop Entry]" group of a key file.
EntryKeys read_entry_keys(std::istream& in) {
  EntryKeys keys;
  bool in_group = false;
  for (std::string raw; std::getline(in, raw);) {
    const std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any other group header ends the group, so an Exec line in a later action group is not
      // taken for the main one.
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, equals));
    // Unescaping is left to parse_desktop_exec_value; doing it here as well would halve the
    // backslashes twice. If a key is repeated, its last value wins.
    const std::string value(trim(line.substr(equals + 1)));  // still key-file escaped
    if (key == "Type") keys.type = value;
    if (key == "Exec") keys.exec = value;
    if (key == "Hidden") keys.hidden = value;
    if (key == "X-GNOME-Autostart-enabled") keys.gnome_enabled = value;
  }
  return keys;
}

// write may accept only part of the data or be interrupted by a signal, so it is repeated with
// what is left.
Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(error_text(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes `contents` to `target` through a temporary file in the same folder and a rename.
Result<void> write_atomically(const fs::path& target, const std::string& contents) {
  // The same folder keeps both names on one file system, without which rename fails. mkstemp
  // replaces the six X's in place, so pattern holds the real name afterwards.
  std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  UniqueFd fd(::mkstemp(pattern.data()));
  if (fd.get() < 0) {
    return fail("the file " + target.string() + " could not be written (" + error_text(errno) + ").");
  }
  TempFileGuard guard(pattern);
  const auto written = write_all(fd.get(), contents);
  if (!written) return fail("the file " + target.string() + " could not be written (" + written.error() + ").");
  // mkstemp creates the file readable by its owner only, hence the new mode. The data is flushed
  // before the rename so that a crash does not leave the final name on an incomplete file.
  if (::fchmod(fd.get(), 0644) != 0 || ::fsync(fd.get()) != 0) {
    return fail("the file " + target.string() + " could not be written (" + error_text(errno) + ").");
  }
  // Closed by hand because some file systems report a failed write only here, and the old entry
  // must not be replaced then.
  if (const int closed = fd.reset(); closed != 0) {
    return fail("the file " + target.string() + " could not be written (" + error_text(closed) + ").");
  }
  if (::rename(pattern.c_str(), target.c_str()) != 0) {
    return fail("the file " + target.string() + " could not be written (" + error_text(errno) + ").");
  }
  // The temporary name is gone after the rename, so there is nothing left to remove.
  guard.release();
  return {};
}

}  // namespace

// The three steps are undone in reverse order by parse_desktop_exec_value. For example /opt/a b$c
// becomes "/opt/a b\$c" after step 1, is unchanged by step 2, and ends as "/opt/a b\\$c" after
// step 3.
std::string desktop_exec_value(const std::string& program) {
  // 1. Desktop Entry quoting: the whole argument in double quotes when it holds a reserved
  //    character, with " ` $ \ escaped by a backslash inside them.
  std::string quoted;
  // An empty program is quoted too, as it would otherwise vanish instead of being read back as one
  // empty argument.
  const bool needs_quotes = program.empty() || std::any_of(program.begin(), program.end(), is_reserved_in_exec);
  if (needs_quotes) quoted += '"';
  for (char c : program) {
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
  }
  if (needs_quotes) quoted += '"';
  // 2. A literal percent sign is written "%%" (a lone one would start a field code).
  std::string exec;
  for (char c : quoted) {
    exec += c;
    if (c == '%') exec += '%';
  }
  // 3. Key-file string escaping (applied to the file, undone before step 2 and 1 are read).
  std::string value;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (c == '\\')
      value += "\\\\";
    else if (c == '\n')
      value += "\\n";
    else if (c == '\t')
      value += "\\t";
    else if (c == '\r')
      value += "\\r";
    else if (c == ' ' && i == 0)
      value += "\\s";
    else
      value += c;
  }
  return value;
}

// Splits an Exec value, still escaped as in the file, into its arguments. A quote left open gives
// nullopt, while an empty value gives an empty list.
std::optional<std::vector<std::string>> parse_desktop_exec_value(const std::string& value) {
  const std::string unescaped = unescape_key_file_string(value);
  // "%%" stands for "%" (expanded before the quoting is read, as GLib does).
  std::string exec;
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    exec += unescaped[i];
    // Skips the second sign of a pair, so 50%% reads as 50%. A single sign, as in %f, stays as
    // plain text.
    if (unescaped[i] == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') ++i;
  }
  std::vector<std::string> arguments;
  std::string current;
  bool in_argument = false;
  bool quoted = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quoted) {
      if (c == '"') {
        // A closing quote does not end the argument: a"b c"d is the single argument ab cd.
        quoted = false;
      } else if (c == '\\' && i + 1 < exec.size() &&
                 std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
        current += exec[++i];
      } else {
        current += c;
      }
    } else if (c == ' ' || c == '\t' || c == '\n') {
      // in_argument, not the length of current, decides: a run of blanks adds nothing, but a
      // quoted empty string still counts as an argument.
      if (in_argument) arguments.push_back(std::move(current));
      current.clear();
      in_argument = false;
    } else if (c == '"') {
      quoted = true;
      in_argument = true;
    } else {
      current += c;
      in_argument = true;
    }
  }
  if (quoted) return std::nullopt;
  if (in_argument) arguments.push_back(std::move(current));
  return arguments;
}

XdgAutostart::XdgAutostart(std::optional<fs::path> executable) : executable_(std::move(executable)) {}

Result<fs::path> XdgAutostart::entry_path() {
  auto home = xdg_config_home();
  if (!home) return Error{home.error()};
  return *home / "autostart" / kEntryName;
}

Result<std::string> running_program_path(const fs::path& exe_link) {
  std::error_code error;
  const fs::path target = fs::read_symlink(exe_link, error);
  if (error) return fail("the program's own file could not be found (" + error.message() + ").");
  // Checked before the suffix, so a program whose real name ends in " (deleted)" is still found.
  if (fs::exists(target, error)) return target.string();
  // A package upgrade replaces the running file: the kernel then names the old one
  // "<path> (deleted)", while <path> holds the new program the session should start.
  static constexpr std::string_view kDeleted = " (deleted)";
  const std::string name = target.string();
  if (name.ends_with(kDeleted)) {
    // For example "/usr/bin/x (deleted)" becomes "/usr/bin/x", accepted only if a regular file is
    // there now.
    const fs::path now = name.substr(0, name.size() - kDeleted.size());
    if (fs::is_regular_file(now, error)) return now.string();
    return fail("the program's file " + now.string() + " has been removed.");
  }
  return fail("the program's file " + name + " is missing.");
}

Result<std::string> XdgAutostart::executable() const {
  if (executable_.has_value()) return executable_->string();
  return running_program_path("/proc/self/exe");
}

// Everything that can be refused is checked before the disk is touched, so a refusal leaves an
// earlier entry as it was. An existing entry is replaced whole, including one that a desktop had
// switched off.
Result<void> XdgAutostart::enable() {
  auto path = entry_path();
  if (!path) return fail(kEnableFailed + path.error());
  auto program = executable();
  if (!program) return fail(kEnableFailed + program.error());
  if (!g_utf8_validate(program->data(), static_cast<gssize>(program->size()), nullptr)) {
    return fail(std::string(kEnableFailed) + "the program's path " + *program + " is not valid UTF-8.");
  }
  if (program->find('%') != std::string::npos) {
    // The Desktop Entry format writes it "%%", but GLib (GNOME's session) looks the program up
    // before expanding "%%", and so would never start the entry.
    return fail(std::string(kEnableFailed) + "the program's path " + *program +
                " contains a percent sign, which desktop sessions cannot start.");
  }
  std::error_code error;
  // The return value is also false when the folder already exists, so only the error code tells a
  // failure.
  fs::create_directories(path->parent_path(), error);
  if (error) {
    return fail(kEnableFailed + std::string("the folder ") + path->parent_path().string() + " could not be created (" +
                error.message() + ").");
  }
  const std::string contents =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Zenlark\n"
      "Exec=" +
      desktop_exec_value(*program) +
      "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  auto written = write_atomically(*path, contents);
  if (!written) return fail(kEnableFailed + written.error());
  return {};
}

Result<void> XdgAutostart::disable() {
  auto path = entry_path();
  if (!path) return fail(kDisableFailed + path.error());
  // A missing file, or a parent that is not a folder, means there is no entry, so turning it off
  // twice succeeds.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
    return fail(kDisableFailed + std::string("the file ") + path->string() + " could not be removed (" +
                error_text(errno) + ").");
  }
  return {};
}

Result<bool> XdgAutostart::is_enabled() {
  auto path = entry_path();
  if (!path) return fail(kCheckFailed + path.error());
  struct stat info {};
  // stat comes first because its errno separates a missing entry, which is simply off, from one
  // that cannot be read, which is an error.
  if (::stat(path->c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail(kCheckFailed + std::string("the file ") + path->string() + " could not be read (" + error_text(errno) +
                ").");
  }
  std::ifstream in(*path);
  if (!in) return fail(kCheckFailed + std::string("the file ") + path->string() + " could not be read.");
  const EntryKeys keys = read_entry_keys(in);
  // Comparing an unset optional with a string gives false, so a missing key does not switch the
  // entry off.
  if (keys.hidden == "true" || keys.gnome_enabled == "false") return false;
  if (keys.type.has_value() && *keys.type != "Application") return false;
  if (!keys.exec.has_value()) return false;
  auto program = executable();
  if (!program) return fail(kCheckFailed + program.error());
  const auto arguments = parse_desktop_exec_value(*keys.exec);
  // An entry with extra arguments, an open quote or another program's path counts as off; after
  // the program has moved, this reads false until enable() rewrites the entry.
  return arguments.has_value() && arguments->size() == 1 && arguments->front() == *program;
}

std::unique_ptr<Autostart> make_xdg_autostart() {
  return std::make_unique<XdgAutostart>();
}

}  // namespace tolva::platform
