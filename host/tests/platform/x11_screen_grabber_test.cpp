// Platform test: the X11 screen grabber and the GTK shell's monitor and pointer queries
// against a real Xorg server with two monitors side by side (run under
// tests/platform/with_dual_xorg.sh, which hands over the layout in TOLVA_TEST_MONITORS).
// Known colours are put on screen with plain Xlib windows from a connection of our own.
#include "platform/linux/x11_screen_grabber.h"

// Before Xlib, whose None and Bool macros would break gtest's own names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/gtk_app.h"
#include "screen_capture/screen_capture.h"

namespace {

using tolva::platform::CapturedFrame;
using tolva::platform::Monitor;
using tolva::platform::PixelFormat;
using tolva::platform::Point;

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "rgb(" << int{c.r} << "," << int{c.g} << "," << int{c.b} << ")";
}

struct Geometry {
  int x, y;
  unsigned width, height;
};

// Red and blue differ in every colour, so a swapped channel order cannot pass.
constexpr Rgb kBase[] = {{0x20, 0x80, 0xe0}, {0xe0, 0x50, 0x10}};
// Top-left, top-right, bottom-left, bottom-right corner marks, per monitor.
constexpr Rgb kCorner[2][4] = {
    {{0xff, 0x00, 0x40}, {0x00, 0xc0, 0x30}, {0x90, 0x10, 0xf0}, {0xf0, 0xf0, 0x00}},
    {{0x10, 0x30, 0x70}, {0xc8, 0x00, 0x64}, {0x00, 0xff, 0xa0}, {0x60, 0x40, 0x00}},
};
constexpr unsigned kMark = 4;  // corner marks are kMark x kMark pixels

// The layout with_dual_xorg.sh set up and checked with `xrandr --listmonitors`.
std::vector<Geometry> expected_layout() {
  std::vector<Geometry> out;
  const char* text = std::getenv("TOLVA_TEST_MONITORS");
  if (!text) return out;
  std::istringstream in(text);
  std::string item;
  while (in >> item) {
    Geometry g{};
    if (std::sscanf(item.c_str(), "%ux%u+%d+%d", &g.width, &g.height, &g.x, &g.y) == 4) out.push_back(g);
  }
  return out;
}

Rgb pixel_at(const CapturedFrame& frame, unsigned x, unsigned y) {
  const std::uint8_t* p = frame.pixels.data() + (static_cast<std::size_t>(y) * frame.width + x) * 4;
  return frame.format == PixelFormat::BGRA ? Rgb{p[2], p[1], p[0]} : Rgb{p[0], p[1], p[2]};
}

struct DisplayClose {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
struct ImageFree {
  void operator()(XImage* image) const { XDestroyImage(image); }
};

// Our own client: solid override-redirect windows over each monitor, corner marks as
// child windows. The server paints window backgrounds itself, so nothing waits for Expose.
class Painter {
 public:
  Painter() : display_(XOpenDisplay(nullptr)) {}
  ~Painter() {
    for (Window w : windows_) XDestroyWindow(display_.get(), w);
    XSync(display_.get(), False);
  }
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  Display* display() const { return display_.get(); }

  Window fill(const Geometry& g, Rgb colour, Window parent = None) {
    Display* d = display_.get();
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = pixel(colour);
    const Window w =
        XCreateWindow(d, parent == None ? DefaultRootWindow(d) : parent, g.x, g.y, g.width, g.height, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(d, w);
    if (parent == None) windows_.push_back(w);
    return w;
  }

  void recolour(Window w, Rgb colour) {
    XSetWindowBackground(display_.get(), w, pixel(colour));
    XClearWindow(display_.get(), w);
  }

  // A monitor in its base colour with its four corner marks (positions relative to it).
  Window paint_monitor(const Geometry& m, Rgb base, const Rgb (&corners)[4]) {
    const Window w = fill(m, base);
    const int right = static_cast<int>(m.width - kMark), bottom = static_cast<int>(m.height - kMark);
    fill({0, 0, kMark, kMark}, corners[0], w);
    fill({right, 0, kMark, kMark}, corners[1], w);
    fill({0, bottom, kMark, kMark}, corners[2], w);
    fill({right, bottom, kMark, kMark}, corners[3], w);
    return w;
  }

  void warp_pointer(int x, int y) {
    XWarpPointer(display_.get(), None, DefaultRootWindow(display_.get()), 0, 0, 0, 0, x, y);
    sync();
  }

  // Every request above has been carried out by the server once this returns.
  void sync() { XSync(display_.get(), False); }

 private:
  unsigned long pixel(Rgb c) const {
    const Visual* v = DefaultVisual(display_.get(), DefaultScreen(display_.get()));
    auto place = [](std::uint8_t value, unsigned long mask) {
      int shift = 0;
      while (!((mask >> shift) & 1)) ++shift;
      const unsigned long max = mask >> shift;
      return ((value * max / 255) << shift) & mask;
    };
    return place(c.r, v->red_mask) | place(c.g, v->green_mask) | place(c.b, v->blue_mask);
  }

  std::unique_ptr<Display, DisplayClose> display_;
  std::vector<Window> windows_;
};

class DualMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    layout_ = expected_layout();
    ASSERT_EQ(layout_.size(), 2u) << "run under tests/platform/with_dual_xorg.sh (TOLVA_TEST_MONITORS)";
    // Side by side: the right monitor starts where the left one ends.
    ASSERT_EQ(layout_[1].x, layout_[0].x + static_cast<int>(layout_[0].width));
    ASSERT_EQ(layout_[1].y, layout_[0].y);
    ASSERT_NE(painter_.display(), nullptr) << "cannot open the X display";
  }

  // Points on a monitor (relative to it) and the colour expected there after
  // paint_monitor: every corner pixel, just inside each mark's edge, and the middle.
  static std::vector<std::pair<Point, Rgb>> samples(const Geometry& m, std::size_t index) {
    const auto w = static_cast<std::int32_t>(m.width), h = static_cast<std::int32_t>(m.height);
    const std::int32_t k = kMark;
    return {
        {{0, 0}, kCorner[index][0]},        {{k - 1, k - 1}, kCorner[index][0]}, {{k, 0}, kBase[index]},
        {{w - 1, 0}, kCorner[index][1]},    {{w - 1 - k, 0}, kBase[index]},      {{0, h - 1}, kCorner[index][2]},
        {{0, h - 1 - k}, kBase[index]},     {{w - 1, h - 1}, kCorner[index][3]}, {{w - k, h - k}, kCorner[index][3]},
        {{w - 1 - k, h - 1}, kBase[index]}, {{w / 2 + 7, h / 3}, kBase[index]},
    };
  }

  static void expect_painted(const CapturedFrame& frame, const Geometry& m, std::size_t index) {
    ASSERT_EQ(frame.width, m.width);
    ASSERT_EQ(frame.height, m.height);
    ASSERT_EQ(frame.pixels.size(), std::size_t{m.width} * m.height * 4);
    ASSERT_TRUE(frame.format == PixelFormat::BGRA || frame.format == PixelFormat::RGBA);
    for (const auto& [at, colour] : samples(m, index))
      EXPECT_EQ(pixel_at(frame, static_cast<unsigned>(at.x), static_cast<unsigned>(at.y)), colour)
          << "monitor " << index << " at (" << at.x << "," << at.y << ")";
  }

  void paint_both() {
    for (std::size_t i = 0; i < 2; ++i) painter_.paint_monitor(layout_[i], kBase[i], kCorner[i]);
    // Keep the pointer (drawn in software on this server) off the sampled pixels.
    painter_.warp_pointer(layout_[0].x + 301, layout_[0].y + 457);
    painter_.sync();
  }

  std::vector<Geometry> layout_;
  Painter painter_;
};

TEST_F(DualMonitor, GrabberListsBothMonitorCornersInOrder) {
  auto grabber = tolva::platform::make_x11_screen_grabber();
  const auto monitors = grabber->monitors();
  ASSERT_TRUE(monitors.ok()) << monitors.error();
  ASSERT_EQ(monitors->size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ((*monitors)[i].x, std::optional<std::int32_t>(layout_[i].x)) << "monitor " << i;
    EXPECT_EQ((*monitors)[i].y, std::optional<std::int32_t>(layout_[i].y)) << "monitor " << i;
  }
}

TEST_F(DualMonitor, EachGrabHoldsItsOwnMonitorsPixels) {
  paint_both();
  auto grabber = tolva::platform::make_x11_screen_grabber();
  ASSERT_TRUE(grabber->monitors().ok());
  // Left, right, left again: the same-sized shared image is reused between grabs and
  // must never hand back the other monitor's pixels.
  for (std::size_t i : {0u, 1u, 0u}) {
    const auto frame = grabber->capture(i);
    ASSERT_TRUE(frame.ok()) << frame.error();
    expect_painted(*frame, layout_[i], i);
  }
}

// The grabber's copy in the server is the picture it read, windows included; it is
// reused (same pixmap) for the next grab of a monitor of the same size.
TEST_F(DualMonitor, TheServerCopyHoldsTheGrabbedPictureWithTheWindowsOnIt) {
  paint_both();
  auto grabber = tolva::platform::make_x11_screen_grabber();
  ASSERT_TRUE(grabber->monitors().ok());
  Display* d = painter_.display();
  for (std::size_t i : {0u, 1u}) {
    SCOPED_TRACE("monitor " + std::to_string(i));
    const auto frame = grabber->capture(i);
    ASSERT_TRUE(frame.ok()) << frame.error();
    ASSERT_TRUE(frame->server_copy.has_value());
    EXPECT_EQ(frame->server_copy->depth, DefaultDepth(d, DefaultScreen(d)));
    // Read back on another connection, as the window shell does.
    std::unique_ptr<XImage, ImageFree> copy(XGetImage(d, static_cast<Pixmap>(frame->server_copy->pixmap), 0, 0,
                                                      frame->width, frame->height, AllPlanes, ZPixmap));
    ASSERT_NE(copy, nullptr);
    for (const auto& [at, colour] : samples(layout_[i], i)) {
      const unsigned long p = XGetPixel(copy.get(), at.x, at.y);
      const Rgb seen{static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                     static_cast<std::uint8_t>(p)};
      EXPECT_EQ(seen, colour) << "(" << at.x << "," << at.y << ")";
      EXPECT_EQ(seen, pixel_at(*frame, static_cast<unsigned>(at.x), static_cast<unsigned>(at.y)));
    }
  }
}

TEST_F(DualMonitor, LaterGrabSeesTheScreenAsItIsNow) {
  auto grabber = tolva::platform::make_x11_screen_grabber();
  ASSERT_TRUE(grabber->monitors().ok());
  const Window right = painter_.fill(layout_[1], kBase[1]);
  painter_.warp_pointer(layout_[0].x + 301, layout_[0].y + 457);
  const auto before = grabber->capture(1);
  ASSERT_TRUE(before.ok()) << before.error();
  EXPECT_EQ(pixel_at(*before, 10, 10), kBase[1]);

  const Rgb changed{0x33, 0xcc, 0x99};
  painter_.recolour(right, changed);
  painter_.sync();
  const auto after = grabber->capture(1);
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_EQ(pixel_at(*after, 10, 10), changed);
  EXPECT_EQ(pixel_at(*after, layout_[1].width - 1, layout_[1].height - 1), changed);
}

TEST_F(DualMonitor, CaptureAtAPointGrabsTheMonitorWithTheNearestCorner) {
  paint_both();
  auto grabber = tolva::platform::make_x11_screen_grabber();
  struct Case {
    std::int32_t x, y;
    std::size_t monitor;
  };
  const Case cases[] = {
      {layout_[0].x, layout_[0].y, 0},
      {layout_[1].x, layout_[1].y, 1},
      {layout_[1].x + 600, layout_[1].y + 900, 1},
      {layout_[0].x + 200, layout_[0].y + 1000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("capture at (" + std::to_string(c.x) + "," + std::to_string(c.y) + ")");
    const auto frame = tolva::screen_capture::capture_monitor_at(*grabber, c.x, c.y);
    ASSERT_TRUE(frame.ok()) << frame.error();
    expect_painted(*frame, layout_[c.monitor], c.monitor);
  }
}

TEST_F(DualMonitor, GrabOfAnUnlistedMonitorFails) {
  auto grabber = tolva::platform::make_x11_screen_grabber();
  // Before any listing there is nothing to grab; after it, only the listed two.
  const auto unlisted = grabber->capture(0);
  ASSERT_FALSE(unlisted.ok());
  EXPECT_EQ(unlisted.error(), "There is no monitor number 0.");
  ASSERT_TRUE(grabber->monitors().ok());
  const auto past_end = grabber->capture(2);
  ASSERT_FALSE(past_end.ok());
  EXPECT_EQ(past_end.error(), "There is no monitor number 2.");
}

// The GTK shell sees the same two monitors, and the pointer where XWarpPointer left it.
class ShellOnDualMonitor : public DualMonitor {
 protected:
  // One shell for the suite: GtkApp initialises GTK and names the application, once per process.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "x11_screen_grabber_test";
    static char* args[] = {name, nullptr};
    static char** argv = args;
    // No web context or window: these queries only need GTK's display.
    shell_ = std::make_unique<tolva::platform::gtk::GtkApp>(&argc, &argv);
  }
  static void TearDownTestSuite() { shell_.reset(); }

  static inline std::unique_ptr<tolva::platform::gtk::GtkApp> shell_;
};

TEST_F(ShellOnDualMonitor, ReportsBothMonitorsLikeTheGrabber) {
  const auto monitors = shell_->available_monitors();
  ASSERT_TRUE(monitors.ok()) << monitors.error();
  ASSERT_EQ(monitors->size(), 2u);
  auto grabber = tolva::platform::make_x11_screen_grabber();
  const auto corners = grabber->monitors();
  ASSERT_TRUE(corners.ok()) << corners.error();
  ASSERT_EQ(corners->size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("monitor " + std::to_string(i));
    const Monitor& m = (*monitors)[i];
    EXPECT_EQ(m.x, layout_[i].x);
    EXPECT_EQ(m.y, layout_[i].y);
    EXPECT_EQ(m.width, layout_[i].width);
    EXPECT_EQ(m.height, layout_[i].height);
    EXPECT_EQ(m.scale, 1.0);
    EXPECT_EQ((*corners)[i].x, std::optional<std::int32_t>(m.x));
    EXPECT_EQ((*corners)[i].y, std::optional<std::int32_t>(m.y));
  }
}

TEST_F(ShellOnDualMonitor, PointerAndMonitorUnderItFollowTheWarp) {
  const Geometry& l = layout_[0];
  const Geometry& r = layout_[1];
  struct Case {
    std::int32_t x, y;
    std::size_t monitor;
  };
  const Case cases[] = {
      {r.x + 580, r.y + 700, 1},
      {l.x + 100, l.y + 200, 0},
      {r.x - 1, r.y, 0},  // last column of the left monitor
      {r.x, static_cast<std::int32_t>(r.y + r.height - 1), 1},
      {static_cast<std::int32_t>(r.x + r.width - 1), static_cast<std::int32_t>(r.y + r.height - 1), 1},
      {l.x, l.y, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("pointer at (" + std::to_string(c.x) + "," + std::to_string(c.y) + ")");
    painter_.warp_pointer(c.x, c.y);
    const auto cursor = shell_->cursor_position();
    ASSERT_TRUE(cursor.ok()) << cursor.error();
    EXPECT_EQ(cursor->x, c.x);
    EXPECT_EQ(cursor->y, c.y);
    const auto under = shell_->monitor_at(*cursor);
    ASSERT_TRUE(under.ok()) << under.error();
    ASSERT_TRUE(under->has_value());
    EXPECT_EQ((*under)->x, layout_[c.monitor].x);
    EXPECT_EQ((*under)->y, layout_[c.monitor].y);
    EXPECT_EQ((*under)->width, layout_[c.monitor].width);
  }
}

TEST_F(ShellOnDualMonitor, NoMonitorOutsideTheDesktop) {
  const Geometry& r = layout_[1];
  const Point outside[] = {
      {static_cast<std::int32_t>(r.x + r.width), r.y},
      {r.x, static_cast<std::int32_t>(r.y + r.height)},
      {-1, 0},
  };
  for (const Point& p : outside) {
    const auto under = shell_->monitor_at(p);
    ASSERT_TRUE(under.ok()) << under.error();
    EXPECT_FALSE(under->has_value()) << "(" << p.x << "," << p.y << ")";
  }
}

}  // namespace
