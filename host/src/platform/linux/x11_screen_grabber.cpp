#include "platform/linux/x11_screen_grabber.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <string>

namespace tolva::platform {

namespace {

struct DisplayClose {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
struct ImageDestroy {
  void operator()(XImage* image) const { XDestroyImage(image); }
};

struct Rect {
  int x, y;
  unsigned width, height;
};

// One shared-memory image, reused while the monitor size stays the same.
class ShmImage {
 public:
  ShmImage(Display* display, Visual* visual, int depth, unsigned width, unsigned height) : display_(display) {
    image_ = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &info_, width, height);
    if (!image_) return;
    info_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * height, IPC_CREAT | 0600);
    if (info_.shmid < 0) return;
    info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    // Marked for removal at once: the segment goes away with its last attachment.
    shmctl(info_.shmid, IPC_RMID, nullptr);
    if (info_.shmaddr == reinterpret_cast<char*>(-1)) {
      info_.shmaddr = image_->data = nullptr;
      return;
    }
    info_.readOnly = False;
    attached_ = XShmAttach(display, &info_) != 0;
  }
  ~ShmImage() {
    if (attached_) XShmDetach(display_, &info_);
    if (info_.shmaddr) shmdt(info_.shmaddr);
    if (image_) {
      image_->data = nullptr;
      XDestroyImage(image_);
    }
  }
  ShmImage(const ShmImage&) = delete;
  ShmImage& operator=(const ShmImage&) = delete;

  bool usable() const { return attached_; }
  XImage* image() const { return image_; }
  bool fits(unsigned w, unsigned h) const {
    return image_ && image_->width == static_cast<int>(w) && image_->height == static_cast<int>(h);
  }

 private:
  Display* display_;
  XShmSegmentInfo info_{};
  XImage* image_ = nullptr;  // data owned by the segment
  bool attached_ = false;
};

// A pixmap of the monitor's size, reused while that size stays, with the GC that copies
// the screen into it (IncludeInferiors: the windows' contents, not only the root's).
class ServerPixmap {
 public:
  ServerPixmap() = default;
  ~ServerPixmap() { reset(); }
  ServerPixmap(const ServerPixmap&) = delete;
  ServerPixmap& operator=(const ServerPixmap&) = delete;

  bool make(Display* display, Window root, unsigned width, unsigned height, int depth) {
    reset();
    display_ = display;
    pixmap_ = XCreatePixmap(display, root, width, height, static_cast<unsigned>(depth));
    XGCValues values{};
    values.subwindow_mode = IncludeInferiors;
    values.graphics_exposures = False;
    gc_ = XCreateGC(display, pixmap_, GCSubwindowMode | GCGraphicsExposures, &values);
    width_ = width;
    height_ = height;
    return pixmap_ != 0 && gc_ != nullptr;
  }
  void reset() {
    if (gc_) XFreeGC(display_, gc_);
    if (pixmap_) XFreePixmap(display_, pixmap_);
    gc_ = nullptr;
    pixmap_ = 0;
    width_ = height_ = 0;
  }
  bool fits(unsigned width, unsigned height) const { return pixmap_ && width == width_ && height == height_; }
  Pixmap pixmap() const { return pixmap_; }
  GC gc() const { return gc_; }

 private:
  Display* display_ = nullptr;
  Pixmap pixmap_ = 0;
  GC gc_ = nullptr;
  unsigned width_ = 0, height_ = 0;
};

// Copies an XImage into a frame, keeping the server's byte order when it is a plain
// 32-bit BGRX or RGBX layout.
Result<CapturedFrame> to_frame(const XImage* image, unsigned width, unsigned height) {
  CapturedFrame frame;
  frame.width = width;
  frame.height = height;
  frame.pixels.resize(static_cast<size_t>(width) * height * 4);
  const bool direct32 = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->green_mask == 0x00ff00 &&
                        ((image->red_mask == 0xff0000 && image->blue_mask == 0x0000ff) ||
                         (image->red_mask == 0x0000ff && image->blue_mask == 0xff0000));
  if (direct32) {
    frame.format = image->red_mask == 0xff0000 ? PixelFormat::BGRA : PixelFormat::RGBA;
    const size_t row = static_cast<size_t>(width) * 4;
    for (unsigned y = 0; y < height; ++y)
      std::memcpy(frame.pixels.data() + y * row, image->data + static_cast<size_t>(y) * image->bytes_per_line, row);
    return frame;
  }
  // Any other visual: read pixel by pixel through the masks (slow, rare).
  frame.format = PixelFormat::RGBA;
  auto channel = [](unsigned long pixel, unsigned long mask) -> std::uint8_t {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long max = mask >> shift;
    return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
  };
  XImage* mutable_image = const_cast<XImage*>(image);
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x) {
      const unsigned long p = XGetPixel(mutable_image, static_cast<int>(x), static_cast<int>(y));
      auto* out = frame.pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
      out[0] = channel(p, image->red_mask);
      out[1] = channel(p, image->green_mask);
      out[2] = channel(p, image->blue_mask);
      out[3] = 255;
    }
  return frame;
}

class X11ScreenGrabber final : public ScreenGrabber {
 public:
  Result<std::vector<MonitorCorner>> monitors() override {
    auto listed = list();
    if (!listed) return Error{listed.error()};
    std::vector<MonitorCorner> corners;
    for (const auto& r : *listed) corners.push_back(MonitorCorner{r.x, r.y});
    return corners;
  }

  Result<CapturedFrame> capture(std::size_t index) override {
    if (index >= last_.size()) return fail("There is no monitor number " + std::to_string(index) + ".");
    const Rect r = last_[index];
    Display* display = display_.get();
    const int screen = DefaultScreen(display);
    Window root = RootWindow(display, screen);
    XWindowAttributes root_attributes;
    if (!XGetWindowAttributes(display, root, &root_attributes)) return fail("The screen cannot be read.");
    if (r.x < 0 || r.y < 0 || r.x + static_cast<long>(r.width) > root_attributes.width ||
        r.y + static_cast<long>(r.height) > root_attributes.height)
      return fail("The monitor lies outside the screen.");

    // The monitor is first copied within the server, windows included: the overlay can
    // then show that copy as it is, and the pixels are read from the same copy.
    Drawable source = root;
    int sx = r.x, sy = r.y;
    if (copy_.fits(r.width, r.height) || copy_.make(display, root, r.width, r.height, root_attributes.depth)) {
      XCopyArea(display, root, copy_.pixmap(), copy_.gc(), r.x, r.y, r.width, r.height, 0, 0);
      source = copy_.pixmap();
      sx = sy = 0;
    }
    auto frame = read(display, root_attributes, source, sx, sy, r.width, r.height);
    if (frame && source != root) frame->server_copy = ServerCopy{copy_.pixmap(), root_attributes.depth};
    return frame;
  }

 private:
  Result<std::vector<Rect>> list() {
    if (!display_) {
      display_.reset(XOpenDisplay(nullptr));
      if (!display_) return fail("Cannot connect to the X display.");
      int major = 0, minor = 0;
      Bool pixmaps = False;
      use_shm_ = XShmQueryVersion(display_.get(), &major, &minor, &pixmaps);
    }
    Display* display = display_.get();
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    last_.clear();
    if (info) {
      for (int i = 0; i < count; ++i)
        last_.push_back(
            Rect{info[i].x, info[i].y, static_cast<unsigned>(info[i].width), static_cast<unsigned>(info[i].height)});
      XRRFreeMonitors(info);
    } else {
      // No RandR monitors: the whole screen is one monitor.
      Screen* screen = DefaultScreenOfDisplay(display);
      last_.push_back(
          Rect{0, 0, static_cast<unsigned>(WidthOfScreen(screen)), static_cast<unsigned>(HeightOfScreen(screen))});
    }
    return last_;
  }

  Result<CapturedFrame> read(Display* display, const XWindowAttributes& root, Drawable source, int x, int y,
                             unsigned width, unsigned height) {
    if (use_shm_) {
      if (!shm_ || !shm_->fits(width, height))
        shm_ = std::make_unique<ShmImage>(display, root.visual, root.depth, width, height);
      if (shm_->usable() && XShmGetImage(display, source, shm_->image(), x, y, AllPlanes))
        return to_frame(with_masks(shm_->image(), root.visual), width, height);
      shm_.reset();
      use_shm_ = false;  // e.g. a remote display: fall back for good
    }
    std::unique_ptr<XImage, ImageDestroy> image(XGetImage(display, source, x, y, width, height, AllPlanes, ZPixmap));
    if (!image) return fail("The X server did not return the screen's pixels.");
    return to_frame(with_masks(image.get(), root.visual), width, height);
  }

  // An image read from a pixmap comes without colour masks (a pixmap has no visual): it
  // has the screen's, since the pixmap holds a copy of the screen.
  static XImage* with_masks(XImage* image, const Visual* visual) {
    if (!image->red_mask && !image->green_mask && !image->blue_mask) {
      image->red_mask = visual->red_mask;
      image->green_mask = visual->green_mask;
      image->blue_mask = visual->blue_mask;
    }
    return image;
  }

  std::unique_ptr<Display, DisplayClose> display_;  // declared first: the copy is freed on it
  ServerPixmap copy_;
  bool use_shm_ = false;
  std::unique_ptr<ShmImage> shm_;
  std::vector<Rect> last_;
};

}  // namespace

std::unique_ptr<ScreenGrabber> make_x11_screen_grabber() {
  return std::make_unique<X11ScreenGrabber>();
}

}  // namespace tolva::platform
