// Platform test: XdgAutostart with HOME and XDG_CONFIG_HOME in a temporary folder. The Exec
// line is read back with this test's own reading of the Desktop Entry rules, and GLib's
// GDesktopAppInfo launches the entry to show that it runs exactly the registered file.
#include "platform/linux/xdg_autostart.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolva::platform::XdgAutostart;

namespace {

// A file that can't be opened reads as "", with no error; the wait for the marker file below
// relies on this.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces any earlier content. The stream is a temporary, so the file is flushed and closed
// before the function returns and can be read or run at once.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// The raw value of the Exec key in the [Desktop Entry] group.
std::string raw_exec_value(const std::string& entry) {
  std::istringstream in(entry);
  bool in_group = false;
  for (std::string line; std::getline(in, line);) {
    // Each group header sets the flag afresh, so an Exec line under another group is passed over.
    if (!line.empty() && line[0] == '[') in_group = line == "[Desktop Entry]";
    if (in_group && line.rfind("Exec=", 0) == 0) return line.substr(5);
  }
  // The failure is recorded but doesn't stop the test; the empty value then splits into no
  // arguments, which the callers' size check catches.
  ADD_FAILURE() << "no Exec line in:\n" << entry;
  return "";
}

// The Desktop Entry specification's rules, applied in its order: the key-file string
// escapes first, then "%%", then the quoting of arguments.
std::vector<std::string> split_exec_per_spec(const std::string& raw) {
  // Three passes, each reading the output of the one before. For the path /a/$b the file holds
  // "/a/\\$b": this pass makes it "/a/\$b", and the quoting pass turns that into /a/$b.
  std::string value;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      const char next = raw[++i];
      value += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
      EXPECT_TRUE(next == 's' || next == 'n' || next == 't' || next == 'r' || next == '\\')
          << "unknown key-file escape \\" << next;
    } else {
      value += raw[i];
    }
  }
  // "%%" gives one "%": the first is copied and the second skipped, so 100%% becomes 100%. A "%"
  // followed by anything else would be a field code such as %u, which fails the test.
  std::string exec;
  for (size_t i = 0; i < value.size(); ++i) {
    exec += value[i];
    if (value[i] == '%') {
      EXPECT_TRUE(i + 1 < value.size() && value[i + 1] == '%') << "a field code in: " << value;
      ++i;
    }
  }
  std::vector<std::string> arguments;
  size_t i = 0;
  while (i < exec.size()) {
    while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t' || exec[i] == '\n')) ++i;
    // Trailing blanks end the loop here, so they don't add an empty argument.
    if (i == exec.size()) break;
    std::string argument;
    if (exec[i] == '"') {
      // Starts after the opening quote. Inside quotes blanks belong to the argument, and a
      // backslash makes the next character literal, so \" doesn't end it.
      for (++i; i < exec.size() && exec[i] != '"'; ++i) {
        if (exec[i] == '\\') {
          ++i;
          EXPECT_TRUE(i < exec.size() && std::string("\"`$\\").find(exec[i]) != std::string::npos)
              << "a backslash escapes only \" ` $ \\ in a quoted argument";
        }
        // When a backslash was the last character, i is already at the end and there is nothing to
        // append.
        if (i < exec.size()) argument += exec[i];
      }
      EXPECT_LT(i, exec.size()) << "unterminated quote in: " << exec;
      ++i;  // the closing quote
    } else {
      for (; i < exec.size() && exec[i] != ' ' && exec[i] != '\t' && exec[i] != '\n'; ++i) {
        // An unquoted argument may hold none of these characters, so a writer that forgets the
        // quotes fails here even if the text would split correctly.
        EXPECT_EQ(std::string(" \t\n\"'\\><~|&;$*?#()`").find(exec[i]), std::string::npos)
            << "reserved character '" << exec[i] << "' outside quotes in: " << exec;
        argument += exec[i];
      }
    }
    arguments.push_back(argument);
  }
  return arguments;
}

// Gives each test its own folder tree. The environment belongs to the whole process, so SetUp sets
// both variables again every time; a test may change or unset them without affecting the next one.
class XdgAutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array. If it fails,
    // root_ stays empty and TearDown removes nothing.
    char pattern[] = "/tmp/tolva-autostart-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Only the home folder is made. The config folder is left out so that enable() has to create
    // it.
    fs::create_directories(root_ / "home");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  void TearDown() override {
    // With an error code, remove_all reports a failed cleanup here instead of throwing out of
    // TearDown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path entry() const { return root_ / "config" / "autostart" / "com.tolva.app.desktop"; }

  fs::path root_;
};

TEST_F(XdgAutostartTest, EnableCheckDisableAndDisableAgain) {
  const fs::path program = "/opt/zenlark/zenlark";
  XdgAutostart autostart(program);
  // Not even the config folder exists yet: a missing entry means "off", not an error.
  auto enabled = autostart.is_enabled();
  ASSERT_TRUE(enabled.ok()) << enabled.error();
  EXPECT_FALSE(*enabled);

  auto result = autostart.enable();
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_TRUE(fs::is_regular_file(entry()));
  const std::string text = read_file(entry());
  // rfind with position 0 tests only the start of the text. The searches after it include the line
  // feeds on both sides, so they match whole lines.
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nName=Zenlark\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=/opt/zenlark/zenlark\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Hidden"), std::string::npos) << text;
  // Exactly 0644: readable by everyone, writable by the owner, executable by no one.
  EXPECT_EQ(fs::status(entry()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  enabled = autostart.is_enabled();
  ASSERT_TRUE(enabled.ok()) << enabled.error();
  EXPECT_TRUE(*enabled);

  result = autostart.enable();  // again: same entry, nothing else left behind
  ASSERT_TRUE(result.ok()) << result.error();
  // Counts the names in the autostart folder; a leftover temporary file would make it 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry().parent_path()), fs::directory_iterator()), 1);

  result = autostart.disable();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_FALSE(fs::exists(entry()));
  enabled = autostart.is_enabled();
  ASSERT_TRUE(enabled.ok()) << enabled.error();
  EXPECT_FALSE(*enabled);

  // Switching off what is already off succeeds, so callers needn't check first.
  result = autostart.disable();
  EXPECT_TRUE(result.ok()) << result.error();
}

TEST_F(XdgAutostartTest, WithoutXdgConfigHomeTheEntryGoesUnderHome) {
  ::unsetenv("XDG_CONFIG_HOME");
  XdgAutostart autostart("/usr/bin/zenlark");
  ASSERT_TRUE(autostart.enable().ok());
  EXPECT_TRUE(fs::exists(root_ / "home" / ".config" / "autostart" / "com.tolva.app.desktop"));

  // A relative XDG_CONFIG_HOME is ignored, as the Base Directory specification says.
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
  auto path = XdgAutostart::entry_path();
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, root_ / "home" / ".config" / "autostart" / "com.tolva.app.desktop");
  // The entry written before the variable changed is still found, because both settings lead to
  // the folder under HOME.
  auto enabled = autostart.is_enabled();
  ASSERT_TRUE(enabled.ok()) << enabled.error();
  EXPECT_TRUE(*enabled);
  ASSERT_TRUE(autostart.disable().ok());
  EXPECT_FALSE(fs::exists(*path));
}

TEST_F(XdgAutostartTest, ByDefaultTheEntryStartsThisExecutable) {
  XdgAutostart autostart;
  ASSERT_TRUE(autostart.enable().ok());
  const auto arguments = split_exec_per_spec(raw_exec_value(read_file(entry())));
  ASSERT_EQ(arguments.size(), 1u);
  // The expected path is read from the kernel's link to the running program, independently of the
  // class.
  EXPECT_EQ(arguments[0], fs::read_symlink("/proc/self/exe").string());
  EXPECT_TRUE(*autostart.is_enabled());
}

TEST_F(XdgAutostartTest, AnAwkwardPathRoundTripsAndRunsExactlyThatFile) {
  // One name holding blanks, quotes, shell characters, a backslash, a tab and a line feed, so
  // every layer of escaping is needed at once. It has no percent sign, because enable() refuses
  // those.
  const fs::path folder = root_ / "dir with spaces \"quoted\" $HOME `tick` back\\slash it's #(x) ~<a>|b&c*?\ttab\nline";
  const fs::path program = folder / "run me;now.sh";
  // The script writes the path it was started by into the marker. '%s' and the quotes keep the
  // shell from altering the backslashes and blanks in it.
  write_file(program, "#!/bin/sh\nprintf '%s' \"$0\" > \"$TOLVA_TEST_MARKER\"\n");
  fs::permissions(program, fs::perms::owner_all);
  // The launched script inherits this path through the environment, so the Exec line needs no
  // argument beyond the program.
  const fs::path marker = root_ / "marker";
  ::setenv("TOLVA_TEST_MARKER", marker.c_str(), 1);

  XdgAutostart autostart(program);
  ASSERT_TRUE(autostart.enable().ok());
  const std::string raw = raw_exec_value(read_file(entry()));
  const auto arguments = split_exec_per_spec(raw);
  ASSERT_EQ(arguments.size(), 1u) << raw;
  EXPECT_EQ(arguments[0], program.string()) << raw;
  EXPECT_TRUE(*autostart.is_enabled());

  // GLib reads the entry the way session managers do; launching it must run that script.
  g_autoptr(GDesktopAppInfo) info = g_desktop_app_info_new_from_filename(entry().c_str());
  ASSERT_NE(info, nullptr);
  g_autoptr(GError) error = nullptr;
  ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error))
      << (error != nullptr ? error->message : "");
  // The launch doesn't wait for the script to finish, so the marker is polled. The limit turns a
  // script that didn't run into a failed comparison instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (read_file(marker).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(read_file(marker), program.string());
}

TEST_F(XdgAutostartTest, APathWithAPercentSignIsRefused) {
  // "%" must be written "%%" in Exec, but GLib (and so GNOME's session) checks the program
  // before expanding "%%", so such an entry would never start: refuse it with a sentence.
  XdgAutostart autostart("/opt/100% zen/zenlark");
  const auto result = autostart.enable();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "Couldn't turn on start at log-on: the program's path /opt/100% zen/zenlark contains a "
            "percent sign, which desktop sessions cannot start.");
  // The refusal must come before anything is written. It belongs to enable(): desktop_exec_value
  // itself still writes "%%", as the next test shows.
  EXPECT_FALSE(fs::exists(entry()));
}

TEST(DesktopExecValue, QuotesOnlyWhenNeededAndRoundTrips) {
  EXPECT_EQ(tolva::platform::desktop_exec_value("/usr/bin/zenlark"), "/usr/bin/zenlark");
  EXPECT_EQ(tolva::platform::desktop_exec_value("/opt/My App/zenlark"), "\"/opt/My App/zenlark\"");
  // A percent sign is doubled but doesn't call for quotes.
  EXPECT_EQ(tolva::platform::desktop_exec_value("/a/100%/z"), "/a/100%%/z");
  // The dollar sign needs quotes and a backslash, and the key file doubles that backslash: the
  // text is "/a/\\$b".
  EXPECT_EQ(tolva::platform::desktop_exec_value("/a/$b"), "\"/a/\\\\$b\"");
  // One backslash becomes four: quoting makes it two, and the key-file escapes double each of
  // those.
  EXPECT_EQ(tolva::platform::desktop_exec_value("/a/b\\c"), "\"/a/b\\\\\\\\c\"");
  // The path with a leading space shows why blanks need quotes: bare, the space would be skipped
  // as a separator and the path would come back shorter.
  for (const std::string program : {"/usr/bin/zenlark", "/opt/My App/zenlark", "/tmp/a\"b/c", "/tmp/$HOME/`x`/z",
                                    "/tmp/back\\slash", "/tmp/%u/%%/x", "/tmp/new\nline/and\ttab", " /leading space",
                                    "/tmp/it's/<>|&;*?#()~", "/tmp/\xc3\xa9t\xc3\xa9"}) {
    const std::string value = tolva::platform::desktop_exec_value(program);
    // A raw line feed would end the Exec line early and cut the path, so it has to be written as
    // an escape.
    EXPECT_EQ(value.find('\n'), std::string::npos) << "one line only";
    const auto arguments = split_exec_per_spec(value);
    ASSERT_EQ(arguments.size(), 1u) << value;
    EXPECT_EQ(arguments[0], program) << value;
    // The library's parser must agree with this file's own reading; a mistake shared by the
    // library's writer and parser would pass a round trip between those two alone.
    const auto parsed = tolva::platform::parse_desktop_exec_value(value);
    ASSERT_TRUE(parsed.has_value()) << value;
    EXPECT_EQ(*parsed, std::vector<std::string>{program}) << value;
  }
}

TEST_F(XdgAutostartTest, HiddenSwitchedOffOrForeignEntriesAreNotEnabled) {
  XdgAutostart autostart("/usr/bin/zenlark");
  // Overwrites the entry, then asks again. An error also returns false, but it fails the test
  // first, so it can't pass for an expected "off".
  const auto enabled_with = [&](const std::string& text) {
    write_file(entry(), text);
    const auto enabled = autostart.is_enabled();
    EXPECT_TRUE(enabled.ok()) << enabled.error();
    return enabled.ok() && *enabled;
  };
  const std::string head = "[Desktop Entry]\nType=Application\nName=Zenlark\n";
  EXPECT_TRUE(enabled_with(head + "Exec=/usr/bin/zenlark\n"));
  // Blanks around "=" and needless quotes make no difference: the parsed program counts, not the
  // raw text.
  EXPECT_TRUE(enabled_with(head + "Exec = \"/usr/bin/zenlark\"\n"));
  EXPECT_FALSE(enabled_with(head + "Exec=/usr/bin/zenlark\nHidden=true\n"));
  EXPECT_FALSE(enabled_with(head + "Exec=/usr/bin/zenlark\nX-GNOME-Autostart-enabled=false\n"));
  EXPECT_FALSE(enabled_with(head + "Exec=/usr/bin/other\n"));
  // The right program with an extra argument is not the registered command. The unterminated quote
  // and the missing Exec line below also count as "off", without an error.
  EXPECT_FALSE(enabled_with(head + "Exec=/usr/bin/zenlark --flag\n"));
  EXPECT_FALSE(enabled_with(head + "Exec=\"/usr/bin/zenlark\n"));
  EXPECT_FALSE(enabled_with(head));
  EXPECT_FALSE(enabled_with("[Other Group]\nExec=/usr/bin/zenlark\n"));
  // enable() replaces a hidden entry with a working one.
  write_file(entry(), head + "Exec=/usr/bin/zenlark\nHidden=true\n");
  ASSERT_TRUE(autostart.enable().ok());
  EXPECT_TRUE(*autostart.is_enabled());
}

// A child process running a copy of a system program from a folder of ours, so the test
// can replace or remove the file under it the way a package upgrade or removal does.
class RunningCopy {
 public:
  explicit RunningCopy(const fs::path& program) : program_(program) {
    fs::create_directories(program.parent_path());
    fs::copy_file("/bin/sleep", program);
    // posix_spawn takes pointers to writable characters, so both arguments live in named strings
    // that outlast the call.
    std::string path = program.string(), seconds = "60";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ), 0);
  }
  ~RunningCopy() {
    // kill with -1 would signal every process this user may signal, and with 0 the test's own
    // process group.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // A copy would kill and reap the same process id a second time.
  RunningCopy(const RunningCopy&) = delete;
  RunningCopy& operator=(const RunningCopy&) = delete;
  fs::path exe_link() const { return "/proc/" + std::to_string(pid_) + "/exe"; }

 private:
  fs::path program_;
  pid_t pid_ = -1;
};

TEST_F(XdgAutostartTest, AfterAnUpgradeReplacedTheRunningFileTheEntryNamesTheNewOne) {
  const fs::path program = root_ / "usr bin" / "zenlark";
  RunningCopy running(program);
  ASSERT_EQ(tolva::platform::running_program_path(running.exe_link()).value(), program.string());

  // dpkg writes the new version beside the old one and renames it into place.
  fs::copy_file("/bin/sleep", program.string() + ".dpkg-new");
  // The rename gives the name to the new file, while the process keeps running the old one, which
  // no longer has a name.
  fs::rename(program.string() + ".dpkg-new", program);
  // Checks the premise: the kernel adds " (deleted)" to the link even though a file with that name
  // exists again. The result must come without that suffix.
  ASSERT_EQ(fs::read_symlink(running.exe_link()).string(), program.string() + " (deleted)");
  const auto upgraded = tolva::platform::running_program_path(running.exe_link());
  ASSERT_TRUE(upgraded.ok()) << upgraded.error();
  EXPECT_EQ(*upgraded, program.string());

  // Removed without a replacement: nothing to start at log-on, said in a sentence.
  fs::remove(program);
  // The link reads the same as after the upgrade; only the absence of a file at the path tells the
  // two cases apart.
  const auto removed = tolva::platform::running_program_path(running.exe_link());
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), "the program's file " + program.string() + " has been removed.");
}

TEST_F(XdgAutostartTest, FailuresAreSentences) {
  // The configuration "folder" is a regular file: nothing can be created under it
  // (as root, permissions would not stop us).
  write_file(root_ / "a-file", "not a folder");
  ::setenv("XDG_CONFIG_HOME", (root_ / "a-file").c_str(), 1);
  XdgAutostart autostart("/usr/bin/zenlark");
  auto result = autostart.enable();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Couldn't turn on start at log-on: the folder " +
                                (root_ / "a-file" / "autostart").string() + " could not be created (Not a directory).");
  // With a regular file in the folder's place no entry can exist, so asking and switching off both
  // succeed; only enabling fails.
  auto enabled = autostart.is_enabled();
  ASSERT_TRUE(enabled.ok()) << enabled.error();
  EXPECT_FALSE(*enabled);
  EXPECT_TRUE(autostart.disable().ok());

  // The entry's name is taken by a folder: the rename fails and no temporary file is left.
  ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  // The child keeps the folder from being empty, so a plain remove in disable() fails too. The
  // same object now reports errors for the new location, so the variable is read on each call and
  // not kept from construction.
  fs::create_directories(entry() / "inside");
  result = autostart.enable();
  ASSERT_FALSE(result.ok());
  // Only the start and the final full stop are compared, leaving the reason in between open.
  EXPECT_EQ(result.error().rfind(
                "Couldn't turn on start at log-on: the file " + entry().string() + " could not be written (", 0),
            0u)
      << result.error();
  EXPECT_EQ(result.error().back(), '.');
  // The one name left is the blocking folder itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry().parent_path()), fs::directory_iterator()), 1);
  result = autostart.disable();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("Couldn't turn off start at log-on: the file " + entry().string(), 0), 0u)
      << result.error();
  EXPECT_EQ(result.error().back(), '.');
}

}  // namespace

// The environment is set before any test runs, because GLib may read it on first use and keep what
// it found.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // GLib must not look for a session bus (it would try to start one) or a display.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tolva-test-bus", 1);
  ::setenv("GIO_USE_VFS", "local", 1);
  ::unsetenv("DISPLAY");
  return RUN_ALL_TESTS();
}
