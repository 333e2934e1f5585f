// Platform test: GtkClipboard against a real X server (run under tests/platform/with_xvfb.sh),
// with `xclip` as the other process. GTK calls stay on this (the main) thread; the other
// process runs while the main loop turns, so that either side can answer the other.
#include "platform/linux/gtk_clipboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;

struct CommandOutput {
  int status = -1;
  std::string text;
};

// Runs a shell command on a worker thread while this thread keeps GTK's main loop turning.
CommandOutput run_while_main_loop_turns(const std::string& command) {
  CommandOutput output;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      size_t n = 0;
      while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.text.append(buffer, n);
      output.status = ::pclose(pipe);
    }
    done = true;
    g_main_context_wakeup(nullptr);
  });
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  worker.join();
  return output;
}

// `xclip -i` in the foreground, owning the clipboard until it is stopped.
class XclipOwner {
 public:
  explicit XclipOwner(const std::string& text) {
    int in[2];
    if (::pipe(in) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    // -quiet chats about each request on its standard error.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("xclip"),     const_cast<char*>("-i"),     const_cast<char*>("-selection"),
                    const_cast<char*>("clipboard"), const_cast<char*>("-quiet"), nullptr};
    if (posix_spawnp(&pid_, "xclip", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (::write(in[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) pid_ = -1;
    ::close(in[1]);
  }
  ~XclipOwner() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  XclipOwner(const XclipOwner&) = delete;
  XclipOwner& operator=(const XclipOwner&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

TEST(GtkClipboard, EmptyClipboardReadsAsNothing) {
  // Runs first, on a fresh X server where nobody owns the clipboard yet.
  auto clipboard = tolva::platform::make_gtk_clipboard();
  const auto text = clipboard->read_text();
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, std::nullopt);
}

TEST(GtkClipboard, WrittenTextIsReadByAnotherProcess) {
  auto clipboard = tolva::platform::make_gtk_clipboard();
  // "Hello from Zenlark ✓ — ünïcöde", a second line, a tab and a dollar sign.
  const std::string text =
      "Hello from Zenlark \xe2\x9c\x93 \xe2\x80\x94 \xc3\xbc"
      "n\xc3\xaf"
      "c\xc3\xb6"
      "de\nline 2\t$HOME";
  const auto written = clipboard->write_text(text);
  ASSERT_TRUE(written.ok()) << written.error();
  const auto read = run_while_main_loop_turns("xclip -o -selection clipboard");
  EXPECT_EQ(read.status, 0);
  EXPECT_EQ(read.text, text);

  // A second write replaces the first.
  ASSERT_TRUE(clipboard->write_text("second").ok());
  EXPECT_EQ(run_while_main_loop_turns("xclip -o -selection clipboard").text, "second");
}

TEST(GtkClipboard, OwnTextReadsBack) {
  auto clipboard = tolva::platform::make_gtk_clipboard();
  ASSERT_TRUE(clipboard->write_text("own words").ok());
  const auto text = clipboard->read_text();
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, std::optional<std::string>("own words"));
}

TEST(GtkClipboard, TextFromAnotherProcessIsRead) {
  auto clipboard = tolva::platform::make_gtk_clipboard();
  const std::string text = "copied by xclip \xf0\x9f\x93\x8b";
  XclipOwner owner(text);
  ASSERT_TRUE(owner.started()) << "could not start xclip";
  // xclip takes the selection once it has read its input; poll (bounded) until it has.
  std::optional<std::string> seen;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto read = clipboard->read_text();
    ASSERT_TRUE(read.ok()) << read.error();
    seen = *read;
    if (seen == text) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(seen, std::optional<std::string>(text));
}

TEST(GtkClipboard, InvalidUtf8IsRefused) {
  auto clipboard = tolva::platform::make_gtk_clipboard();
  const auto written = clipboard->write_text(std::string("bad \xff\xfe bytes"));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "The text to copy is not valid UTF-8.");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "gtk_clipboard_test needs an X display; run it under tests/platform/with_xvfb.sh\n";
    return 1;
  }
  return RUN_ALL_TESTS();
}
