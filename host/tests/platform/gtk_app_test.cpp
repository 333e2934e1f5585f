// Platform test: the GTK window shell's own window behaviour under Xvfb (no window
// manager: focus moves by the shell's own focus requests).
#include "platform/linux/gtk_app.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
// After gtest: Xlib's None and Bool macros would break its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <spdlog/sinks/ostream_sink.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "lib/logging.h"
#include "platform/linux/x11_screen_grabber.h"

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

using Rgb = std::array<int, 3>;

struct ImageFree {
  void operator()(XImage* image) const { XDestroyImage(image); }
};

Display* x_display() {
  return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

unsigned long x_pixel(Rgb c) {
  return (static_cast<unsigned long>(c[0]) << 16) | (static_cast<unsigned long>(c[1]) << 8) |
         static_cast<unsigned long>(c[2]);
}

// What the screen shows at a point, whoever drew it.
Rgb screen_pixel(int x, int y) {
  Display* d = x_display();
  std::unique_ptr<XImage, ImageFree> image(XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap));
  if (!image) return {-1, -1, -1};
  const unsigned long p = XGetPixel(image.get(), 0, 0);
  return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
}

bool near(Rgb a, Rgb b, int tolerance = 4) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > tolerance) return false;
  return true;
}

std::string text(Rgb c) {
  return "rgb(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + ")";
}

void paint_root(Rgb colour) {
  Display* d = x_display();
  XSetWindowBackground(d, DefaultRootWindow(d), x_pixel(colour));
  XClearWindow(d, DefaultRootWindow(d));
  XSync(d, False);
}

// The shell's log lines, for telling why a still went away.
struct LogCapture {
  std::ostringstream lines;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
  std::shared_ptr<spdlog::logger> logger = tolva::log_target("tolva_lib");
  spdlog::level::level_enum level = logger->level();
  LogCapture() {
    logger->sinks().push_back(sink);
    logger->set_level(spdlog::level::debug);
  }
  ~LogCapture() {
    logger->sinks().pop_back();
    logger->set_level(level);
  }
};

// The overlay's case: a still of the grabbed screen, drawn natively (from the grabber's
// copy in the server, or from the frame's pixels where there is none) under a veil,
// there the moment the window maps, and gone at the user's first pointer move over it.
TEST(GtkStill, CoversThePageFromTheMapAndGivesWayToTheFirstPointerMove) {
  const Rgb grabbed{0x40, 0xa0, 0x20};
  const Rgb veiled{0x20, 0x50, 0x10};  // under a veil of 0.5
  paint_root(grabbed);
  auto grabber = tolva::platform::make_x11_screen_grabber();
  ASSERT_TRUE(grabber->monitors().ok());
  auto frame = grabber->capture(0);
  ASSERT_TRUE(frame.ok()) << frame.error();
  ASSERT_TRUE(frame->server_copy.has_value()) << "the X11 grabber keeps its copy in the server";
  tolva::platform::CapturedFrame from_pixels = *frame;
  from_pixels.server_copy.reset();
  paint_root({0, 0, 0});  // the still shows the grab, not the screen as it is now

  struct Case {
    const char* name;
    const tolva::platform::CapturedFrame* frame;
  };
  int n = 0;
  for (const Case& c : {Case{"server copy", &*frame}, Case{"pixels", &from_pixels}}) {
    SCOPED_TRACE(c.name);
    const std::string label = "still" + std::to_string(n);
    WindowSpec spec;
    spec.label = label;
    spec.title = "Still window " + std::to_string(n++);
    spec.width = 320;
    spec.height = 240;
    spec.visible = false;
    spec.decorated = false;
    spec.can_show_still = true;
    ASSERT_TRUE(g_shell->create_window(spec).ok());
    ASSERT_TRUE(g_shell->place(label, 0, 0, 320, 240).ok());
    XWarpPointer(x_display(), None, DefaultRootWindow(x_display()), 0, 0, 0, 0, 900, 700);  // off the window
    LogCapture log;
    ASSERT_TRUE(g_shell->show_still(label, *c.frame, 0.5).ok());
    ASSERT_TRUE(g_shell->show(label).ok());
    GtkWindow* window = toplevel_titled(spec.title);
    ASSERT_NE(window, nullptr);
    // Mapped and in place as the X server sees it.
    ASSERT_TRUE(pump_until([&] {
      GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
      XWindowAttributes attributes{};
      int x = -1, y = -1;
      ::Window child = 0;
      return gdk_window && XGetWindowAttributes(x_display(), GDK_WINDOW_XID(gdk_window), &attributes) &&
             attributes.map_state == IsViewable &&
             XTranslateCoordinates(x_display(), GDK_WINDOW_XID(gdk_window), DefaultRootWindow(x_display()), 0, 0, &x,
                                   &y, &child) &&
             x == 0 && y == 0;
    }));
    // Then it shows the still, whatever the page has drawn, and keeps it while the pointer
    // stays away.
    EXPECT_TRUE(pump_until([&] { return near(screen_pixel(160, 120), veiled); })) << text(screen_pixel(160, 120));
    for (int i = 0; i < 20; ++i) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(near(screen_pixel(160, 120), veiled)) << text(screen_pixel(160, 120));

    XWarpPointer(x_display(), None, DefaultRootWindow(x_display()), 0, 0, 0, 0, 100, 100);
    XSync(x_display(), False);
    // The quiet page is nothing but the web view's own background, far from the still's colour.
    EXPECT_TRUE(pump_until([&] { return !near(screen_pixel(160, 120), veiled, 24); }))
        << "the still after the pointer moved: " << text(screen_pixel(160, 120));
    EXPECT_NE(log.lines.str().find("page shown on pointer input"), std::string::npos) << log.lines.str();
    EXPECT_EQ(log.lines.str().find("did not confirm"), std::string::npos) << log.lines.str();
    ASSERT_TRUE(g_shell->hide(label).ok());
  }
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
