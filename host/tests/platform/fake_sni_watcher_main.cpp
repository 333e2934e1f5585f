// A notification area for the end-to-end suite: owns org.kde.StatusNotifierWatcher on the
// session bus until SIGTERM or SIGINT. Writes "watching" once it owns the name, then
// "registered <bus name>" for each item that registers, one line each.
#include <glib-unix.h>

#include <csignal>
#include <cstdio>

#include "platform/fake_sni_watcher.h"

int main() {
  using tolva::platform::FakeWatcher;
  FakeWatcher watcher;
  if (!watcher.owned()) {
    std::fprintf(stderr, "fake_sni_watcher: org.kde.StatusNotifierWatcher is not ours (no bus, or taken)\n");
    return 1;
  }
  watcher.on_register = [](const std::string& service) {
    std::printf("registered %s\n", service.c_str());
    std::fflush(stdout);
  };
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto quit = +[](gpointer data) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGTERM, quit, loop);
  g_unix_signal_add(SIGINT, quit, loop);
  std::printf("watching\n");
  std::fflush(stdout);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
