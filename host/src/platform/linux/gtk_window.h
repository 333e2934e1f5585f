// The GTK shell's own records of its windows, shared by the files that make up GtkApp.
#pragma once

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/glib_ptr.h"
#include "platform/linux/gtk_app.h"

namespace tolva::platform::gtk {

struct GdkEventFree {
  void operator()(GdkEvent* event) const { gdk_event_free(event); }
};

struct GtkApp::Window {
  GtkApp::Impl* owner = nullptr;
  std::string label;
  bool hide_on_close = false;
  bool covers_monitor = false;
  GtkWindow* toplevel = nullptr;  // owned by GTK's toplevel list
  WebKitWebView* view = nullptr;  // owned by its toplevel
  GObjectPtr<WebKitUserContentManager> content;
  std::unique_ptr<GdkEvent, GdkEventFree> last_press;
  int width = 0;
  int height = 0;
  bool destroyed = false;
  bool first_to_load = false;
  std::string deferred_uri;  // loaded once the first page has finished loading
  bool can_show_still = false;
  std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> still_picture{nullptr, cairo_surface_destroy};
  guint still_timeout = 0;
  gint64 still_mapped_at = 0;  // monotonic time the window last mapped with the still up
  int still_width = 0;         // the picture's own size, in pixels
  int still_height = 0;
};

struct GtkApp::Impl {
  PageHost* pages = nullptr;
  bool automation = false;  // driven by WebKitWebDriver
  GObjectPtr<WebKitWebContext> context;
  std::map<std::string, std::unique_ptr<Window>> windows;
  std::vector<std::unique_ptr<Window>> extra_automation_windows;
  int exit_code = 0;
  bool first_page_expected = false;  // a window whose page others wait for exists
  bool first_page_loaded = false;
  bool automation_gave_first = false;

  std::mutex queue_mutex;
  std::deque<std::function<void()>> queue;

  Window* find(const std::string& label) const {
    auto it = windows.find(label);
    return it == windows.end() || it->second->destroyed ? nullptr : it->second.get();
  }
};

// gtk_page.cpp: the web context with its scheme, the pages' bridge, the navigation
// policy and automation.
void start_web_context(GtkApp::Impl& impl);
// Gives the window its web view, with the bridge and the page's configuration script.
void attach_page(GtkApp::Impl& impl, GtkApp::Window& window, const WindowSpec& spec);
// Loads the window's page again with a configuration script asked anew.
void reload_page(GtkApp::Impl& impl, GtkApp::Window& window);
// Loads the window's page, or defers the load until the first page has loaded.
void load_page(GtkApp::Impl& impl, GtkApp::Window& window, const WindowSpec& spec);

// gtk_still.cpp: the still picture drawn over a window's page.
void enable_still(GtkApp::Window& window);
void forget_still_timer(GtkApp::Window& window);

}  // namespace tolva::platform::gtk
