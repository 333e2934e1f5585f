// Platform test: the portal screen grabber against a screenshot portal on a real private
// D-Bus session (run under with_dbus_session.sh). The portal here is a small stand-in
// that speaks the portal's wire format (request handle, Response signal, PNG file URI),
// so the answers a real desktop gives only on a user's say-so (a refusal, a failure, no
// answer) can be produced. The real portal is exercised by tests/wayland/.
#include "platform/linux/portal_screen_grabber.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/portal_picture_layout.h"
#include "platform/linux/wayland_session.h"

namespace tolva::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- the layout arithmetic --------------------------------------------------------

TEST(MonitorCut, EachMonitorIsCutAtThePicturesScaleAndSizedToItsOwnPixels) {
  // Left: 1920x1080 at scale 1. Right: 1280x720 layout pixels at scale 2, right of it.
  // A desktop screenshot draws the whole layout at the largest scale: 6400x2160.
  const std::vector<Monitor> layout = {{0, 0, 1920, 1080, 1.0, "left"}, {3840, 0, 2560, 1440, 2.0, "right"}};
  struct Case {
    const char* name;
    std::size_t index;
    std::uint32_t picture_w, picture_h;
    PictureCut expected;
  };
  // The right monitor's x and size are in its own pixels, so dividing by its scale gives its place
  // in the layout: 3840 / 2 = 1920, 2560 / 2 = 1280. The layout is then 3200 wide, and a 6400 wide
  // picture is drawn at 2, a 3200 wide one at 1. In the last case the cut is smaller than the
  // monitor's own pixels, so the output size is larger than the cut.
  const std::vector<Case> cases = {
      {"scale-1 monitor in a scale-2 picture", 0, 6400, 2160, {0, 0, 3840, 2160, 1920, 1080}},
      {"scale-2 monitor in a scale-2 picture", 1, 6400, 2160, {3840, 0, 2560, 1440, 2560, 1440}},
      {"scale-2 monitor in a scale-1 picture", 1, 3200, 1080, {1920, 0, 1280, 720, 2560, 1440}},
  };
  for (const auto& c : cases) {
    auto cut = monitor_cut(layout, c.index, c.picture_w, c.picture_h);
    ASSERT_TRUE(cut.ok()) << c.name << ": " << cut.error();
    // Comparing all six numbers as one vector makes a failure print the whole cut, not just the
    // first field that differs.
    EXPECT_EQ((std::vector<std::uint32_t>{cut->x, cut->y, cut->width, cut->height, cut->out_width, cut->out_height}),
              (std::vector<std::uint32_t>{c.expected.x, c.expected.y, c.expected.width, c.expected.height,
                                          c.expected.out_width, c.expected.out_height}))
        << c.name;
  }
}

// The layout runs from -1280 to 1920 across and from -200 to 1080 down, which is 3200x1280, the
// picture's size at scale 1. The main monitor's corner in the picture is therefore 0 - (-1280) =
// 1280 and 0 - (-200) = 200.
TEST(MonitorCut, MonitorsLeftOfOrAboveTheOriginCountFromTheLayoutsCorner) {
  const std::vector<Monitor> layout = {{-1280, -200, 1280, 1024, 1.0, "left"}, {0, 0, 1920, 1080, 1.0, "main"}};
  auto cut = monitor_cut(layout, 1, 3200, 1280);
  ASSERT_TRUE(cut.ok()) << cut.error();
  EXPECT_EQ(cut->x, 1280u);
  EXPECT_EQ(cut->y, 200u);
}

TEST(MonitorCut, APictureOfSomethingElseIsRefusedNotCutPartially) {
  const std::vector<Monitor> layout = {{0, 0, 1920, 1080, 1.0, "a"}, {1920, 0, 1920, 1080, 1.0, "b"}};
  // Only one output's picture: cutting "b" from it would read past the picture.
  auto one_output = monitor_cut(layout, 1, 1920, 1080);
  ASSERT_FALSE(one_output.ok());
  EXPECT_EQ(one_output.error(), "The desktop's screenshot does not match the monitors' layout.");
  // Here the picture fits the 3840x1080 layout, but index 2 is one past the last monitor.
  EXPECT_FALSE(monitor_cut(layout, 2, 3840, 1080).ok());
  EXPECT_FALSE(monitor_cut(layout, 0, 0, 0).ok());
}

// ---- the session ------------------------------------------------------------------

TEST(WaylandSession, EitherTheDisplayOrTheSessionTypeSaysSo) {
  struct Case {
    const char* wayland_display;  // nullptr: unset
    const char* session_type;
    bool wayland;
  };
  // An empty WAYLAND_DISPLAY counts as unset, and a display name wins even when the session type
  // says x11.
  const std::vector<Case> cases = {
      {nullptr, nullptr, false}, {"wayland-0", nullptr, true}, {"", nullptr, false},       {nullptr, "wayland", true},
      {nullptr, "x11", false},   {"", "tty", false},           {"wayland-1", "x11", true},
  };
  for (const auto& c : cases) {
    // Both variables are set or removed in each round, so nothing from the previous case or the
    // calling shell leaks into the result.
    c.wayland_display ? setenv("WAYLAND_DISPLAY", c.wayland_display, 1) : unsetenv("WAYLAND_DISPLAY");
    c.session_type ? setenv("XDG_SESSION_TYPE", c.session_type, 1) : unsetenv("XDG_SESSION_TYPE");
    EXPECT_EQ(is_wayland_session(), c.wayland) << (c.wayland_display ? c.wayland_display : "(unset)") << " / "
                                               << (c.session_type ? c.session_type : "(unset)");
  }
  // The environment belongs to the whole process, so later tests would otherwise see the last
  // case's values.
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("XDG_SESSION_TYPE");
}

// ---- a stand-in screenshot portal -------------------------------------------------

constexpr const char* kPortalXml = R"(<node>
  <interface name="org.freedesktop.portal.Screenshot">
    <method name="Screenshot">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
  </interface>
</node>)";

// Response is not declared here because GDBus emits a signal without checking it against the
// registered interface. Close has to be declared, or GDBus would answer the call with an error
// before on_call saw it.
constexpr const char* kRequestXml = R"(<node>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
  </interface>
</node>)";

// Owns org.freedesktop.portal.Desktop on its own connection and thread.
class StandInPortal {
 public:
  // With `answer` false the request gets its handle but no Response. `code` is sent as the
  // Response's first value, and an empty `uri` leaves the key out of the results altogether.
  struct Behaviour {
    bool answer = true;
    guint32 code = 0;
    std::string uri;
  };

  // The thread starts in the body, not in the initialiser list, because run() uses the mutex and
  // the condition variable, which are declared after thread_. Waiting for started_ means a test
  // can't call the portal before it has asked for its name, and that context_ and loop_ are set by
  // the time the destructor reads them.
  explicit StandInPortal(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return started_; });
  }
  // The quit is queued on the portal's context and so runs inside its loop. started_ is set before
  // g_main_loop_run, and a direct g_main_loop_quit landing in that gap would be lost, leaving the
  // join waiting forever.
  ~StandInPortal() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }

  // Returns a copy taken under the lock, since on_call may append from the portal's thread while a
  // test is reading.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void run() {
    context_ = g_main_context_new();
    // GDBus delivers method calls to the context that is the thread's default when the object is
    // registered. This must come before the registrations, or on_call would not run in this loop.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    GDBusNodeInfo* portal = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
    request_info_ = g_dbus_node_info_new_for_xml(kRequestXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&StandInPortal::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", portal->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    // The name is requested after the object is registered, so a client that finds the name also
    // finds the Screenshot method behind it.
    GVariant* owned =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    {
      // Setting the flag under the mutex keeps the constructor from missing the wake-up between
      // testing started_ and going to sleep.
      std::lock_guard lock(mutex_);
      started_ = true;
    }
    ready_.notify_all();
    g_main_loop_run(loop_);
    g_dbus_node_info_unref(portal);
    g_dbus_node_info_unref(request_info_);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);  // gives the name up at once
    g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  void note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  // Serves both the portal object and the request objects, told apart by the method name. It runs
  // on the portal's thread, with `data` being the StandInPortal given at registration.
  static void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StandInPortal*>(data);
    if (std::string(method) == "Close") {
      self->note("Close");
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    GVariant* options = g_variant_get_child_value(parameters, 1);
    // g_variant_lookup leaves its output alone when the key is missing. These defaults are the
    // opposite of what the tests expect, so an option the client forgot shows up in the recorded
    // call.
    const gchar* token = "none";
    gboolean interactive = TRUE;
    g_variant_lookup(options, "handle_token", "&s", &token);
    g_variant_lookup(options, "interactive", "b", &interactive);
    self->note(std::string("Screenshot token=") + token + " interactive=" + (interactive ? "true" : "false"));
    // The request path is built from the caller's unique name and token: sender ":1.42" with token
    // "t1" gives ".../request/1_42/t1". A client can work out the same path beforehand and
    // subscribe to it before calling.
    std::string name = sender + 1;
    for (char& c : name)
      if (c == '.') c = '_';
    const std::string handle = std::string("/org/freedesktop/portal/desktop/request/") + name + "/" + token;
    // `token` points into the options' data, so they are released only after the handle has copied
    // it.
    g_variant_unref(options);
    static const GDBusInterfaceVTable request_vtable = {&StandInPortal::on_call, nullptr, nullptr, {}};
    // The request object is there so that Close has somewhere to arrive. It stays registered until
    // the connection closes, so a repeated token would clash with the earlier path.
    g_dbus_connection_register_object(bus, handle.c_str(), self->request_info_->interfaces[0], &request_vtable, self,
                                      nullptr, nullptr);
    // The answer goes out before the call's reply, as a quick desktop may do: a client
    // that subscribes only after the call returns misses it.
    if (self->behaviour_.answer) {
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
      if (!self->behaviour_.uri.empty())
        g_variant_builder_add(&results, "{sv}", "uri", g_variant_new_string(self->behaviour_.uri.c_str()));
      // The signal is addressed to the caller alone. Building the tuple also consumes `results`,
      // so the builder needs no clearing of its own.
      g_dbus_connection_emit_signal(bus, sender, handle.c_str(), "org.freedesktop.portal.Request", "Response",
                                    g_variant_new("(ua{sv})", self->behaviour_.code, &results), nullptr);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
  }

  Behaviour behaviour_;
  std::thread thread_;
  // Guards started_ and calls_, which both the test's thread and the portal's thread use.
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  std::vector<std::string> calls_;
  // The context and the loop are created and released by run() on the portal's thread; the
  // destructor uses them just to queue the quit.
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  // Kept for the life of the loop because on_call registers a new request object from it for each
  // Screenshot call.
  GDBusNodeInfo* request_info_ = nullptr;
};

struct Rgb {
  guchar r, g, b;
};

// A PNG of `width` x `height` filled by `colour(x, y)`.
std::string write_png(const fs::path& file, int width, int height, const std::function<Rgb(int, int)>& colour) {
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  guchar* pixels = gdk_pixbuf_get_pixels(picture);
  // Rows may be padded, so a row starts at y * stride and not at y * width * 3.
  const int stride = gdk_pixbuf_get_rowstride(picture);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgb c = colour(x, y);
      guchar* p = pixels + y * stride + x * 3;
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  // The target folder, such as Pictures under the home directory, may not exist yet.
  fs::create_directories(file.parent_path());
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to return
  // the URI.
  EXPECT_TRUE(gdk_pixbuf_save(picture, file.c_str(), "png", nullptr, nullptr));
  g_object_unref(picture);
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  std::string out = uri;
  g_free(uri);
  return out;
}

// Frames are read as four bytes per pixel with no row padding; the fourth byte is ignored. In a 40
// wide frame, pixel (3, 3) starts at byte (3 * 40 + 3) * 4 = 492. The caller keeps x and y inside
// the frame.
Rgb pixel(const CapturedFrame& frame, std::uint32_t x, std::uint32_t y) {
  const auto* p = frame.pixels.data() + (static_cast<std::size_t>(y) * frame.width + x) * 4;
  return {p[0], p[1], p[2]};
}

// Allows 8 steps per channel for rounding when a cut is resized. The test colours differ from one
// another by 190 or more in some channel, so they can't be mistaken for each other.
bool near(Rgb a, Rgb b) {
  auto d = [](guchar u, guchar v) { return std::abs(int{u} - int{v}) <= 8; };
  return d(a.r, b.r) && d(a.g, b.g) && d(a.b, b.b);
}

constexpr Rgb kRed{220, 30, 30}, kBlue{30, 60, 220}, kGreen{20, 200, 40};

// Two monitors: "left" 40x30 at scale 1, "right" 20x15 layout pixels at scale 2 (40x30
// pixels) beside it. The desktop's picture is the layout at scale 2: 120x60, left red,
// right blue with a green 4x4 mark in the right monitor's top-left corner.
const std::vector<Monitor> kLayout = {{0, 0, 40, 30, 1.0, "left"}, {80, 0, 40, 30, 2.0, "right"}};
// Coordinates are the picture's, at scale 2: the left monitor fills x 0 to 79, and the right one
// starts at 80.
Rgb desktop_colour(int x, int y) {
  if (x >= 80 && x < 84 && y < 4) return kGreen;
  return x < 80 ? kRed : kBlue;
}

std::unique_ptr<ScreenGrabber> grabber_for(const std::vector<Monitor>& layout,
                                           std::chrono::milliseconds timeout = 10s) {
  // The lambda holds its own copy of the layout, so the grabber doesn't depend on the caller's
  // vector staying alive.
  return make_portal_screen_grabber([layout] { return Result<std::vector<Monitor>>(layout); },
                                    PortalGrabberOptions{timeout});
}

TEST(PortalScreenGrabber, CutsTheChosenMonitorAtItsScaleAndRemovesThePortalsTemporaryFile) {
  // The process id keeps runs that share a temporary directory from using each other's file.
  const fs::path file = fs::path(g_get_tmp_dir()) / ("zenlark-portal-test-" + std::to_string(getpid()) + ".png");
  StandInPortal portal({.answer = true, .code = 0, .uri = write_png(file, 120, 60, desktop_colour)});
  auto grabber = grabber_for(kLayout);
  auto corners = grabber->monitors();
  ASSERT_TRUE(corners.ok()) << corners.error();
  ASSERT_EQ(corners->size(), 2u);
  EXPECT_EQ(*(*corners)[1].x, 80);

  // The right monitor's cut is 40x30 at (80, 0) and comes out at the same size, so pixels map one
  // to one: the mark covers 0 to 3 each way, and (4, 4) is the first blue one on the diagonal.
  auto right = grabber->capture(1);
  ASSERT_TRUE(right.ok()) << right.error();
  EXPECT_EQ(right->width, 40u);
  EXPECT_EQ(right->height, 30u);
  EXPECT_TRUE(near(pixel(*right, 0, 0), kGreen));  // the mark sits in its own corner
  EXPECT_TRUE(near(pixel(*right, 3, 3), kGreen));
  EXPECT_TRUE(near(pixel(*right, 4, 4), kBlue));
  EXPECT_TRUE(near(pixel(*right, 39, 29), kBlue));
  EXPECT_FALSE(fs::exists(file)) << "the portal's temporary picture is left behind";

  // The first capture removed the file, and the portal keeps answering with the same URI, so the
  // picture has to be written again.
  write_png(file, 120, 60, desktop_colour);
  auto left = grabber->capture(0);
  ASSERT_TRUE(left.ok()) << left.error();
  EXPECT_EQ(left->width, 40u);  // 80x60 in the picture, brought to the monitor's 40x30
  EXPECT_EQ(left->height, 30u);
  EXPECT_TRUE(near(pixel(*left, 0, 0), kRed));
  EXPECT_TRUE(near(pixel(*left, 39, 29), kRed));  // no blue from the neighbour

  const auto calls = portal.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[0].find("interactive=false"), std::string::npos) << calls[0];
  EXPECT_EQ(calls[0].find("token=none"), std::string::npos) << "no handle_token: " << calls[0];
  // Both records say interactive=false, so the token is what makes them differ.
  EXPECT_NE(calls[0], calls[1]) << "each request needs a token of its own";
}

// The counterpart of the removal test: the portal's answer has the same form, but the file lies
// under the home directory and not in the temporary one.
TEST(PortalScreenGrabber, APictureTheUserSavedElsewhereIsKept) {
  const fs::path file = fs::path(g_get_home_dir()) / "Pictures" / "Screenshot.png";
  StandInPortal portal({.answer = true, .code = 0, .uri = write_png(file, 120, 60, desktop_colour)});
  auto grabber = grabber_for(kLayout);
  ASSERT_TRUE(grabber->monitors().ok());
  ASSERT_TRUE(grabber->capture(0).ok());
  EXPECT_TRUE(fs::exists(file));
}

TEST(PortalScreenGrabber, RefusalsAndFailuresEndInTheirSentenceAndNeverInAPicture) {
  const fs::path file = fs::path(g_get_tmp_dir()) / ("zenlark-portal-test-f-" + std::to_string(getpid()) + ".png");
  struct Case {
    const char* name;
    StandInPortal::Behaviour behaviour;
    std::string sentence;
  };
  // The layout is 60x30 in layout pixels, so the 80x60 picture would be at scale 1.33 across and 2
  // down. The right monitor would start at x = 80, just past that picture's edge.
  const std::vector<Case> cases = {
      {"the user denies", {.answer = true, .code = 1, .uri = ""}, portal_text::kDenied},
      {"the desktop fails", {.answer = true, .code = 2, .uri = ""}, portal_text::kFailed},
      {"success without a picture", {.answer = true, .code = 0, .uri = ""}, portal_text::kFailed},
      {"a picture that is not there",
       {.answer = true, .code = 0, .uri = "file:///nonexistent/shot.png"},
       portal_text::kUnreadable},
      {"a picture of one monitor only",
       {.answer = true, .code = 0, .uri = write_png(file, 80, 60, [](int, int) { return kRed; })},
       "The desktop's screenshot does not match the monitors' layout."},
  };
  for (const auto& c : cases) {
    // A new portal for each case: the previous one has left the bus by the end of its round, so
    // the name is free again.
    StandInPortal portal(c.behaviour);
    auto grabber = grabber_for(kLayout);
    ASSERT_TRUE(grabber->monitors().ok());
    auto frame = grabber->capture(1);
    ASSERT_FALSE(frame.ok()) << c.name;
    EXPECT_EQ(frame.error(), c.sentence) << c.name;
  }
}

TEST(PortalScreenGrabber, NoPortalOnTheBusIsSaidSo) {
  auto grabber = grabber_for(kLayout);
  ASSERT_TRUE(grabber->monitors().ok());
  auto frame = grabber->capture(0);
  ASSERT_FALSE(frame.ok());
  EXPECT_EQ(frame.error(), portal_text::kMissing);
}

TEST(PortalScreenGrabber, AnUnansweredRequestIsClosedAndSaidSo) {
  StandInPortal portal({.answer = false, .code = 0, .uri = ""});
  // The short timeout keeps the test quick, since the portal returns a handle but never sends a
  // Response.
  auto grabber = grabber_for(kLayout, 300ms);
  ASSERT_TRUE(grabber->monitors().ok());
  auto frame = grabber->capture(0);
  ASSERT_FALSE(frame.ok());
  EXPECT_EQ(frame.error(), portal_text::kNoAnswer);
  // The Close call is sent without waiting for its reply: wait for the portal to see it.
  for (int i = 0; i < 200 && portal.calls().back() != "Close"; ++i) std::this_thread::sleep_for(10ms);
  // The wait above gives up after about two seconds, so the result is checked again here.
  EXPECT_EQ(portal.calls().back(), "Close");
}

}  // namespace
}  // namespace tolva::platform
