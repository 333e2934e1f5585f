// Platform test: the application's one instance on a private session bus and a private X
// server (run under with_xvfb.sh with_dbus_session.sh). This process owns the name;
// later starts are this same program run again with --second-start, and the action comes
// from GLib's own `gapplication` tool. Every party's calls are answered on this thread's
// main loop, which the test turns while it waits.
#include "platform/linux/gtk_instance.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tolva::platform::gtk {
namespace {

using namespace std::chrono_literals;

std::string g_self;  // this program, for the later starts

bool turn_until(const std::function<bool()>& done, std::chrono::seconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline)
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  return done();
}

// Runs a program to its end while this thread keeps answering on the bus; its exit code,
// or -1 when it did not end in time or was killed.
int run_to_end(std::vector<std::string> argv, std::vector<std::string> extra_env = {}) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  gchar** env = g_get_environ();
  for (const auto& pair : extra_env) {
    const auto eq = pair.find('=');
    env = g_environ_setenv(env, pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str(), TRUE);
  }
  GPid pid = 0;
  GError* error = nullptr;
  const bool spawned = g_spawn_async(nullptr, args.data(), env,
                                     static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), nullptr,
                                     nullptr, &pid, &error);
  g_strfreev(env);
  if (!spawned) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << error->message;
    g_error_free(error);
    return -1;
  }
  struct End {
    bool done = false;
    int code = -1;
  } end;
  g_child_watch_add(
      pid,
      +[](GPid child, gint status, gpointer data) {
        auto* e = static_cast<End*>(data);
        e->done = true;
        e->code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        g_spawn_close_pid(child);
      },
      &end);
  if (!turn_until([&] { return end.done; })) {
    kill(pid, SIGKILL);
    turn_until([&] { return end.done; });
    return -1;
  }
  return end.code;
}

int second_start(const char* mode, std::vector<std::string> extra_env = {}) {
  return run_to_end({g_self, "--second-start", mode}, std::move(extra_env));
}

class GtkInstanceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    owner_ = GtkInstance::claim(false).release();
    owner_->serve({.activate = [] { ++activations_; }, .capture = [] { ++captures_; }});
  }
  void SetUp() override {
    activations_ = 0;
    captures_ = 0;
  }
  static GtkInstance* owner_;
  static int activations_;
  static int captures_;
};
GtkInstance* GtkInstanceTest::owner_ = nullptr;
int GtkInstanceTest::activations_ = 0;
int GtkInstanceTest::captures_ = 0;

TEST_F(GtkInstanceTest, TheFirstStartOwnsTheName) {
  EXPECT_EQ(owner_->result(), GtkInstance::Claim::Owner);
}

TEST_F(GtkInstanceTest, ALaterStartAsksTheOwnerToComeForwardAndEnds) {
  EXPECT_EQ(second_start("plain"), static_cast<int>(GtkInstance::Claim::HandedOver));
  EXPECT_TRUE(turn_until([] { return activations_ == 1; }));
  EXPECT_EQ(captures_, 0);
}

TEST_F(GtkInstanceTest, TheCaptureActionReachesTheOwnerFromGapplication) {
  EXPECT_EQ(run_to_end({"gapplication", "action", "com.tolva.app", "capture"}), 0);
  EXPECT_TRUE(turn_until([] { return captures_ == 1; }));
  EXPECT_EQ(activations_, 0);
  // An action the app does not have is refused and changes nothing.
  EXPECT_NE(run_to_end({"gapplication", "action", "com.tolva.app", "quit"}), 0);
  EXPECT_EQ(captures_, 1);
}

TEST_F(GtkInstanceTest, AnAutomatedStartBesideTheOwnerGoesOnAlone) {
  EXPECT_EQ(second_start("automation"), static_cast<int>(GtkInstance::Claim::Alone));
  // Nothing reached the owner; give a stray activation the time a real one takes.
  EXPECT_EQ(second_start("plain"), static_cast<int>(GtkInstance::Claim::HandedOver));
  EXPECT_TRUE(turn_until([] { return activations_ == 1; }));
  turn_until([] { return false; }, 1s);
  EXPECT_EQ(activations_, 1);
}

TEST_F(GtkInstanceTest, WithoutASessionBusAStartGoesOnAlone) {
  EXPECT_EQ(second_start("plain", {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"}),
            static_cast<int>(GtkInstance::Claim::Alone));
  turn_until([] { return false; }, 1s);
  EXPECT_EQ(activations_, 0);
}

}  // namespace
}  // namespace tolva::platform::gtk

int main(int argc, char** argv) {
  using tolva::platform::gtk::GtkInstance;
  gtk_init(&argc, &argv);
  if (argc == 3 && std::strcmp(argv[1], "--second-start") == 0) {
    auto instance = GtkInstance::claim(std::strcmp(argv[2], "automation") == 0);
    return static_cast<int>(instance->result());
  }
  tolva::platform::gtk::g_self = argv[0];
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
