// Platform test: GioUrlOpener hands allowed addresses to the default handler that GIO finds
// through mimeapps.list (set for https and mailto only). The handler here is a throwaway script
// that records its argument, so no browser is started. HOME and the XDG folders point into a
// temporary folder.
#include "platform/linux/gio_url_opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

fs::path g_root;  // temporary folder for this run

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::vector<std::string> opened_urls() {
  std::ifstream in(g_root / "opened.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits (bounded) until the handler recorded `count` addresses.
std::vector<std::string> wait_for_opened(size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  auto lines = opened_urls();
  while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    lines = opened_urls();
  }
  return lines;
}

TEST(GioUrlOpener, OpensAllowedAddressesWithTheDefaultHandler) {
  auto opener = tolva::platform::make_gio_url_opener();
  const std::vector<std::string> urls = {
      "https://example.com/a?b=c#d",
      "mailto:someone@example.com",
      "https://example.com/a'b\"c$(touch${IFS}pwned)`touch${IFS}pwned`;|&",
  };
  for (const auto& url : urls) {
    const auto result = opener->open(url);
    ASSERT_TRUE(result.ok()) << result.error();
    // One at a time, so that the recorded order is the call order.
    ASSERT_EQ(wait_for_opened(&url - urls.data() + 1).back(), url);
  }
  EXPECT_EQ(opened_urls(), urls);
  EXPECT_FALSE(fs::exists(g_root / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST(GioUrlOpener, RefusesOtherAddressesWithoutLaunchingAnything) {
  auto opener = tolva::platform::make_gio_url_opener();
  const auto before = opened_urls().size();
  for (const std::string url : {"javascript:alert(1)", "file:///etc/passwd", "", "example.com"}) {
    const auto result = opener->open(url);
    ASSERT_FALSE(result.ok()) << url;
    EXPECT_EQ(result.error().back(), '.') << result.error();
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(opened_urls().size(), before);
}

TEST(GioUrlOpener, NoHandlerGivesGlibsReasonAsASentenceOfItsOwn) {
  // This run's mimeapps.list names no handler for "http".
  auto opener = tolva::platform::make_gio_url_opener();
  const auto before = opened_urls().size();
  const auto result = opener->open("http://example.org/");
  ASSERT_FALSE(result.ok());
  // The caller names what failed ("Couldn't open the link: ", "Couldn't open the browser: ").
  EXPECT_EQ(result.error().find("Couldn't open"), std::string::npos) << result.error();
  EXPECT_GT(result.error().size(), 1u);
  EXPECT_EQ(result.error().back(), '.');
  std::cout << "error text: " << result.error() << "\n";
  EXPECT_EQ(opened_urls().size(), before);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  char pattern[] = "/tmp/tolva-opener-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 2;
  g_root = pattern;

  // The handler: records each address it gets, one per line.
  const fs::path script = g_root / "record.sh";
  write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$TOLVA_TEST_OPENED\"\n");
  fs::permissions(script, fs::perms::owner_all);
  write_file(g_root / "data" / "applications" / "tolva-test-opener.desktop",
             "[Desktop Entry]\nType=Application\nName=Tolva test opener\nExec=" + script.string() +
                 " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n");
  write_file(g_root / "config" / "mimeapps.list",
             "[Default Applications]\n"
             "x-scheme-handler/https=tolva-test-opener.desktop\n"
             "x-scheme-handler/mailto=tolva-test-opener.desktop\n");
  fs::create_directories(g_root / "home");
  fs::create_directories(g_root / "empty");

  // Set before GLib reads (and caches) any of them.
  ::setenv("HOME", (g_root / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (g_root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (g_root / "config").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (g_root / "empty").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (g_root / "empty").c_str(), 1);
  ::setenv("TOLVA_TEST_OPENED", (g_root / "opened.txt").c_str(), 1);
  ::setenv("GIO_USE_VFS", "local", 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tolva-test-bus", 1);
  ::unsetenv("XDG_CURRENT_DESKTOP");
  ::unsetenv("DISPLAY");

  const int status = RUN_ALL_TESTS();
  std::error_code ignored;
  fs::remove_all(g_root, ignored);
  return status;
}
