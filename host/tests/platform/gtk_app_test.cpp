// Platform test: the GTK window shell's own window behaviour under Xvfb (no window
// manager: focus moves by the shell's own focus requests).
#include "platform/linux/gtk_app.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using tolva::platform::WindowSpec;
using tolva::platform::gtk::GtkApp;

GtkApp* g_shell = nullptr;

GtkWindow* toplevel_titled(const std::string& title) {
  GtkWindow* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it != nullptr; it = it->next) {
    auto* window = GTK_WINDOW(it->data);
    if (const char* t = gtk_window_get_title(window); t != nullptr && title == t) found = window;
  }
  g_list_free(toplevels);
  return found;
}

// Runs the event loop until `done` holds or five seconds have passed.
bool pump_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
  }
  return true;
}

GtkWindow* open_window(const std::string& label, const std::string& title) {
  WindowSpec spec;
  spec.label = label;
  spec.title = title;
  spec.width = 320;
  spec.height = 240;
  if (auto created = g_shell->create_window(spec); !created) {
    ADD_FAILURE() << created.error();
    return nullptr;
  }
  GtkWindow* window = toplevel_titled(title);
  if (window == nullptr || !pump_until([window] { return gtk_widget_get_mapped(GTK_WIDGET(window)) != 0; }))
    ADD_FAILURE() << title << " did not appear";
  return window;
}

bool has_focus(GtkWindow* window) {
  return gtk_window_is_active(window) != 0;
}

TEST(GtkAppShell, AttentionRequestEndsWhenTheWindowGetsTheFocus) {
  GtkWindow* main = open_window("main", "Zenlark attention");
  GtkWindow* other = open_window("other", "Other window");
  ASSERT_TRUE(main && other);
  ASSERT_TRUE(g_shell->focus("other").ok());
  ASSERT_TRUE(pump_until([&] { return has_focus(other) && !has_focus(main); }));

  ASSERT_TRUE(g_shell->request_attention("main").ok());
  EXPECT_TRUE(gtk_window_get_urgency_hint(main));

  ASSERT_TRUE(g_shell->focus("main").ok());
  ASSERT_TRUE(pump_until([&] { return has_focus(main); }));
  EXPECT_FALSE(gtk_window_get_urgency_hint(main));
  EXPECT_FALSE(g_shell->request_attention("nowhere").ok());
}

}  // namespace

// Pages that answer every call and note nothing.
struct QuietPages final : tolva::platform::PageHost {
  tolva::Result<tolva::platform::ServedAsset> serve_asset(std::string_view) override {
    return tolva::platform::ServedAsset{"text/html", "<!doctype html><title>page</title><p>page</p>"};
  }
  std::string content_security_policy() override { return "default-src 'self'"; }
  std::string config_script(const std::string&) override { return {}; }
  void on_message(const std::string&, const std::string&, Reply reply) override { reply(R"({"ok":null})"); }
  void on_key(const std::string&, const std::string&) override {}
  void on_resized(const std::string&, int, int) override {}
  void on_first_page_loaded() override {}
};

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto shell = std::make_unique<GtkApp>(&argc, &argv);
  static QuietPages pages;
  shell->start(pages);
  g_shell = shell.get();
  const int status = RUN_ALL_TESTS();
  g_shell = nullptr;
  std::_Exit(status);  // the web process goes with us; no orderly GTK teardown is needed
}
